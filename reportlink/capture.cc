#include "reportlink/capture.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace reportlink {
namespace {

std::string Ids(std::uint32_t vendorId, std::uint32_t productId) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(vendorId & 0xFFFF),
                static_cast<unsigned>(productId & 0xFFFF));
  return text;
}

// `text` with each control byte, 0x7F, '%' and each byte of `alsoEscaped` as
// %HH (see the format in capture.h).
std::string Escaped(const std::string& text, const char* alsoEscaped) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%' || (c != '\0' && std::strchr(alsoEscaped, c) != nullptr)) {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string ProgramName(const std::string& programFile) {
  const std::size_t slash = programFile.find_last_of(
#if defined(_WIN32)
      "\\/"
#else
      "/"
#endif
  );
  const std::string name = slash == std::string::npos ? programFile : programFile.substr(slash + 1);
  return name.empty() ? "-" : Escaped(name, " ");
}

std::string CommandText(const OwnProcess& process) {
  if (process.arguments.empty()) return Escaped(process.commandLine, "");
  std::string text;
  for (const std::string& argument : process.arguments) {
    if (!text.empty()) text += ' ';
    const std::string escaped = Escaped(argument, "\"");
    if (escaped.empty() || escaped.find(' ') != std::string::npos) {
      text += '"';
      text += escaped;
      text += '"';
    } else {
      text += escaped;
    }
  }
  return text;
}

// The session line of a new link (see the format in capture.h).
std::string SessionLine(const UtcTime& now) {
  char start[64];
  std::snprintf(start, sizeof start, "# reportlink capture 1 session %04d-%02d-%02d %02d:%02d:%02d UTC", now.year,
                now.month, now.day, now.hour, now.minute, now.second);
  const OwnProcess process = ReadOwnProcess();
  std::string line = start;
  line += " program ";
  line += ProgramName(process.programFile);
  line += ' ';
  line += GLEAM_VERSION_TEXT;
  line += " command";
  const std::string command = CommandText(process);
  if (!command.empty()) {
    line += ' ';
    line += command;
  }
  line += '\n';
  return line;
}

// True for the first capture of the process that cannot be written: its
// warning is given once, however many links try. The library's one piece of
// process-wide state besides the system backend; what it records, that the
// process was told, is process-wide by nature.
bool FirstUnwritableCapture() {
  static std::atomic<bool> told{false};
  return !told.exchange(true);
}

}  // namespace

std::shared_ptr<Capture> Capture::FromEnvironment(LinkClock& clock) {
  const char* path = std::getenv("REPORTLINK_CAPTURE");
  if (path == nullptr || *path == '\0') return nullptr;
  std::string reason;
  std::shared_ptr<Capture> capture = Open(path, clock, &reason);
  if (!capture && FirstUnwritableCapture()) {
    const std::uint32_t lastError = platform::LastErrorValue();
    const int savedErrno = errno;
    // Built by appending: GCC 12 at -O3 reports a false -Wrestrict in
    // prefixing a std::string with a literal.
    std::string line = "reportlink: cannot write the capture REPORTLINK_CAPTURE names (";
    line += Escaped(path, "");
    line += "): ";
    line += reason;
    line += "; no capture is made\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    errno = savedErrno;
    platform::SetLastErrorValue(lastError);
  }
  return capture;
}

std::shared_ptr<Capture> Capture::Open(const std::string& path, LinkClock& clock, std::string* reason) {
  const std::uint32_t lastError = platform::LastErrorValue();
  const int savedErrno = errno;
  const auto done = [&](std::shared_ptr<Capture> capture) {
    errno = savedErrno;
    platform::SetLastErrorValue(lastError);
    return capture;
  };
  std::shared_ptr<Capture> capture(new Capture(clock, clock.MonotonicMs()));
  const std::string session = SessionLine(clock.NowUtc());
  // The path is one the user names: a final link of their own or root's is
  // followed, another user's is not; only a regular file is kept, and the
  // open never waits.
  std::string why;
  if (!capture->file_.Open(path, &why)) {
    if (reason != nullptr) *reason = why;
    return done(nullptr);
  }
  if (!capture->Write(session, &why)) {
    if (reason != nullptr) *reason = why;
    return done(nullptr);
  }
  return done(capture);
}

Capture::Capture(LinkClock& clock, std::uint64_t startMs) : clock_(clock), startMs_(startMs) {}

Capture::~Capture() = default;

bool Capture::Write(const std::string& text, std::string* reason) {
  if (broken_) return false;
  if (!file_.Write(text, reason)) {
    broken_ = true;
    return false;
  }
  return true;
}

void Capture::Line(const std::string& kindAndIds, std::int32_t result, std::uint32_t lastError,
                   const std::string& tail) {
  const std::uint64_t ms = clock_.MonotonicMs() - startMs_;
  std::string line = std::to_string(ms);
  line += ' ';
  line += kindAndIds;
  line += ' ';
  line += std::to_string(result);
  line += ' ';
  line += std::to_string(result == 0 ? 0u : lastError);
  line += tail;
  line += '\n';
  const int savedErrno = errno;
  Write(line);
  errno = savedErrno;
  platform::SetLastErrorValue(lastError);
}

void Capture::Connect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result, bool alreadyConnected) {
  const std::uint32_t lastError = platform::LastErrorValue();
  Line("connect " + Ids(vendorId, productId), result, lastError, alreadyConnected ? " connected" : "");
}

void Capture::Disconnect(std::uint32_t vendorId, std::uint32_t productId) {
  const std::uint32_t lastError = platform::LastErrorValue();
  Line("disconnect " + Ids(vendorId, productId), 0, lastError, "");
}

void Capture::Reconnect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result) {
  const std::uint32_t lastError = platform::LastErrorValue();
  Line("reconnect " + Ids(vendorId, productId), result, lastError, "");
}

void Capture::Transfer(bool isSet, bool connected, std::uint32_t vendorId, std::uint32_t productId,
                       const std::uint8_t* report, std::uint16_t length, std::int32_t result) {
  const std::uint32_t lastError = platform::LastErrorValue();
  static const char kDigits[] = "0123456789ABCDEF";
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict in
  // prefixing a std::string with a literal.
  std::string tail(1, ' ');
  tail += std::to_string(length);
  tail += ' ';
  tail.reserve(tail.size() + 2u * length);
  for (std::uint16_t i = 0; report != nullptr && i < length; ++i) {
    tail.push_back(kDigits[report[i] >> 4]);
    tail.push_back(kDigits[report[i] & 0x0F]);
  }
  Line(std::string(isSet ? "set " : "get ") + (connected ? Ids(vendorId, productId) : "none"), result, lastError, tail);
}

}  // namespace reportlink
