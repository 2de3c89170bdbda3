// gleam-inspect on the bundled sample images, on a mangled copy of one, and
// against the emulated touchpad: the JSON it prints, compared whole.
#include "tools/gleam_inspect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "build_config.h"
#include "gleam/core/channels.h"
#include "gleam/driver/access_hint.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/startup.h"
#include "gleam/records/run_report.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/temp_folder.h"
#include "sim/fletcher.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/platform_error.h"
#include "sim/sample_firmware.h"
#include "tests/support/child_process.h"
#include "tests/support/forwarding_backend.h"

namespace {

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// One Intel HEX record line.
std::string Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  char text[16];
  std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = text;
  for (std::uint8_t b : data) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  std::snprintf(text, sizeof text, "%02X", static_cast<std::uint8_t>(0x100 - sum));
  return line + text;
}

// A path as a JSON string's contents (Windows paths hold backslashes).
std::string JsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ExpectedRegion {
  std::uint32_t start;
  std::vector<std::uint8_t> data;
  bool skipped;
};

// The "regions" member as the tool must print it; the checksums come from
// the emulator's own Fletcher-32.
std::string RegionsJson(const std::vector<ExpectedRegion>& regions) {
  std::string out = "  \"regions\": [";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const ExpectedRegion& r = regions[i];
    const auto length = static_cast<std::uint32_t>(r.data.size());
    out += (i ? ",\n" : "\n");
    out += "    {\"index\": " + std::to_string(i) + ", \"start\": \"" + Hex8(r.start) + "\", \"end\": \"" +
           Hex8(r.start + length) + "\", \"length\": " + std::to_string(length) + ", \"fletcher32\": \"" +
           Hex8(sim::Fletcher32(r.data.data(), r.data.size())) + "\", \"skipped\": " + (r.skipped ? "true" : "false") +
           "}";
  }
  return out + "\n  ],\n";
}

std::vector<ExpectedRegion> SampleRegions(const sim::SampleImage& image) {
  std::vector<ExpectedRegion> out;
  for (const sim::ImageRegion& r : image.regions) out.push_back({r.start, r.data, r.start == 0x08000000});
  return out;
}

class InspectTest : public ::testing::Test {
 protected:
  std::string Inspect(const std::vector<std::string>& args, int expectedStatus,
                      reportlink::HidBackend* backend = nullptr) {
    std::ostringstream out, err;
    EXPECT_EQ(inspect::Run(args, out, err, backend, clock), expectedStatus) << err.str();
    return out.str();
  }
  std::string Write(const std::string& name, const std::string& text) {
    EXPECT_TRUE(folder.WriteFile(name, text));
    return folder.PathOf(name);
  }

  platform::TempFolder folder;
  platform::FakeClock clock;
};

struct SampleCase {
  const char* name;
  sim::Variant variant;
  std::uint8_t minor;
  const char* infoBlock;
  const char* update;
};

TEST_F(InspectTest, TheBundledSampleImages) {
  const SampleCase cases[] = {
      {"usb-05.02", sim::Variant::kUsb, 0x02,
       "  \"info_block\": {\n    \"address\": \"0x080029C0\",\n    \"layout\": \"usb\",\n"
       "    \"firmware_id\": \"0502\",\n    \"version\": \"05.02\",\n    \"vendor_id\": \"FEED\",\n"
       "    \"product_id\": \"E000\",\n    \"i2c_address\": \"0x00\",\n    \"hid_descriptor_address\": \"0x0000\"\n"
       "  },\n",
       // 4096 + 10752 + 1024 bytes; the 4096 of the bootloader's region are not sent.
       "  \"update\": {\"accepted\": true, \"refusal\": null, \"skipped_regions\": [0], \"progress_total\": 15872, "
       "\"bytes_written\": "
       "11776, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 23},\n"},
      {"usb-05.03", sim::Variant::kUsb, 0x03,
       "  \"info_block\": {\n    \"address\": \"0x080029C0\",\n    \"layout\": \"usb\",\n"
       "    \"firmware_id\": \"0503\",\n    \"version\": \"05.03\",\n    \"vendor_id\": \"FEED\",\n"
       "    \"product_id\": \"E000\",\n    \"i2c_address\": \"0x00\",\n    \"hid_descriptor_address\": \"0x0000\"\n"
       "  },\n",
       // 11008 bytes: 21 full chunks and one of 88; 1024: 520 and 504.
       "  \"update\": {\"accepted\": true, \"refusal\": null, \"skipped_regions\": [0], \"progress_total\": 16128, "
       "\"bytes_written\": "
       "12032, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 24},\n"},
      {"i2c-05.02", sim::Variant::kI2c, 0x02,
       "  \"info_block\": {\n    \"address\": \"0x080019C0\",\n    \"layout\": \"i2c\",\n"
       "    \"firmware_id\": \"0502\",\n    \"version\": \"05.02\",\n    \"vendor_id\": \"FEED\",\n"
       "    \"product_id\": \"E000\",\n    \"i2c_address\": \"0x2A\",\n    \"hid_descriptor_address\": \"0x0001\"\n"
       "  },\n",
       "  \"update\": {\"accepted\": true, \"refusal\": null, \"skipped_regions\": [0], \"progress_total\": 15872, "
       "\"bytes_written\": "
       "11776, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 23},\n"},
      {"i2c-05.03", sim::Variant::kI2c, 0x03,
       "  \"info_block\": {\n    \"address\": \"0x080019C0\",\n    \"layout\": \"i2c\",\n"
       "    \"firmware_id\": \"0503\",\n    \"version\": \"05.03\",\n    \"vendor_id\": \"FEED\",\n"
       "    \"product_id\": \"E000\",\n    \"i2c_address\": \"0x2A\",\n    \"hid_descriptor_address\": \"0x0001\"\n"
       "  },\n",
       "  \"update\": {\"accepted\": true, \"refusal\": null, \"skipped_regions\": [0], \"progress_total\": 16128, "
       "\"bytes_written\": "
       "12032, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 24},\n"},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(c.variant, 0x05, c.minor));
    const std::string path = Write(image.FileName(), image.IntelHex());
    const std::string expected =
        "{\n  \"schemaVersion\": 2,\n  \"file\": \"" + JsonText(path) + "\",\n  \"parsed\": true,\n" +
        RegionsJson(SampleRegions(image)) + c.infoBlock +
        // The factory configuration starts after the 480-byte table and ends
        // with its marker 0x80 bytes on.
        "  \"factory_area\": {\"start\": \"0x0800FC00\", \"bytes_in_image\": 1024, \"end_markers\": "
        "[{\"address\": \"0x0800FE60\", \"bytes\": \"FC DE\"}]},\n" +
        c.update + "  \"errors\": [],\n  \"warnings\": []\n}\n";
    EXPECT_EQ(Inspect({path, "--json"}, 0), expected);
  }
}

