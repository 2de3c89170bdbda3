// The whole program as a function, so tests run it in-process on the fake
// platform and the emulated touchpad.
#pragma once

#include <string>
#include <vector>

#include "platform/services.h"

namespace reportlink {
class HidBackend;
}

namespace gleam {

class Channels;

struct ProgramEnv {
  platform::Services* sys = nullptr;
  Channels* out = nullptr;
  // The HID backend the run's ReportLink uses; null means the operating system's.
  reportlink::HidBackend* hid = nullptr;
  // The build-time variant: on in the update-package build (gleam-package,
  // GleamPackage.exe), off in the standard one.
  bool packageMode = false;
  // The whole command line as the system reports it (the package build's
  // run log records it).
  std::string commandLine;
  // The program's name in the run report ("gleam", "gleam-package", ...).
  std::string programName;
  // Where the run report goes (GLEAM_REPORT); empty: no report.
  std::string reportPath;
};

// Runs Gleam with `args` (the arguments after the program name) and returns
// the process exit status.
int RunProgram(const std::vector<std::string>& args, ProgramEnv& env);

}  // namespace gleam
