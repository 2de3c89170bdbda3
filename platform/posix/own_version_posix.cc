// The program's own version on POSIX systems: there is no version resource,
// so the four numbers are compiled in.
#include "build_config.h"
#include "platform/posix/posix_services.h"

namespace platform {

namespace {

class PosixOwnVersion : public OwnVersion {
 public:
  bool Read(std::array<std::uint16_t, 4>* parts) override {
    *parts = {GLEAM_VERSION_1, GLEAM_VERSION_2, GLEAM_VERSION_3, GLEAM_VERSION_4};
    return true;
  }
};

}  // namespace

std::unique_ptr<OwnVersion> CreatePosixOwnVersion() { return std::make_unique<PosixOwnVersion>(); }

}  // namespace platform