TEST_F(InspectTest, AMangledCopyShowsEverythingTheReaderDropsOrChanges) {
  const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 0x05, 0x03));
  std::vector<std::string> lines = SplitLines(image.IntelHex());
  // The sample's records: 04 for 0x0800, 256 data records of the bootloader
  // region, 688 of the application region (0x08002800-0x08005300), 64 of the
  // factory area, the end record.
  ASSERT_EQ(lines.size(), 1u + 256 + 688 + 64 + 1);
  ASSERT_EQ(lines[257], ":10280000" + lines[257].substr(9));

  // A broken checksum in the application's 0x08003000 record: its 16 bytes
  // are lost, so the application falls apart into two regions.
  const std::size_t broken = 257 + (0x3000 - 0x2800) / 16;
  std::string& line = lines[broken];
  ASSERT_EQ(line.substr(3, 4), "3000");
  line.back() = line.back() == '0' ? '1' : '0';

  std::vector<std::string> out;
  out.push_back("garbage");                                                    // line 1
  out.push_back(Record(0x02, 0, {0x10, 0x00}));                                // line 2
  for (std::size_t i = 0; i < lines.size() - 1; ++i) out.push_back(lines[i]);  // lines 3 .. 1011
  out.push_back(Record(0x05, 0, {0x08, 0x00, 0x28, 0x01}));                    // line 1012
  out.push_back(Record(0x06, 0, {0xAA}));                                      // line 1013
  out.push_back(Record(0x00, 0x6000, {0x11, 0x22, 0x33}));                     // line 1014: odd length
  out.push_back(Record(0x00, 0x2900, std::vector<std::uint8_t>(16, 0x77)));    // line 1015: overlaps
  out.push_back(":03FD");                             // line 1016: sums to zero, but too short for a record
  out.push_back(":00000001FF");                       // line 1017
  out.push_back(Record(0x00, 0x7000, {0x01, 0x02}));  // lines 1018, 1019: after the end
  out.push_back("trailing");
  std::string text;
  for (const std::string& l : out) text += l + "\n";
  const std::string path = Write("mangled.hex", text);

  const sim::ImageRegion& boot = image.regions[0];
  const sim::ImageRegion& app = image.regions[1];
  const sim::ImageRegion& factory = image.regions[2];
  const std::uint32_t cut = 0x3000 - 0x2800;
  std::vector<ExpectedRegion> regions = {
      {boot.start, boot.data, true},
      {app.start, std::vector<std::uint8_t>(app.data.begin(), app.data.begin() + cut), false},
      {app.start + cut + 16, std::vector<std::uint8_t>(app.data.begin() + cut + 16, app.data.end()), false},
      {factory.start, factory.data, false},
      {0x08006000, {0x11, 0x22, 0x33, 0x00}, false},
      {0x08002900, std::vector<std::uint8_t>(16, 0x77), false},
  };
  const std::string expected =
      "{\n  \"schemaVersion\": 2,\n  \"file\": \"" + JsonText(path) + "\",\n  \"parsed\": true,\n" +
      RegionsJson(regions) +
      "  \"info_block\": {\n    \"address\": \"0x080029C0\",\n    \"layout\": \"usb\",\n"
      "    \"firmware_id\": \"0503\",\n    \"version\": \"05.03\",\n    \"vendor_id\": \"FEED\",\n"
      "    \"product_id\": \"E000\",\n    \"i2c_address\": \"0x00\",\n    \"hid_descriptor_address\": \"0x0000\"\n"
      "  },\n"
      "  \"factory_area\": {\"start\": \"0x0800FC00\", \"bytes_in_image\": 1024, \"end_markers\": "
      "[{\"address\": \"0x0800FE60\", \"bytes\": \"FC DE\"}]},\n"
      // 4096 + 2048 + 8944 + 1024 + 4 + 16 bytes; sent in 4 + 18 + 2 + 1 + 1 reports, were it not for the
      // overlap, which the updater refuses.
      "  \"update\": {\"accepted\": false, \"refusal\": \"ERROR - Region 5 at 0x08002900 of 0x00000010 bytes "
      "overlaps region 1 at 0x08002800 of 0x00000800 bytes\", \"skipped_regions\": [0], \"progress_total\": 16132, "
      "\"bytes_written\": "
      "12036, \"last_progress_percent\": 74, \"format_region_reports\": 5, \"write_data_reports\": 26},\n"
      "  \"errors\": [\n"
      "    {\"kind\": \"overlap\", \"message\": \"region 5 at 0x08002900 of 0x00000010 bytes overlaps region 1 at "
      "0x08002800 of 0x00000800 bytes (both hold 0x08002900-0x08002910): the updater refuses the image before it "
      "touches the touchpad\"}\n"
      "  ],\n"
      "  \"warnings\": [\n"
      "    {\"kind\": \"not-a-record\", \"line\": 1, \"text\": \"garbage\", \"message\": \"not a record (no ':' or no "
      "bytes): skipped\"},\n"
      "    {\"kind\": \"segment-address\", \"line\": 2, \"text\": \"" +
      out[1] +
      "\", \"message\": \"extended segment address record (type 02) ignored: the data after it stay at the linear "
      "address\"},\n"
      "    {\"kind\": \"bad-checksum\", \"line\": " +
      std::to_string(broken + 3) + ", \"text\": \"" + line.substr(0, 64) +
      "\", \"message\": \"wrong checksum: the record is skipped and its bytes are not flashed\"},\n"
      "    {\"kind\": \"start-address\", \"line\": 1012, \"text\": \"" +
      out[1011] +
      "\", \"message\": \"start address record (type 05) ignored\"},\n"
      "    {\"kind\": \"unknown-type\", \"line\": 1013, \"text\": \"" +
      out[1012] +
      "\", \"message\": \"unknown record type 06 ignored\"},\n"
      "    {\"kind\": \"too-short\", \"line\": 1016, \"text\": \":03FD\", \"message\": \"too short for a record of "
      "its type: skipped\"},\n"
      "    {\"kind\": \"after-end\", \"line\": 1018, \"text\": \"" +
      out[1017] +
      "\", \"message\": \"2 entries after the end-of-file record, from this line on, ignored\"},\n"
      "    {\"kind\": \"padded\", \"message\": \"region 4 at 0x08006000 has an odd length: one 0x00 byte was added at "
      "its end\"}\n"
      "  ]\n}\n";
  EXPECT_EQ(Inspect({path, "--json"}, 1), expected);
}

