/*
 * Polls the touchpad for its status block and turns the answer into a mode result, a printed
 * description or the device's last error code. Both queries check the link, zero a report, read it
 * through ReadAnswer and pass it to DecodeStatus, but they treat the sentinel differently: the
 * status query prints an invalid one and folds it into 0, while the last-error query rejects it
 * with -2. Progress and failures go to the verbose channel, whose number formatting is changed
 * along the way.
 */
#include "gleam/protocol/status.h"

#include <array>
#include <iomanip>
#include <ostream>

#include "gleam/core/channels.h"
#include "gleam/protocol/feature_report.h"
#include "gleam/protocol/read_answer.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

// Built once and kept for the whole run.
constexpr std::array<const char*, 13> kDeviceErrorNames = {
    "NV_err_none",
    "NV_err_not_initialized",
    "NV_err_sector_out_of_range",
    "NV_err_offset_out_of_range",
    "NV_err_null_ptr",
    "NV_err_timeout",
    "NV_err_unknown",
    "NV_err_no_recent_image",
    "NV_err_access_violation",
    "NV_err_protection_violation",
    "NV_err_misaligned_address",
    "NV_err_cmd_unknown",
    "NV_err_chksum_mismatch",
};

// A code the touchpad has no name for gets a text that no table entry
// resembles, so the status print never passes it off as a known error.
constexpr const char* kUnknownDeviceErrorName = "unknown error code";

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

const char* DeviceErrorName(std::uint32_t code) {
  // The comparison is unsigned and covers the whole range: 12 is the last index, while 13 and
  // 0xFFFFFFFF both take the fallback.
  if (code >= kDeviceErrorNames.size()) return kUnknownDeviceErrorName;
  return kDeviceErrorNames[code];
}

AnswerRead ReadAnswer(const Device& dev, FeatureReport& report, bool noteFailedAttempts) {
  std::ostream& verbose = dev.out.verbose();
  AnswerRead result;
  for (int attempt = 0; attempt < kAnswerReadAttempts; ++attempt) {
    // Set afresh on each attempt because all reads share one buffer, and a failed read need not
    // have left byte 0 alone. The wait precedes the first read too, so an immediate success costs
    // 10 ms and giving up costs 1000 ms.
    report[0] = dev.reportId;
    dev.clock.SleepMs(kAnswerReadWaitMs);
    verbose << ". ";
    if (dev.link->ReadFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())) == 0) {
      result.ok = true;
      return result;
    }
    // Taken before the next print, since stream output could replace the platform's value. A later
    // success does not clear it, so it has a meaning only when ok is false.
    result.lastErrorValue = platform::LastErrorValue();
    if (noteFailedAttempts) verbose << "\nBL_GetLastError attempt #" << std::dec << attempt;
  }
  return result;
}

std::int32_t BL_GetStatus(const Device& dev, std::int32_t* version) {
  if (dev.link == nullptr) return -2;
  std::ostream& verbose = dev.out.verbose();
  std::ostream& console = dev.out.console();

  verbose << "\nGetting Bootloader status. ";
  FeatureReport report{};
  const AnswerRead read = ReadAnswer(dev, report, false);
  // The caller's version stays untouched on this path. The error value prints in whatever base the
  // channel already had, because hexadecimal is switched on only after a good read.
  if (!read.ok) {
    verbose << "Unable to Get Bootloader Status\n" << std::endl;
    verbose << "\nBootloader status: ReportLink1.ReadFeatureReport Error: " << read.lastErrorValue << std::endl;
    return -1;
  }
  verbose << "Done\n";
  const BootloaderStatus status = DecodeStatus(report);

  // The print switches the verbose channel to hexadecimal; afterwards it
  // takes over the console's number formatting as it is now.
  const std::ios::fmtflags consoleFlags = console.flags();
  const std::streamsize consolePrecision = console.precision();
  const std::streamsize consoleWidth = console.width();
  const char consoleFill = console.fill();

  // Zero fill with internal adjustment pads numbers to the setw width, so version 2 prints as 02.
  // The setw is repeated because it lasts for one output only.
  verbose.fill('0');
  verbose.setf(std::ios::internal, std::ios::adjustfield);
  verbose.setf(std::ios::uppercase);
  verbose << std::hex;

  verbose << "Status...\n";
  verbose << "Sentinel: " << std::setw(4) << static_cast<unsigned>(status.sentinel) << " ";
  if (status.sentinel == kSentinelBootloader) {
    verbose << "(Valid - Aquired via Bootloader Access)\n";
  } else if (status.sentinel == kSentinelFirmware) {
    verbose << "(Valid - Aquired via Image Access)\n";
  } else {
    verbose << "(INVALID SENTINEL VALUE)\n";
  }
  // The byte fields are cast to unsigned because a stream would print them as characters.
  verbose << "Version: 0x" << std::setw(2) << static_cast<unsigned>(status.version) << std::endl;
  verbose << "LastError: 0x" << std::setw(2) << static_cast<unsigned>(status.lastError) << "("
          << DeviceErrorName(status.lastError) << ")" << std::endl;
  verbose << "Flags: 0x" << std::setw(2) << static_cast<unsigned>(status.flags) << std::endl;
  // Flags 0x19 have bits 0, 3 and 4 set: dual layout, busy and valid, with active image "0" and no
  // force.
  verbose << "  Image Layout: " << ((status.flags & 0x01) != 0 ? "Dual" : "Single") << std::endl;
  // How bits 1 and 2 encode the active image is not settled: either bit set
  // shows "None", both clear show "0".
  verbose << "  Active Image: " << ((status.flags & 0x06) != 0 ? "None" : "0") << std::endl;
  verbose << "  Busy: " << TrueFalse((status.flags & 0x08) != 0) << std::endl;
  verbose << "  Image Valid: " << TrueFalse((status.flags & 0x10) != 0) << std::endl;
  verbose << "  Force: " << TrueFalse((status.flags & 0x20) != 0) << std::endl;

  verbose.flags(consoleFlags);
  verbose.precision(consolePrecision);
  // Must follow the last print, because formatted output uses the width up and resets it to 0.
  verbose.width(consoleWidth);
  verbose.fill(consoleFill);

  if (version != nullptr) *version = status.version;
  return status.sentinel == kSentinelBootloader ? 1 : 0;
}

std::int32_t BL_GetLastError(const Device& dev) {
  if (dev.link == nullptr) return -1;
  std::ostream& verbose = dev.out.verbose();

  FeatureReport report{};
  const AnswerRead read = ReadAnswer(dev, report, true);
  if (!read.ok) {
    verbose << "Unable to GetLastError from Bootloader\n" << std::endl;
    verbose << "\n  ReportLink1.ReadFeatureReport Error\n";
    verbose << "\n  BL_GetLastError \n";
    return -1;
  }
  verbose << "Done\n";
  const BootloaderStatus status = DecodeStatus(report);
  // Without this check an all-zero answer would pass for code 0, NV_err_none. The negative results
  // cannot clash with a code, which is a byte.
  if (status.sentinel != kSentinelBootloader && status.sentinel != kSentinelFirmware) return -2;
  return status.lastError;
}

}  // namespace gleam
