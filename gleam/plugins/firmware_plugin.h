// Firmware plug-ins: a shared library in the working folder ("QUILL*.dll" on
// Windows, "QUILL*.so" elsewhere) that names the touchpad a package is for
// and carries its firmware, compatible firmware IDs and configuration
// instructions. The library is loaded, asked and unloaded in one binding.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "gleam/core/device_profile.h"
#include "gleam/core/result_codes.h"
#include "platform/libraries.h"

namespace platform {
class Files;
}  // namespace platform

namespace gleam {

class RunLog;

// What a plug-in search ends with. The search records nothing: the driver
// records `failure` when it is not UPD_err_none.
struct PluginSearchOutcome {
  bool bound = false;                 // a plug-in was bound into the package profile
  ResultCode failure = UPD_err_none;  // the code of the last failed binding; none when no binding failed
  // The folder could not be listed (to its end): whether a plug-in is there
  // is not known. The search went on with what it saw; the caller tells the
  // user, with `listingError` (the system's words).
  bool listingFailed = false;
  std::string listingError;
};

// Looks for plug-in files in `files` (the working folder) and binds the
// first one that binds, in listing order, into `package`, loading it through
// `libraries`. `bound` is false when no plug-in file was found, and also
// when files were found but none of them bound: the run then goes on as
// without a plug-in, with the result code of the last failed binding.
// `codeSoFar` is the code the run has recorded before the search: a binding
// logs the code in effect when it ends (see BindFirmwarePlugin). Each failure
// is told on `console` and logged on the spot. A file that the loader does
// not trust (see platform::Libraries::Load) is passed over as if it were not
// there: nothing of it runs, nothing is logged or recorded and `console`
// shows nothing of it; one line on `errors`, starting with `programName`
// (none when empty), names it, says why and how to make it trusted.
PluginSearchOutcome FindFirmwarePlugin(platform::Files& files, platform::Libraries& libraries, const RunLog& log,
                                       std::ostream& console, std::ostream& errors, const std::string& programName,
                                       ResultCode codeSoFar, DeviceProfile& package);

// Why the loader left a plug-in file aside without loading it.
struct PluginPassedOver {
  platform::LoadRefusal why = platform::LoadRefusal::kNone;  // kNone: it was not passed over
  std::string reason;
};

// Loads the library at `path`, asks its six exports into `profile` (a fresh
// profile) and unloads it. UPD_err_none when all six were found and called,
// otherwise the code of the failure (UPD_err_cannot_open_library,
// UPD_err_library_function_missing), which the caller records. A binding
// that loaded the library logs, when it ends, the code in effect then: its
// own failure's, or else `codeSoFar` when that is not UPD_err_none (a code an
// earlier binding left is logged again, also after a success).
// A file the loader passes over (platform::PassedOver) fills `passedOver`
// and gives UPD_err_none with `profile` untouched (filledByPlugin stays 0),
// without a line or a log entry; without `passedOver` it fails as a library
// that cannot be loaded.
ResultCode BindFirmwarePlugin(platform::Libraries& libraries, const RunLog& log, std::ostream& console,
                              ResultCode codeSoFar, DeviceProfile& profile, const std::string& path,
                              PluginPassedOver* passedOver = nullptr);

// The lines of a text: CR and LF both end a line, empty lines are dropped,
// everything else is kept as it is.
std::vector<std::string> SplitTextLines(const std::string& text);

// One configuration-instruction line, "destination,source,kind,value", with
// "#" starting a comment. Missing or empty fields stay zero.
ConfigInstruction ParseConfigInstruction(const std::string& line);

}  // namespace gleam
