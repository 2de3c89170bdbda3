// Why a run did not end with a verified update, as standard error tells it:
// failed runs of several kinds, each with the exact lines on standard error,
// where they fall among the lines of standard output, and standard output
// exactly as the run prints it (the transcripts the other whole-run tests
// pin down). The run report keeps the same lines on its "errors" channel:
// notices as warnings, the reason as errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "gleam/core/channels.h"
#include "gleam/driver/access_hint.h"
#include "gleam/driver/program.h"
#include "platform/files.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;
constexpr std::uint32_t kOffset480 = 0x1FFF3D54 + 480;

// One piece of a run's output: a stretch of standard output, or lines of
// standard error with their level in the run report ("warning", "error").
struct Piece {
  bool errors = false;
  std::string text;
  const char* level = nullptr;
  // The access hint, whose text names the node the run was refused first
  // (known after the run).
  bool accessHint = false;
};
Piece Out(const std::string& text) { return {false, text, nullptr}; }
Piece Notice(const std::string& line) { return {true, line + "\n", "warning"}; }
Piece Reason(const std::string& line) { return {true, line + "\n", "error"}; }
Piece AccessHintHere() { return {true, "", "error", true}; }

// What a case's run is and prints.
struct Plan {
  std::vector<std::string> args;
  std::string input;
  bool report = true;  // GLEAM_REPORT set for the run
  std::vector<Piece> pieces;
  int exitStatus = 0;
};

// Standard output of a run with /s /v whose file does not parse, up to the
// final lines.
std::string ParseFailure(const std::string& path) {
  return Banner(kProgramVersion) + "\nUsing the following file: " + path + "\n" + "Loading and parsing file... \n" +
         "\nError parsing hex file\n";
}

// From the banner to the accepted compatibility question and the version
// lines, for a touchpad running 05.02 and the newer image at `path`.
std::string ThroughCompatibility(const std::string& path) {
  FirmwareRun run;
  run.path = path;
  return StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
         CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true);
}

// From the confirmation to the reset after the writing that the bootloader
// stops after its third data report with a time-out, the touchpad's factory
// configuration saved as `saved`.
std::string ThroughStoppedWriting(const sim::SampleImage& image, const std::string& saved) {
  WriteDataPlan plan;
  plan.lastErrorRegion = 1;
  plan.lastErrorChunk = 2;
  plan.lastError = sim::nv::kTimeout;
  plan.flags = 0x00;
  return Confirmation(false) + PreservationFromTouchpad(saved) + Restoration() +
         InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
         WriteData(image.regions, plan) + EndReset();
}

// The closing steps on a link that no longer reaches the touchpad.
std::string ClosingOnLostLink() {
  return RestoringFeedConfig1() + MemoryWriteFailsTenTimes() + "\nERROR - Cannot write memory location\n" +
         MemoryReadFailsTenTimes(/*writeFails=*/true) + "\nERROR - Cannot read memory location\n" +
         FeedConfig1Reads(0) + "Done\n" + Disconnecting();
}

// The lines of a run that found no touchpad under the Veltor IDs.
std::vector<Piece> NoTouchpadReason() {
  return {Reason("gleam: no touchpad with the IDs " + Hex(kVeltor, 4) + ":E000 (or its bootloader's, " +
                 Hex(kVeltor, 4) + ":D0C0) was found"),
          Reason("gleam: check that the touchpad is connected and enabled, choose its ID set with /h, /i or /f, and "
                 "run the same command again")};
}

// The next step after a run that may have left the touchpad in its
// bootloader: `how` to get it back, and where its calibration is kept.
std::string AgainFromTheBootloader(const std::string& how, const std::string& saved) {
  return "gleam: " + how + ", then run the same command again in this folder: the touchpad's calibration is kept in " +
         saved + " and in the machine's state folder";
}

class FailureReasonsRunTest : public WholeRunTest {
 public:
  // The system's words for why `path` cannot be read, as the files service
  // gives them to the program.
  std::string WhyNotRead(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    platform::ReadRefusal refusal = platform::ReadRefusal::kNone;
    std::string why;
    EXPECT_FALSE(fake.files().ReadNamedFile(path, 1 << 20, &bytes, &refusal, &why)) << path;
    EXPECT_FALSE(why.empty()) << path;
    return why;
  }

  using WholeRunTest::AddTouchpad;
  using WholeRunTest::backend;
  using WholeRunTest::bus;
  using WholeRunTest::fake;
  using WholeRunTest::PersonalityNameAt;
  using WholeRunTest::WriteImage;

  // The first node the system refused to open in the run (none: empty).
  std::string deniedNode;
};

