// The three output channels of a run. Each is its own std::ostream, so a
// number base or fill chosen on one stays in force on that channel only.
//   console: standard output, always shown.
//   verbose: the same output, discarded after option parsing unless "/v".
//   trace:   no output device; tests may attach a buffer to read it.
//   errors:  standard error: what the user must know about the machine
//            beside the run's transcript (why no touchpad could be opened).
// A line end on a channel is std::endl (newline and flush).
#pragma once

#include <ostream>
#include <streambuf>

namespace gleam {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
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

 private:
  std::streambuf* out_;
  NullBuffer null_;
  bool verboseEnabled_ = true;
  std::ostream console_;
  std::ostream verbose_;
  std::ostream trace_;
  std::ostream errors_;
};

}  // namespace gleam
