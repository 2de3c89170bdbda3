// The update itself: confirmation, the touchpad's factory configuration into
// the image, bootloader entry, the power check, then format, write, flush,
// validate and reset through the bootloader's command report.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "gleam/driver/access_hint.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/factory_preservation.h"
#include "gleam/driver/messages.h"
#include "gleam/driver/power_check.h"
#include "gleam/driver/update.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/update_plan.h"
#include "gleam/protocol/bootloader.h"
#include "gleam/protocol/feature_report.h"
#include "gleam/protocol/fletcher.h"
#include "gleam/protocol/status.h"
#include "platform/dialogs.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

constexpr std::uint32_t kConfirmWaitMs = 1000;
// The plan cuts the data into pieces the write-data report can carry.
static_assert(kPlanChunkLength == kMaxWriteDataLength);

const char kStars[] = "****************************************************************************";

std::uint8_t ReportId(const DriverRun& run) { return run.deviceProfile.reportId; }

// Sends the command report as it stands. True when the link took it.
bool SendCommand(DriverRun& run, const FeatureReport& report) {
  return run.link->WriteFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())) == 0;
}

bool LastErrorClear(DriverRun& run) { return BL_GetLastError(run.device()) == 0; }

// The link did not take a command report: its line, between `before` and
// `after`.
Failure WriteReportFailed(std::ostream& verbose, const char* before, const char* after) {
  verbose << before << kWriteReportErrorLine << after;
  return Because(UPD_err_write_report, Cause::kWritingFailed);
}

// The bootloader reported an error: its line, between `before` and
// `after`, then the status, queried for what it prints (the run ends on the
// error that led here whatever the answer).
Failure BootloaderFailed(DriverRun& run, const char* before, const char* after, Cause cause = Cause::kWritingFailed) {
  run.out.verbose() << before << kBootloaderErrorLine << after;
  std::int32_t version = 0;
  static_cast<void>(BL_GetStatus(run.device(), &version));
  return Because(UPD_err_bootloader, cause);
}

void Confirm(DriverRun& run) {
  std::ostream& console = run.out.console();
  if (run.settings.silent) {
    console << "\nProceeding with the update...\n";
    run.sys.clock.SleepMs(kConfirmWaitMs);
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
    run.sys.dialogs.ShowMessageBox(text, "Proceed with Update...", platform::MessageBoxButtons::kOk);
  } else {
    console << "\nPress any key to proceed with the update...\n\n" << std::flush;
    // Any key proceeds; so does the end of input, where nobody can press one
    // (the question whose answer matters came before, at the compatibility
    // check).
    run.sys.console.ReadKey(false);
  }
  console << "Beginning Update: " << std::endl;
}

// Formats the image as a whole.
Status FormatImage(DriverRun& run, FeatureReport& report) {
  std::ostream& verbose = run.out.verbose();
  verbose << "\nFormatting Image ... ";
  const HexFile& image = run.ImageToFlash();
  const std::span<const std::uint8_t> firstRegion =
      image.RegionCount() > 0 ? std::span<const std::uint8_t>(image.Region(0).data) : std::span<const std::uint8_t>();
  EncodeFormatImage(report, ReportId(run), image.RegionCount(), firstRegion, run.deviceProfile.hidDescriptorAddress,
                    run.deviceProfile.i2cAddress);
  if (!SendCommand(run, report)) return WriteReportFailed(verbose, "\n", "\n");
  verbose << "Done\n";
  if (!LastErrorClear(run)) return BootloaderFailed(run, "", "\n");
  return kDone;
}

// Formats every region of the plan but the skipped one. A failure stops
// formatting but not the run: writing follows and the bootloader's
// validation decides. The failure is kept in `progress`.
void FormatRegions(DriverRun& run, const UpdatePlan& plan, FeatureReport& report, UpdateProgress& progress) {
  std::ostream& verbose = run.out.verbose();
  const HexFile& image = run.ImageToFlash();
  verbose << "\nFormatting Regions... ";
  for (const PlannedRegion& region : plan.regions) {
    if (region.skipped) {
      verbose << std::endl << "Region:" << std::dec << region.index << "  SKIPPING" << std::endl;
      continue;
    }
    const RegionBytes& data = image.Region(region.index).data;
    EncodeFormatRegion(report, ReportId(run), static_cast<std::uint8_t>(region.index), region.start, region.length,
                       Fletcher32(data.data(), data.size()));
    if (!SendCommand(run, report)) {
      progress.lastFailure = WriteReportFailed(verbose, "\n", "\n");
      break;
    }
    run.sys.clock.SleepMs(region.formatWaitMs);
    if (!LastErrorClear(run)) {
      progress.lastFailure = BootloaderFailed(run, "", "\n");
      break;
    }
  }
  verbose << "Done\n";
}

