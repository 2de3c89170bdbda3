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
};

// Runs Gleam with `args` (the arguments after the program name) and returns
// the process exit status.
int RunProgram(const std::vector<std::string>& args, ProgramEnv& env);

}  // namespace gleam