// What the updater refuses at loading, before it touches the touchpad, is
// an error, and the inspector says so in its exit status too.
TEST_F(InspectTest, RegionsTheUpdaterCanNeverFlashAreErrors) {
  const std::string path =
      Write("faulty.hex", Record(0x04, 0, {0x08, 0x00}) + "\n" + Record(0x00, 0x2000, {1, 2, 3, 4}) + "\n" +
                              Record(0x00, 0x2002, {5, 6}) + "\n" + Record(0x04, 0, {0xFF, 0xFF}) + "\n" +
                              Record(0x00, 0xFFFC, {7, 8, 9, 10, 11, 12}) + "\n:00000001FF\n");
  const std::string overlap =
      "region 1 at 0x08002002 of 0x00000002 bytes overlaps region 0 at 0x08002000 of 0x00000004 bytes (both hold "
      "0x08002002-0x08002004): the updater refuses the image before it touches the touchpad";
  const std::string wraps =
      "region 2 at 0xFFFFFFFC of 0x00000006 bytes runs past 0xFFFFFFFF: the updater refuses the image before it "
      "touches the touchpad";

  const std::string json = Inspect({path, "--json"}, 1);
  EXPECT_NE(json.find("  \"update\": {\"accepted\": false, "), std::string::npos) << json;
  EXPECT_NE(json.find("  \"errors\": [\n    {\"kind\": \"overlap\", \"message\": \"" + overlap +
                      "\"},\n    {\"kind\": \"wraps\", \"message\": \"" + wraps + "\"}\n  ],\n  \"warnings\": ["),
            std::string::npos)
      << json;

  const std::string text = Inspect({path}, 1);
  EXPECT_NE(text.find("\nUpdate: refused (\"ERROR - Region 1 at 0x08002002 of 0x00000002 bytes overlaps region 0 at "
                      "0x08002000 of 0x00000004 bytes\")\n\nErrors: 2\n  " +
                      overlap + "\n  " + wraps + "\n\nWarnings: "),
            std::string::npos)
      << text;

  // A region whose last byte is 0xFFFFFFFF is no error.
  const std::string top =
      Write("top.hex", Record(0x04, 0, {0xFF, 0xFF}) + "\n" + Record(0x00, 0xFFFC, {7, 8, 9, 10}) + "\n:00000001FF\n");
  const std::string fine = Inspect({top, "--json"}, 0);
  EXPECT_NE(fine.find("  \"errors\": [],\n"), std::string::npos) << fine;
  EXPECT_NE(fine.find("\"update\": {\"accepted\": true, "), std::string::npos) << fine;
}

TEST_F(InspectTest, AnImageWithoutInformationBlockOrFactoryArea) {
  const std::string path =
      Write("small.hex", Record(0x04, 0, {0x08, 0x00}) + "\n" + Record(0x00, 0x2000, {1, 2, 3, 4}) + "\n:00000001FF\n");
  const std::string json = Inspect({path, "--json"}, 0);
  EXPECT_NE(json.find("\"info_block\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"kind\": \"no-information-block\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"kind\": \"no-factory-area\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"bytes_in_image\": 0, \"end_markers\": []"), std::string::npos) << json;
}

