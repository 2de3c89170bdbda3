// The whole run in its fixed order: start-up, the package contents and the
// image, discovery, the update, verification, the end sequence and the
// final report; then, when asked for, the run report.
#include "gleam/driver/program.h"

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "gleam/core/channels.h"
#include "gleam/core/reasons.h"
#include "gleam/driver/discovery.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/end_sequence.h"
#include "gleam/driver/failure.h"
#include "gleam/driver/final_report.h"
#include "gleam/driver/options.h"
#include "gleam/driver/outcome.h"
#include "gleam/driver/report_filling.h"
#include "gleam/driver/startup.h"
#include "gleam/driver/update.h"
#include "gleam/driver/verification.h"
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
    // Also while a phase that ran out of memory unwinds: a note that cannot
    // be kept is left out.
    ~Note() {
      try {
        run.report.phases.push_back({name, run.sys.clock.MonotonicMs() - start});
      } catch (const std::bad_alloc&) {
      } catch (const std::length_error&) {
      }
    }
  } note{run, name, start};
  return step();
}

// Runs `step`, a part of phase `phase`; false when the memory for it could
// not be had. The program's own allocations (the image, the reports, the
// log lines) fail with std::bad_alloc or std::length_error; neither may end
// the program by a signal with the touchpad perhaps in its bootloader.
template <typename Step>
bool Survived(Step step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

// A run stopped for want of memory in `phase`. No result code names memory,
// so the run ends with UPD_err_update_failed, the general code of an update
// that did not complete, rather than one that would blame the file, the
// touchpad or the options: the run log, the run report and the exit status
// then tell a failed update, and standard error says why (the run's
// reason). A restart is advised when the touchpad may be in its bootloader
// (`touchpadReached`): once the run got past the bootloader check, the update
// may have invoked it.
void StopForWantOfMemory(DriverRun& run, const char* phase, bool touchpadReached) {
  run.outcome.code = UPD_err_update_failed;
  run.outcome.updateVerified = false;
  run.outcome.reason = Reason{Cause::kOutOfMemory, phase};
  if (touchpadReached) run.outcome.restartAdvised = true;
}

// Ends a run that ran out of memory before its start-up was through, as the
// other early endings do: the package build's log gets the ending (when the
// memory for it can be had), and no final report follows.
int EndStartUpForWantOfMemory(DriverRun& run, const std::string& programName, const char* phase) {
  StopForWantOfMemory(run, phase, false);
  TellReason(run.out.errors(), programName, run.outcome.reason, RunSituation{});
  Survived([&] { run.log().EarlyEnding(UPD_err_update_failed); });
  return kExitInstallFailure;
}

// Standard error's account of a run that did not end verified: why, and
// what to do next, for the touchpad as the phases left it. Said once: a run
// in which the touchpad's nodes refused access has had the access hint,
// which is its reason and its next step.
void TellWhy(DriverRun& run, const Discovery& found, const UpdateProgress* update) {
  const Reason& reason = run.outcome.reason;
  if (run.notices.accessHintGiven) return;
  RunSituation situation;
  situation.touchpadMayBeInBootloader = found.inBootloader || (update != nullptr && update->enteredBootloader);
  // Known only where the report asked the platform for the bus; the words
  // for either bus are used otherwise.
  situation.i2c = run.report.before && run.report.before->bus == "i2c";
  const RunPersonalityFile file =
      update != nullptr ? update->file : RunPersonalityFile{found.personalityFileName, false, false};
  if (!file.inStateFolder) situation.calibrationFile = file.name;
  situation.stateFolderCopy = file.inStateFolder || file.stateCopyIsRuns;
  situation.packageMode = run.settings.packageMode;
  TellReason(run.out.errors(), run.program(), reason, situation);
}

// Everything but the run report. `reportable` is cleared for an ending that
// is no run (the help).
int RunPhases(DriverRun& run, const std::vector<std::string>& args, const ProgramEnv& env, bool* reportable) {
  const std::string& name = env.programName;
  // The package build examines its own command line and starts its run log
  // before anything else; an invalid command line ends the process here.
  if (run.settings.packageMode) {
    bool valid = false;
    if (!Survived([&] {
          valid = TimePhase(run, "commandLine", [&] { return ParsePackageOptions(args, run.settings); });
          run.log().Line("Running program\n\t %s", env.commandLine.c_str());
          run.log().Executed();
        })) {
      return EndStartUpForWantOfMemory(run, name, "commandLine");
    }
    if (!valid) {
      run.outcome.code = UPD_err_unknown_option;
      run.outcome.reason.cause = Cause::kInvalidCommandLine;
      TellReason(run.out.errors(), name, run.outcome.reason, RunSituation{});
      Survived([&] { run.log().EarlyEnding(UPD_err_unknown_option); });
      return kExitInvalidCommandLine;
    }
  }

  StartUpOutcome startUp;
  if (!Survived([&] { startUp = TimePhase(run, "startUp", [&] { return RunStartUp(run, args); }); })) {
    return EndStartUpForWantOfMemory(run, name, "startUp");
  }
  if (!startUp.proceed) {
    // Another instance and a low battery have their codes; the help has
    // none and is no run.
    run.outcome.code = startUp.code;
    if (startUp.code == UPD_err_none) {
      *reportable = false;
    } else {
      run.outcome.reason.cause =
          startUp.code == UPD_err_another_instance ? Cause::kAnotherInstance : Cause::kLowBatteryAtStart;
      TellReason(run.out.errors(), name, run.outcome.reason, RunSituation{});
    }
    return startUp.exitStatus;
  }

  // From here on every ending goes through the end sequence and the final
  // report, one that ran out of memory too. What each phase finds is handed
  // to the next; discovery and the update fill theirs as they go, so that
  // the end sequence knows what to close after any ending. Each phase's
  // result becomes the run's outcome here (gleam/driver/outcome.h).
  Discovery found;
  UpdateProgress update;
  bool updateStarted = false;
  bool leftInBootloader = false;
  // Runs one phase; false when the run ends there.
  const auto phase = [&](const char* phaseName, auto step) {
    bool going = false;
    if (!Survived([&] { going = TimePhase(run, phaseName, step); })) {
      const bool touchpadReached = found.inBootloader || found.pastBootloaderCheck || update.resetPending;
      StopForWantOfMemory(run, phaseName, touchpadReached);
      going = false;
    }
    return going;
  };
  const bool packaged = phase("package", [&] {
    const ResultCode pluginFailure = ChoosePackageAndIdentity(run);
    if (pluginFailure != UPD_err_none) run.outcome.code = pluginFailure;  // the run goes on
    const Status loaded = LoadFirmwareImage(run, name);
    NotePackage(run);
    if (!loaded) RecordFailure(run, loaded.failure());
    return static_cast<bool>(loaded);
  });
  bool discovered = false;
  if (packaged) {
    discovered = phase("discovery", [&] {
      const Status status = RunDiscovery(run, found);
      if (!status) RecordFailure(run, status.failure());
      return static_cast<bool>(status);
    });
    // However discovery ended, also when it ran out of memory.
    RecordDiscovery(run, found);
  }
  if (discovered && phase("update", [&] {
        updateStarted = true;
        const Status status = RunUpdate(run, found, update);
        RecordUpdate(run, status, update);
        return static_cast<bool>(status);
      })) {
    phase("verification", [&] {
      const Expected<Verification> verified = RunVerification(run, found, update.accessOffset);
      RecordVerification(run, verified);
      leftInBootloader = verified && verified->leftInBootloader;
      return true;
    });
  }
  phase("endSequence", [&] {
    EndSequenceInput input;
    input.pastBootloaderCheck = found.pastBootloaderCheck;
    input.inBootloader = found.inBootloader || leftInBootloader;
    input.update = updateStarted ? &update : nullptr;
    RunEndSequence(run, input);
    return true;
  });
  if (!run.outcome.updateVerified) Survived([&] { TellWhy(run, found, updateStarted ? &update : nullptr); });
  int status = 0;
  if (!Survived([&] { status = TimePhase(run, "finalReport", [&] { return RunFinalReport(run); }); })) {
    // The outcome stands as the report began to tell it.
    run.out.errors() << name << ": out of memory in the final report" << std::endl;
    status = ExitStatusOf(run);
  }
  return status;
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
  run.notices.log.errors = &env.out->errors();
  run.notices.log.programName = env.programName;
  run.linkBackend = env.hid;
  run.settings.packageMode = env.packageMode;

  const bool reporting = !env.reportPath.empty();
  run.settings.reportRequested = reporting;
  ReportLineCollector collector(run.report);
  if (reporting) env.out->SetLineObserver(&collector);
  run.report.started = run.sys.clock.NowUtc();

  bool reportable = true;
  const int status = RunPhases(run, args, env, &reportable);

  if (reporting) {
    env.out->SetLineObserver(nullptr);
    std::string error;
    bool written = true;
    if (reportable && !Survived([&] {
          FinishRunReport(run, env.programName, env.commandLine, args, status);
          written = WriteRunReport(run, env.reportPath, &error);
        })) {
      written = false;
      error = "out of memory";
    }
    if (!written) {
      // The run itself is over and its exit status stands; only the
      // report is missing, and the user is told so.
      TellNotice(run.out.errors(), env.programName, Notice::kRunReportNotWritten, env.reportPath + ": " + error);
    }
  }
  return status;
}

}  // namespace gleam
