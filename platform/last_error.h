// The platform's last-error value: errno on POSIX, GetLastError() on Windows.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t LastErrorValue();
// Puts a value saved with LastErrorValue() back (after work that must not
// change what the caller of a failed call sees).
void SetLastErrorValue(std::uint32_t value);
// Whether a last-error value says that access was refused for lack of
// permission (EACCES or EPERM; ERROR_ACCESS_DENIED on Windows).
bool IsAccessDenied(std::uint32_t value);

}  // namespace platform
