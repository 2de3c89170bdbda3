// The real gleam program against touchpad-sim over FUSE, in real time: what a
// user sees at the console, the exit status, and what the touchpad holds
// afterwards (read from the emulator's flash and state files).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_clock.h"
#include "sim/fletcher.h"
#include "sim/hex_digit.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"
#include "tests/fuse/sim_process.h"
#include "tests/support/json_schema.h"

namespace {

using fusetest::ReadFile;
using fusetest::TempFolder;
using fusetest::TouchpadSim;
using testsupport::ChildProcess;

// Memory image of an Intel HEX file (data and extended linear address
// records); `ok` is false for any line that is not a valid record.
struct HexMemory {
  bool ok = true;
  std::map<std::uint32_t, std::uint8_t> bytes;
};

HexMemory ReadIntelHex(const std::string& text) {
  HexMemory memory;
  std::uint32_t base = 0;
  std::size_t start = 0;
  auto hexByte = [](const std::string& s, std::size_t at, bool* ok) {
    auto digit = [&](char c) {
      const int d = sim::HexDigit(c);
      if (d < 0) *ok = false;
      return d < 0 ? 0 : d;
    };
    if (at + 1 >= s.size()) {
      *ok = false;
      return 0;
    }
    return digit(s[at]) * 16 + digit(s[at + 1]);
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ':' || line.size() < 11) {
      memory.ok = false;
      return memory;
    }
    bool ok = true;
    std::vector<std::uint8_t> record;
    for (std::size_t at = 1; at + 1 < line.size(); at += 2)
      record.push_back(static_cast<std::uint8_t>(hexByte(line, at, &ok)));
    std::uint8_t sum = 0;
    for (std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
    if (!ok || line.size() % 2 == 0 || record.size() != record[0] + 5u || sum != 0) {
      memory.ok = false;
      return memory;
    }
    const std::uint32_t address = static_cast<std::uint32_t>(record[1] << 8 | record[2]);
    if (record[3] == 0x00) {
      for (std::size_t i = 0; i < record[0]; ++i) memory.bytes[base + address + i] = record[4 + i];
    } else if (record[3] == 0x04 && record[0] == 2) {
      base = static_cast<std::uint32_t>(record[4] << 8 | record[5]) << 16;
    } else if (record[3] == 0x01) {
      break;
    }
  }
  return memory;
}

std::string SamplePath(const std::string& name) { return std::string(GLEAM_SAMPLES_DIR) + "/" + name; }

class GleamAgainstTouchpadSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_EQ(::mkdir(work_.PathOf("power").c_str(), 0700), 0);  // no battery: a desktop
    ASSERT_EQ(::mkdir(work_.PathOf("run").c_str(), 0700), 0);    // gleam's current folder
  }

  // Runs gleam against `sim` with `args` and `input` as its standard input;
  // false when it did not end within `timeoutMs` (it is killed then).
  bool RunGleam(const std::vector<std::string>& args, const std::string& input) { return RunGleam(sim_, args, input); }
  bool RunGleam(const TouchpadSim& sim, const std::vector<std::string>& args, const std::string& input,
                std::uint64_t timeoutMs = 120000, const std::string& folder = "run",
                const std::vector<std::string>& extraEnvironment = {}) {
    fusetest::FlasherRun run;
    run.program = GLEAM_PATH;
    run.args = args;
    run.input = input;
    run.folder = folder;
    run.environment = extraEnvironment;
    run.timeoutMs = timeoutMs;
    std::string error;
    if (!fusetest::RunFlasher(work_, sim, run, &status_, &error)) {
      ADD_FAILURE() << error << "; its output:\n" << Output();
      return false;
    }
    return true;
  }

  std::string Output() const { return ReadFile(work_.PathOf("gleam.stdout")); }
  std::vector<std::string> RunFolderEntries(const std::string& folder = "run") const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(work_.PathOf(folder).c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
      }
      ::closedir(dir);
    }
    return names;
  }

  // The flash of a touchpad nobody has touched yet, with default settings.
  static HexMemory FactoryFlash(sim::Variant variant = sim::Variant::kUsb) {
    platform::FakeClock clock;
    sim::TouchpadSettings settings;
    settings.variant = variant;
    sim::Touchpad fresh(clock, settings);
    return ReadIntelHex(fresh.FlashAsIntelHex());
  }

  // Checks that `flash` holds `image` outside the factory area, and this
  // touchpad's own compensation table inside it.
  static void ExpectUpdatedFlash(const std::string& flashPath, const std::string& imagePath, sim::Variant variant) {
    const HexMemory after = ReadIntelHex(ReadFile(flashPath));
    ASSERT_TRUE(after.ok);
    ASSERT_EQ(after.bytes.size(), sim::kFlashSize);
    const std::uint32_t infoBlock =
        variant == sim::Variant::kI2c ? sim::kI2cInfoBlockImageAddress : sim::kUsbInfoBlockImageAddress;
    EXPECT_EQ(after.bytes.at(infoBlock), 0x05);
    EXPECT_EQ(after.bytes.at(infoBlock + 1), 0x03);
    const HexMemory image = ReadIntelHex(ReadFile(imagePath));
    ASSERT_TRUE(image.ok);
    std::size_t differing = 0;
    for (const auto& [address, value] : image.bytes) {
      const bool factoryArea =
          address >= sim::kFactoryAreaStart && address < sim::kFactoryAreaStart + sim::kFactoryAreaSize;
      if (!factoryArea && after.bytes.at(address) != value) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "bytes outside the factory area differ from the new image";
    // The touchpad's own calibration, not the image's placeholder.
    const HexMemory before = FactoryFlash(variant);
    for (std::uint32_t i = 0; i < sim::kDefaultFactoryTableSize; ++i) {
      const std::uint32_t address = sim::kFactoryAreaStart + i;
      ASSERT_EQ(after.bytes.at(address), before.bytes.at(address)) << "compensation table byte " << i;
    }
  }

  // The run report at `path`, checked against the schema.
  static nlohmann::json Report(const std::string& path) {
    const std::string text = ReadFile(path);
    EXPECT_TRUE(testsupport::MatchesJsonSchema(GLEAM_RUN_REPORT_SCHEMA, text));
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
  }

  TempFolder work_;
  TouchpadSim sim_{work_};
  int status_ = -1000;
};

