// The exchange capture of ReportLink: with REPORTLINK_CAPTURE naming a file,
// every link appends each of its exchanges to that file as one text line, so
// that a failing update can be sent in and served back by touchpad-sim
// --replay. The file is opened the one way of files from outside: never
// waiting (a FIFO is refused at once), appended to only when it is a regular
// file, through a final symbolic link (a reparse point on Windows) only when
// that link belongs to the running user or root (SYSTEM, the
// Administrators): a link planted by another user is not followed. A file
// that cannot be opened or is refused gets no capture, and the process is
// told so once on standard error:
//   reportlink: cannot write the capture REPORTLINK_CAPTURE names (PATH): REASON; no capture is made
// (however many links try it; in PATH control characters and '%' are written
// %HH as in COMMAND below; REASON is the system's text for the error, or
// what stands there, e.g. "it is a FIFO, not a regular file"). Apart from
// that line the library prints nothing.
//
// The file (format 1), one line per entry, fields separated by one blank:
//
//   # reportlink capture 1 session YYYY-MM-DD hh:mm:ss UTC program NAME VERSION command COMMAND
//       A link was created; the lines after it are that link's. A file may
//       hold several sessions (the capture appends), served one after the
//       other by a replay. NAME: the file name of the running program
//       ("gleam", "Gleam.exe"), "-" when the system does not tell it.
//       VERSION: the version of the build the library belongs to
//       (GLEAM_VERSION, four parts), which is the program's own for the
//       programs of that build. COMMAND, the rest of the line: the
//       program's command line; on Windows as the process got it
//       (GetCommandLineW, in UTF-8), on Linux the arguments of
//       /proc/self/cmdline joined by one blank, an argument that is empty or
//       holds a blank in double quotes. Captures written before these fields
//       end the line after "UTC"; a reader takes both.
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
// result (0 or -1). ERROR, decimal: 0 when the call succeeded; after a failed
// call the platform's last error as the caller finds it (errno on Linux,
// GetLastError on Windows): a replay fails the call with it, and 0 there
// means a short transfer with no error of its own. A failed call that never
// reached the platform ("connected", "none") shows whatever the last error
// was before it. Lines starting with '#' are comments. Each line is flushed
// when written, so a capture survives a crash of the program.
//
// No line holds a control character from the process: in NAME and COMMAND
// each byte below 0x20, the byte 0x7F and '%' are written as '%' and two
// upper-case hexadecimal digits ("%0A" for a line feed, "%09" for a tab,
// "%25" for '%'). So is a blank in NAME ("%20") and, on Linux, a '"' in an
// argument ("%22"), so that the double quotes of a Linux COMMAND are only
// those around an argument. Bytes from 0x80 on (UTF-8) are written as they
// are. A Linux COMMAND reads back by splitting it at the blanks outside
// double quotes, dropping those quotes, and turning each %HH into its byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/append_file.h"
#include "reportlink/link_clock.h"

namespace reportlink {

class Capture {
 public:
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The capture REPORTLINK_CAPTURE asks for, or null when it names no file
  // or the file cannot be opened for appending (told once per process on
  // standard error).
  static std::shared_ptr<Capture> FromEnvironment(LinkClock& clock);
  // A capture into `path` (appending), its session line written; null when
  // it cannot be opened or written, `reason` (may be null) then saying why.
  // Prints nothing.
  static std::shared_ptr<Capture> Open(const std::string& path, LinkClock& clock, std::string* reason);

  void Connect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result, bool alreadyConnected);
  void Disconnect(std::uint32_t vendorId, std::uint32_t productId);
  void Reconnect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result);
  // `connected` false: the link was not connected and IDs are not shown.
  void Transfer(bool isSet, bool connected, std::uint32_t vendorId, std::uint32_t productId, const std::uint8_t* report,
                std::uint16_t length, std::int32_t result);

 private:
  Capture(LinkClock& clock, std::uint64_t startMs);
  // Writes one line, its ERROR 0 when `result` is 0, leaving the platform's
  // last error `lastError` as the caller had it.
  void Line(const std::string& kindAndIds, std::int32_t result, std::uint32_t lastError, const std::string& tail);
  // Writes `text` whole, in one write where the system allows. After a
  // write that failed nothing more is written: a capture with a gap would
  // tell a replay of exchanges that did not follow each other.
  bool Write(const std::string& text, std::string* reason = nullptr);

  platform::AppendFile file_;
  bool broken_ = false;
  LinkClock& clock_;
  std::uint64_t startMs_;
};

// The running process as the session line tells it, from the system: each
// system's HID backend reads it (hid_backend_linux.cc, hid_backend_win32.cc).
struct OwnProcess {
  std::string programFile;  // the program's file (a full path), "" when unknown
  // Linux: the arguments, program first; Windows: none.
  std::vector<std::string> arguments;
  // Windows: the command line as the process got it, in UTF-8; Linux: "".
  std::string commandLine;
};
OwnProcess ReadOwnProcess();

}  // namespace reportlink