// A path the inspector cannot read from is one line on standard error,
// naming it and why, and status 1; nothing is opened in a way that could
// wait (a FIFO without a writer would hang the test).
TEST_F(InspectTest, APathThatIsNoReadableFileIsOneLineOnStandardError) {
  struct Case {
    const char* label;
    std::string path;
    const char* why;
  };
  std::vector<Case> cases = {
      {"a folder", folder.path(), "it is a folder"},
      {"a missing file", folder.PathOf("missing.hex"), "no such file"},
      {"a missing folder", folder.PathOf("nowhere/missing.hex"), "no such file"},
      // More than the updater reads (a file of holes: no disk is used).
      {"a file one byte larger than 64 MiB", folder.PathOf("huge.hex"), "it is larger than 64 MiB"},
  };
  EXPECT_TRUE(folder.WriteFile("huge.hex", ":00000001FF\n"));
  std::filesystem::resize_file(folder.PathOf("huge.hex"), (std::uintmax_t{64} << 20) + 1);
#if !defined(_WIN32)
  const std::string fifo = folder.PathOf("fifo.hex");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"a FIFO", fifo, "it is a FIFO, not a regular file"});
  cases.push_back({"a device", "/dev/null", "it is a device, not a regular file"});
  // A name a terminal would act on is shown escaped.
  cases.push_back({"a name with control characters", folder.PathOf("a\x1B[2J\r.hex"), "no such file"});
#endif
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (json ? ", JSON" : ", text"));
      std::ostringstream out, err;
      std::vector<std::string> args = {c.path};
      if (json) args.push_back("--json");
      EXPECT_EQ(inspect::Run(args, out, err, nullptr, clock), 1);
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), "gleam-inspect: cannot read '" + inspect::VisibleText(c.path) + "': " + c.why + "\n");
    }
  }
#if !defined(_WIN32)
  EXPECT_EQ(inspect::VisibleText(folder.PathOf("a\x1B[2J\r.hex")), folder.PathOf("a\\x1B[2J\\x0D.hex"));
#endif
}

// The bound itself is read, as the updater reads it: a file of exactly
// 64 MiB (holes: NUL bytes, one entry that is no record) is inspected and
// refused for what it holds.
TEST_F(InspectTest, AFileOfExactly64MiBIsInspected) {
  const std::string path = Write("large.hex", "");
  std::filesystem::resize_file(path, std::uintmax_t{64} << 20);
  std::ostringstream out, err;
  EXPECT_EQ(inspect::Run({path, "--json"}, out, err, nullptr, clock), 1);
  EXPECT_EQ(err.str(), "");
  const nlohmann::json json = nlohmann::json::parse(out.str());
  EXPECT_EQ(json["update"]["refusal"], "Error parsing hex file");
  std::vector<std::string> kinds;
  for (const auto& e : json["errors"]) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, std::vector<std::string>{"no-data"});
}

#if !defined(_WIN32)
// A file of another user's that this one may not read: as the user nobody
// when the test runs as root (root reads anything), else as this user.
TEST_F(InspectTest, AFileThisUserMayNotReadIsNamedOnStandardError) {
  const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 0x05, 0x03));
  const std::string path = Write("secret.hex", image.IntelHex());
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  const auto refused = [&] {
    std::ostringstream out, err;
    const int status = inspect::Run({path, "--json"}, out, err, nullptr, clock);
    return status == 1 && out.str().empty() &&
           err.str() == "gleam-inspect: cannot read '" + path + "': permission denied\n";
  };
  switch (testsupport::RunAsNobody(refused)) {
    case testsupport::AsNobody::kPassed: break;
    case testsupport::AsNobody::kFailed: ADD_FAILURE() << "as nobody, the file was not refused as unreadable"; break;
    case testsupport::AsNobody::kCannotSwitch: EXPECT_TRUE(refused()); break;
  }
}
#endif

// The line the updater's own loading (LoadFirmwareImage) ends with for
// `content`: "" when it takes the image.
std::string UpdaterRefusal(const std::string& content) {
  platform::FakeServices fake;
  std::ostringstream out;
  gleam::Channels channels(out.rdbuf());
  gleam::DriverRun run(fake.services(), channels);
  channels.ApplyNumberFormatting();
  EXPECT_TRUE(fake.workFolder().WriteFile("fw.hex", content));
  run.settings.firmwareFileName = fake.workFolder().PathOf("fw.hex");
  if (LoadFirmwareImage(run, "gleam")) return "";
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// `count` regions of two bytes each, with gaps between them, then `more`.
std::string ScatteredRegions(std::size_t count, const std::string& more = "") {
  std::string text = Record(0x04, 0, {0x08, 0x00}) + "\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += Record(0x00, static_cast<std::uint16_t>(0x2000 + 4 * i), {0x5A, static_cast<std::uint8_t>(i)}) + "\n";
  }
  return text + more + ":00000001FF\n";
}

