// The hidraw backend's node search, on a folder of plain files standing in
// for /dev (the hidraw ioctls fail on them, so no node is ever taken).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/fake/temp_folder.h"
#include "reportlink/hid_backend.h"
#include "reportlink/report_link.h"

namespace {

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

class HidrawFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"hidraw10", "hidraw2", "hidraw1", "hidraw", "hidrawX", "hidraw2a", "mouse0",
                             "xhidraw3", "hidraw02"}) {
      ASSERT_TRUE(nodes.WriteFile(name, "not a device"));
    }
    ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", nodes.path().c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("REPORTLINK_HIDRAW_DIR"); }

  platform::TempFolder nodes;
};

TEST_F(HidrawFolderTest, NodesComeInTheNumericOrderOfTheirNames) {
  const std::vector<std::string> expected = {nodes.PathOf("hidraw1"), nodes.PathOf("hidraw02"),
                                             nodes.PathOf("hidraw2"), nodes.PathOf("hidraw10")};
  EXPECT_EQ(reportlink::SystemHidBackend().EnumerateInterfaces(), expected);

  // A trailing separator in the variable changes nothing.
  ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", (nodes.path() + "/").c_str(), 1), 0);
  EXPECT_EQ(reportlink::SystemHidBackend().EnumerateInterfaces(), expected);
}

TEST_F(HidrawFolderTest, AMissingFolderHasNoNodes) {
  ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", nodes.PathOf("absent").c_str(), 1), 0);
  EXPECT_TRUE(reportlink::SystemHidBackend().EnumerateInterfaces().empty());
}

TEST_F(HidrawFolderTest, FilesThatAreNoHidrawNodesAreOpenedAndClosedAgain) {
  reportlink::HidBackend& backend = reportlink::SystemHidBackend();
  const reportlink::Handle handle = backend.Open(nodes.PathOf("hidraw2"));
  ASSERT_NE(handle, reportlink::kInvalidHandle);
  reportlink::Attributes attributes;
  EXPECT_FALSE(backend.GetAttributes(handle, &attributes));
  EXPECT_EQ(errno, ENOTTY);
  reportlink::Capabilities caps;
  EXPECT_FALSE(backend.GetCapabilities(handle, &caps));
  std::uint8_t report[531] = {7};
  EXPECT_FALSE(backend.SetFeature(handle, report, sizeof report));
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_FALSE(backend.GetFeature(handle, report, sizeof report));
  // Lengths the feature ioctl cannot carry are refused before the call.
  EXPECT_FALSE(backend.SetFeature(handle, report, 0));
  EXPECT_EQ(errno, EINVAL);
  std::vector<std::uint8_t> big(20000, 7);
  EXPECT_FALSE(backend.GetFeature(handle, big.data(), static_cast<std::uint16_t>(big.size())));
  EXPECT_EQ(errno, EINVAL);
  const reportlink::Handle duplicate = backend.Duplicate(handle);
  EXPECT_NE(duplicate, reportlink::kInvalidHandle);
  EXPECT_NE(duplicate, handle);
  backend.Close(duplicate);
  backend.Close(handle);

  const int before = OpenDescriptors();
  ReportLink link;
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
  EXPECT_EQ(link.connected, 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
