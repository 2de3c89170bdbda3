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
