// A run that runs out of memory: while the firmware file is read, after the
// bootloader was invoked, and in the end sequence. Each ends with one line on
// standard error, the run's failure code, the end sequence (as far as it
// gets) and the final report; nothing escapes as an exception.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "platform/files.h"
#include "platform/power.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

// Files that run out of memory in a chosen call; every call reaches the
// system's files otherwise.
class OutOfMemoryFiles : public platform::Files {
 public:
  explicit OutOfMemoryFiles(platform::Files& inner) : inner_(inner) {}

  platform::FolderListing List(const std::string& pattern) override { return inner_.List(pattern); }
  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    return inner_.CreateNew(name, data, size);
  }
  bool Delete(const std::string& name) override {
    if (throwInDelete) throw std::bad_alloc();
    return inner_.Delete(name);
  }
  using platform::Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
            platform::ReadRefusal* refusal, std::string* reason) override {
    return inner_.Read(name, maxBytes, data, refusal, reason);
  }
  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     platform::ReadRefusal* refusal, std::string* reason) override {
    if (throwInReadNamedFile) throw std::bad_alloc();
    return inner_.ReadNamedFile(path, maxBytes, data, refusal, reason);
  }
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    return inner_.ReplaceFile(path, contents, err);
  }
  bool CanOpenForReading(const std::string& path) override { return inner_.CanOpenForReading(path); }
  std::string PathOf(const std::string& name) override { return inner_.PathOf(name); }

  bool throwInReadNamedFile = false;
  bool throwInDelete = false;

 private:
  platform::Files& inner_;
};

// Mains power; the query after bootloader entry (the second of the run)
// runs out of memory.
class OutOfMemoryPower : public platform::Power {
 public:
  bool Query(platform::PowerStatus* status) override {
    if (++queries == 2) throw std::bad_alloc();
    status->acLineStatus = 1;
    status->batteryFlag = 128;
    status->batteryLifeTime = 0xFFFFFFFFu;
    return true;
  }
  int queries = 0;
};

class OutOfMemoryRunTest : public WholeRunTest {
 protected:
  OutOfMemoryRunTest() : files(fake.files()) {
    reportPath = fake.workFolder().PathOf("report.json");
    fake.UseFiles(files);
  }

  nlohmann::json Report() {
    const std::vector<std::uint8_t> bytes = ReadWorkFile("report.json");
    const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    EXPECT_FALSE(doc.is_discarded());
    return doc;
  }
  // The names of the phases the last run went through, in order.
  std::vector<std::string> Phases() {
    const nlohmann::json report = Report();
    std::vector<std::string> names;
    for (const auto& phase : report["phases"]) names.push_back(phase["name"]);
    return names;
  }

  OutOfMemoryFiles files;
};

// Out of memory while the firmware file is read: nothing reached the
// touchpad, so no restart is advised; the end sequence and the final report
// run, and the exit status is the build's for a failed run.
TEST_F(OutOfMemoryRunTest, WhileTheFirmwareFileIsRead) {
  AddTouchpad();
  const std::string path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
  files.throwInReadNamedFile = true;
  for (const bool package : {false, true}) {
    SCOPED_TRACE(package ? "gleam-package" : "gleam");
    packageMode = package;
    if (package) fake.dialogs.openResults.push_back(path);
    const RunResult r = package ? Run({}, "") : Run({"/v", path}, "");
    const std::string name = package ? "gleam-package" : "gleam";
    EXPECT_EQ(r.errors, name + ": out of memory in the package phase; the update was stopped\n" + name +
                            ": close other programs and run the same command again\n");
    EXPECT_EQ(r.transcript, Banner(kProgramVersion) + (package ? "\nSelect Input File from dialog...\n" : "") +
                                NotCompleted(false) + ExitPrompt(false));
    EXPECT_EQ(r.exitStatus, package ? 1603 : 0);
    const nlohmann::json outcome = Report()["outcome"];
    EXPECT_EQ(outcome["resultName"], "UPD_err_update_failed");
    EXPECT_EQ(outcome["restartAdvised"], false);
    EXPECT_EQ(outcome["verified"], false);
    EXPECT_EQ(outcome["exitStatus"], r.exitStatus);
    std::vector<std::string> phases = {"startUp", "package", "endSequence", "finalReport"};
    if (package) phases.insert(phases.begin(), "commandLine");
    EXPECT_EQ(Phases(), phases);
  }
  EXPECT_EQ(touchpad->counters().exchanges, 0u);
}

