// Firmware plug-ins: a shared library in the working folder ("QUILL*.dll" on
// Windows, "QUILL*.so" elsewhere) that names the touchpad a package is for
// and carries its firmware, compatible firmware IDs and configuration
// instructions. The library is loaded, asked and unloaded in one binding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gleam/core/device_profile.h"

namespace gleam {

struct RunContext;

// Looks for plug-in files in the working folder and binds the first one that
// binds, in listing order, into `package`. True when a plug-in was bound.
// False when no plug-in file was found, and also when files were found but
// none of them bound: the run then goes on as without a plug-in, keeping the
// result code of the last failed binding.
bool FindFirmwarePlugin(RunContext& run, DeviceProfile& package);

// Loads the library at `path`, asks its six exports into `profile` (a fresh
// profile) and unloads it. 0 when all six were found and called, -1 otherwise.
int BindFirmwarePlugin(RunContext& run, DeviceProfile& profile, const std::string& path);

// The lines of a text: CR and LF both end a line, empty lines are dropped,
// everything else is kept as it is.
std::vector<std::string> SplitTextLines(const std::string& text);

// One configuration-instruction line, "destination,source,kind,value", with
// "#" starting a comment. Missing or empty fields stay zero.
ConfigInstruction ParseConfigInstruction(const std::string& line);

}  // namespace gleam
