// The whole run in its fixed order: start-up, the package contents and the
// image, discovery, the update, verification, the end sequence and the
// final report.
#include "gleam/driver/program.h"

#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/final_report.h"
#include "gleam/driver/options.h"
#include "gleam/driver/phases.h"
#include "gleam/driver/startup.h"
#include "gleam/records/run_log.h"

namespace gleam {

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

  // The package build examines its own command line and starts its run log
  // before anything else; an invalid command line ends the process here.
  if (run.settings.packageMode) {
    const bool valid = ParsePackageOptions(args, run.settings);
    run.log().Line("Running program\n\t %s", env.commandLine.c_str());
    run.log().Executed();
    if (!valid) {
      run.Record(UPD_err_unknown_option);
      run.log().EarlyEnding(UPD_err_unknown_option);
      return kExitInvalidCommandLine;
    }
  }

  const StartUpOutcome startUp = RunStartUp(run, args);
  if (!startUp.proceed) return startUp.exitStatus;

  ChoosePackageAndIdentity(run);
  if (LoadFirmwareImage(run)) {
    if (RunDiscovery(run) && RunUpdate(run)) RunVerification(run);
  }
  RunEndSequence(run);
  return RunFinalReport(run);
}

}  // namespace gleam