struct ReasonCase {
  const char* name;
  std::function<Plan(FailureReasonsRunTest&)> arrange;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

std::vector<Piece> Joined(std::vector<Piece> pieces, const std::vector<Piece>& more) {
  pieces.insert(pieces.end(), more.begin(), more.end());
  return pieces;
}

const std::string kReplugThenAgain =
    "unplug the touchpad and plug it in again (or restart the computer if it is built in)";

// The bootloader gives up after its third data report (a time-out). After
// the reset a USB touchpad is not found again in this run; an I2C one is
// not looked for, and the closing steps find the link lost. `how` is the
// next step's way to get the touchpad back.
Plan WritingStopped(FailureReasonsRunTest& t, sim::Variant variant, bool report, const std::string& how) {
  sim::TouchpadSettings settings;
  settings.variant = variant;
  settings.faults.commandErrors.push_back({sim::cmd::kWriteData, sim::nv::kTimeout, {3, 1}});
  t.AddTouchpad(settings);
  const sim::SampleImage image = sim::NewerSampleImage(variant);
  const std::string path = t.WriteImage(image);
  const std::string saved = FailureReasonsRunTest::PersonalityNameAt(1);
  const std::string closing = variant == sim::Variant::kUsb ? EndReconnectFailed() : ClosingOnLostLink();
  return Plan{{"/v", path},
              "\n\n\n\n\ny  ",
              report,
              {Out(ThroughCompatibility(path) + ThroughStoppedWriting(image, saved) + closing),
               Reason("gleam: the touchpad stopped answering during the writing"),
               Reason(AgainFromTheBootloader(how, saved)), Out(NotCompleted(true) + ExitPrompt(false))},
              -1};
}

std::vector<ReasonCase> Cases() {
  return {
      {"AnI2cImageOnAUsbTouchpad",
       [](FailureReasonsRunTest& t) {
         t.AddTouchpad();
         FirmwareRun run;
         run.path = t.WriteImage(sim::NewerSampleImage(sim::Variant::kI2c));
         run.silent = true;
         // Refused by the compatibility check: the version lines, and the
         // touchpad untouched.
         return Plan{{"/s", "/v", run.path},
                     "",
                     true,
                     {Out(StartToCompatibility(run) + VersionLines(5, 2, 5, 3, true) + Disconnecting()),
                      Reason("gleam: the image is for an I2C touchpad and this one is on USB"),
                      Reason("gleam: use the USB image of this touchpad's firmware"),
                      Out(NotCompleted(false) + ExitPrompt(true))},
                     0};
       }},
      {"ATextFileAsTheImage",
       [](FailureReasonsRunTest& t) {
         t.AddTouchpad();
         EXPECT_TRUE(t.fake.workFolder().WriteFile("notes.txt", "Release notes for 05.03\n\nFixes:\n"));
         const std::string path = t.fake.workFolder().PathOf("notes.txt");
         // The first entry that is no record is named, with its line.
         return Plan{{"/s", "/v", path},
                     "",
                     true,
                     {Out(ParseFailure(path)),
                      Reason("gleam: the firmware file is not an Intel HEX image (" + path +
                             ": line 1: Release notes for 05.03)"),
                      Reason("gleam: name the touchpad's firmware image, a .hex file of \":\" records"),
                      Out(NotCompleted(false) + ExitPrompt(true))},
                     0};
       }},
      {"AMissingFileNamedInASilentRun",
       [](FailureReasonsRunTest& t) {
         t.AddTouchpad();
         const std::string path = t.fake.workFolder().PathOf("missing.hex");
         // Named with the system's words before the dialog, which gives none.
         return Plan{
             {"/s", path},
             "",
             true,
             {Out(Banner(kProgramVersion)),
              Notice("gleam: cannot open the firmware file " + path + ": " + t.WhyNotRead(path) +
                     "; choose the file instead"),
              Out("\nSelect Input File from dialog...\n"),
              Reason("gleam: the firmware file " + path + " cannot be opened, and no other was chosen"),
              Reason("gleam: name a readable Intel HEX file (.hex)"), Out(NotCompleted(false) + ExitPrompt(true))},
             0};
       }},
      {"NoTouchpad",
       [](FailureReasonsRunTest& t) {
         // Another vendor's device is on the bus, the touchpad is not.
         t.bus.AddDecoy(sim::DecoySettings::OtherIds(0x1111, 0x2222, /*vendorCollection=*/true));
         const std::string path = t.WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
         return Plan{
             {"/v", path},
             "\n\n ",
             true,
             Joined({Out(Banner(kProgramVersion) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
                         ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 20, Found::kNothing))},
                    Joined(NoTouchpadReason(), {Out(NotCompleted(true) + ExitPrompt(false))})),
             0};
       }},
      {"ATouchpadTheUserMayNotOpen",
       [](FailureReasonsRunTest& t) {
         t.AddTouchpad();
         t.backend.denyOpen = [&t](const std::string& path) {
           if (t.deniedNode.empty()) t.deniedNode = path;
           return true;
         };
         const std::string path = t.WriteImage(sim::NewerSampleImage(sim::Variant::kUsb));
         const std::string start =
             Banner(kProgramVersion) + FileLoad(path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000);
         const std::string loop = ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 20, Found::kNothing);
         // The hint follows the first search, in which every node refused:
         // the first attempt's search under the touchpad's own IDs.
         const std::string firstSearch = "Attempt: 0\n" + Spaces(26) + "Product: 0xE000\n";
         const std::size_t cut = loop.find(firstSearch) + firstSearch.size();
         return Plan{{"/v", path},
                     "\n\n ",
                     true,
                     {Out(start + loop.substr(0, cut)), AccessHintHere(), Out(loop.substr(cut)),
                      Out(NotCompleted(true) + ExitPrompt(false))},
                     0};
       }},
      {"TheWritingStoppedOnAUsbTouchpad",
       [](FailureReasonsRunTest& t) { return WritingStopped(t, sim::Variant::kUsb, true, kReplugThenAgain); }},
      // The report's look at the bus makes an I2C touchpad built in.
      {"TheWritingStoppedOnAnI2cTouchpad",
       [](FailureReasonsRunTest& t) {
         return WritingStopped(t, sim::Variant::kI2c, true, "restart the computer (the touchpad is built in)");
       }},
      // Without a report the bus is not asked for: the words for either.
      {"TheWritingStoppedOnAnI2cTouchpadWithoutAReport",
       [](FailureReasonsRunTest& t) { return WritingStopped(t, sim::Variant::kI2c, false, kReplugThenAgain); }},
      {"DashHAsAnArgument",
       [](FailureReasonsRunTest& t) {
         t.AddTouchpad();
         // "-h" is the firmware file's name, which cannot be opened: the
         // dialog follows, and gives none.
         return Plan{
             {"-h"},
             "",
             true,
             {Notice("gleam: there is no option \"-h\": it is taken as the firmware file name (--help lists "
                     "the options)"),
              Out(Banner(kProgramVersion)),
              Notice("gleam: cannot open the firmware file -h: " + t.WhyNotRead("-h") + "; choose the file instead"),
              Out("\nSelect Input File from dialog...\n"),
              Reason("gleam: the firmware file -h cannot be opened, and no other was chosen"),
              Reason("gleam: name a readable Intel HEX file (.hex)"), Out(NotCompleted(false) + ExitPrompt(false))},
             0};
       }},
  };
}

