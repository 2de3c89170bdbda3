// Keep-awake requests on the real system. Whether the system grants them
// depends on the machine (no logind in a container, for one), so only what
// holds everywhere is asserted.
#include <gtest/gtest.h>

#include "platform/services.h"

namespace platform {
namespace {

TEST(KeepAwakeTest, RequestsReturnAndLiftingIsAlwaysSafe) {
  auto system = CreateSystemServices();
  KeepAwake& keepAwake = system->services().keepAwake;
  const bool full = keepAwake.Request(kEsContinuous | kEsSystemRequired | kEsDisplayRequired | kEsAwayModeRequired);
  if (!full) keepAwake.Request(kEsContinuous | kEsSystemRequired | kEsDisplayRequired);
  const bool lifted = keepAwake.Request(kEsContinuous);
#ifndef _WIN32
  EXPECT_TRUE(lifted);                            // lifting holds nothing, so it cannot fail
  EXPECT_TRUE(keepAwake.Request(kEsContinuous));  // nor can lifting twice
#else
  (void)lifted;
#endif
}

}  // namespace
}  // namespace platform