TEST_F(GleamAgainstTouchpadSim, CleanUsbUpdateKeepsTheTouchpadsCalibration) {
  const std::string state = work_.PathOf("touchpad.state");
  const std::string flash = work_.PathOf("flash.hex");
  START_TOUCHPAD_SIM(sim_,
                     (std::vector<std::string>{"--state", state, "--flash-out", flash, "--invoke-delay-ms", "400",
                                               "--reset-delay-ms", "400"}),
                     "hidraw0");
  const std::string image = SamplePath("veltor-usb-05.03.hex");
  ASSERT_TRUE(fusetest::FileExists(image)) << image;
  // The touchpad runs 05.02, which the image does not list as compatible:
  // the run asks, and the answer is yes.
  ASSERT_TRUE(RunGleam({"/s", "/v", image}, "y"));
  const std::string out = Output();
  EXPECT_EQ(status_, 0) << out;
  EXPECT_NE(out.find("\nWARNING - Firmware ID is NOT in compatibilty list\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nDo you wish to continue (y/n)? "), std::string::npos) << out;
  EXPECT_NE(out.find("Device has Firmware version: 05.02\nAttempting to install Firmware version: 05.03\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("NOT completed"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - std::min<std::size_t>(out.size(), 12)), "\nExiting...\n");
  // The run's temporary factory file is gone after the clean success.
  EXPECT_EQ(RunFolderEntries(), std::vector<std::string>{});

  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  ExpectUpdatedFlash(flash, image, sim::Variant::kUsb);
  // It runs the new firmware.
  platform::FakeClock clock;
  sim::Touchpad loaded(clock);
  std::string why;
  ASSERT_TRUE(loaded.LoadState(state, &why)) << why;
  EXPECT_EQ(loaded.mode(), sim::Mode::kFirmware);
  EXPECT_TRUE(loaded.imageValid());
  EXPECT_EQ(loaded.counters().commandsSeen(sim::cmd::kValidate), 1u);
}

TEST_F(GleamAgainstTouchpadSim, DeclinedCompatibilityQuestionWritesNothing) {
  const std::string state = work_.PathOf("touchpad.state");
  const std::string flash = work_.PathOf("flash.hex");
  START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--state", state, "--flash-out", flash}), "hidraw0");
  ASSERT_TRUE(RunGleam({"/s", "/v", SamplePath("veltor-usb-05.03.hex")}, "n"));
  const std::string out = Output();
  // Declined at the check: not completed, no restart advice, and the exit
  // status is the running firmware's status answer (0).
  EXPECT_EQ(status_, 0) << out;
  EXPECT_NE(out.find("\nDo you wish to continue (y/n)? "), std::string::npos) << out;
  EXPECT_NE(out.find("\nThe Firmware update was NOT completed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Please try again"), std::string::npos) << out;
  EXPECT_EQ(out.find("successfully updated"), std::string::npos) << out;
  EXPECT_EQ(RunFolderEntries(), std::vector<std::string>{}) << "a factory file was saved";

  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  const HexMemory after = ReadIntelHex(ReadFile(flash));
  ASSERT_TRUE(after.ok);
  EXPECT_TRUE(after.bytes == FactoryFlash().bytes) << "the flash changed";
  platform::FakeClock clock;
  sim::Touchpad loaded(clock);
  std::string why;
  ASSERT_TRUE(loaded.LoadState(state, &why)) << why;
  EXPECT_EQ(loaded.mode(), sim::Mode::kFirmware);
  EXPECT_EQ(loaded.counters().commandsSeen(sim::cmd::kInvokeBootloader), 0u);
  EXPECT_EQ(loaded.counters().commandsSeen(sim::cmd::kWriteMemory), 0u);
}

TEST_F(GleamAgainstTouchpadSim, FailedI2cUpdateIsRecoveredByTheNextRunFromItsFactoryFile) {
  // First run: the bootloader refuses the validation. The touchpad stays in
  // its bootloader with a half-written image, and the run keeps its factory
  // file.
  const std::string state = work_.PathOf("touchpad.state");
  const std::string image = SamplePath("veltor-i2c-05.03.hex");
  START_TOUCHPAD_SIM(
      sim_,
      (std::vector<std::string>{"--i2c", "--state", state, "--invoke-delay-ms", "400", "--reset-delay-ms", "400",
                                "--command-error", "validate:NV_err_chksum_mismatch"}),
      "hidraw0");
  // Both runs write their run report.
  const std::string report = work_.PathOf("report.json");
  ASSERT_TRUE(RunGleam(sim_, {"/s", "/v", image}, "y", 120000, "run", {"GLEAM_REPORT=" + report}));
  std::string out = Output();
  EXPECT_NE(out.find("\nThe Firmware update was NOT completed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Please try again\n"), std::string::npos) << out;
  const nlohmann::json failed = Report(report);
  const std::vector<std::string> kept = RunFolderEntries();
  ASSERT_EQ(kept.size(), 1u) << "expected the run's factory file";
  EXPECT_EQ(kept[0].substr(0, 2), "sf");
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();

  // Second run on the same touchpad, without the fault: found in its
  // bootloader, the factory file restores the calibration.
  TouchpadSim again(work_, "mnt2");
  const std::string flash = work_.PathOf("flash.hex");
  START_TOUCHPAD_SIM(again,
                     (std::vector<std::string>{"--state", state, "--flash-out", flash, "--invoke-delay-ms", "400",
                                               "--reset-delay-ms", "400"}),
                     "hidraw0");
  ASSERT_TRUE(RunGleam(again, {"/s", "/v", image}, "", 120000, "run", {"GLEAM_REPORT=" + report}));
  out = Output();
  EXPECT_NE(out.find("Found Personality File: " + kept[0]), std::string::npos) << out;
  EXPECT_NE(out.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos) << out;
  // 3010 (verified, restart advised) as far as a Linux exit status carries it.
  EXPECT_EQ(status_, 3010 & 0xFF) << out;
  EXPECT_EQ(RunFolderEntries(), std::vector<std::string>{}) << "the factory file outlived a clean success";
  ASSERT_EQ(again.Stop(), 0) << again.StandardError();
  ExpectUpdatedFlash(flash, image, sim::Variant::kI2c);

  // The reports: the bus as hidraw tells it, the full exit statuses, and
  // the calibration read from the touchpad, kept, then restored from its
  // file with the same table, and the file deleted.
  const nlohmann::json recovered = Report(report);
  EXPECT_EQ(failed["program"]["name"], "gleam");
  EXPECT_EQ(failed["touchpadBefore"]["bus"], "i2c");
  EXPECT_EQ(failed["touchpadBefore"]["mode"], "firmware");
  // The validation failed; the closing steps' read-back of FeedConfig1
  // (with /v) from the bootloader failed after it.
  EXPECT_EQ(failed["outcome"]["resultName"], "UPD_err_cannot_read_memory");
  EXPECT_EQ(failed["outcome"]["exitStatus"], -1);
  EXPECT_EQ(failed["calibration"]["source"], "touchpad");
  const nlohmann::json table = failed["calibration"]["tableReadFletcher32"];
  EXPECT_TRUE(table.is_string());
  const nlohmann::json file = {{"name", kept[0]}, {"folder", "working"}};
  const nlohmann::json& keptFiles = failed["calibration"]["personalityFiles"]["kept"];
  EXPECT_NE(std::find(keptFiles.begin(), keptFiles.end(), file), keptFiles.end()) << failed.dump(2);
  EXPECT_EQ(recovered["outcome"]["exitStatus"], 3010);
  EXPECT_EQ(recovered["touchpadBefore"]["mode"], "bootloader");
  EXPECT_EQ(recovered["touchpadBefore"]["bus"], "i2c");
  EXPECT_EQ(recovered["calibration"]["source"], "personalityFile");
  EXPECT_EQ(recovered["calibration"]["file"], kept[0]);
  EXPECT_EQ(recovered["calibration"]["tableReadFletcher32"], table);
  EXPECT_EQ(recovered["calibration"]["tableWrittenFletcher32"], table);
  const nlohmann::json& deleted = recovered["calibration"]["personalityFiles"]["deleted"];
  EXPECT_NE(std::find(deleted.begin(), deleted.end(), file), deleted.end()) << recovered.dump(2);
}

TEST_F(GleamAgainstTouchpadSim, FailedUsbUpdateIsRecoveredFromAnotherFolderThroughTheStateFolder) {
  // First run: the bootloader refuses the validation; the factory file stays
  // in the run's folder and in the machine's state folder.
  const std::string state = work_.PathOf("touchpad.state");
  const std::string image = SamplePath("veltor-usb-05.03.hex");
  START_TOUCHPAD_SIM(sim_,
                     (std::vector<std::string>{"--state", state, "--invoke-delay-ms", "400", "--reset-delay-ms", "400",
                                               "--command-error", "validate:NV_err_chksum_mismatch"}),
                     "hidraw0");
  ASSERT_TRUE(RunGleam({"/s", "/v", image}, "y"));
  std::string out = Output();
  EXPECT_NE(out.find("\nThe Firmware update was NOT completed\n"), std::string::npos) << out;
  const std::vector<std::string> kept = RunFolderEntries();
  ASSERT_EQ(kept.size(), 1u) << "expected the run's factory file";
  EXPECT_EQ(RunFolderEntries("state"), kept);
  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();

  // Second run from another folder (another shortcut, another download
  // location): the touchpad is in its bootloader, the folder holds no
  // factory file, and the state folder's copy restores the calibration.
  ASSERT_EQ(::mkdir(work_.PathOf("elsewhere").c_str(), 0700), 0);
  TouchpadSim again(work_, "mnt2");
  const std::string flash = work_.PathOf("flash.hex");
  START_TOUCHPAD_SIM(again,
                     (std::vector<std::string>{"--state", state, "--flash-out", flash, "--invoke-delay-ms", "400",
                                               "--reset-delay-ms", "400"}),
                     "hidraw0");
  ASSERT_TRUE(RunGleam(again, {"/s", "/v", image}, "", 120000, "elsewhere"));
  out = Output();
  EXPECT_NE(out.find("Found Personality File: " + kept[0]), std::string::npos) << out;
  EXPECT_NE(out.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos) << out;
  EXPECT_EQ(status_, 3010 & 0xFF) << out;
  EXPECT_EQ(RunFolderEntries("elsewhere"), std::vector<std::string>{});
  EXPECT_EQ(RunFolderEntries("state"), std::vector<std::string>{}) << "the state copy outlived a clean success";
  EXPECT_EQ(RunFolderEntries(), kept) << "another folder's file is not this run's to delete";
  ASSERT_EQ(again.Stop(), 0) << again.StandardError();
  ExpectUpdatedFlash(flash, image, sim::Variant::kUsb);
}

// The name of the run's factory file holds the time of the run; the rest of
// the output must be the same from run to run.
std::string WithoutFactoryFileName(std::string out) {
  const std::string key = "Saved config to file : sf";
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + key.size())) {
    const std::size_t end = out.find('\n', at);
    out.replace(at + key.size(), end - at - key.size(), "<time>.mem");
  }
  return out;
}

