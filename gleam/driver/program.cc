// The whole run in its fixed order: start-up, the package contents and the
// image, discovery, the update, verification, the end sequence and the
// final report; then, when asked for, the run report.
#include "gleam/driver/program.h"

#include <cstdint>
#include <functional>
#include <string>

#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/final_report.h"
#include "gleam/driver/options.h"
#include "gleam/driver/phases.h"
#include "gleam/driver/report_filling.h"
#include "gleam/driver/startup.h"
#include "gleam/records/run_log.h"
#include "gleam/records/run_report.h"

namespace gleam {

namespace {

// Runs one phase and notes how long it took in the report.
template <typename Step>
auto TimePhase(DriverRun& run, const char* name, Step step) {
  const std::uint64_t start = run.sys.clock.MonotonicMs();
  struct Note {
    DriverRun& run;
    const char* name;
    std::uint64_t start;
    ~Note() { run.report.phases.push_back({name, run.sys.clock.MonotonicMs() - start}); }
  } note{run, name, start};
  return step();
}

// Everything but the run report. `reportable` is cleared for an ending that
// is no run (the help).
int RunPhases(DriverRun& run, const std::vector<std::string>& args, const ProgramEnv& env, bool* reportable) {
  // The package build examines its own command line and starts its run log
  // before anything else; an invalid command line ends the process here.
  if (run.settings.packageMode) {
    const bool valid = TimePhase(run, "commandLine", [&] { return ParsePackageOptions(args, run.settings); });
    run.log().Line("Running program\n\t %s", env.commandLine.c_str());
    run.log().Executed();
    if (!valid) {
      run.Record(UPD_err_unknown_option);
      run.log().EarlyEnding(UPD_err_unknown_option);
      return kExitInvalidCommandLine;
    }
  }

  const StartUpOutcome startUp = TimePhase(run, "startUp", [&] { return RunStartUp(run, args); });
  if (!startUp.proceed) {
    // Another instance and a low battery record their codes; the help
    // records none and is no run.
    if (run.code == UPD_err_none) *reportable = false;
    return startUp.exitStatus;
  }

  const bool loaded = TimePhase(run, "package", [&] {
    ChoosePackageAndIdentity(run);
    const bool ok = LoadFirmwareImage(run);
    NotePackage(run);
    return ok;
  });
  if (loaded && TimePhase(run, "discovery", [&] { return RunDiscovery(run); }) &&
      TimePhase(run, "update", [&] { return RunUpdate(run); })) {
    TimePhase(run, "verification", [&] { RunVerification(run); });
  }
  TimePhase(run, "endSequence", [&] { RunEndSequence(run); });
  return TimePhase(run, "finalReport", [&] { return RunFinalReport(run); });
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, ProgramEnv& env) {
  // "--help" and "--version" touch nothing, so they are answered before the
  // run exists, ahead of the lock and the power check (see options.h).
  if (!env.packageMode && AnswerInformationOption(args, env.sys->ownVersion, env.out->console())) return kExitHelp;

  // The run's state: zeroed buffers, the two default profiles, an empty file
  // name. The built-in factory instructions come from
  // BuiltInFactoryInstructions() when the update needs them.
  DriverRun run(*env.sys, *env.out);
  run.linkBackend = env.hid;
  run.settings.packageMode = env.packageMode;

  const bool reporting = !env.reportPath.empty();
  run.reportRequested = reporting;
  ReportLineCollector collector(run.report);
  if (reporting) env.out->SetLineObserver(&collector);
  run.report.started = run.sys.clock.NowUtc();

  bool reportable = true;
  const int status = RunPhases(run, args, env, &reportable);

  if (reporting) {
    env.out->SetLineObserver(nullptr);
    if (reportable) {
      FinishRunReport(run, env.programName, env.commandLine, args, status);
      std::string error;
      if (!WriteRunReport(run, env.reportPath, &error)) {
        // The run itself is over and its exit status stands; only the
        // report is missing, and the user is told so.
        run.out.errors() << env.programName << ": cannot write the run report " << env.reportPath << ": " << error << std::endl;
      }
    }
  }
  return status;
}

}  // namespace gleam