// Every image the updater refuses at loading is refused here with the
// updater's own line, as the first error, and status 1: the inspector's
// verdict is compared with what LoadFirmwareImage does with the same file.
TEST_F(InspectTest, EveryImageTheUpdaterRefusesIsRefusedWithItsLine) {
  const std::string data = Record(0x04, 0, {0x08, 0x00}) + "\n" + Record(0x00, 0x2000, {1, 2, 3, 4}) + "\n";
  const struct {
    const char* label;
    std::string content;
    std::vector<std::string> errors;  // the kinds
  } cases[] = {
      {"an empty file", "", {"parse"}},
      {"only blanks", " \n\t\r\n", {"parse"}},
      {"only an end-of-file record", ":00000001FF\n", {"no-data"}},
      {"a data record without data", ":0000000000\n:00000001FF\n", {"no-data"}},
      {"only entries that are no records", "hello\nworld\n", {"no-data"}},
      {"256 regions", ScatteredRegions(256), {"too-many-regions"}},
      // More regions than the updater counts: it looks no further, nor does the inspector.
      {"256 regions, two of them overlapping",
       ScatteredRegions(255, Record(0x00, 0x2000, {1, 2}) + "\n"),
       {"too-many-regions"}},
      {"an overlap", data + Record(0x00, 0x2002, {5, 6}) + "\n:00000001FF\n", {"overlap"}},
      {"a region past the top",
       Record(0x04, 0, {0xFF, 0xFF}) + "\n" + Record(0x00, 0xFFFE, {1, 2, 3, 4}) + "\n",
       {"wraps"}},
      {"both",
       data + Record(0x00, 0x2000, {5, 6}) + "\n" + Record(0x04, 0, {0xFF, 0xFF}) + "\n" +
           Record(0x00, 0xFFFE, {1, 2, 3, 4}) + "\n",
       {"overlap", "wraps"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string refusal = UpdaterRefusal(c.content);
    ASSERT_NE(refusal, "") << "the updater takes the image";
    const std::string path = Write("refused.hex", c.content);
    const nlohmann::json json = nlohmann::json::parse(Inspect({path, "--json"}, 1));
    EXPECT_EQ(json["update"]["accepted"], false);
    EXPECT_EQ(json["update"]["refusal"], refusal);
    std::vector<std::string> kinds;
    for (const auto& e : json["errors"]) kinds.push_back(e["kind"]);
    EXPECT_EQ(kinds, c.errors);
    const std::string text = Inspect({path}, 1);
    EXPECT_NE(
        text.find("\nUpdate: refused (\"" + refusal + "\")\n\nErrors: " + std::to_string(c.errors.size()) + "\n  "),
        std::string::npos)
        << text;
  }

  // The most the updater takes, and a region that ends at the very top.
  for (const std::string& content :
       {ScatteredRegions(255), Record(0x04, 0, {0xFF, 0xFF}) + "\n" + Record(0x00, 0xFFFC, {1, 2, 3, 4}) + "\n"}) {
    ASSERT_EQ(UpdaterRefusal(content), "");
    const nlohmann::json json = nlohmann::json::parse(Inspect({Write("taken.hex", content), "--json"}, 0));
    EXPECT_EQ(json["update"]["accepted"], true);
    EXPECT_EQ(json["update"]["refusal"], nullptr);
    EXPECT_EQ(json["errors"], nlohmann::json::array());
  }
}

TEST_F(InspectTest, AFileWithoutEntriesAsAWhole) {
  const std::string path = Write("empty.hex", "");
  const std::string refuses = ": the updater refuses the image before it touches the touchpad";
  EXPECT_EQ(
      Inspect({path, "--json"}, 1),
      "{\n  \"schemaVersion\": 2,\n  \"file\": \"" + JsonText(path) +
          "\",\n  \"parsed\": false,\n  \"regions\": [],\n  \"info_block\": null,\n"
          "  \"factory_area\": {\"start\": \"0x0800FC00\", \"bytes_in_image\": 0, \"end_markers\": []},\n"
          "  \"update\": {\"accepted\": false, \"refusal\": \"Error parsing hex file\", \"skipped_regions\": [], "
          "\"progress_total\": 0, \"bytes_written\": 0, \"last_progress_percent\": 0, "
          "\"format_region_reports\": 0, \"write_data_reports\": 0},\n"
          "  \"errors\": [\n    {\"kind\": \"parse\", \"message\": \"the file holds no entries (it is empty or only "
          "blank)" +
          refuses + "\"}\n  ],\n  \"warnings\": []\n}\n");
  EXPECT_EQ(Inspect({path}, 1), "Image: " + path +
                                    "\n\nUpdate: refused (\"Error parsing hex file\")\n\nErrors: 1\n  the file holds "
                                    "no entries (it is empty or only blank)" +
                                    refuses + "\n");
}

// One record of the given bytes (count, address, type, data), its checksum
// added: the count need not match the data.
std::string Raw(const std::vector<std::uint8_t>& bytes) {
  std::string line = ":";
  std::uint8_t sum = 0;
  char text[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  std::snprintf(text, sizeof text, "%02X", static_cast<std::uint8_t>(0x100 - sum));
  return line + text;
}

// What the reader takes as it stands though the file is not what it seems:
// no end-of-file record, a byte count that is not the data's, characters
// that are no hex digits, an odd number of digits. Each is added to a
// sample image just before its end record (line 1010), or the end record
// is left out; the sample alone has no warning.
TEST_F(InspectTest, WhatTheReaderTakesWithoutAWordIsAWarning) {
  const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 0x05, 0x03));
  std::string sample = image.IntelHex();
  ASSERT_EQ(sample.substr(sample.size() - 12), ":00000001FF\n");
  const std::string body = sample.substr(0, sample.size() - 12);
  std::string badDigits = Record(0x00, 0x6000, {0x10, 0x20});
  ASSERT_EQ(badDigits.substr(9, 2), "10");
  badDigits.replace(9, 2, "0G");  // read as 0x10 all the same
  std::string lower = Record(0x00, 0x6000, {0xAB, 0xCD});
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string padded =
      ",\n    {\"kind\": \"padded\", \"message\": \"region 3 at 0x08006000 has an odd length: one 0x00 byte was added "
      "at its end\"}";

  const struct {
    const char* label;
    std::string content;
    std::string warnings;  // the elements of "warnings"
  } cases[] = {
      {"the sample", sample, ""},
      {"a record in lower case", body + lower + "\n:00000001FF\n", ""},
      {"no end record", body,
       "    {\"kind\": \"no-end-record\", \"message\": \"no end-of-file record (type 01): the reader takes the file up "
       "to its end, so a file cut short reads as a whole one\"}"},
      {"a byte count of 3 for 2 bytes", body + Raw({0x03, 0x60, 0x00, 0x00, 0x11, 0x22}) + "\n:00000001FF\n",
       "    {\"kind\": \"byte-count\", \"line\": 1010, \"text\": \"" + Raw({0x03, 0x60, 0x00, 0x00, 0x11, 0x22}) +
           "\", \"message\": \"the record's byte count says 3 data bytes, but it holds 2: the 2 it holds are taken\"}"},
      {"a G among the digits", body + badDigits + "\n:00000001FF\n",
       "    {\"kind\": \"bad-digits\", \"line\": 1010, \"text\": \"" + badDigits +
           "\", \"message\": \"a record with characters other than hex digits whose checksum still agrees: taken as "
           "the reader decodes it\"}"},
      // The last digit is paired with character code 0: 0xD0, the checksum.
      {"an odd number of digits", body + ":01600000CF0\n:00000001FF\n",
       "    {\"kind\": \"bad-digits\", \"line\": 1010, \"text\": \":01600000CF0\", \"message\": \"a record with an odd "
       "number of hex digits whose checksum still agrees: taken as the reader decodes it\"}" +
           padded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string json = Inspect({Write("image.hex", c.content), "--json"}, 0);
    const std::size_t at = json.find("  \"warnings\": [");
    ASSERT_NE(at, std::string::npos) << json;
    EXPECT_EQ(json.substr(at),
              c.warnings.empty() ? "  \"warnings\": []\n}\n" : "  \"warnings\": [\n" + c.warnings + "\n  ]\n}\n");
  }
  // In the tables too.
  const std::string text = Inspect({Write("image.hex", body)}, 0);
  EXPECT_NE(text.find("\n\nWarnings: 1\n  no end-of-file record (type 01): "), std::string::npos) << text;
}

// Text from the file reaches neither a terminal nor a JSON reader as
// anything but text: one table of entries, each shown in the tables and
// written in the JSON by the documented rule, and read back from the JSON
// to the same bytes.
TEST_F(InspectTest, TextFromTheFileIsShownAndWrittenSafely) {
  const struct {
    const char* label;
    std::string entry;  // a word of the file: no record, so shown as it is
    std::string json;   // as written between the quotes of "text"
    std::string shown;  // as the table shows it
  } cases[] = {
      {"UTF-8", "g\xC3\xA4rbage\xE2\x82\xAC", "g\xC3\xA4rbage\xE2\x82\xAC", "g\xC3\xA4rbage\xE2\x82\xAC"},
      {"a byte that is no UTF-8", "bad\xFF", "bad\\\\xFF", "bad\\xFF"},
      {"a cut sequence", "cut\xE2\x82", "cut\\\\xE2\\\\x82", "cut\\xE2\\x82"},
      {"an overlong form", "long\xC0\xAF", "long\\\\xC0\\\\xAF", "long\\xC0\\xAF"},
      {"a surrogate", "half\xED\xA0\x80", "half\\\\xED\\\\xA0\\\\x80", "half\\xED\\xA0\\x80"},
      {"above U+10FFFF", "big\xF4\x90\x80\x80", "big\\\\xF4\\\\x90\\\\x80\\\\x80", "big\\xF4\\x90\\x80\\x80"},
      {"a backslash before an x", "lit\\x41", "lit\\\\x5Cx41", "lit\\x5Cx41"},
      {"a backslash before anything else", "C:\\dir\\", "C:\\\\dir\\\\", "C:\\dir\\"},
      {"an escape sequence", "esc\x1B[2J\x1B]0;t\x07", "esc\\u001b[2J\\u001b]0;t\\u0007", "esc\\x1B[2J\\x1B]0;t\\x07"},
      {"DEL", "del\x7F", "del\\u007f", "del\\x7F"},
      {"a C1 control",
       "csi\xC2\x9B"
       "31m",
       "csi\\u009b31m", "csi\\xC2\\x9B31m"},
      {"a direction override", "rlo\xE2\x80\xAEtxt", "rlo\\u202etxt", "rlo\\xE2\\x80\\xAEtxt"},
      {"a line separator", "ls\xE2\x80\xA8", "ls\\u2028", "ls\\xE2\\x80\\xA8"},
      {"quotes", "q\"", "q\\\"", "q\""},
  };
  std::string content;
  for (const auto& c : cases) content += c.entry + "\n";
  content += Record(0x04, 0, {0x08, 0x00}) + "\n" + Record(0x00, 0x2000, {1, 2}) + "\n:00000001FF\n";
  const std::string path = Write("text.hex", content);

  const std::string json = Inspect({path, "--json"}, 0);
  const std::string table = Inspect({path}, 0);
  for (const std::string* out : {&json, &table}) {
    // No byte a terminal acts on: no control but the line end, no DEL, no
    // C1 control in UTF-8, no direction override.
    for (char ch : *out) EXPECT_FALSE((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7F) << *out;
    EXPECT_EQ(out->find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(out->find("\xE2\x80\xAE"), std::string::npos);
  }
  const nlohmann::json parsed = nlohmann::json::parse(json);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string line = "line " + std::to_string(i + 1) + ": not a record (no ':' or no bytes): skipped: ";
    EXPECT_NE(table.find("\n  " + line + c.shown + "\n"), std::string::npos) << table;
    EXPECT_NE(json.find("{\"kind\": \"not-a-record\", \"line\": " + std::to_string(i + 1) + ", \"text\": \"" + c.json +
                        "\", "),
              std::string::npos)
        << json;
    // Read back: each \xHH put back as its byte.
    const std::string value = parsed["warnings"][i]["text"];
    std::string bytes;
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (value.compare(k, 2, "\\x") == 0 && k + 3 < value.size()) {
        bytes += static_cast<char>(std::stoi(value.substr(k + 2, 2), nullptr, 16));
        k += 3;
      } else {
        bytes += value[k];
      }
    }
    EXPECT_EQ(bytes, c.entry);
  }
}

// A file name in UTF-8 is written as it is, in the tables and in the JSON.
TEST_F(InspectTest, AFileNameInUtf8StaysAsItIs) {
  const std::string path =
      Write("\xC3\xA9.hex", Record(0x04, 0, {0x08, 0x00}) + "\n" + Record(0x00, 0x2000, {1, 2}) + "\n:00000001FF\n");
  ASSERT_NE(path.find("\xC3\xA9.hex"), std::string::npos);
  const std::string json = Inspect({path, "--json"}, 0);
  EXPECT_NE(json.find("  \"file\": \"" + JsonText(path) + "\",\n"), std::string::npos) << json;
  EXPECT_EQ(nlohmann::json::parse(json)["file"], path);
  EXPECT_EQ(Inspect({path}, 0).rfind("Image: " + path + "\n", 0), 0u);
}

TEST_F(InspectTest, VersionAndHelp) {
  EXPECT_EQ(Inspect({"--version"}, 0), std::string("gleam-inspect ") + GLEAM_VERSION_TEXT + "\n");
  const std::string help = Inspect({"--help"}, 0);
  // Every option the parser takes is listed, and every exit status.
  const std::vector<std::vector<std::string>> options = {
      {"--json"}, {"--device", "FEED:E000"}, {"--emulated", "/mnt"}, {"--help"}, {"--version"}};
  for (const auto& option : options) {
    inspect::Options parsed;
    std::string error;
    std::vector<std::string> args = option;
    args.push_back("a.hex");
#if defined(_WIN32)
    if (option[0] == "--emulated") continue;
#endif
    EXPECT_TRUE(inspect::ParseOptions(args, &parsed, &error)) << option[0] << ": " << error;
    EXPECT_NE(help.find("\n  " + option[0] + " "), std::string::npos) << option[0];
  }
  EXPECT_NE(help.find("Exit status: 0 done; 1 "), std::string::npos) << help;
  EXPECT_NE(help.find("; 2 usage error; 3 "), std::string::npos) << help;
}

// The inspector's JSON spells an ID as the run report does, whatever its
// digits: four upper-case hexadecimal digits, zeros kept, no prefix.
TEST(InspectIdsTest, SpelledAsTheRunReportSpellsThem) {
  for (const std::uint16_t id : {0x0000, 0x00AB, 0x0502, 0xFEED, 0xFFFF}) {
    gleam::RunReport run;
    run.before.emplace();
    run.before->vendorId = id;
    run.before->productId = id;
    run.before->firmwareId = id;
    const nlohmann::json report = nlohmann::json::parse(gleam::RunReportJson(run));
    const std::string spelled = inspect::IdDigits(id);
    EXPECT_EQ(report["touchpadBefore"]["vendorId"], spelled);
    EXPECT_EQ(report["touchpadBefore"]["productId"], spelled);
    EXPECT_EQ(report["touchpadBefore"]["firmwareId"], spelled);
    EXPECT_EQ(spelled.size(), 4u) << spelled;
  }
}

TEST_F(InspectTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"a.hex", "b.hex"},
                                                       {"a.hex", "--device"},
                                                       {"a.hex", "--device", "FEED"},
                                                       {"a.hex", "--device", "FEED:G000"},
                                                       {"a.hex", "--device", "12345:1"},
                                                       {"a.hex", "--frobnicate"}};
  for (const auto& args : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(inspect::Run(args, out, err, nullptr, clock), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("Try 'gleam-inspect --help'."), std::string::npos);
  }
}