class CaptureAndReplay : public GleamAgainstTouchpadSim {
 protected:
  // A clean USB update of the 05.03 sample against touchpad-sim, captured.
  void CaptureCleanUpdate() {
    START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--invoke-delay-ms", "400", "--reset-delay-ms", "400"}),
                       "hidraw0");
    ASSERT_TRUE(RunGleam(sim_, {"/s", "/v", SamplePath("veltor-usb-05.03.hex")}, "y", 120000, "run",
                         {"REPORTLINK_CAPTURE=" + capture_}));
    capturedOutput_ = Output();
    capturedStatus_ = status_;
    ASSERT_EQ(capturedStatus_, 0) << capturedOutput_;
    ASSERT_NE(capturedOutput_.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos);
    ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
    ASSERT_EQ(RunFolderEntries(), std::vector<std::string>{});
  }

  std::string capture_ = work_.PathOf("capture.txt");
  std::string capturedOutput_;
  int capturedStatus_ = -1;
};

TEST_F(CaptureAndReplay, ACapturedUpdateReplayedRunsTheSameUpdateToTheSameEnd) {
  ASSERT_NO_FATAL_FAILURE(CaptureCleanUpdate());
  const std::string text = ReadFile(capture_);
  ASSERT_EQ(text.rfind("# reportlink capture 1 session ", 0), 0u) << text.substr(0, 200);
  // Firmware, bootloader after the invoke, firmware again after the reset.
  EXPECT_NE(text.find(" connect FEED:E000 0 "), std::string::npos);
  EXPECT_NE(text.find(" connect FEED:D0C0 0 "), std::string::npos);
  EXPECT_NE(text.find(" reconnect FEED:E000 0 "), std::string::npos);

  // The same program, the same image and answer, against the capture alone.
  TouchpadSim replay(work_, "mnt2");
  START_TOUCHPAD_SIM(replay, (std::vector<std::string>{"--replay", capture_}), "hidraw0");
  ASSERT_TRUE(RunGleam(replay, {"/s", "/v", SamplePath("veltor-usb-05.03.hex")}, "y"));
  EXPECT_EQ(status_, capturedStatus_);
  EXPECT_EQ(WithoutFactoryFileName(Output()), WithoutFactoryFileName(capturedOutput_));
  EXPECT_EQ(RunFolderEntries(), std::vector<std::string>{});
  EXPECT_EQ(replay.Stop(), 0) << replay.StandardError();
  const std::string closing = replay.StandardError();
  EXPECT_NE(closing.find("touchpad-sim: replay: all "), std::string::npos) << closing;
  EXPECT_NE(closing.find(" exchanges of the capture were played\n"), std::string::npos) << closing;
  EXPECT_EQ(closing.find("diverges"), std::string::npos) << closing;
}

