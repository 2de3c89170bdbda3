// touchpad-sim as a program: help, version, usage errors and a mount folder
// that is not there, and all that a replay prints over a real mount.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "sim/touchpad_sim_options.h"
#include "tests/fuse/sim_process.h"

namespace {

using fusetest::ReadFile;
using fusetest::TempFolder;
using testsupport::ChildProcess;

struct Ran {
  // Stays at -1000 when the program could not be started, which matches none of the statuses the
  // tests expect.
  int status = -1000;
  std::string out;
  std::string err;
};

// For runs that end by themselves, without a mount to wait for. Failures are recorded but not
// fatal, so the caller always gets a `Ran` to compare.
Ran RunTouchpadSim(const TempFolder& work, const std::vector<std::string>& args) {
  Ran ran;
  ChildProcess::Files streams;
  streams.stdoutPath = work.PathOf("out");
  streams.stderrPath = work.PathOf("err");
  std::string error;
  auto process = ChildProcess::Start(fusetest::TouchpadSimPath(), args, streams, &error);
  if (!process) {
    ADD_FAILURE() << error;
    return ran;
  }
  if (!process->WaitFor(10000)) {
    // After the kill the output is still collected, so the caller's checks can show how far the
    // program got.
    process->Kill();
    ADD_FAILURE() << "touchpad-sim did not end";
  }
  ran.status = process->status();
  ran.out = ReadFile(work.PathOf("out"));
  ran.err = ReadFile(work.PathOf("err"));
  return ran;
}

TEST(TouchpadSimProgram, HelpGoesToStandardOutput) {
  TempFolder work;
  const Ran ran = RunTouchpadSim(work, {"--help"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, sim::TouchpadSimHelp());
  EXPECT_EQ(ran.err, "");
}

TEST(TouchpadSimProgram, VersionGoesToStandardOutput) {
  TempFolder work;
  // The second set of arguments also names a folder to mount on; the version is still printed and
  // the program ends.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{work.path(), "--version"}}) {
    const Ran ran = RunTouchpadSim(work, args);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "touchpad-sim " GLEAM_VERSION_TEXT "\n");
    EXPECT_EQ(ran.err, "");
  }
}

TEST(TouchpadSimProgram, UsageErrorsSayWhyAndMountNothing) {
  TempFolder work;
  // In order: no mount folder, a number with a stray character after it, an unknown option, and a
  // value given to an option that takes none.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {work.path(), "--vendor-id", "0xFEEDX"},
      {work.path(), "--no-such-option"},
      {"--version=1"},
  };
  for (const auto& args : cases) {
    const Ran ran = RunTouchpadSim(work, args);
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.out, "");
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(ran.err.rfind("touchpad-sim: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find("Try 'touchpad-sim --help'."), std::string::npos) << ran.err;
  }
}

TEST(TouchpadSimProgram, MissingMountFolderIsAMountFailure) {
  TempFolder work;
  const Ran ran = RunTouchpadSim(work, {work.PathOf("not-there"), "--state", work.PathOf("s")});
  EXPECT_EQ(ran.status, 3);
  EXPECT_NE(ran.err.find("not-there is not a folder"), std::string::npos) << ran.err;
  // The state path was given, so its absence shows that the program gave up before writing any
  // state.
  EXPECT_FALSE(fusetest::FileExists(work.PathOf("s"))) << "state written without a run";
}

// What a replay prints, all of it: a divergence is told once, when it
// happens, with no closing line after it; otherwise the closing line alone.
// The "program" is this test on the node's descriptor, with the ioctls
// ReportLink makes.
TEST(TouchpadSimProgram, AReplayTellsItsOutcomeOnce) {
  const std::string header =
      "# reportlink capture 1 session 2026-03-04 05:06:07 UTC program gleam 1.0.0.1 command gleam /s fw.hex\n"
      "5 connect FEED:E000 -1 2\n";
  const std::string capture = header +
                              "6 connect FEED:E000 0 0\n"
                              "7 set FEED:E000 0 0 3 070801\n";
  // How the test behaves as the program: leaves the node alone, sends a report straight away, or
  // reads the IDs and closes the node.
  enum class Acts { kNothing, kSetsAtOnce, kLooksAndFails };
  struct Case {
    const char* name;
    std::string capture;
    Acts acts;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"a set where the capture connects", capture, Acts::kSetsAtOnce, 4,
       "touchpad-sim: replay diverges at exchange 1 of 3: the capture has line 2: connect FEED:E000 (not found); the "
       "program sends 3 bytes 07 08 01\n"},
      {"stops after the failed connect", capture, Acts::kLooksAndFails, 4,
       "touchpad-sim: replay: the program stopped after exchange 1 of 3; the capture goes on with line 3: connect "
       "FEED:E000 (found)\n"},
      {"does nothing", capture, Acts::kNothing, 4,
       "touchpad-sim: replay: the program stopped after exchange 0 of 3; the capture goes on with line 2: connect "
       "FEED:E000 (not found)\n"},
      {"plays every exchange", header, Acts::kLooksAndFails, 0,
       "touchpad-sim: replay: all 1 exchanges of the capture were played\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder and a simulator of its own, so no output or replay position carries
    // over.
    TempFolder work;
    ASSERT_TRUE(fusetest::WriteFile(work.PathOf("capture.txt"), c.capture));
    fusetest::TouchpadSim replay(work);
    // The parentheses around the vector keep the macro from splitting its arguments at the commas
    // inside the braces.
    START_TOUCHPAD_SIM(replay, (std::vector<std::string>{"--replay", work.PathOf("capture.txt")}), "hidraw0");
    if (c.acts != Acts::kNothing) {
      const int fd = ::open(replay.NodePath("hidraw0").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (c.acts == Acts::kLooksAndFails) {
        hidraw_devinfo info{};
        EXPECT_EQ(::ioctl(fd, HIDIOCGRAWINFO, &info), 0);
        // The field is a signed 16-bit value, so 0xFEED would read as -275 and differ from 65261
        // whatever the node showed; the cast makes the comparison meaningful.
        EXPECT_NE(static_cast<std::uint16_t>(info.vendor), 0xFEED) << "the failed connect shows other IDs";
      } else {
        std::uint8_t report[3] = {7, 8, 1};
        EXPECT_LT(::ioctl(fd, HIDIOCSFEATURE(3), report), 0);
        // Waits while the descriptor is still open, so it is not the close below that makes the
        // node go.
        EXPECT_TRUE(replay.WaitForNode("hidraw0", false)) << "the node stays after the divergence";
      }
      ::close(fd);
    }
    // Stop comes before the output checks because a replay cut short is reported only when the
    // simulator ends. After a divergence it must still give status 4.
    EXPECT_EQ(replay.Stop(), c.status);
    // Compares the whole text, so a second message after a divergence would fail here.
    EXPECT_EQ(replay.StandardError(), c.err);
    EXPECT_EQ(replay.StandardOutput(), "");
  }
}

}  // namespace