// How many bytes of [start, start + length) fall in [from, from + size).
std::uint64_t Overlap(std::uint32_t start, std::uint32_t length, std::uint32_t from, std::uint32_t size) {
  const std::uint64_t begin = std::max<std::uint64_t>(start, from);
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{start} + length, std::uint64_t{from} + size);
  return end > begin ? end - begin : 0;
}

// The compensation table as the image carried it to the touchpad, for the
// run report: only once every byte of it went out.
void NoteTableWritten(DriverRun& run, std::uint32_t tableSize, std::uint64_t tableBytesSent) {
  if (tableSize == 0 || tableBytesSent != tableSize) return;
  std::vector<std::uint8_t> table(tableSize);
  if (run.ImageToFlash().ReadAt(kFactoryAreaAddress, table.data(), static_cast<std::int32_t>(tableSize)) != 0) return;
  run.report.calibration.tableWrittenFletcher32 = Fletcher32(table.data(), tableSize);
}

// Writes the plan's pieces region by region, with the progress lines. A
// piece the link does not take abandons the rest of its region; the
// progress figures then count only what went out (the failure is kept in
// `progress`). A bootloader error ends the run without flush and validate.
Status WriteData(DriverRun& run, const Discovery& found, const UpdatePlan& plan, FeatureReport& report,
                 UpdateProgress& progress) {
  std::ostream& console = run.out.console();
  std::ostream& verbose = run.out.verbose();
  const HexFile& image = run.ImageToFlash();
  verbose << "\nWriting Data... " << std::endl << std::endl;
  run.sys.clock.SleepMs(kWaitBeforeWritingMs);

  std::uint64_t notSent = 0;  // the bytes of abandoned regions that did not go out
  // The factory area's table: a touchpad found in its bootloader with
  // nothing to restore has the default size.
  const std::uint32_t tableSize = found.factoryTableSize != 0 ? found.factoryTableSize : kDefaultFactoryTableSize;
  std::uint64_t tableBytesSent = 0;
  std::optional<Failure> aborted;  // the bootloader's error that stopped the writing
  for (const PlannedRegion& region : plan.regions) {
    if (region.skipped) {
      verbose << "Region:" << std::dec << region.index << "  SKIPPING" << std::endl;
      continue;
    }
    const std::uint8_t* data = image.Region(region.index).data.data();
    std::uint32_t sentInRegion = 0;
    for (const PlannedChunk& chunk : region.chunks) {
      verbose << std::dec << "Region:" << region.index << "  Length:" << region.length
              << "  Bytes Written:" << chunk.offset << "    \r";
      console << std::dec << "Update in progress: " << plan.Percent(chunk.sentBefore - notSent) << "%    \r";
      // A piece never exceeds the report's limit; should the encoder still
      // refuse one, the report would carry stale data, so it is not sent.
      if (!EncodeWriteData(report, ReportId(run), chunk.address, data + chunk.offset,
                           static_cast<std::uint16_t>(chunk.length)) ||
          !SendCommand(run, report)) {
        progress.lastFailure = WriteReportFailed(verbose, "\n", "");
        notSent += region.length - chunk.offset;
        break;  // this region is abandoned; its summary follows
      }
      run.sys.clock.SleepMs(kWaitAfterCommandMs);
      if (!LastErrorClear(run)) {
        aborted = BootloaderFailed(run, "\n", "\n");
        break;
      }
      sentInRegion = chunk.offset + chunk.length;
      tableBytesSent += Overlap(chunk.address, chunk.length, kFactoryAreaAddress, tableSize);
    }
    if (aborted) break;  // writing stops altogether, no summary
    verbose << std::dec << "Region:" << region.index << "  Length:" << region.length
            << "  Bytes Written:" << sentInRegion << std::endl;
    console << std::dec << "Update in progress: " << std::setfill('0') << std::setw(3)
            << plan.Percent(region.sentAfter - notSent) << "%    \r";
  }
  console << std::endl;
  NoteTableWritten(run, tableSize, tableBytesSent);
  if (aborted) return *aborted;
  verbose << std::endl << "Done\n";
  return kDone;
}