// The touchpad on the emulated bus: its information block is read, the
// verdict named, and nothing but status and memory reads reach it.
class InspectDeviceTest : public InspectTest {
 protected:
  std::string Device(const std::string& json) {
    const std::size_t at = json.find("  \"device\": ");
    return at == std::string::npos ? "" : json.substr(at);
  }
  void ExpectOnlyReads(const sim::Touchpad& touchpad) {
    const auto& commands = touchpad.counters().commands;
    for (std::size_t code = 0; code < commands.size(); ++code) {
      if (code != sim::cmd::kReadMemory) {
        EXPECT_EQ(commands[code], 0u) << "command " << code;
      }
    }
    EXPECT_GT(commands[sim::cmd::kReadMemory], 0u);
  }
  sim::HidBus bus{clock};
  sim::InProcessHidBackend backend{bus};
};

TEST_F(InspectDeviceTest, VerdictsAgainstATouchpadRunningTheOlderFirmware) {
  sim::Touchpad* touchpad = bus.AddTouchpad();  // USB, firmware 05.02
  const std::vector<std::uint8_t> flash = touchpad->flash();
  const auto ram = touchpad->ram();

  struct Case {
    sim::Variant variant;
    std::uint8_t major, minor;
    std::string compatibility;
  };
  const Case cases[] = {
      {sim::Variant::kUsb, 0x05, 0x03,
       "{\"verdict\": \"not-in-list\", \"decision\": \"ask\", \"text\": \"warns \\\"WARNING - Firmware ID is NOT in "
       "compatibilty list\\\", then asks (y/n; a message box in the package "
       "build) unless the override option is given\"}"},
      {sim::Variant::kUsb, 0x05, 0x02,
       "{\"verdict\": \"same-version\", \"decision\": \"ask\", \"text\": \"warns \\\"WARNING - Firmware version is the "
       "same\\\", then asks (y/n; a message box in the package "
       "build) unless the override option is given\"}"},
      {sim::Variant::kUsb, 0x05, 0x01,
       "{\"verdict\": \"older-version\", \"decision\": \"ask\", \"text\": \"warns \\\"WARNING - Attempting to load an "
       "older version of Firmware\\\", then asks (y/n; a message box in the package "
       "build) unless the override option is given\"}"},
      {sim::Variant::kUsb, 0x06, 0x03,
       "{\"verdict\": \"major-version-differs\", \"decision\": \"refuse\", \"text\": \"refused: the first version "
       "numbers differ; the update ends with \\\"Firmware update failed.\\\" and nothing is written\"}"},
      // An I2C image for a USB touchpad: the touchpad's block has no I2C identity.
      {sim::Variant::kI2c, 0x05, 0x03,
       "{\"verdict\": \"i2c-identity-differs\", \"decision\": \"refuse\", \"text\": \"refused: the I2C address or HID "
       "descriptor address differs; the update ends with \\\"Firmware update failed.\\\" and nothing is written\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(c.variant, c.major, c.minor));
    const std::string path = Write("image.hex", image.IntelHex());
    const std::string json = Inspect({path, "--json", "--device", "feed:e000"}, 0, &backend);
    EXPECT_EQ(Device(json),
              "  \"device\": {\n    \"ids\": \"FEED:E000\",\n    \"found\": true,\n    \"mode\": \"firmware\",\n"
              "    \"bootloader_version\": 4,\n    \"info_block\": {\n      \"address\": \"0x0000C2C0\",\n"
              "      \"layout\": \"usb\",\n      \"firmware_id\": \"0502\",\n      \"version\": \"05.02\",\n"
              "      \"vendor_id\": \"FEED\",\n      \"product_id\": \"E000\",\n      \"i2c_address\": \"0x00\",\n"
              "      \"hid_descriptor_address\": \"0x0000\"\n    },\n    \"compatibility\": " +
                  c.compatibility + "\n  }\n}\n");
  }
  ExpectOnlyReads(*touchpad);
  EXPECT_EQ(touchpad->flash(), flash);
  EXPECT_EQ(touchpad->ram(), ram);
  EXPECT_EQ(backend.openHandles(), 0u);
}

TEST_F(InspectDeviceTest, ATouchpadInItsBootloaderAndNoTouchpadAtAll) {
  const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 0x05, 0x03));
  const std::string path = Write("image.hex", image.IntelHex());
  EXPECT_EQ(Device(Inspect({path, "--json", "--device", "FEED:E000"}, 3, &backend)),
            "  \"device\": {\n    \"ids\": \"FEED:E000\",\n    \"found\": false,\n"
            "    \"error\": \"no touchpad with the IDs FEED:E000\"\n  }\n}\n");

