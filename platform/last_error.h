// The platform's last-error value: errno on POSIX, GetLastError() on Windows.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t LastErrorValue();

}  // namespace platform
