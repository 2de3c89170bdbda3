// The run report: what one run did, as a JSON document for update runners
// and support (written where GLEAM_REPORT names). The driver fills it as the
// run goes; RunReportJson gives the document. Its layout is described by
// dist/run-report.schema.json; a change to it raises kRunReportSchemaVersion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/core/result_codes.h"
#include "platform/clock.h"

namespace gleam {

inline constexpr int kRunReportSchemaVersion = 1;

enum class MessageLevel { kNone, kWarning, kError };

// Whether a line the program printed is one of its warnings or errors. The
// program marks them in their text ("WARNING", "ERROR", "Error", ...), and a
// few error lines it prints without such a word are known by their start.
// A plug-in file left aside ("not loading the plug-in ...") is a warning.
MessageLevel ClassifyLine(const std::string& line);
// A line of standard error: a notice (gleam/core/reasons.h) is a warning,
// every other line tells why the run failed; blank lines are no message.
MessageLevel ClassifyErrorLine(const std::string& line);

struct ReportMessage {
  ChannelKind channel = ChannelKind::kConsole;
  MessageLevel level = MessageLevel::kNone;
  std::string text;
};

struct ReportPhase {
  std::string name;
  std::uint64_t durationMs = 0;
};

struct FirmwareVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
};

// The touchpad as discovery found it.
struct ReportTouchpadBefore {
  std::uint16_t vendorId = 0;  // the IDs it answered under (its own or its bootloader's)
  std::uint16_t productId = 0;
  // What the system reports: "usb", "i2c", "bluetooth" or "unknown".
  std::string bus = "unknown";
  // How the program treats it: as I2C-HID once it holds an I2C address or
  // HID descriptor address (which the default ID sets give every touchpad).
  bool handledAsI2c = false;
  std::uint8_t i2cAddress = 0;
  std::uint16_t hidDescriptorAddress = 0;
  bool inBootloader = false;
  std::int32_t bootloaderVersion = 0;
  // From its information block; read only while it runs its firmware.
  std::optional<std::uint16_t> firmwareId;
  std::optional<FirmwareVersion> firmwareVersion;
};

// The firmware IDs verification read back (each absent when not read).
struct ReportTouchpadAfter {
  std::optional<std::uint16_t> ramFirmwareId;
  std::optional<std::uint16_t> imageFirmwareId;
  std::optional<std::uint16_t> flashFirmwareId;
};

struct ReportPackage {
  bool fromPlugin = false;
  std::string path;    // the plug-in library, or the image file
  std::string sha256;  // lower-case hexadecimal; empty when it could not be computed
  std::optional<std::uint16_t> firmwareId;
  std::optional<FirmwareVersion> version;
  std::optional<std::size_t> regions;  // once the image parsed
  std::optional<std::uint64_t> bytes;
};

enum class CalibrationSource { kNone, kTouchpad, kPersonalityFile, kStateCopy };

struct ReportFile {
  std::string name;
  bool inStateFolder = false;
  friend bool operator==(const ReportFile&, const ReportFile&) = default;
};

struct ReportCalibration {
  CalibrationSource source = CalibrationSource::kNone;
  std::string file;  // the personality file or state copy restored from
  std::optional<std::uint32_t> tableBytes;
  // Fletcher-32 of the compensation table as read (from the touchpad or
  // the file), and as the touchpad was sent it with the image (absent
  // unless every byte of it went out).
  std::optional<std::uint32_t> tableReadFletcher32;
  std::optional<std::uint32_t> tableWrittenFletcher32;
  std::vector<ReportFile> created;
  std::vector<ReportFile> deleted;
  // Files this run found and left, or created and did not delete; the
  // report's "kept" list is these without the deleted ones.
  std::vector<ReportFile> touched;

  void NoteCreated(const std::string& name, bool inStateFolder);
  void NoteDeleted(const std::string& name, bool inStateFolder);
  void NoteLeft(const std::string& name, bool inStateFolder);
  std::vector<ReportFile> Kept() const;
};

struct RunReport {
  std::string program;
  std::string version;
  std::string commandLine;
  std::vector<std::string> arguments;
  platform::UtcTime started;
  platform::UtcTime ended;

  bool verified = false;
  bool restartAdvised = false;
  ResultCode code = UPD_err_none;
  std::int32_t exitStatus = 0;

  std::optional<ReportTouchpadBefore> before;
  std::optional<ReportTouchpadAfter> after;
  std::optional<ReportPackage> package;
  ReportCalibration calibration;
  std::vector<ReportPhase> phases;
  std::vector<ReportMessage> messages;
};

// Keeps the warning and error lines of the channels in a report.
class ReportLineCollector : public LineObserver {
 public:
  explicit ReportLineCollector(RunReport& report) : report_(report) {}
  void OnLine(ChannelKind channel, const std::string& line) override;

 private:
  RunReport& report_;
};

// "2026-03-12T10:15:30Z".
std::string IsoUtc(const platform::UtcTime& time);

// The report as a JSON document (two blanks of indentation, a final line
// feed). Text is written as UTF-8; a byte that is not part of valid UTF-8
// (a file name from another code page, say) becomes U+FFFD.
std::string RunReportJson(const RunReport& report);

}  // namespace gleam
