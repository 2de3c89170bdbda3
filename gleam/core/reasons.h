// What the programs tell a person on standard error: why a run did not end
// with a verified update, in the user's words, and what to do next; and the
// few notices a run gives on the way (a file passed over, a log refused).
// Every such line is worded here, once, one entry per cause. Standard
// output keeps the program's fixed texts and never carries these.
#pragma once

#include <ostream>
#include <string>

namespace gleam {

// Why a run ended without a verified update.
enum class Cause {
  kUnknown,  // no more is known than the result code
  // The firmware image.
  kFirmwareFileUnreadable,  // detail: "FILE: why"
  kFirmwareFileMissing,     // detail: the file (package build, /s)
  kNoFileChosen,            // the dialog gave no file
  kNotIntelHex,             // detail: "FILE: line N: TEXT" or "FILE holds no records"
  kImageRefused,            // detail: why the bootloader could never take it
  kImageWithoutIdentity,    // the image lacks its information block
  // Finding the touchpad.
  kNoTouchpad,          // detail: "VID:PID (bootloader VID:PID)"
  kBootloaderNoAnswer,  // the bootloader's status query failed
  kBootloaderOutdated,  // detail: the version found and the one needed
  kTouchpadNoAnswer,    // detail: what it did not answer
  kNotForThisTouchpad,  // detail: what differs
  kI2cImageOnUsb,       // the image is for an I2C touchpad, this one is on USB
  kVersionDeclined,     // detail: the version warning's verdict
  // The calibration.
  kCalibrationUnreadable,  // detail: "WHAT: why"
  kCalibrationNotSaved,    // the personality file could not be written
  kImageNotPatched,        // the calibration could not be written into the image
  // The writing.
  kBootloaderNotEntered,
  kLowBattery,
  kWritingFailed,      // formatting, writing, flushing or validating
  kImageNotValidated,  // the bootloader refused the written image
  kReadBackFailed,     // detail: what could not be read back
  kOutOfMemory,        // detail: the phase
  // Before the run proper.
  kInvalidCommandLine,  // the package build's
  kAnotherInstance,
  kLowBatteryAtStart,
};

// What a failure knows for its lines: the cause and its detail.
struct Reason {
  Cause cause = Cause::kUnknown;
  std::string detail;
};

// Where the run left the touchpad, for the next step's words.
struct RunSituation {
  // The update got as far as the touchpad's bootloader: it may be left
  // there until it is plugged in again, or the computer restarted.
  bool touchpadMayBeInBootloader = false;
  bool i2c = false;  // a built-in touchpad on I2C (restart rather than replug)
  // The run's personality file, which holds the touchpad's calibration for
  // the next run in this folder (empty: none), and whether the machine's
  // state folder keeps a copy too.
  std::string calibrationFile;
  bool stateFolderCopy = false;
  // The package build (its own program name and log option).
  bool packageMode = false;
};

// The reason's two lines: what went wrong, and what to do next. Each starts
// with `program` and a colon.
void TellReason(std::ostream& errors, const std::string& program, const Reason& reason, const RunSituation& situation);

// The text of the first line alone (without the program's name), for the
// run report.
std::string ReasonText(const Reason& reason);

// What a run tells on the way, without ending (a warning each).
enum class Notice {
  kPluginsNotListed,          // detail: why
  kPluginNotLoaded,           // detail: "NAME: why" (the loader could not take it)
  kPluginUntrusted,           // detail: "NAME|why" (another user could have written it)
  kPluginNotRegularFile,      // detail: "NAME: why" (a link, a FIFO, ...)
  kPluginSupersedesFile,      // detail: "PLUGIN|FILE"
  kNamedFileNotOpened,        // detail: "FILE: why" (the file dialog follows)
  kArgumentTakenAsFileName,   // detail: the argument
  kPersonalityFileUntrusted,  // detail: "NAME: why"
  kNoSavedCalibration,
  kRunLogRefused,        // detail: "PATH: why"
  kRunReportNotWritten,  // detail: "PATH: why"
  kInventorySkipped,     // detail: why
};

// One notice line, starting with `program` and a colon (none when
// `program` is empty).
void TellNotice(std::ostream& errors, const std::string& program, Notice notice, const std::string& detail = {});

// The notice's text, without the program's name.
std::string NoticeText(Notice notice, const std::string& detail = {});

// True when a line of standard error is one of the notices above (a
// warning); every other line there tells why a run failed.
bool IsNoticeLine(const std::string& line);

}  // namespace gleam
