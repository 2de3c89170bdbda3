// The run log of the update-package variant: one file that every entry opens,
// appends to and closes. Every entry is dropped outside the package variant,
// when no log file was named.
#pragma once

#include <string>

#include "gleam/core/result_codes.h"
#include "gleam/core/settings.h"

namespace platform {
class Clock;
class Records;
}  // namespace platform

namespace gleam {

// A view of what the log needs: the run's settings (the package variant, the
// log switch and path, as they stand at each entry), the records service
// that writes the file and the clock for the time stamps.
// Cheap to make; it keeps no state of its own.
class RunLog {
 public:
  RunLog(const Settings& settings, platform::Records& records, platform::Clock& clock)
      : settings_(settings), records_(records), clock_(clock) {}

  // True when entries reach the file.
  bool active() const;

  // Appends the text formatted printf-style, unchanged.
  void Text(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Appends "[QUILL] <text>\n", the text formatted printf-style.
  void Line(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // "[QUILL] Executed <UTC time>" and "[QUILL] Completed <UTC time>".
  void Executed() const;
  void Completed() const;

  // The message of `code` as one entry.
  void ResultMessage(ResultCode code) const;

  // The close of a run that ends before the device is looked for (an invalid
  // command line, another instance, low battery): the code's message, the end
  // time, "Firmware update failed.", the code's advice and an empty line.
  void EarlyEnding(ResultCode code) const;

 private:
  void WriteEntry(const std::string& text) const;
  void WriteLine(const std::string& text) const;
  std::string TimeStamp() const;

  const Settings& settings_;
  platform::Records& records_;
  platform::Clock& clock_;
};

}  // namespace gleam
