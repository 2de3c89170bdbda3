// gleam-inspect on the bundled sample images, on a mangled copy of one, and
// against the emulated touchpad: the JSON it prints, compared whole.
#include "tools/image_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gleam/driver/access_hint.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "sim/fletcher.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/platform_error.h"
#include "sim/sample_firmware.h"
#include "tests/support/forwarding_backend.h"

namespace {

// The form the tool gives its addresses: 0x80029C0 becomes "0x080029C0", ten characters and the
// terminator in a buffer of 16.
std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// One Intel HEX record line.
std::string Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  char text[16];
  // The checksum covers the count, both address bytes, the type and the data, modulo 256.
  // Record(0x04, 0, {0x08, 0x00}) adds 2 + 4 + 8 = 0x0E and ends in 0x100 - 0x0E = 0xF2, which
  // gives ":020000040800F2". The data must stay within 255 bytes, as the count has two digits.
  std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = text;
  for (std::uint8_t b : data) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  // The cast matters when the sum is 0: 0x100 would print as three digits, and as a byte it is
  // "00".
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

// The line feed that ends the text yields no empty last line, so the size of the result is the
// number of records in a sample.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a test expects of one region. End, length and checksum are worked out from `data` by
// RegionsJson, so `data` must be the bytes as the tool holds them, with the 0x00 it adds to a
// region of odd length.
struct ExpectedRegion {
  std::uint32_t start;
  std::vector<std::uint8_t> data;
  bool skipped;
};

// The "regions" member as the tool must print it; the checksums come from
// the emulator's own Fletcher-32.
std::string RegionsJson(const std::vector<ExpectedRegion>& regions) {
  // The text has to match the printer to the last space, as it becomes part of a document compared
  // whole. It needs at least one region: an empty list would give a bracket pair on two lines,
  // where the tool writes "[]" on one.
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

// In the samples the region at 0x08000000 is the bootloader's, which the update skips. The image's
// order is kept, because the position in the list becomes the "index" in the JSON.
std::vector<ExpectedRegion> SampleRegions(const sim::SampleImage& image) {
  std::vector<ExpectedRegion> out;
  for (const sim::ImageRegion& r : image.regions) out.push_back({r.start, r.data, r.start == 0x08000000});
  return out;
}

// Runs the whole program in this process through inspect::Run, with string streams for the console
// and a fake clock. Each test gets a fixture, and so a folder, of its own. Within one test, loops
// write the same file name again and rely on the new content replacing the old.
class InspectTest : public ::testing::Test {
 protected:
  // Checks the exit status and returns standard output alone; standard error shows up in the
  // message when the status is wrong. The null default is for runs without a device option, which
  // never get as far as using a backend.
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

// The parts of the JSON that differ between the samples; the major version is 0x05 for them all.
// `infoBlock` and `update` are pieces of the document as printed, each with its closing comma and
// line feed, so that they can be joined as they are.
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
       "    \"firmware_id\": \"0x0502\",\n    \"version\": \"05.02\",\n    \"vendor_id\": \"0xFEED\",\n"
       "    \"product_id\": \"0xE000\",\n    \"i2c_address\": \"0x00\",\n    \"hid_descriptor_address\": \"0x0000\"\n"
       "  },\n",
       // 4096 + 10752 + 1024 bytes; the 4096 of the bootloader's region are not sent.
       "  \"update\": {\"accepted\": true, \"skipped_regions\": [0], \"progress_total\": 15872, \"bytes_written\": "
       "11776, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 23},\n"},
      {"usb-05.03", sim::Variant::kUsb, 0x03,
       "  \"info_block\": {\n    \"address\": \"0x080029C0\",\n    \"layout\": \"usb\",\n"
       "    \"firmware_id\": \"0x0503\",\n    \"version\": \"05.03\",\n    \"vendor_id\": \"0xFEED\",\n"
       "    \"product_id\": \"0xE000\",\n    \"i2c_address\": \"0x00\",\n    \"hid_descriptor_address\": \"0x0000\"\n"
       "  },\n",
       // 11008 bytes: 21 full chunks and one of 88; 1024: 520 and 504.
       "  \"update\": {\"accepted\": true, \"skipped_regions\": [0], \"progress_total\": 16128, \"bytes_written\": "
       "12032, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 24},\n"},
      {"i2c-05.02", sim::Variant::kI2c, 0x02,
       "  \"info_block\": {\n    \"address\": \"0x080019C0\",\n    \"layout\": \"i2c\",\n"
       "    \"firmware_id\": \"0x0502\",\n    \"version\": \"05.02\",\n    \"vendor_id\": \"0xFEED\",\n"
       "    \"product_id\": \"0xE000\",\n    \"i2c_address\": \"0x2A\",\n    \"hid_descriptor_address\": \"0x0001\"\n"
       "  },\n",
       "  \"update\": {\"accepted\": true, \"skipped_regions\": [0], \"progress_total\": 15872, \"bytes_written\": "
       "11776, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 23},\n"},
      {"i2c-05.03", sim::Variant::kI2c, 0x03,
       "  \"info_block\": {\n    \"address\": \"0x080019C0\",\n    \"layout\": \"i2c\",\n"
       "    \"firmware_id\": \"0x0503\",\n    \"version\": \"05.03\",\n    \"vendor_id\": \"0xFEED\",\n"
       "    \"product_id\": \"0xE000\",\n    \"i2c_address\": \"0x2A\",\n    \"hid_descriptor_address\": \"0x0001\"\n"
       "  },\n",
       "  \"update\": {\"accepted\": true, \"skipped_regions\": [0], \"progress_total\": 16128, \"bytes_written\": "
       "12032, \"last_progress_percent\": 74, \"format_region_reports\": 2, \"write_data_reports\": 24},\n"},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(c.variant, 0x05, c.minor));
    const std::string path = Write(image.FileName(), image.IntelHex());
    const std::string expected =
        "{\n  \"file\": \"" + JsonText(path) + "\",\n  \"parsed\": true,\n" + RegionsJson(SampleRegions(image)) +
        c.infoBlock +
        // The factory configuration starts after the 480-byte table and ends
        // with its marker 0x80 bytes on.
        "  \"factory_area\": {\"start\": \"0x0800FC00\", \"bytes_in_image\": 1024, \"end_markers\": "
        "[{\"address\": \"0x0800FE60\", \"bytes\": \"FC DE\"}]},\n" +
        c.update + "  \"warnings\": []\n}\n";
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
      "{\n  \"file\": \"" + JsonText(path) + "\",\n  \"parsed\": true,\n" + RegionsJson(regions) +
      "  \"info_block\": {\n    \"address\": \"0x080029C0\",\n    \"layout\": \"usb\",\n"
      "    \"firmware_id\": \"0x0503\",\n    \"version\": \"05.03\",\n    \"vendor_id\": \"0xFEED\",\n"
      "    \"product_id\": \"0xE000\",\n    \"i2c_address\": \"0x00\",\n    \"hid_descriptor_address\": \"0x0000\"\n"
      "  },\n"
      "  \"factory_area\": {\"start\": \"0x0800FC00\", \"bytes_in_image\": 1024, \"end_markers\": "
      "[{\"address\": \"0x0800FE60\", \"bytes\": \"FC DE\"}]},\n"
      // 4096 + 2048 + 8944 + 1024 + 4 + 16 bytes; sent in 4 + 18 + 2 + 1 + 1 reports, were it not for the
      // overlap, which the updater refuses.
      "  \"update\": {\"accepted\": false, \"skipped_regions\": [0], \"progress_total\": 16132, \"bytes_written\": "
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

TEST_F(InspectTest, AnImageWithoutInformationBlockOrFactoryAreaAndAFileThatCannotBeRead) {
  const std::string path =
      Write("small.hex", Record(0x04, 0, {0x08, 0x00}) + "\n" + Record(0x00, 0x2000, {1, 2, 3, 4}) + "\n:00000001FF\n");
  const std::string json = Inspect({path, "--json"}, 0);
  EXPECT_NE(json.find("\"info_block\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"kind\": \"no-information-block\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"kind\": \"no-factory-area\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"bytes_in_image\": 0, \"end_markers\": []"), std::string::npos) << json;

  EXPECT_EQ(Inspect({folder.PathOf("missing.hex"), "--json"}, 1),
            "{\n  \"file\": \"" + JsonText(folder.PathOf("missing.hex")) +
                "\",\n  \"parsed\": false,\n  \"regions\": [],\n  \"info_block\": null,\n"
                "  \"factory_area\": {\"start\": \"0x0800FC00\", \"bytes_in_image\": 0, \"end_markers\": []},\n"
                "  \"update\": {\"accepted\": false, \"skipped_regions\": [], \"progress_total\": 0, "
                "\"bytes_written\": 0, \"last_progress_percent\": 0, \"format_region_reports\": 0, "
                "\"write_data_reports\": 0},\n  \"warnings\": []\n}\n");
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
  EXPECT_EQ(fine.find("\"errors\""), std::string::npos) << fine;
  EXPECT_NE(fine.find("\"update\": {\"accepted\": true, "), std::string::npos) << fine;
}

// Entries are shown as the file holds them: the JSON stays ASCII, with
// UTF-8 text as \u escapes of its characters and any byte that is no UTF-8
// as U+FFFD, and it parses back to the same text.
TEST_F(InspectTest, EntriesThatAreNotPlainAsciiStayValidJson) {
  const std::string accented = "g\xC3\xA4rbage\x01\"\\";
  const std::string broken = "bad\xFF";
  const std::string path = Write("text.hex", accented + "\n" + broken + "\n" + Record(0x04, 0, {0x08, 0x00}) + "\n" +
                                                 Record(0x00, 0x2000, {1, 2}) + "\n:00000001FF\n");
  const std::string json = Inspect({path, "--json"}, 0);
  EXPECT_EQ(std::count_if(json.begin(), json.end(), [](unsigned char c) { return c >= 0x80; }), 0) << json;
  EXPECT_NE(json.find("{\"kind\": \"not-a-record\", \"line\": 1, \"text\": \"g\\u00e4rbage\\u0001\\\"\\\\\", "),
            std::string::npos)
      << json;
  const nlohmann::json parsed = nlohmann::json::parse(json);
  ASSERT_GE(parsed["warnings"].size(), 2u);  // in file order, before those about the whole image
  EXPECT_EQ(parsed["warnings"][0]["text"], accented);
  EXPECT_EQ(parsed["warnings"][1]["text"], "bad\xEF\xBF\xBD");
}

TEST_F(InspectTest, UsageErrors) {
  // In order: no image, two images, a missing value, no colon, a character that is no hex digit,
  // five digits where four are the most, and an unknown option.
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"a.hex", "b.hex"},
                                                       {"a.hex", "--device"},
                                                       {"a.hex", "--device", "FEED"},
                                                       {"a.hex", "--device", "FEED:G000"},
                                                       {"a.hex", "--device", "12345:1"},
                                                       {"a.hex", "--frobnicate"}};
  for (const auto& args : cases) {
    std::ostringstream out, err;
    // The null backend is never used, since parsing fails before an image or a touchpad is looked
    // at.
    EXPECT_EQ(inspect::Run(args, out, err, nullptr, clock), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("Try 'gleam-inspect --help'."), std::string::npos);
  }
}

