// The operating system's HID backend behind a default-constructed link.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reportlink/report_link.h"

#if !defined(_WIN32)
#include "platform/fake/temp_folder.h"
#endif

namespace {

TEST(SystemBackendTest, ConnectWithIdsNoDeviceCarriesFindsNothing) {
#if !defined(_WIN32)
  // An empty node folder: the test never touches the machine's own devices.
  platform::TempFolder nodes;
  ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", nodes.path().c_str(), 1), 0);
#endif
  {
    ReportLink link;
    // Vendor ID 0xFFFF is reserved and never assigned to a maker.
    EXPECT_EQ(link.ConnectToDevice(0xFFFF, 0xFFFE), -1);
    EXPECT_EQ(link.connected, 0);
    EXPECT_EQ(link.deviceHandle, reportlink::kInvalidHandle);
    EXPECT_EQ(link.interfaceDetail, nullptr);
    std::uint8_t report[531] = {7};
    EXPECT_EQ(link.WriteFeatureReport(report, sizeof report), -1);
    EXPECT_EQ(link.ReadFeatureReport(report, sizeof report), -1);
    EXPECT_EQ(link.Reconnect(), 0);
    EXPECT_EQ(link.DisconnectFromDevice(), 0);
  }
#if !defined(_WIN32)
  unsetenv("REPORTLINK_HIDRAW_DIR");
#endif
}

}  // namespace
