// The per-machine state folder: a second home for the personality files, so
// that a run started from any folder, or after the working folder was
// cleaned, still finds the calibration a touchpad in its bootloader needs.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"

namespace platform {

// Where the state folder is. GLEAM_STATE_DIR when set and not empty;
// otherwise on Linux /var/lib/gleam for root, else $XDG_STATE_HOME/gleam
// (when that is an absolute path), else $HOME/.local/state/gleam; on Windows
// the common application-data folder's "Gleam". Empty when none can be
// determined.
std::string StateFolderPath();

// The files of the state folder `path` (the operations of Files, rooted
// there, trusted as CreatePrivateFiles says). The folder is opened once, when
// first needed, and every operation goes through what was opened: on POSIX
// systems through each parent without following a link (a parent must
// belong to root or the running user and let no one else write, unless
// sticky; the folder must let no one else write), then relative to its
// descriptor; on Windows as itself (a reparse point is refused), held so
// that nobody deletes or renames it, its owner and access list checked. A
// folder that fails the checks is listed as failed and gets no copy. The
// folder and its parents are created by the first CreateNew; until then List
// finds nothing and Read finds no file. Null for an empty path.
std::unique_ptr<Files> CreateStateFolderFiles(const std::string& path);

// Creates the folder `path` so that only its owner (on Windows: SYSTEM,
// Administrators and the creating user) may write in it, whatever the
// process's umask; missing parents are created too (on POSIX systems with
// mode 0755). True when the folder exists afterwards; an existing folder is
// left as it is.
bool CreatePrivateFolder(const std::string& path);

#ifndef _WIN32
// Creates the folder `path` the same way (no link followed, every parent
// checked, modes set on what was opened), itself readable by all (0755):
// the package inventory's folders, which detection tools read. False when
// it cannot be made, or when it or a parent could be changed by another
// user.
bool CreateReadableMachineFolder(const std::string& path);
#endif

#ifdef _WIN32
// The access list CreatePrivateFolder gives the folder on Windows, in the
// system's string form, for the user with the string SID `userSid`.
std::string PrivateFolderSddl(const std::string& userSid);
// Why a state folder with the security descriptor `sddl` (owner and access
// list) is not to be trusted; empty when it is.
std::string UntrustedStateFolderSddl(const std::string& sddl);
#endif

}  // namespace platform
