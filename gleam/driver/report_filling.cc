#include "gleam/driver/report_filling.h"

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
  p.path = p.fromPlugin ? package.pluginFile : run.settings.firmwareFileName;
  p.sha256 = *run.imageSourceSha256;
  if (run.image.has_value() && run.image->RegionCount() > 0) {
    p.regions = run.image->RegionCount();
    p.bytes = run.image->TotalBytes();
  }
  if (package.filledByPlugin != 0 || package.filledFromImage != 0) {
    p.firmwareId = static_cast<std::uint16_t>(package.firmwareId[0] << 8 | package.firmwareId[1]);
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
  report.verified = run.updateVerified;
  report.restartAdvised = run.restartAdvised;
  report.code = run.code;
  report.exitStatus = exitStatus;
  if (run.factoryTableSize != 0) report.calibration.tableBytes = run.factoryTableSize;
}

bool WriteRunReport(DriverRun& run, const std::string& path, std::string* error) {
  return run.sys.files.ReplaceFile(path, RunReportJson(run.report), error);
}

}  // namespace gleam
