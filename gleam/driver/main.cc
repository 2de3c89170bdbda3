// Gleam: updates the firmware of the touchpad.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/final_report.h"
#include "gleam/driver/program.h"
#include "platform/libraries.h"
#include "platform/records.h"
#include "platform/services.h"

int main(int argc, char** argv) {
  // Before anything can load a library by name.
  platform::LimitLibrarySearchToSystemFolder();
  // The run stops itself when it runs out of memory (see RunProgram); what
  // runs out before the run exists, or after it, ends the process with one
  // line and the status of a failed installation, never by a signal.
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    std::unique_ptr<platform::SystemServices> system = platform::CreateSystemServices();
    gleam::Channels channels(std::cout.rdbuf(), nullptr, std::cerr.rdbuf());
    gleam::ProgramEnv env;
    env.sys = &system->services();
    env.out = &channels;
#ifdef GLEAM_PACKAGE_MODE
    env.packageMode = true;
#endif
    env.programName = GLEAM_PROGRAM_NAME;
    env.commandLine = platform::OwnCommandLine(argc, argv);
    // An environment setting, so the package build's strict command line
    // stays as its runners know it.
    if (const char* report = std::getenv("GLEAM_REPORT")) env.reportPath = report;
    return gleam::RunProgram(args, env);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::cerr << GLEAM_PROGRAM_NAME ": out of memory" << std::endl;
  return gleam::kExitInstallFailure;
}
