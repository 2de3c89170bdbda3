// The one way files from outside are opened on Windows for the run log, the
// exchange capture and svk.xml: whatever stands at the name is opened as
// itself (FILE_FLAG_OPEN_REPARSE_POINT: no link followed; opening a pipe
// never waits, a busy one fails at once), and only what the opened handle
// shows to be a file on a disk, neither a folder nor a device, is used.
#pragma once

#include <windows.h>

#include <string>

#include "platform/files.h"

namespace platform {
namespace win32 {

// How a final symbolic link (a name-surrogate reparse point: a symbolic
// link or a mount point) at the name is treated.
enum class FinalLink {
  kRefuse,  // never followed: the name must be the file itself
  // Followed only when the link belongs to SYSTEM, the Administrators or
  // this user (a path the user names; another user's link is not followed).
  kFollowOwn,
};

// Opens `path` with `access` (FILE_READ_ATTRIBUTES is added), `share`
// (never FILE_SHARE_DELETE: while the handle is open the name can be neither
// removed nor renamed) and `disposition` (OPEN_EXISTING, or OPEN_ALWAYS to
// create the file). A
// reparse point that is no link (a deduplicated file, a cloud placeholder)
// is opened for what it holds. The handle (to close with CloseHandle), or
// INVALID_HANDLE_VALUE with `refusal` and `reason` (each when given) as
// Files::Read tells them: kMissing and kCannotOpen leave the system's error
// code as the last error and name it in `reason` ("error 5"); kNotRegularFile
// (also a link that is not followed) says what stands there ("it is a pipe,
// not a regular file").
HANDLE OpenOutsideFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, FinalLink link,
                       ReadRefusal* refusal, std::string* reason);

}  // namespace win32
}  // namespace platform