TEST_F(CaptureAndReplay, AReplayAgainstAChangedProgramReportsTheFirstDivergence) {
  ASSERT_NO_FATAL_FAILURE(CaptureCleanUpdate());
  // The program is given an image with one byte changed in the application
  // region: the first exchange that differs is that region's format command,
  // whose Fletcher-32 (bytes 11 to 14) covers the byte.
  sim::SampleImage image = sim::MakeSampleImage(sim::SampleImageRecipe(sim::Variant::kUsb, 0x05, 0x03));
  const std::vector<std::uint8_t> original = image.regions[1].data;
  image.regions[1].data[0x800] ^= 0x5A;
  const std::string changed = work_.PathOf("changed.hex");
  ASSERT_TRUE(fusetest::WriteFile(changed, image.IntelHex()));
  const std::uint32_t before = sim::Fletcher32(original.data(), original.size());
  const std::uint32_t after = sim::Fletcher32(image.regions[1].data.data(), image.regions[1].data.size());
  std::size_t byte = 11;
  while ((before >> (8 * (byte - 11)) & 0xFF) == (after >> (8 * (byte - 11)) & 0xFF)) ++byte;
  ASSERT_LE(byte, 14u);

  // Where the capture has that command: its line, and its place among the
  // exchanges a replay plays (connects, and transfers of a connected link).
  const std::string text = ReadFile(capture_);
  std::size_t line = 0, exchange = 0, wantedLine = 0, wantedExchange = 0, total = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    ++line;
    const bool played =
        (entry.find(" connect ") != std::string::npos && entry.find(" connected") == std::string::npos) ||
        ((entry.find(" set ") != std::string::npos || entry.find(" get ") != std::string::npos) &&
         entry.find(" none ") == std::string::npos);
    if (!played) continue;
    ++exchange;
    ++total;
    if (wantedLine == 0 && entry.find(" set FEED:D0C0 0 ") != std::string::npos &&
        entry.find(" 531 070501") != std::string::npos) {
      wantedLine = line;
      wantedExchange = exchange;
    }
  }
  ASSERT_NE(wantedLine, 0u) << "no format command for region 1 in the capture";

  TouchpadSim replay(work_, "mnt2");
  START_TOUCHPAD_SIM(replay, (std::vector<std::string>{"--replay", capture_}), "hidraw0");
  const std::string inputPath = work_.PathOf("gleam.stdin");
  ASSERT_TRUE(fusetest::WriteFile(inputPath, "y"));
  ChildProcess::Files streams;
  streams.stdinPath = inputPath;
  streams.stdoutPath = work_.PathOf("gleam.stdout");
  streams.workingDirectory = work_.PathOf("run");
  streams.ownNetworkNamespace = true;
  streams.environment = {"REPORTLINK_HIDRAW_DIR=" + replay.mountDir(),
                         "GLEAM_POWER_SUPPLY_DIR=" + work_.PathOf("power")};
  std::string error;
  auto gleam = ChildProcess::Start(GLEAM_PATH, {"/s", "/v", changed}, streams, &error);
  ASSERT_TRUE(gleam) << error;
  // Told at once; the program is not waited for (its retries take a while).
  const bool told = fusetest::WaitUntil(
      [&] { return replay.StandardError().find("diverges") != std::string::npos || !gleam->Running(); }, 60000);
  gleam->Kill();
  ASSERT_TRUE(told);
  char detail[96];
  std::snprintf(detail, sizeof detail, ", first different at byte %zu: %02X where the capture has %02X\n", byte,
                static_cast<unsigned>(after >> (8 * (byte - 11)) & 0xFF),
                static_cast<unsigned>(before >> (8 * (byte - 11)) & 0xFF));
  const std::string expected = "touchpad-sim: replay diverges at exchange " + std::to_string(wantedExchange) + " of " +
                               std::to_string(total) + ": the capture has line " + std::to_string(wantedLine) +
                               ": set FEED:D0C0 531 bytes 07 05 01";
  const std::string told1 = replay.StandardError();
  EXPECT_EQ(told1.rfind(expected, 0), 0u) << told1 << "\nexpected: " << expected;
  EXPECT_NE(told1.find("; the program sends 531 bytes 07 05 01"), std::string::npos) << told1;
  EXPECT_NE(told1.find(detail), std::string::npos) << told1 << "\nexpected: " << detail;
  // Told once: nothing follows it at the end, and the exit status says so.
  EXPECT_EQ(replay.Stop(), 4);
  EXPECT_EQ(replay.StandardError(), told1);
}