// The touchpad on the emulated bus: its information block is read, the
// verdict named, and nothing but status and memory reads reach it.
class InspectDeviceTest : public InspectTest {
 protected:
  // "device" is the last member, so the piece runs to the end of the document and comparing it
  // also checks the closing braces. It is empty when the report has no such member.
  std::string Device(const std::string& json) {
    const std::size_t at = json.find("  \"device\": ");
    return at == std::string::npos ? "" : json.substr(at);
  }
  // Each command other than a memory read must have been counted zero times. The last line asks
  // for at least one read, so the check cannot pass just because the touchpad was never reached.
  void ExpectOnlyReads(const sim::Touchpad& touchpad) {
    const auto& commands = touchpad.counters().commands;
    for (std::size_t code = 0; code < commands.size(); ++code) {
      if (code != sim::cmd::kReadMemory) {
        EXPECT_EQ(commands[code], 0u) << "command " << code;
      }
    }
    EXPECT_GT(commands[sim::cmd::kReadMemory], 0u);
  }
  // The order of declaration matters: the bus is built on the base fixture's clock and the backend
  // on the bus, and they are destroyed the other way round.
  sim::HidBus bus{clock};
  sim::InProcessHidBackend backend{bus};
};

TEST_F(InspectDeviceTest, VerdictsAgainstATouchpadRunningTheOlderFirmware) {
  sim::Touchpad* touchpad = bus.AddTouchpad();  // USB, firmware 05.02
  // Both memories are copied before the first run, so that the comparison at the end covers the
  // five runs together.
  const std::vector<std::uint8_t> flash = touchpad->flash();
  const auto ram = touchpad->ram();

  struct Case {
    sim::Variant variant;
    std::uint8_t major, minor;
    std::string compatibility;
  };
  // Judged against the touchpad's 05.02: a higher minor version, the same one and a lower one each
  // lead to a question, while another major version is refused. The I2C image has the same version
  // as the first case, yet its I2C identity decides, so that fault outweighs "not-in-list".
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
    // The IDs are given in lower case and come back in upper case. The status is 0 even where the
    // verdict is "refuse": it tells whether the image is acceptable and the touchpad could be
    // read, not how the two go together.
    const std::string json = Inspect({path, "--json", "--device", "feed:e000"}, 0, &backend);
    // The block comes from the touchpad's own memory at 0xC2C0 and shows 05.02 in each case,
    // whatever the image holds.
    EXPECT_EQ(Device(json),
              "  \"device\": {\n    \"ids\": \"FEED:E000\",\n    \"found\": true,\n    \"mode\": \"firmware\",\n"
              "    \"bootloader_version\": 4,\n    \"info_block\": {\n      \"address\": \"0x0000C2C0\",\n"
              "      \"layout\": \"usb\",\n      \"firmware_id\": \"0x0502\",\n      \"version\": \"05.02\",\n"
              "      \"vendor_id\": \"0xFEED\",\n      \"product_id\": \"0xE000\",\n      \"i2c_address\": \"0x00\",\n"
              "      \"hid_descriptor_address\": \"0x0000\"\n    },\n    \"compatibility\": " +
                  c.compatibility + "\n  }\n}\n");
  }
  ExpectOnlyReads(*touchpad);
  EXPECT_EQ(touchpad->flash(), flash);
  EXPECT_EQ(touchpad->ram(), ram);
  // Each run must close what it opened, or handles would be left over here.
  EXPECT_EQ(backend.openHandles(), 0u);
}

