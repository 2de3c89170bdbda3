#include "gleam/records/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>

#include "gleam/core/reasons.h"
#include "platform/clock.h"
#include "platform/records.h"

namespace gleam {

namespace {

// Each formatting step has a buffer of this size, terminating zero included.
constexpr std::size_t kFormatBufferSize = 16384;
constexpr const char* kLinePrefix = "[QUILL] ";

// Formats into a buffer of kFormatBufferSize bytes. Text that does not fit
// is cut at the buffer's end (vsnprintf never writes past it); a format that
// fails gives no text.
std::string FormatText(const char* format, va_list args) {
  char buffer[kFormatBufferSize];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return {};
  const std::size_t kept =
      static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1;
  return std::string(buffer, kept);
}

// Creates every folder named by the text before a separator, starting at
// the path's second character, ignoring every failure. The second byte of a
// two-byte character is never taken for a separator.
void CreateFoldersOnPath(platform::Records& records, const std::string& path) {
  const char separator = records.FolderSeparator();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (records.IsLeadByte(c)) {
      ++i;  // skip the trail byte
      continue;
    }
    if (i >= 1 && path[i] == separator) records.CreateFolder(path.substr(0, i));
  }
}

}  // namespace

bool RunLog::active() const {
  const Settings& s = settings_;
  return s.packageMode && s.runLogEnabled && !s.runLogPath.empty();
}

// One entry: the file is opened, appended to, flushed and closed. Every line
// feed reaches the file as carriage return plus line feed, on every system.
// Nothing here fails the run: an entry that cannot be written is dropped.
// A file that the records refuse (no regular file, another user's link) is
// named on standard error the first time (see RunLogNotice); every other
// failure stays silent.
void RunLog::WriteEntry(const std::string& text) const {
  platform::Records& records = records_;
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  void* redirection = nullptr;
  const bool redirectionOff = records.DisableFsRedirection(&redirection);
  const std::string& path = settings_.runLogPath;
  std::string refusal;
  platform::AppendResult result = records.AppendTellingWhy(path, bytes, &refusal);
  if (result == platform::AppendResult::kMissingFolder) {
    CreateFoldersOnPath(records, path);
    result = records.AppendTellingWhy(path, bytes, &refusal);
  }
  if (redirectionOff) records.RevertFsRedirection(redirection);
  if (result == platform::AppendResult::kRefused && notice_ != nullptr && !notice_->told) {
    notice_->told = true;
    if (notice_->errors != nullptr) {
      TellNotice(
          *notice_->errors, notice_->programName, Notice::kRunLogRefused,
          path + ": " + (refusal.empty() ? "it is no regular file, or a symbolic link that is not followed" : refusal));
    }
  }
}

void RunLog::WriteLine(const std::string& text) const {
  // The whole line has its own buffer of the same size. An entry's text is
  // cut so that the line still ends with its line feed.
  const std::size_t room = kFormatBufferSize - 1 - std::char_traits<char>::length(kLinePrefix) - 1;
  std::string line = kLinePrefix;
  line.append(text, 0, text.size() < room ? text.size() : room);
  line += '\n';
  WriteEntry(line);
}

// The current time in UTC, "year/month/day hour:minute:second".
std::string RunLog::TimeStamp() const {
  const platform::UtcTime t = clock_.NowUtc();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp;
}

void RunLog::Text(const char* format, ...) const {
  if (!active()) return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatText(format, args);
  va_end(args);
  WriteEntry(text);
}

void RunLog::Line(const char* format, ...) const {
  if (!active()) return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatText(format, args);
  va_end(args);
  WriteLine(text);
}

void RunLog::Executed() const {
  if (active()) Line("Executed %s", TimeStamp().c_str());
}

void RunLog::Completed() const {
  if (active()) Line("Completed %s", TimeStamp().c_str());
}

void RunLog::ResultMessage(ResultCode code) const { Line("%s", gleam::ResultMessage(code)); }

void RunLog::EarlyEnding(ResultCode code) const {
  ResultMessage(code);
  Completed();
  ResultMessage(UPD_err_update_failed);
  Line("%s", ResultAdvice(code));
  Text("\n");
}

}  // namespace gleam
