// The program's own four-part file version.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

class OwnVersion {
 public:
  virtual ~OwnVersion() = default;
  // The four 16-bit parts, most significant first. False when unreadable.
  virtual bool Read(std::array<std::uint16_t, 4>* parts) = 0;
};

}  // namespace platform
