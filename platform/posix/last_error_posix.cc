#include <cerrno>

#include "platform/last_error.h"

namespace platform {

std::uint32_t LastErrorValue() { return static_cast<std::uint32_t>(errno); }

}  // namespace platform