Status Flush(DriverRun& run, FeatureReport& report) {
  std::ostream& verbose = run.out.verbose();
  verbose << "Flushing... ";
  EncodeFlush(report, ReportId(run));
  if (!SendCommand(run, report)) return WriteReportFailed(verbose, "\n", "\n");
  verbose << "Done\n";
  if (!LastErrorClear(run)) return BootloaderFailed(run, "", "");
  run.sys.clock.SleepMs(kWaitAfterCommandMs);
  return kDone;
}

Status Validate(DriverRun& run, FeatureReport& report) {
  std::ostream& verbose = run.out.verbose();
  verbose << "\nValidating... ";
  EncodeValidate(report, ReportId(run));
  if (!SendCommand(run, report)) return WriteReportFailed(verbose, "\n", "\n");
  verbose << "Done\n";
  run.sys.clock.SleepMs(kWaitAfterCommandMs);
  if (!LastErrorClear(run)) return BootloaderFailed(run, "", "", Cause::kImageNotValidated);
  // Either kind of status counts: the bootloader has answered.
  std::int32_t version = 0;
  if (BL_GetStatus(run.device(), &version) < 0) {
    verbose << "\tERROR - Failed to get bootloader status\n";
    return Because(UPD_err_bootloader_status, Cause::kBootloaderNoAnswer);
  }
  return kDone;
}

}  // namespace

Status RunUpdate(DriverRun& run, const Discovery& found, UpdateProgress& progress) {
  std::ostream& verbose = run.out.verbose();
  progress.accessOffset = found.accessOffset;
  progress.file.name = found.personalityFileName;
  progress.file.inStateFolder = found.factory == FactorySource::kStateCopy;

  // A touchpad found in its bootloader with nothing to restore goes straight
  // to bootloader entry.
  if (found.factory != FactorySource::kNone) {
    Confirm(run);
    Expected<Preserved> preserved = PreserveFactoryConfig(run, found);
    if (!preserved) return preserved.failure();
    progress.accessOffset = preserved->accessOffset;
    progress.file = preserved->file;
    progress.feedConfig1 = preserved->feedConfig1;
    if (preserved->restore) {
      progress.factoryRestored = true;
      if (Status restored = RestoreFactoryConfig(run, found, *preserved); !restored) return restored;
    }
  }

  // From here until the regular reset, every ending resets the bootloader.
  progress.resetPending = true;
  progress.enteredBootloader = true;
  if (BL_InvokeBootloader(run.device(), run.packageProfile.vendorId, run.packageProfile.productId) != 0) {
    verbose << "\nERROR Invoking the bootloader" << std::endl;
    HintAtDeniedAccess(run);
    return Because(UPD_err_invoke_bootloader, Cause::kBootloaderNotEntered);
  }
  verbose << "Done\n";

  // The restart advice stays as discovery left it.
  if (!CheckPowerBeforeFormatting(run)) {
    return Failure{UPD_err_low_battery, run.outcome.restartAdvised, {Cause::kLowBattery, {}}};
  }

  // The image commands share one buffer, zeroed here once: a command keeps
  // the bytes of the earlier ones that it does not define.
  FeatureReport report{};
  if (Status formatted = FormatImage(run, report); !formatted) return formatted;
  // Planned here, once the factory configuration is in the image.
  const UpdatePlan plan = PlanUpdate(run.ImageToFlash());
  FormatRegions(run, plan, report, progress);
  if (Status written = WriteData(run, found, plan, report, progress); !written) return written;
  if (Status flushed = Flush(run, report); !flushed) return flushed;
  if (Status validated = Validate(run, report); !validated) return validated;

  if (BL_Reset(run.device()) != 0) {
    verbose << "\tERROR - Failed to reset bootloader but try to continue anyway\n";
    progress.lastFailure = Because(UPD_err_reset_bootloader, Cause::kBootloaderNoAnswer);
  }
  progress.resetPending = false;
  return kDone;
}

}  // namespace gleam
