#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/services.h"

namespace platform {
namespace {

// The machine's own status: only that it can be read and holds values of the
// documented ranges.
TEST(PowerTest, SystemStatusCanBeRead) {
#ifndef _WIN32
  unsetenv("GLEAM_POWER_SUPPLY_DIR");
#endif
  auto system = CreateSystemServices();
  PowerStatus status;
  ASSERT_TRUE(system->services().power.Query(&status));
  EXPECT_TRUE(status.acLineStatus == 0 || status.acLineStatus == 1 || status.acLineStatus == 255);
  if (status.batteryFlag != 255) {
    EXPECT_EQ(status.batteryFlag & 0x70, 0);
  }
}

}  // namespace
}  // namespace platform
