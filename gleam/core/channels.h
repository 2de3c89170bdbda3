// The three output channels of a run. Each is its own std::ostream, so a
// number base or fill chosen on one stays in force on that channel only.
//   console: standard output, always shown.
//   verbose: the same output, discarded after option parsing unless "/v".
//   trace:   no output device; tests may attach a buffer to read it.
//   errors:  standard error: what the user must know about the machine
//            beside the run's transcript (why no touchpad could be opened).
// A line end on a channel is std::endl (newline and flush).
//
// A line observer, when set, sees every line written to the console, the
// verbose channel (also while it is switched off) and the errors channel, as
// written; the run report collects its warning and error lines this way.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace gleam {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

enum class ChannelKind { kConsole, kVerbose, kErrors };

class LineObserver {
 public:
  virtual ~LineObserver() = default;
  // One line without its end: text up to a line feed, or up to a carriage
  // return (the progress lines rewrite themselves with one).
  virtual void OnLine(ChannelKind channel, const std::string& line) = 0;
};

// Passes everything on to `target` (which may change) and hands each
// complete line to the observer.
class LineTapBuffer : public std::streambuf {
 public:
  LineTapBuffer(ChannelKind kind, std::streambuf* target) : kind_(kind), target_(target) {}
  void SetTarget(std::streambuf* target) { target_ = target; }
  void SetObserver(LineObserver* observer);
  // Hands a line not yet ended to the observer.
  void FlushPending();

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void Take(const char* s, std::streamsize n);

  ChannelKind kind_;
  std::streambuf* target_;
  LineObserver* observer_ = nullptr;
  std::string pending_;
  bool lastWasReturn_ = false;
};

class Channels {
 public:
  // `out` receives console and verbose output; `traceSink` and `errorSink`
  // (either may be null: discarded) receive the trace and errors channels.
  explicit Channels(std::streambuf* out, std::streambuf* traceSink = nullptr, std::streambuf* errorSink = nullptr);
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  std::ostream& console() { return console_; }
  std::ostream& verbose() { return verbose_; }
  std::ostream& trace() { return trace_; }
  std::ostream& errors() { return errors_; }

  // Switches the verbose channel off (everything written to it is discarded)
  // or back on.
  void SetVerboseEnabled(bool enabled);
  bool verboseEnabled() const { return verboseEnabled_; }
  // '0' fill, internal adjustment, upper-case hexadecimal digits on the
  // console and the verbose channel.
  void ApplyNumberFormatting();

  // Sets (or, with null, removes) the observer of the console, verbose and
  // errors lines. Removing it hands over any line not yet ended first.
  void SetLineObserver(LineObserver* observer);

 private:
  std::streambuf* out_;
  NullBuffer null_;
  bool verboseEnabled_ = true;
  LineTapBuffer consoleTap_;
  LineTapBuffer verboseTap_;
  LineTapBuffer errorsTap_;
  std::ostream console_;
  std::ostream verbose_;
  std::ostream trace_;
  std::ostream errors_;
};

}  // namespace gleam
