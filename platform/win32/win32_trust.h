// Who may have written what the program trusts on Windows.
#pragma once

#include <windows.h>

namespace platform {

// True for an owner that only the machine's administrators or the running
// user can be: SYSTEM, the Administrators group, or this user.
bool TrustedOwner(PSID owner);

}  // namespace platform
