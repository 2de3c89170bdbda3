// The one child-process helper of the tests: a program started with its
// standard input and output on pipes (the platform tests talk to a probe
// program line by line), or with files for its standard streams,
// extra environment, a working folder and a network namespace of its own
// (the tests that run touchpad-sim and the flasher). These tests run in
// real time; every timed wait is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Folder of the running test executable (where the probe programs are built).
std::string OwnFolder();

class ChildProcess {
 public:
  // A start with files for the standard streams.
  struct Files {
    std::string stdinPath;         // empty: the null device
    std::string stdoutPath;        // empty: the null device
    std::string stderrPath;        // empty: the null device
    std::string workingDirectory;  // empty: this process's
    // "NAME=VALUE" entries added to this process's environment, replacing
    // those of the same name.
    std::vector<std::string> environment;
    // In a network namespace of its own where the system allows it (root):
    // the flasher's single-instance lock is a name in the abstract socket
    // namespace, so a test run cannot collide with another run elsewhere.
    // Nothing on Windows.
    bool ownNetworkNamespace = false;
  };

  // Starts `program` (a full path) with `args`, its standard input and
  // output on pipes; nullptr when it cannot start. The child writes its
  // errors to the test's standard error unless `quietErrors`.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                             bool quietErrors = false);
  // Starts `program` with `args` and files for its standard streams; nullptr
  // (and `error` says why) when it cannot start. ReadLine and CloseInput do
  // nothing on such a child.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                             const Files& files, std::string* error);

  virtual ~ChildProcess() = default;  // a child that still runs is killed
  // One line of the child's output without its line end; "" at its end.
  virtual std::string ReadLine() = 0;
  // Ends the child's standard input.
  virtual void CloseInput() = 0;
  // Kills the child at once (SIGKILL / TerminateProcess).
  virtual void Kill() = 0;
  // Waits for the child to end; its exit status, or -1 when a signal (or
  // Kill) ended it.
  virtual int Wait() = 0;
  // Whether the child still runs (it is reaped once it has ended).
  virtual bool Running() = 0;
  // Waits up to `timeoutMs` of real time for the child to end; true when it has.
  virtual bool WaitFor(std::uint64_t timeoutMs) = 0;
  // Sends `signal` (POSIX; on Windows any signal kills).
  virtual void Signal(int signal) = 0;
  // Once it has ended: its exit status, or -N when signal N ended it.
  virtual int status() const = 0;
  virtual bool ended() const = 0;
};

#ifndef _WIN32
// Runs `body` in a forked child that has switched to the user and group
// nobody (65534): another local user, as far as files and rights go. Only a
// root test process can switch; otherwise kCannotSwitch and `body` never runs.
enum class AsNobody { kPassed, kFailed, kCannotSwitch };
AsNobody RunAsNobody(const std::function<bool()>& body);
#endif

}  // namespace testsupport
