// The update itself: confirmation, the touchpad's factory configuration into
// the image, bootloader entry, the power check, then format, write, flush,
// validate and reset through the bootloader's command report.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <string>

#include "gleam/driver/phases.h"
#include "gleam/driver/power_check.h"
#include "gleam/driver/run_context.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"
#include "gleam/protocol/bootloader.h"
#include "gleam/protocol/feature_report.h"
#include "gleam/protocol/fletcher.h"
#include "gleam/protocol/status.h"
#include "platform/dialogs.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

constexpr std::uint32_t kConfirmWaitMs = 1000;
constexpr std::uint32_t kBeforeWritingMs = 2000;
constexpr std::uint32_t kCommandPauseMs = 20;

const char kStars[] = "****************************************************************************";

bool EndRun(RunContext& run, ResultCode code) {
  run.Record(code);
  run.restartAdvised = true;
  return false;
}

std::uint8_t ReportId(const RunContext& run) { return run.deviceProfile.reportId; }

// Sends the command report as it stands. True when the link took it.
bool SendCommand(RunContext& run) {
  return run.ownedLink->WriteFeatureReport(run.commandReport.data(),
                                           static_cast<std::uint16_t>(run.commandReport.size())) == 0;
}

bool LastErrorClear(RunContext& run) { return BL_GetLastError(run.proto, ReportId(run)) == 0; }

// The status is queried for what it prints.
void ShowStatus(RunContext& run) {
  std::int32_t version = 0;
  BL_GetStatus(run.proto, ReportId(run), &version);
}

// Percentage of `total` in 64-bit arithmetic; an image without bytes shows 0.
std::uint64_t Percent(std::uint64_t hundredfold, std::uint64_t total) { return total == 0 ? 0 : hundredfold / total; }

void Confirm(RunContext& run) {
  std::ostream& console = run.out.console();
  if (run.settings.silent) {
    console << "\nProceeding with the update...\n";
    run.sys.clock->SleepMs(kConfirmWaitMs);
  } else if (run.settings.packageMode) {
    std::string text;
    for (const char* line :
         {kStars, "Firmware Flash Utility", "", "This program updates the touchpad firmware,  if appropriate.", "",
          "Please ensure adequate power is provided to your computer during this process.", "",
          "You will be notified after the touchpad firmware is successfully updated.", "",
          "If any errors are encountered, the touchpad could be disabled.",
          "To restore operation, re - start the computer and run this program again.", "",
          "Press OK to proceed with the update.", kStars}) {
      if (!text.empty()) text += "\n";
      text += line;
    }
    // The answer is not examined: OK is the only button.
    run.sys.dialogs->ShowMessageBox(text, "Proceed with Update...", platform::MessageBoxButtons::kOk);
  } else {
    console << "\nPress any key to proceed with the update...\n\n" << std::flush;
    // Any key proceeds; so does the end of input, where nobody can press one
    // (the question whose answer matters came before, at the compatibility
    // check).
    run.sys.console->ReadKey(false);
  }
  console << "Beginning Update: " << std::endl;
}

// Formats the image as a whole. False when the run ends.
bool FormatImage(RunContext& run) {
  std::ostream& verbose = run.out.verbose();
  verbose << "\nFormatting Image ... ";
  EncodeFormatImage(run.commandReport, ReportId(run), *run.image, run.deviceProfile.hidDescriptorAddress,
                    run.deviceProfile.i2cAddress);
  if (!SendCommand(run)) {
    verbose << "\nReportLink1.WriteFeatureReport Error\n";
    return EndRun(run, UPD_err_write_report);
  }
  verbose << "Done\n";
  if (!LastErrorClear(run)) {
    verbose << "ERROR...\n";
    ShowStatus(run);
    return EndRun(run, UPD_err_bootloader);
  }
  return true;
}

// Formats every region but the bootloader's. A failure stops formatting but
// not the run: writing follows and the bootloader's validation decides.
void FormatRegions(RunContext& run) {
  std::ostream& verbose = run.out.verbose();
  const HexFile& image = *run.image;
  verbose << "\nFormatting Regions... ";
  for (std::size_t i = 0; i < image.RegionCount(); ++i) {
    const HexRecord& region = image.Region(i);
    if (region.StartAddress() == kBootloaderRegionStart) {
      verbose << std::endl << "Region:" << std::dec << i << "  SKIPPING" << std::endl;
      continue;
    }
    EncodeFormatRegion(run.commandReport, ReportId(run), static_cast<std::uint8_t>(i), region.StartAddress(),
                       region.Length(), Fletcher32(region.data.data(), region.data.size()));
    if (!SendCommand(run)) {
      verbose << "\nReportLink1.WriteFeatureReport Error\n";
      run.Record(UPD_err_write_report);
      run.restartAdvised = true;
      break;
    }
    run.sys.clock->SleepMs((region.Length() / 1024 + 1) * 20);
    if (!LastErrorClear(run)) {
      verbose << "ERROR...\n";
      ShowStatus(run);
      run.Record(UPD_err_bootloader);
      run.restartAdvised = true;
      break;
    }
  }
  verbose << "Done\n";
}