#if defined(GLEAM_INSPECT_PATH)
TEST_F(GleamAgainstTouchpadSim, InspectorReadsTheEmulatedTouchpadAndWritesNothing) {
  const std::string state = work_.PathOf("touchpad.state");
  const std::string flash = work_.PathOf("flash.hex");
  START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--state", state, "--flash-out", flash}), "hidraw0");
  ChildProcess::Files streams;
  streams.stdoutPath = work_.PathOf("inspect.stdout");
  streams.stderrPath = work_.PathOf("inspect.stderr");
  std::string error;
  auto inspect = ChildProcess::Start(GLEAM_INSPECT_PATH,
                                     {SamplePath("veltor-usb-05.03.hex"), "--json", "--emulated", sim_.mountDir()},
                                     streams, &error);
  ASSERT_TRUE(inspect) << error;
  ASSERT_TRUE(inspect->WaitFor(30000));
  const std::string out = ReadFile(work_.PathOf("inspect.stdout"));
  EXPECT_EQ(inspect->status(), 0) << out << ReadFile(work_.PathOf("inspect.stderr"));
  EXPECT_NE(out.find("\"ids\": \"FEED:E000\",\n    \"found\": true,\n    \"mode\": \"firmware\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("\"firmware_id\": \"0502\""), std::string::npos) << out;
  EXPECT_NE(out.find("{\"verdict\": \"not-in-list\", \"decision\": \"ask\""), std::string::npos) << out;

  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  const HexMemory after = ReadIntelHex(ReadFile(flash));
  ASSERT_TRUE(after.ok);
  EXPECT_TRUE(after.bytes == FactoryFlash().bytes) << "the flash changed";
  platform::FakeClock clock;
  sim::Touchpad loaded(clock);
  std::string why;
  ASSERT_TRUE(loaded.LoadState(state, &why)) << why;
  EXPECT_EQ(loaded.mode(), sim::Mode::kFirmware);
  for (unsigned code = 0; code < 256; ++code) {
    if (code == sim::cmd::kReadMemory) continue;
    EXPECT_EQ(loaded.counters().commandsSeen(static_cast<std::uint8_t>(code)), 0u) << "command " << code;
  }
  EXPECT_GT(loaded.counters().commandsSeen(sim::cmd::kReadMemory), 0u);
}
#endif

}  // namespace