// Out of memory after the bootloader was invoked: the end sequence resets
// the bootloader, so the touchpad runs its old firmware again, writes
// FeedConfig1 back and disconnects; a restart is advised, as the touchpad
// was in its bootloader.
TEST_F(OutOfMemoryRunTest, AfterTheBootloaderWasInvoked) {
  AddTouchpad();
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();
  OutOfMemoryPower power;
  fake.UsePower(power);
  FirmwareRun run;
  run.path = WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  const std::string saved = PersonalityNameAt(1);
  EXPECT_EQ(r.errors,
            "gleam: out of memory in the update phase; the update was stopped\n"
            "gleam: close other programs, then unplug the touchpad and plug it in again (or restart the "
            "computer if it is built in), then run the same command again in this folder: the touchpad's "
            "calibration is kept in " +
                saved + " and in the machine's state folder\n");
  const std::string expected =
      StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
      CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(false) +
      PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + EndReset() +
      RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() + FeedConfig1Reads(sim::kSampleFeedConfig1) +
      "Done\n" + Disconnecting() + NotCompleted(true) + ExitPrompt(false);
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript));
  EXPECT_EQ(power.queries, 2);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFormatImage), 0u);
  EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kReset), 1u);
  EXPECT_EQ(touchpad->mode(), sim::Mode::kFirmware);
  EXPECT_TRUE(touchpad->flash() == flashBefore);
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{saved});
  const nlohmann::json outcome = Report()["outcome"];
  EXPECT_EQ(outcome["resultName"], "UPD_err_update_failed");
  EXPECT_EQ(outcome["restartAdvised"], true);
  EXPECT_EQ(Phases(),
            (std::vector<std::string>{"startUp", "package", "discovery", "update", "endSequence", "finalReport"}));
}

// Out of memory in the end sequence itself (deleting the personality file
// after the touchpad took the new firmware): the rest of the end sequence is
// left, and the final report still tells the run as not completed.
TEST_F(OutOfMemoryRunTest, InTheEndSequence) {
  AddTouchpad();
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const std::string path = WriteImage(image);
  files.throwInDelete = true;

  const RunResult r = Run({"/s", "/v", path}, "y");

  EXPECT_EQ(r.errors,
            "gleam: out of memory in the endSequence phase; the update was stopped\n"
            "gleam: close other programs, then unplug the touchpad and plug it in again (or restart the "
            "computer if it is built in), then run the same command again in this folder: the touchpad's "
            "calibration is kept in " +
                PersonalityNameAt(2) + " and in the machine's state folder\n");
  EXPECT_TRUE(TranscriptMatches(Banner(kProgramVersion) + kAnyLines + NewFirmwareIds(0x0503, 0x0503, 0x0503) +
                                    RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() +
                                    FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" +
                                    "\nDeleting temp config file.." + NotCompleted(true) + ExitPrompt(true),
                                r.transcript));
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, false);
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{PersonalityNameAt(2)});
  const nlohmann::json outcome = Report()["outcome"];
  EXPECT_EQ(outcome["resultName"], "UPD_err_update_failed");
  EXPECT_EQ(outcome["verified"], false);
  EXPECT_EQ(outcome["restartAdvised"], true);
  EXPECT_EQ(Phases(), (std::vector<std::string>{"startUp", "package", "discovery", "update", "verification",
                                                "endSequence", "finalReport"}));
}

}  // namespace
}  // namespace wholerun
