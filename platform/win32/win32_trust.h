// Who may have written what the program trusts on Windows, and the
// system's words for why something failed.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// True for an owner that only the machine's administrators or the running
// user can be: SYSTEM, the Administrators group, or this user.
bool TrustedOwner(PSID owner);

// The system's text for an error code, without its line end, and the code:
// "Access is denied (error 5)".
std::string ErrorText(DWORD code);

}  // namespace platform
