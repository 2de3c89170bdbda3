// touchpad-sim as a program, where no mount is involved: help, usage errors
// and a mount folder that is not there.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/touchpad_sim_options.h"
#include "tests/fuse/sim_process.h"

namespace {

using fusetest::ReadFile;
using fusetest::TempFolder;
using testsupport::ChildProcess;

struct Ran {
  int status = -1000;
  std::string out;
  std::string err;
};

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

TEST(TouchpadSimProgram, UsageErrorsSayWhyAndMountNothing) {
  TempFolder work;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {work.path(), "--vendor-id", "0xFEEDX"},
      {work.path(), "--no-such-option"},
  };
  for (const auto& args : cases) {
    const Ran ran = RunTouchpadSim(work, args);
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("touchpad-sim: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find("Try 'touchpad-sim --help'."), std::string::npos) << ran.err;
  }
}

TEST(TouchpadSimProgram, MissingMountFolderIsAMountFailure) {
  TempFolder work;
  const Ran ran = RunTouchpadSim(work, {work.PathOf("not-there"), "--state", work.PathOf("s")});
  EXPECT_EQ(ran.status, 3);
  EXPECT_NE(ran.err.find("not-there is not a folder"), std::string::npos) << ran.err;
  EXPECT_FALSE(fusetest::FileExists(work.PathOf("s"))) << "state written without a run";
}

}  // namespace
