// touchpad-sim MOUNTDIR [options]: the emulated touchpad (and any decoy HID
// devices) as hidraw nodes over FUSE, in real time. See --help.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/services.h"
#include "sim/build_bus.h"
#include "sim/fuse_front.h"
#include "sim/fuse_hidraw_nodes.h"
#include "sim/hid_bus.h"
#include "sim/replay.h"
#include "sim/touchpad.h"
#include "sim/touchpad_sim_options.h"

namespace {

constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitMountFailed = 3;
constexpr int kExitReplayDiverged = 4;

// Symbolic links are followed, so a link to a folder counts as one. A path that stat cannot
// examine gives false, just like a plain file.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Hands status back so that a caller can report and return in one statement; the closing steps of
// main store it instead and carry on.
int Fail(int status, const std::string& message) {
  std::cerr << "touchpad-sim: " << message << std::endl;
  return status;
}

// --replay: the capture's session as the one device on the bus (decoys
// beside it as asked), served until a signal; then the closing line.
int Replay(const sim::TouchpadSimOptions& options, sim::SimBus& built, std::ostream* verbose) {
  sim::HidrawNodes nodes(*built.bus);
  sim::FuseFront front(nodes, verbose);
  std::string error;
  if (!front.Mount(options.mountDir, sim::HaveFusermount3(), &error)) return Fail(kExitMountFailed, error);
  const int loop = front.Run();
  front.Unmount();
  // A negative result is treated as a negated errno, hence the minus sign for strerror. The
  // summary is then skipped and the status is 1, not 4.
  if (loop < 0) return Fail(kExitFileError, std::string("the FUSE loop failed: ") + std::strerror(-loop));

  std::string summary;
  const bool complete = built.replay->Summary(&summary);
  // A divergence was told when it happened and is not told again: then
  // there is no closing line, and the exit status says it.
  if (!summary.empty()) std::cerr << "touchpad-sim: " << summary << std::endl;
  // The result of Summary alone decides the status, whether or not a closing line was printed.
  return complete ? 0 : kExitReplayDiverged;
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name; with argc 0 both ends are argv and the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  sim::TouchpadSimOptions options;
  std::string error;
  if (!sim::ParseTouchpadSimOptions(args, &options, &error)) {
    std::cerr << "touchpad-sim: " << error << "\nTry 'touchpad-sim --help'." << std::endl;
    return kExitUsage;
  }
  // Answered before the folder check, because the parser accepts --help and --version without a
  // mount folder and then leaves mountDir unfilled.
  if (options.help) {
    std::cout << sim::TouchpadSimHelp() << std::flush;
    return 0;
  }
  if (options.version) {
    std::cout << sim::TouchpadSimVersion() << std::flush;
    return 0;
  }
  if (!IsFolder(options.mountDir)) return Fail(kExitMountFailed, options.mountDir + " is not a folder");
  std::ostream* verbose = options.verbose ? &std::cerr : nullptr;

  sim::BusSetup setup;
  setup.realClock = &platform::SystemClock();
  setup.verbose = verbose;
  setup.replayMessages = &std::cerr;
  sim::SimBus built;
  if (!sim::BuildBus(options, setup, &built, &error)) return Fail(kExitFileError, error);
  // A replay leaves here, before anything uses built.touchpad.
  if (built.replay) return Replay(options, built, verbose);
  sim::HidBus& bus = *built.bus;
  sim::Touchpad* touchpad = built.touchpad;
  if (verbose) {
    for (const sim::HidBus::Node& node : bus.AllNodes()) {
      char ids[32];
      std::snprintf(ids, sizeof ids, "%04X:%04X", node.device->VendorId(), node.device->ProductId());
      *verbose << "touchpad-sim: " << sim::HidrawNodes::NodeName(node.number) << " " << node.device->Name() << " "
               << ids << std::endl;
    }
  }

  sim::HidrawNodes nodes(bus);
  sim::FuseFront front(nodes, verbose);
  if (!front.Mount(options.mountDir, sim::HaveFusermount3(), &error)) return Fail(kExitMountFailed, error);
  const int loop = front.Run();
  front.Unmount();

  // From here a failure no longer ends the run: each requested file is still attempted after a
  // failed loop or an earlier failed write, and any one failure makes the status 1.
  int status = 0;
  if (loop < 0) status = Fail(kExitFileError, std::string("the FUSE loop failed: ") + std::strerror(-loop));
  if (!options.statePath.empty()) {
    if (!touchpad->SaveState(options.statePath, &error)) {
      status = Fail(kExitFileError, error);
    } else if (verbose) {
      *verbose << "touchpad-sim: state written to " << options.statePath << std::endl;
    }
  }
  if (!options.flashOutPath.empty()) {
    if (!touchpad->WriteFlashHex(options.flashOutPath, &error)) {
      status = Fail(kExitFileError, error);
    } else if (verbose) {
      *verbose << "touchpad-sim: flash written to " << options.flashOutPath << std::endl;
    }
  }
  // The touchpad lets go of the log before the stream is closed, so no later exchange can be
  // written to a closed file.
  touchpad->SetExchangeLog(nullptr);
  if (built.log) {
    built.log->close();
    // Tested after close, since buffered lines may reach the file only then; the stream state also
    // still shows an earlier write failure.
    if (!*built.log) status = Fail(kExitFileError, "cannot write the log file " + options.logPath);
  }
  return status;
}
