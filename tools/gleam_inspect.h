// gleam-inspect: what a firmware image holds and what the updater would do
// with it, printed as a table or as JSON; with a touchpad also what the
// compatibility check would decide. The program: its options and its run.
// The model is gleam_inspect_model.h, the printers gleam_inspect_text.h and
// gleam_inspect_json.h.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/gleam_inspect_model.h"

namespace reportlink {
class HidBackend;
}
namespace platform {
class Clock;
}

namespace inspect {

struct Options {
  std::string file;
  bool json = false;
  bool help = false;
  bool list = false;       // --list: the machine's touchpads, no image (touchpad_list.h)
  bool version = false;    // --version
  bool useDevice = false;  // --device or --emulated
  // --device VID:PID, --emulated DIR (touchpad-sim's mount; with --list the
  // touchpads listed are those it serves)
  DeviceRequest device;
};

// False, with a one-line reason, on a usage error.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
std::string HelpText();

// The whole program: 0 done, 1 the file cannot be read or parsed or the
// updater refuses it (errors; whatever the touchpad), 2 usage error, 3 the
// touchpad could not be found or read. A file that cannot be read gets one
// line on `err` and nothing on `out`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, reportlink::HidBackend* backend,
        platform::Clock& clock);

}  // namespace inspect