TEST_F(GleamAgainstTouchpadSim, SamplePluginInTheRunFolderUpdatesWithoutAFile) {
  const std::string state = work_.PathOf("touchpad.state");
  const std::string flash = work_.PathOf("flash.hex");
  START_TOUCHPAD_SIM(sim_, (std::vector<std::string>{"--state", state, "--flash-out", flash}), "hidraw0");
  // The plug-in is found by its bare name in gleam's current folder.
  const std::string plugin = ReadFile(GLEAM_SAMPLE_PLUGIN);
  ASSERT_FALSE(plugin.empty()) << GLEAM_SAMPLE_PLUGIN;
  ASSERT_TRUE(fusetest::WriteFile(work_.PathOf("run/QUILLsample.so"), plugin));

  // Silent: with the plug-in's compatible ID 02 nothing is asked at all.
  ASSERT_TRUE(RunGleam({"/s", "/v"}, ""));
  const std::string out = Output();
  EXPECT_EQ(status_, 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("Select Input File"), std::string::npos) << out;
  EXPECT_NE(out.find("Compatibility verified\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n   Using Config Instructions from DLL\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFirmware was successfully updated to version: 05.03\n"), std::string::npos) << out;
  EXPECT_EQ(RunFolderEntries(), std::vector<std::string>{"QUILLsample.so"});

  ASSERT_EQ(sim_.Stop(), 0) << sim_.StandardError();
  ExpectUpdatedFlash(flash, SamplePath("veltor-usb-05.03.hex"), sim::Variant::kUsb);
}
