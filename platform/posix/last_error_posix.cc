/*
 * Keeps the portable error value in errno, converted between int and unsigned 32 bits, and counts
 * both EACCES and EPERM as access denied.
 */
#include <cerrno>

#include "platform/last_error.h"

namespace platform {

std::uint32_t LastErrorValue() { return static_cast<std::uint32_t>(errno); }

}  // namespace platform

namespace platform {

void SetLastErrorValue(std::uint32_t value) { errno = static_cast<int>(value); }

}  // namespace platform

namespace platform {

bool IsAccessDenied(std::uint32_t value) {
  return value == static_cast<std::uint32_t>(EACCES) || value == static_cast<std::uint32_t>(EPERM);
}

}  // namespace platform
