// The end of every run that got past start-up: the result lines, the exit
// prompt, lifting the keep-awake request and the exit status.
#pragma once

namespace gleam {

struct DriverRun;

// Exit statuses besides the exit value of a standard run.
inline constexpr int kExitHelp = 0;
inline constexpr int kExitInstallFailure = 1603;      // another instance, low battery; failed package run
inline constexpr int kExitInvalidCommandLine = 1608;  // package build only
inline constexpr int kExitRestartRequired = 3010;     // updated, and the touchpad wants a restart

// The process exit status for how the run ended (no output, no waiting).
int ExitStatusOf(const DriverRun& run);

// The final report; returns the process exit status.
int RunFinalReport(DriverRun& run);

}  // namespace gleam
