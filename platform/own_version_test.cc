#include <gtest/gtest.h>

#include <array>

#include "build_config.h"
#include "platform/services.h"

namespace platform {
namespace {

// On Windows this executable carries the build's version in its version
// resource; elsewhere the numbers are compiled in. Either way the build's
// four numbers come back.
TEST(OwnVersionTest, ReadsTheBuildsVersion) {
  auto system = CreateSystemServices();
  std::array<std::uint16_t, 4> parts{};
  ASSERT_TRUE(system->services().ownVersion.Read(&parts));
  EXPECT_EQ(parts, (std::array<std::uint16_t, 4>{GLEAM_VERSION_1, GLEAM_VERSION_2, GLEAM_VERSION_3, GLEAM_VERSION_4}));
}

}  // namespace
}  // namespace platform
