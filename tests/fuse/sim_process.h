// Real processes for the tests that run touchpad-sim and the flasher: file
// helpers, and touchpad-sim itself on a temporary mount (the child processes
// are tests/support's ChildProcess). These tests run in real time; every
// wait is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/temp_folder.h"
#include "tests/support/child_process.h"

namespace fusetest {

using platform::TempFolder;
using testsupport::ChildProcess;

// Polls `done` every `pollMs` until it holds or `timeoutMs` of real time have
// passed; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::uint64_t timeoutMs, std::uint64_t pollMs = 20);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Descriptors this process has open now.
int OpenDescriptorCount();

// touchpad-sim on a mount folder of its own inside `work`.
class TouchpadSim {
 public:
  enum class Outcome {
    kReady,        // the node is there
    kUnavailable,  // no FUSE here: /dev/fuse is missing or mounting is not permitted
    kFailed,
  };
  explicit TouchpadSim(const TempFolder& work, const std::string& name = "mnt");
  ~TouchpadSim();  // stops a running touchpad-sim

  // Starts touchpad-sim with `options` and waits up to 10 s for `node`
  // ("hidraw0") to appear. `message` says why when the outcome is not kReady.
  Outcome Start(const std::vector<std::string>& options, const std::string& node, std::string* message);
  // SIGTERM, then up to 10 s for it to unmount, write its files and end; its
  // exit status (-N after signal N, also when it had to be killed).
  int Stop();

  const std::string& mountDir() const { return mountDir_; }
  std::string NodePath(const std::string& node) const { return mountDir_ + "/" + node; }
  bool NodePresent(const std::string& node) const;
  // Waits up to `timeoutMs` for the node to be there (or gone).
  bool WaitForNode(const std::string& node, bool present, std::uint64_t timeoutMs = 10000) const;
  std::string StandardError() const { return ReadFile(stderrPath_); }
  std::string StandardOutput() const { return ReadFile(stdoutPath_); }

 private:
  std::string mountDir_;
  std::string stdoutPath_;
  std::string stderrPath_;
  std::unique_ptr<ChildProcess> process_;
  bool started_ = false;
};

// The built touchpad-sim.
std::string TouchpadSimPath();

// One run of the flasher (gleam or gleam-package) against touchpad-sim.
struct FlasherRun {
  std::string program;  // the program's path
  std::vector<std::string> args;
  std::string input;                     // its standard input
  std::string folder = "run";            // its current folder, inside the test's folder
  std::vector<std::string> environment;  // on top of the test's own settings
  std::uint64_t timeoutMs = 120000;
};

// Runs `run` against `sim` in a network namespace of its own, with its
// standard streams in the files gleam.stdin, gleam.stdout and gleam.stderr of
// `work`, and the power-supply and state folders `work`/power and
// `work`/state, so that nothing of the machine's own is read or written. Its
// exit status goes to `*status`. False, saying why in `*error`, when it could
// not start or did not end within the time (it is killed then).
bool RunFlasher(const TempFolder& work, const TouchpadSim& sim, const FlasherRun& run, int* status, std::string* error);

}  // namespace fusetest

// Starts `sim` or, where the machine has no FUSE, skips the test saying why.
#define START_TOUCHPAD_SIM(sim, options, node)                                      \
  do {                                                                              \
    std::string startMessage_;                                                      \
    const auto outcome_ = (sim).Start(options, (node), &startMessage_);             \
    if (outcome_ == ::fusetest::TouchpadSim::Outcome::kUnavailable) {               \
      GTEST_SKIP() << startMessage_;                                                \
    }                                                                               \
    ASSERT_EQ(outcome_, ::fusetest::TouchpadSim::Outcome::kReady) << startMessage_; \
  } while (0)
