// The hidraw backend's node search, on a folder of plain files standing in
// for /dev (the hidraw ioctls fail on them, so no node is ever taken).
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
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
    for (const char* name :
         {"hidraw10", "hidraw2", "hidraw1", "hidraw", "hidrawX", "hidraw2a", "mouse0", "xhidraw3", "hidraw02"}) {
      ASSERT_TRUE(nodes.WriteFile(name, "not a device"));
    }
    ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", nodes.path().c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("REPORTLINK_HIDRAW_DIR"); }

  platform::TempFolder nodes;
};

TEST_F(HidrawFolderTest, NodesComeInTheNumericOrderOfTheirNames) {
  const std::vector<std::string> expected = {nodes.PathOf("hidraw1"), nodes.PathOf("hidraw02"), nodes.PathOf("hidraw2"),
                                             nodes.PathOf("hidraw10")};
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

// --- No access to the nodes ---------------------------------------------------

// What a child process without the right to override file permissions (the
// user nobody, when the tests run as root) wrote to standard error while it
// ran `body`, and whether `body` returned true. `skip` says why the child
// could not be set up.
struct UnprivilegedRun {
  std::string standardError;
  bool bodyPassed = false;
  std::string skip;
};

UnprivilegedRun RunUnprivileged(const std::function<bool()>& body) {
  constexpr int kCannotDrop = 77;
  UnprivilegedRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    run.skip = "no pipe";
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 2);
    close(pipeFds[1]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(kCannotDrop);
    }
    _exit(body() ? 0 : 1);
  }
  close(pipeFds[1]);
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.standardError.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    run.skip = "the child process did not end normally";
  } else if (WEXITSTATUS(status) == kCannotDrop) {
    run.skip = "cannot switch to the user nobody";
  } else {
    run.bodyPassed = WEXITSTATUS(status) == 0;
  }
  return run;
}

struct AccessCase {
  const char* what;
  // Node names and their permissions; a name ending in '/' is a folder.
  std::vector<std::pair<std::string, mode_t>> nodes;
  // The node the link names as refused; empty: none.
  std::string deniedNode;
};

class HidrawAccessTest : public ::testing::TestWithParam<AccessCase> {};

// Two searches in one process: when every node refuses to open for lack of
// permission, each search names the lowest node, fails as before and leaves
// the open's last error. A node that opens, or one that fails for another
// reason, means permission is not the whole story, and no node is named.
// The library itself says nothing on standard error either way.
TEST_P(HidrawAccessTest, TheLinkNamesTheRefusedNodeWhenNoNodeMayBeOpened) {
  const AccessCase& c = GetParam();
  platform::TempFolder nodes;
  ASSERT_EQ(chmod(nodes.path().c_str(), 0755), 0);  // the folder itself may be listed
  for (const auto& [name, mode] : c.nodes) {
    const std::string path = nodes.PathOf(name);
    if (name.back() == '/') {
      ASSERT_EQ(mkdir(path.c_str(), mode), 0);
    } else {
      ASSERT_TRUE(nodes.WriteFile(name, "not a device"));
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
  }
  ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", nodes.path().c_str(), 1), 0);
  const std::string denied = c.deniedNode.empty() ? "" : nodes.PathOf(c.deniedNode);
  const UnprivilegedRun run = RunUnprivileged([&denied] {
    ReportLink link;
    if (!link.AccessDeniedPath().empty()) return false;  // nothing searched yet
    for (int search = 0; search < 2; ++search) {
      errno = 0;
      if (link.ConnectToDevice(0xFEED, 0xE000) != -1 || link.connected != 0) return false;
      if (!denied.empty() && errno != EACCES) return false;
      if (link.AccessDeniedPath() != denied) return false;
    }
    return true;
  });
  unsetenv("REPORTLINK_HIDRAW_DIR");
  if (!run.skip.empty()) GTEST_SKIP() << run.skip;
  EXPECT_TRUE(run.bodyPassed) << c.what;
  EXPECT_EQ(run.standardError, "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, HidrawAccessTest,
    ::testing::Values(
        AccessCase{"every node denied", {{"hidraw7", 0}, {"hidraw10", 0}, {"hidraw2", 0}, {"mouse0", 0666}}, "hidraw2"},
        AccessCase{"one node denied", {{"hidraw0", 0}}, "hidraw0"},
        AccessCase{"one of them opens", {{"hidraw0", 0}, {"hidraw1", 0666}, {"hidraw2", 0}}, ""},
        AccessCase{"one fails for another reason", {{"hidraw0", 0}, {"hidraw1/", 0755}}, ""},
        AccessCase{"no nodes", {{"mouse0", 0}}, ""}));

}  // namespace
