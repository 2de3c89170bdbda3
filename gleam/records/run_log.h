// The run log of the update-package variant: one file that every entry opens,
// appends to and closes. Every entry is dropped outside the package variant,
// when no log file was named.
#pragma once

#include <iosfwd>
#include <string>

#include "gleam/core/result_codes.h"
#include "gleam/core/settings.h"

namespace platform {
class Clock;
class Records;
}  // namespace platform

namespace gleam {

// What the log tells on standard error, once in a run: that it does not
// write the file it was given, because that is no regular file (a FIFO, a
// device, a folder) or a symbolic link that is not followed (another
// user's):
//   PROGRAM: not writing the run log PATH: REASON
// e.g. "gleam-package: not writing the run log /tmp/run.log: it is a FIFO,
// not a regular file". The run goes on without its log. This departs on
// purpose from the log's rule that a path that cannot be opened is passed
// over in silence: a refused file is one somebody may have put in the log's
// place, and the package runner's log would otherwise go missing without a
// word. Every other failure (a folder that cannot be created, no rights)
// stays silent as before. The run keeps one notice for all its views.
struct RunLogNotice {
  std::ostream* errors = nullptr;  // the channels' errors stream; null: nothing is told
  std::string programName;         // PROGRAM, e.g. "gleam-package"
  bool told = false;               // the refusal was told in this run
};

// A view of what the log needs: the run's settings (the package variant, the
// log switch and path, as they stand at each entry), the records service
// that writes the file, the clock for the time stamps and, when given, the
// run's notice of a refused file (without it a refusal is not told).
// Cheap to make; it keeps no state of its own.
class RunLog {
 public:
  RunLog(const Settings& settings, platform::Records& records, platform::Clock& clock, RunLogNotice* notice = nullptr)
      : settings_(settings), records_(records), clock_(clock), notice_(notice) {}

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
  RunLogNotice* notice_;
};

}  // namespace gleam
