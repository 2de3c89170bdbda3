// A child process for the platform tests, with its standard input and output
// connected to pipes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

// Folder of the running test executable (where the probe programs are built).
std::string OwnFolder();

class ChildProcess {
 public:
  // Starts `program` (a full path) with `args`; nullptr when it cannot start.
  // The child writes its errors to the test's standard error unless
  // `quietErrors`.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                             bool quietErrors = false);
  virtual ~ChildProcess() = default;
  // One line of the child's output without its line end; "" at its end.
  virtual std::string ReadLine() = 0;
  // Ends the child's standard input.
  virtual void CloseInput() = 0;
  // Kills the child at once (SIGKILL / TerminateProcess).
  virtual void Kill() = 0;
  // Waits for the child to end; its exit status, or -1 when it was killed.
  virtual int Wait() = 0;
};

}  // namespace platform::testing