// Writes the data of every region but the bootloader's in pieces of 520
// bytes, with the progress lines. False when the bootloader reported an
// error (the run then ends without flush and validate).
bool WriteData(RunContext& run) {
  std::ostream& console = run.out.console();
  std::ostream& verbose = run.out.verbose();
  const HexFile& image = *run.image;
  verbose << "\nWriting Data... " << std::endl << std::endl;
  run.sys.clock->SleepMs(kBeforeWritingMs);

  const std::uint64_t total = image.TotalBytes();  // the skipped region counts too
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < image.RegionCount() && !run.writeAborted; ++i) {
    const HexRecord& region = image.Region(i);
    if (region.StartAddress() == kBootloaderRegionStart) {
      verbose << "Region:" << std::dec << i << "  SKIPPING" << std::endl;
      continue;
    }
    const std::uint32_t length = region.Length();
    std::uint32_t remaining = length;
    std::uint64_t progress = written * 100;
    while (remaining > 0) {
      verbose << std::dec << "Region:" << i << "  Length:" << length << "  Bytes Written:" << (length - remaining)
              << "    \r";
      console << std::dec << "Update in progress: " << Percent(progress, total) << "%    \r";
      const std::uint32_t sent = length - remaining;
      const std::uint32_t chunk = std::min(remaining, kDataChunk);
      EncodeWriteData(run.commandReport, ReportId(run), region.StartAddress() + sent, region.data.data() + sent,
                      static_cast<std::uint16_t>(chunk));
      if (!SendCommand(run)) {
        verbose << "\nReportLink1.WriteFeatureReport Error";
        run.Record(UPD_err_write_report);
        run.restartAdvised = true;
        break;  // this region is abandoned; its summary follows
      }
      run.sys.clock->SleepMs(kCommandPauseMs);
      if (!LastErrorClear(run)) {
        verbose << "\nERROR...\n";
        ShowStatus(run);
        run.Record(UPD_err_bootloader);
        run.writeAborted = true;
        run.restartAdvised = true;
        break;
      }
      if (remaining > kDataChunk) {
        progress += kDataChunk * 100;
        remaining -= kDataChunk;
        written += kDataChunk;
      } else {
        written += remaining;
        remaining = 0;
      }
    }
    if (run.writeAborted) break;  // writing stops altogether, no summary
    verbose << std::dec << "Region:" << i << "  Length:" << length << "  Bytes Written:" << (length - remaining)
            << std::endl;
    console << std::dec << "Update in progress: " << std::setfill('0') << std::setw(3)
            << Percent(written * 100, total) << "%    \r";
  }
  console << std::endl;
  if (run.writeAborted) return false;
  verbose << std::endl << "Done\n";
  return true;
}

bool Flush(RunContext& run) {
  std::ostream& verbose = run.out.verbose();
  verbose << "Flushing... ";
  EncodeFlush(run.commandReport, ReportId(run));
  if (!SendCommand(run)) {
    verbose << "\nReportLink1.WriteFeatureReport Error\n";
    return EndRun(run, UPD_err_write_report);
  }
  verbose << "Done\n";
  if (!LastErrorClear(run)) {
    verbose << "ERROR...";
    ShowStatus(run);
    return EndRun(run, UPD_err_bootloader);
  }
  run.sys.clock->SleepMs(kCommandPauseMs);
  return true;
}

bool Validate(RunContext& run) {
  std::ostream& verbose = run.out.verbose();
  verbose << "\nValidating... ";
  EncodeValidate(run.commandReport, ReportId(run));
  if (!SendCommand(run)) {
    verbose << "\nReportLink1.WriteFeatureReport Error\n";
    return EndRun(run, UPD_err_write_report);
  }
  verbose << "Done\n";
  run.sys.clock->SleepMs(kCommandPauseMs);
  if (!LastErrorClear(run)) {
    verbose << "ERROR...";
    ShowStatus(run);
    return EndRun(run, UPD_err_bootloader);
  }
  // Either kind of status counts: the bootloader has answered.
  std::int32_t version = 0;
  if (BL_GetStatus(run.proto, ReportId(run), &version) < 0) {
    verbose << "\tERROR - Failed to get bootloader status\n";
    return EndRun(run, UPD_err_bootloader_status);
  }
  return true;
}

}  // namespace

bool RunUpdate(RunContext& run) {
  std::ostream& verbose = run.out.verbose();

  // A touchpad found in its bootloader with nothing to restore goes straight
  // to bootloader entry (discovery left handleFactoryConfig off).
  if (run.handleFactoryConfig) {
    Confirm(run);
    switch (PreserveFactoryConfig(run)) {
      case PreserveOutcome::kRestore:
        if (!RestoreFactoryConfig(run)) return false;
        break;
      case PreserveOutcome::kSkipRestore:
        break;
      case PreserveOutcome::kEndRun:
        return false;
    }
  }

  // From here until the regular reset, every ending resets the bootloader.
  run.resetPending = true;
  if (BL_InvokeBootloader(run.proto, ReportId(run), run.packageProfile.vendorId, run.packageProfile.productId) != 0) {
    verbose << "\nERROR Invoking the bootloader" << std::endl;
    return EndRun(run, UPD_err_invoke_bootloader);
  }
  verbose << "Done\n";

  if (!CheckPowerBeforeFormatting(run)) return false;

  if (!FormatImage(run)) return false;
  FormatRegions(run);
  if (!WriteData(run)) return false;
  if (!Flush(run)) return false;
  if (!Validate(run)) return false;

  if (BL_Reset(run.proto, ReportId(run)) != 0) {
    verbose << "\tERROR - Failed to reset bootloader but try to continue anyway\n";
    run.Record(UPD_err_reset_bootloader);
    run.restartAdvised = true;
  }
  run.resetPending = false;
  return true;
}

}  // namespace gleam