#if defined(_WIN32)
  GTEST_SKIP() << "--emulated names touchpad-sim's mount, which exists on Linux only";
#endif
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  bus.AddTouchpad(settings);
  // Without IDs: the image's (FEED:E000, not there), then the bootloader's.
  const std::string json = Inspect({path, "--json", "--emulated", folder.path()}, 0, &backend);
  EXPECT_EQ(Device(json),
            "  \"device\": {\n    \"ids\": \"FEED:D0C0\",\n    \"found\": true,\n    \"mode\": \"bootloader\",\n"
            "    \"bootloader_version\": 4,\n    \"info_block\": null,\n    \"compatibility\": null\n  }\n}\n");
}

// An image the updater refuses ends with 1 whatever the touchpad: found or
// not, the image is what the run would stop at.
TEST_F(InspectDeviceTest, ARefusedImageEndsWith1WhateverTheTouchpad) {
  const std::string path = Write("refused.hex", ScatteredRegions(256));
  EXPECT_NE(Device(Inspect({path, "--json", "--device", "FEED:E000"}, 1, &backend)).find("\"found\": false"),
            std::string::npos);
  bus.AddTouchpad();
  EXPECT_NE(Device(Inspect({path, "--json", "--device", "FEED:E000"}, 1, &backend)).find("\"found\": true"),
            std::string::npos);
}

