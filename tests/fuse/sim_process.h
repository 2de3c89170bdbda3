// Real processes for the tests that run touchpad-sim and the flasher: a
// temporary folder, a child process with files for its standard streams, and
// touchpad-sim itself on a temporary mount. These tests run in real time; every
// wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake/temp_folder.h"

namespace fusetest {

using platform::TempFolder;

// Polls `done` every `pollMs` until it holds or `timeoutMs` of real time have
// passed; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::uint64_t timeoutMs, std::uint64_t pollMs = 20);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Descriptors this process has open now.
int OpenDescriptorCount();

class Process {
 public:
  struct Streams {
    std::string stdinPath;  // empty: /dev/null
    std::string stdoutPath;  // empty: /dev/null
    std::string stderrPath;  // empty: /dev/null
    std::string workingDirectory;  // empty: this process's
    // In a network namespace of its own where the system allows it (root):
    // the flasher's single-instance lock is a name in the abstract socket
    // namespace, so a test run cannot collide with another run elsewhere.
    bool ownNetworkNamespace = false;
  };
  Process() = default;
  ~Process();  // kills a child that still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` with `args` and the environment of this process plus
  // `environment` ("NAME=VALUE" entries, replacing those of the same name).
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const Streams& streams, std::string* error);
  bool Running();
  // Waits up to `timeoutMs` for the child to end; true when it has.
  bool WaitFor(std::uint64_t timeoutMs);
  void Signal(int signal);
  // Kills the child and waits for it.
  void Kill();
  // The exit status once it has ended normally; -N when signal N ended it.
  int status() const { return status_; }
  bool ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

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
  Process process_;
  bool started_ = false;
};

// The built touchpad-sim.
std::string TouchpadSimPath();

}  // namespace fusetest

// Starts `sim` or, where the machine has no FUSE, skips the test saying why.
#define START_TOUCHPAD_SIM(sim, options, node)                                         \
  do {                                                                                 \
    std::string startMessage_;                                                         \
    const auto outcome_ = (sim).Start(options, (node), &startMessage_);                \
    if (outcome_ == ::fusetest::TouchpadSim::Outcome::kUnavailable) {                  \
      GTEST_SKIP() << startMessage_;                                                   \
    }                                                                                  \
    ASSERT_EQ(outcome_, ::fusetest::TouchpadSim::Outcome::kReady) << startMessage_;    \
  } while (0)
