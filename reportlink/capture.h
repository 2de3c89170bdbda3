// The exchange capture of ReportLink: with REPORTLINK_CAPTURE naming a file,
// every link appends each of its exchanges to that file as one text line, so
// that a failing update can be sent in and served back by touchpad-sim
// --replay. The library still prints nothing; a file that cannot be opened
// simply gets no capture.
//
// The file (format 1), one line per entry, fields separated by one blank:
//
//   # reportlink capture 1 session YYYY-MM-DD hh:mm:ss UTC
//       A link was created; the lines after it are that link's. A file may
//       hold several sessions (the capture appends), served one after the
//       other by a replay.
//   MS connect VVVV:PPPP RESULT ERROR [connected]
//       ConnectToDevice with the requested IDs; "connected" when the link
//       was already connected (the platform was not asked).
//   MS disconnect VVVV:PPPP RESULT ERROR
//       DisconnectFromDevice of a connected link (IDs of that connection).
//   MS reconnect VVVV:PPPP RESULT ERROR
//       Reconnect with these IDs, written when it returns, after the
//       disconnect and connect lines it caused.
//   MS set IDS RESULT ERROR LENGTH BYTES
//   MS get IDS RESULT ERROR LENGTH BYTES
//       WriteFeatureReport and ReadFeatureReport. IDS is the connection's
//       VVVV:PPPP, or "none" when the link was not connected (the platform
//       was not asked). BYTES: all LENGTH bytes in hexadecimal, two digits
//       each, no blanks; for set the report sent, for get the buffer as the
//       call left it (the answer on success; byte 0 is the report ID asked
//       for).
//
// MS: milliseconds since the session line, decimal. VVVV:PPPP: vendor and
// product ID, four upper-case hexadecimal digits each. RESULT: the call's
// result (0 or -1). ERROR: the platform's last error after the call
// (errno on Linux, GetLastError on Windows), decimal. Lines starting with
// '#' are comments. Each line is flushed when written, so a capture survives
// a crash of the program.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace platform {
class Clock;
}

namespace reportlink {

class Capture {
 public:
  // The capture REPORTLINK_CAPTURE asks for, or null when it names no file
  // or the file cannot be opened for appending.
  static std::shared_ptr<Capture> FromEnvironment(platform::Clock& clock);
  // A capture into `path` (appending); null when it cannot be opened.
  static std::shared_ptr<Capture> Open(const std::string& path, platform::Clock& clock);

  void Connect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result, bool alreadyConnected);
  void Disconnect(std::uint32_t vendorId, std::uint32_t productId);
  void Reconnect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result);
  // `connected` false: the link was not connected and IDs are not shown.
  void Transfer(bool isSet, bool connected, std::uint32_t vendorId, std::uint32_t productId, const std::uint8_t* report,
                std::uint16_t length, std::int32_t result);

 private:
  Capture(platform::Clock& clock, std::uint64_t startMs);
  // Writes one line, leaving the platform's last error as it found it.
  void Line(const std::string& kindAndIds, std::int32_t result, std::uint32_t lastError, const std::string& tail);

  std::ofstream file_;
  platform::Clock& clock_;
  std::uint64_t startMs_;
};

}  // namespace reportlink
