// The hint to a user who may not open the touchpad's hidraw node.
#include "gleam/driver/access_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace gleam {
namespace {

TEST(AccessHintTest, NamesTheNodeTheInstalledRuleAndEveryWayToAccess) {
#if defined(GLEAM_UDEV_RULE_PATH)
  EXPECT_EQ(AccessHint("/dev/hidraw3"),
            std::string("permission denied on /dev/hidraw3: install the udev rule ") + GLEAM_UDEV_RULE_PATH +
                " (access for the user at the local seat, through uaccess, and for members of the plugdev group, "
                "e.g. over SSH), or run as root");
#else
  // Windows: the touchpad's collection opens for every user.
  EXPECT_EQ(AccessHint("\\\\?\\hid#vid_feed&pid_e000"), "");
#endif
}

}  // namespace
}  // namespace gleam
