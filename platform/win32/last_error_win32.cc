/*
 * Reads, sets and tests the calling thread's Win32 last-error code, carried as a plain 32-bit
 * number between callers and the system.
 */
#include <windows.h>

#include "platform/last_error.h"

namespace platform {

std::uint32_t LastErrorValue() { return static_cast<std::uint32_t>(GetLastError()); }

}  // namespace platform

namespace platform {

void SetLastErrorValue(std::uint32_t value) { SetLastError(static_cast<DWORD>(value)); }

}  // namespace platform

namespace platform {

bool IsAccessDenied(std::uint32_t value) { return value == ERROR_ACCESS_DENIED; }

}  // namespace platform
