// ReportLink built from its shipped Windows backend source, but against a
// device-setup header whose detail record has the 32-bit layout: the size
// field then says 5 in a 64-bit process, the setupapi double refuses every
// detail call as Windows does, and no touchpad is found. The same touchpad is
// found by the shipped ReportLink.dll (report_link_double_test).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "build_config.h"
#include "platform/fake/temp_folder.h"
#include "reportlink/report_link.h"
#include "sim/win32/touchpad_double.h"

namespace {

TEST(DetailLayoutTest, ABackendBuiltWithTheWrongDetailRecordSizeFindsNoTouchpad) {
#if !defined(_WIN64)
  GTEST_SKIP() << "the 32-bit layout is the right one in a 32-bit build";
#endif
  platform::TempFolder folder;
  char error[512] = {};
  const std::string commandLine = "\"" + folder.path() + "\" --virtual-clock";
  ASSERT_TRUE(TouchpadDouble_Start(commandLine.c_str(), error, sizeof error)) << error;
  ReportLink link;
  EXPECT_EQ(link.ConnectToDevice(gleam::build::kVeltorVendorId, 0xE000), -1);
  EXPECT_EQ(link.connected, 0);
  // Each of the touchpad's three interfaces: the size query passes, the call
  // with the record is refused.
  EXPECT_EQ(TouchpadDouble_Counter("refused:detail-size"), 3);
  EXPECT_EQ(TouchpadDouble_Counter("sets-open"), 0);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 0u);
  EXPECT_TRUE(TouchpadDouble_Stop(error, sizeof error)) << error;
}

}  // namespace