class FailureReasonsTable : public FailureReasonsRunTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(FailureReasonsTable, StandardErrorSaysWhyAndStandardOutputIsAsBefore) {
  const Plan plan = GetParam().arrange(*this);
  reportPath = plan.report ? fake.workFolder().PathOf("report.json") : std::string();

  const RunResult r = Run(plan.args, plan.input);

  // The access hint names the node the system refused first; where any
  // user may open the touchpad (Windows) there is none, and the run's reason
  // is told instead.
  const std::string hint = deniedNode.empty() ? std::string() : gleam::AccessHint(deniedNode);
  // Without the hint, the reason comes at the end of the run, as any other.
  std::vector<Piece> pieces;
  bool reasonAtTheEnd = false;
  for (const Piece& piece : plan.pieces) {
    if (!piece.accessHint) {
      pieces.push_back(piece);
    } else if (!hint.empty()) {
      pieces.push_back(Reason("gleam: " + hint));
    } else {
      reasonAtTheEnd = true;
    }
  }
  if (reasonAtTheEnd) {
    // Before the final report's lines, which the last piece holds.
    const Piece last = pieces.back();
    pieces.pop_back();
    for (const Piece& reason : NoTouchpadReason()) pieces.push_back(reason);
    pieces.push_back(last);
  }

  std::string transcript;
  std::string errors;
  std::string both;
  nlohmann::json errorMessages = nlohmann::json::array();
  for (const Piece& piece : pieces) {
    (piece.errors ? errors : transcript) += piece.text;
    both += piece.text;
    if (piece.errors) {
      errorMessages.push_back(
          {{"channel", "errors"}, {"level", piece.level}, {"text", piece.text.substr(0, piece.text.size() - 1)}});
    }
  }
  EXPECT_TRUE(TranscriptMatches(transcript, r.transcript));
  EXPECT_EQ(r.errors, errors);
  EXPECT_TRUE(TranscriptMatches(both, r.both)) << "the lines of standard error out of place";
  EXPECT_EQ(r.exitStatus, plan.exitStatus);
  if (plan.report) {
    std::string text;
    ASSERT_TRUE(fake.workFolder().ReadFile("report.json", &text));
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << text;
    nlohmann::json seen = nlohmann::json::array();
    for (const nlohmann::json& message : report["messages"]) {
      if (message["channel"] == "errors") seen.push_back(message);
    }
    EXPECT_EQ(seen, errorMessages) << seen.dump(2);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FailureReasonsTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wholerun