TEST_F(InspectDeviceTest, ATouchpadInItsBootloaderAndNoTouchpadAtAll) {
  const sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 0x05, 0x03));
  const std::string path = Write("image.hex", image.IntelHex());
  // The bus is still empty. A touchpad that was not found has just its IDs and the error, without
  // mode or versions, and a good image then ends with 3.
  EXPECT_EQ(Device(Inspect({path, "--json", "--device", "FEED:E000"}, 3, &backend)),
            "  \"device\": {\n    \"ids\": \"FEED:E000\",\n    \"found\": false,\n"
            "    \"error\": \"no touchpad with the IDs FEED:E000\"\n  }\n}\n");

#if defined(_WIN32)
  GTEST_SKIP() << "--emulated names touchpad-sim's mount, which exists on Linux only";
#endif
  // The touchpad now answers with the bootloader's IDs and no longer with the image's.
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  bus.AddTouchpad(settings);
  // Without IDs: the image's (FEED:E000, not there), then the bootloader's.
  const std::string json = Inspect({path, "--json", "--emulated", folder.path()}, 0, &backend);
  // A bootloader has no information block to compare, so the block and the verdict are null. That
  // is no error, and the status stays 0.
  EXPECT_EQ(Device(json),
            "  \"device\": {\n    \"ids\": \"FEED:D0C0\",\n    \"found\": true,\n    \"mode\": \"bootloader\",\n"
            "    \"bootloader_version\": 4,\n    \"info_block\": null,\n    \"compatibility\": null\n  }\n}\n");
}

TEST_F(InspectDeviceTest, ATouchpadThatMayNotBeOpenedIsExplainedOnStandardError) {
  // The touchpad is there, but every open is refused for lack of permission:
  // the report says it was not found, and standard error tells how to get
  // access (nothing on Windows, where every user may open it).
  bus.AddTouchpad();
  // Passes the other calls on to the in-process backend, so the touchpad is still seen, and fails
  // each Open. The first path is kept because the hint is about the first interface that refused.
  struct Refusing : testsupport::ForwardingHidBackend {
    using ForwardingHidBackend::ForwardingHidBackend;
    reportlink::Handle Open(const std::string& path) override {
      if (first.empty()) first = path;
      // The platform error is set right before the invalid handle is returned, since it is what
      // tells a lack of permission from other failures to open.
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
  // Without a recorded path the hint below would be made for an empty one and the comparison would
  // mean nothing, so the test stops here.
  ASSERT_FALSE(refusing.first.empty());
  const std::string hint = gleam::AccessHint(refusing.first);
  // Run prints no line at all for an empty hint, not even a line feed, so standard error must then
  // be empty.
  EXPECT_EQ(err.str(), hint.empty() ? "" : hint + "\n");
}

}  // namespace
