#include "gleam/driver/report_filling.h"

#include "gleam/core/byte_order.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/startup.h"
#include "gleam/image/hex_file.h"
#include "gleam/records/run_report.h"

namespace gleam {

void NotePackage(DriverRun& run) {
  if (!run.imageSourceSha256.has_value()) return;
  const DeviceProfile& package = run.packageProfile;
  ReportPackage& p = run.report.package.emplace();
  p.fromPlugin = run.idsFromPlugin && !package.firmwareLines.empty();
  p.path = p.fromPlugin ? package.pluginFile : run.image ? run.image->FileName() : run.settings.firmwareFileName;
  p.sha256 = *run.imageSourceSha256;
  if (run.image.has_value() && run.image->RegionCount() > 0) {
    p.regions = run.image->RegionCount();
    p.bytes = run.image->TotalBytes();
  }
  if (package.filledByPlugin != 0 || package.filledFromImage != 0) {
    p.firmwareId = GetBe16(package.firmwareId.data());
    p.version = FirmwareVersion{package.versionMajor, package.versionMinor};
  }
}

void FinishRunReport(DriverRun& run, const std::string& programName, const std::string& commandLine,
                     const std::vector<std::string>& args, int exitStatus) {
  RunReport& report = run.report;
  report.program = programName;
  report.version = OwnVersionText(run.sys.ownVersion);
  report.commandLine = commandLine;
  report.arguments = args;
  report.ended = run.sys.clock.NowUtc();
  report.verified = run.outcome.updateVerified;
  report.restartAdvised = run.outcome.restartAdvised;
  report.code = run.outcome.code;
  report.exitStatus = exitStatus;
}

bool WriteRunReport(DriverRun& run, const std::string& path, std::string* error) {
  return run.sys.files.ReplaceFile(path, RunReportJson(run.report), error);
}

}  // namespace gleam