TEST_F(InspectDeviceTest, ATouchpadThatMayNotBeOpenedIsExplainedOnStandardError) {
  // The touchpad is there, but every open is refused for lack of permission:
  // the report says it was not found, and standard error tells how to get
  // access (nothing on Windows, where every user may open it).
  bus.AddTouchpad();
  struct Refusing : testsupport::ForwardingHidBackend {
    using ForwardingHidBackend::ForwardingHidBackend;
    reportlink::Handle Open(const std::string& path) override {
      if (first.empty()) first = path;
      sim::SetPlatformError(EACCES);
      return reportlink::kInvalidHandle;
    }
    std::string first;
  } refusing(backend);
  const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 0x05, 0x03));
  const std::string path = Write("image.hex", image.IntelHex());
  std::ostringstream out, err;
  EXPECT_EQ(inspect::Run({path, "--json", "--device", "FEED:E000"}, out, err, &refusing, clock), 3);
  EXPECT_EQ(Device(out.str()),
            "  \"device\": {\n    \"ids\": \"FEED:E000\",\n    \"found\": false,\n"
            "    \"error\": \"no touchpad with the IDs FEED:E000\"\n  }\n}\n");
  ASSERT_FALSE(refusing.first.empty());
  const std::string hint = gleam::AccessHint(refusing.first);
  EXPECT_EQ(err.str(), hint.empty() ? "" : hint + "\n");
}

}  // namespace
