// The exchange capture: what REPORTLINK_CAPTURE makes a link write, line by
// line, that writing it changes nothing the caller sees, and what a process
// is told when the file cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "build_config.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "platform/last_error.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"
#include "tests/support/child_process.h"

namespace {

using reportlink::Handle;

void SetCaptureVariable(const std::string& value) {
#if defined(_WIN32)
  _putenv_s("REPORTLINK_CAPTURE", value.c_str());
#else
  if (value.empty()) {
    unsetenv("REPORTLINK_CAPTURE");
  } else {
    setenv("REPORTLINK_CAPTURE", value.c_str(), 1);
  }
#endif
}

// One touchpad (FEED:E000, vendor collection) whose transfers fail on demand
// with a given last error; a get answers 07 followed by 0xA5 bytes.
class OneTouchpad : public reportlink::HidBackend {
 public:
  std::vector<std::string> EnumerateInterfaces() override { return {"tp"}; }
  Handle Open(const std::string&) override {
    if (openError == 0) return 5;
    platform::SetLastErrorValue(static_cast<std::uint32_t>(openError));
    return reportlink::kInvalidHandle;
  }
  bool GetAttributes(Handle, reportlink::Attributes* a) override {
    a->vendorId = 0xFEED;
    a->productId = productId;
    return true;
  }
  bool GetCapabilities(Handle, reportlink::Capabilities* c) override {
    c->usagePage = 0xFF01;
    c->usage = 0x0002;
    c->featureReportByteLength = 531;
    return true;
  }
  bool SetFeature(Handle, const std::uint8_t*, std::uint16_t) override { return Transfer(); }
  bool GetFeature(Handle, std::uint8_t* report, std::uint16_t length) override {
    if (!Transfer()) return false;
    std::memset(report + 1, 0xA5, length - 1u);
    return true;
  }
  Handle Duplicate(Handle) override { return 6; }
  void Close(Handle) override {}

  std::uint16_t productId = 0xE000;
  int failWithError = 0;
  int openError = 0;  // Open fails with it

 private:
  bool Transfer() {
    if (failWithError == 0) return true;
    platform::SetLastErrorValue(static_cast<std::uint32_t>(failWithError));
    return false;
  }
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The session line up to the program's name.
const char kSessionStart[] = "# reportlink capture 1 session 2026-03-04 05:06:07 UTC program ";

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder.PathOf("capture.txt");
    SetCaptureVariable(path);
    platform::UtcTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 4;
    t.hour = 5;
    t.minute = 6;
    t.second = 7;
    clock.SetUtc(t);
    platform::SetLastErrorValue(0);  // the last error each line shows starts out clear
  }
  void TearDown() override { SetCaptureVariable(""); }

  std::vector<std::string> Lines() {
    std::string text;
    EXPECT_TRUE(folder.ReadFile("capture.txt", &text));
    return SplitLines(text);
  }

  platform::TempFolder folder;
  std::string path;
  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock{clock};
  OneTouchpad backend;
};

TEST_F(CaptureTest, EveryExchangeIsOneLine) {
  {
    ReportLink link(backend, linkClock);
    std::uint8_t report[4] = {7, 0x08, 0xC0, 0xC2};
    platform::SetLastErrorValue(ENOENT);
    EXPECT_EQ(link.WriteFeatureReport(report, 4), -1);  // not connected yet
    clock.AdvanceMs(12);
    backend.openError = EACCES;
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
    backend.openError = 0;
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
    platform::SetLastErrorValue(EACCES);
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);  // already connected
    clock.AdvanceMs(3);
    EXPECT_EQ(link.WriteFeatureReport(report, 4), 0);
    std::uint8_t answer[3] = {7, 0, 0};
    EXPECT_EQ(link.ReadFeatureReport(answer, 3), 0);
    backend.failWithError = EIO;
    EXPECT_EQ(link.ReadFeatureReport(answer, 3), -1);
    backend.failWithError = 0;
    backend.productId = 0xD0C0;
    EXPECT_EQ(link.Reconnect(0xFEED, 0xD0C0), 0);
    EXPECT_EQ(link.DisconnectFromDevice(), 0);
    EXPECT_EQ(link.DisconnectFromDevice(), 0);  // not connected: no line
  }
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(kSessionStart, 0), 0u) << lines[0];
  lines.erase(lines.begin());
  // ERROR: 0 after each success, the failed call's own after a failure
  // (EIO), and the one left from before where the platform was not asked.
  const std::vector<std::string> expected = {
      "0 set none -1 " + std::to_string(ENOENT) + " 4 0708C0C2",
      "12 connect FEED:E000 -1 " + std::to_string(EACCES),
      "12 connect FEED:E000 0 0",
      "12 connect FEED:E000 -1 " + std::to_string(EACCES) + " connected",
      "15 set FEED:E000 0 0 4 0708C0C2",
      "15 get FEED:E000 0 0 3 07A5A5",
      "15 get FEED:E000 -1 " + std::to_string(EIO) + " 3 07A5A5",
      // Reconnect: a settling wait, the disconnect, one wait, the connect;
      // the failed get's error is still the caller's, but these succeeded.
      "115 disconnect FEED:E000 0 0",
      "1115 connect FEED:D0C0 0 0",
      "1115 reconnect FEED:D0C0 0 0",
      "1115 disconnect FEED:D0C0 0 0",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(CaptureTest, TheCallerStillSeesTheLastErrorItsCallsLeft) {
  ReportLink link(backend, linkClock);
  ASSERT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  backend.failWithError = EPIPE;
  std::uint8_t report[2] = {7, 1};
  EXPECT_EQ(link.WriteFeatureReport(report, 2), -1);
  EXPECT_EQ(platform::LastErrorValue(), static_cast<std::uint32_t>(EPIPE));
  // A success shows 0 in the capture, and the caller's value stays.
  backend.failWithError = 0;
  platform::SetLastErrorValue(ENOENT);
  EXPECT_EQ(link.WriteFeatureReport(report, 2), 0);
  EXPECT_EQ(platform::LastErrorValue(), static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(Lines().back(), "0 set FEED:E000 0 0 2 0701");
  // Neither does a capture that cannot be opened change it.
  SetCaptureVariable(folder.PathOf("no-such-folder/capture.txt"));
  platform::SetLastErrorValue(EPIPE);
  ReportLink unwritable(backend, linkClock);
  EXPECT_EQ(platform::LastErrorValue(), static_cast<std::uint32_t>(EPIPE));
}

TEST_F(CaptureTest, LinksAppendSessionsAndCopiesShareTheirLinksCapture) {
  {
    ReportLink first(backend, linkClock);
    ASSERT_EQ(first.ConnectToDevice(0xFEED, 0xE000), 0);
    ReportLink copy(first);
    first.DisconnectFromDevice();
    std::uint8_t report[2] = {7, 1};
    EXPECT_EQ(copy.WriteFeatureReport(report, 2), 0);
  }
  { ReportLink second(backend, linkClock); }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("# reportlink capture 1 session ", 0), 0u);
  EXPECT_EQ(lines[1], "0 connect FEED:E000 0 0");
  EXPECT_EQ(lines[2], "0 disconnect FEED:E000 0 0");
  EXPECT_EQ(lines[3], "0 set FEED:E000 0 0 2 0701");
  EXPECT_EQ(lines[4], "0 disconnect FEED:E000 0 0");  // the copy, destroyed connected
  EXPECT_EQ(lines[5].rfind("# reportlink capture 1 session ", 0), 0u);
}

TEST_F(CaptureTest, WithoutTheVariableOrWithAFileThatCannotBeOpenedNothingIsWritten) {
  SetCaptureVariable(folder.PathOf("no-such-folder/capture.txt"));
  {
    ReportLink link(backend, linkClock);
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  }
  SetCaptureVariable("");
  {
    ReportLink link(backend, linkClock);
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  }
  std::string text;
  EXPECT_FALSE(folder.ReadFile("capture.txt", &text));
  EXPECT_FALSE(folder.ReadFile("no-such-folder/capture.txt", &text));
}

// A process of its own: this test program again, running only the test
// `name` with `args` after it, REPORTLINK_CAPTURE set to `capture`, and the
// variable below telling the test that it is the child. Its standard error
// goes to `stderrPath`; its exit status.
const char kChildVariable[] = "REPORTLINK_CAPTURE_TEST_CHILD";

int RunChild(const std::string& name, const std::vector<std::string>& args, const std::string& capture,
             const std::string& stderrPath) {
#if defined(_WIN32)
  const std::string program = testsupport::OwnFolder() + "\\reportlink_test.exe";
#else
  const std::string program = testsupport::OwnFolder() + "/reportlink_test";
#endif
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict in
  // prefixing a std::string with a literal.
  std::string filter = "--gtest_filter=CaptureProcess.";
  filter += name;
  std::string variable = "REPORTLINK_CAPTURE=";
  variable += capture;
  std::vector<std::string> all = {filter};
  all.insert(all.end(), args.begin(), args.end());
  testsupport::ChildProcess::Files files;
  files.stderrPath = stderrPath;
  files.environment = {variable, std::string(kChildVariable) + "=1"};
  std::string error;
  auto child = testsupport::ChildProcess::Start(program, all, files, &error);
  if (!child) {
    ADD_FAILURE() << error;
    return -1;
  }
  if (!child->WaitFor(60000)) {
    child->Kill();
    ADD_FAILURE() << "the child did not end";
  }
  return child->status();
}

bool IsChild() {
  const char* value = std::getenv(kChildVariable);
  return value != nullptr && *value != '\0';
}

// In the child: two links, each connecting once.
void TwoLinks() {
  platform::FakeClock clock;
  platform::UtcTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 4;
  t.hour = 5;
  t.minute = 6;
  t.second = 7;
  clock.SetUtc(t);
  reportlink::PlatformLinkClock linkClock(clock);
  OneTouchpad backend;
  for (int i = 0; i < 2; ++i) {
    ReportLink link(backend, linkClock);
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  }
}

// The session line names the program, the build's version and the command
// line, with the control characters of its arguments escaped.
TEST(CaptureProcess, TheSessionLineTellsTheProgramAndItsCommandLine) {
  if (IsChild()) return TwoLinks();
  platform::TempFolder folder;
#if defined(_WIN32)
  // Quotes of its own would break the child's command line (see
  // tests/support/child_process.cc, which puts every argument in quotes).
  const std::vector<std::string> args = {"a b", "tab\there", "two\nlines", "50%", ""};
  const std::string command = std::string("\"") + testsupport::OwnFolder() +
                              "\\reportlink_test.exe\" \"--gtest_filter=CaptureProcess."
                              "TheSessionLineTellsTheProgramAndItsCommandLine\" \"a b\" \"tab%09here\" "
                              "\"two%0Alines\" \"50%25\" \"\"";
  const std::string name = "reportlink_test.exe";
#else
  const std::vector<std::string> args = {"a b",        "tab\there", "two\nlines", "50%",
                                         "say \"hi\"", "",          "\x7F",       "f\xC3\xBC.hex"};
  const std::string command = testsupport::OwnFolder() +
                              "/reportlink_test --gtest_filter=CaptureProcess."
                              "TheSessionLineTellsTheProgramAndItsCommandLine \"a b\" tab%09here two%0Alines 50%25 "
                              "\"say %22hi%22\" \"\" %7F f\xC3\xBC.hex";
  const std::string name = "reportlink_test";
#endif
  ASSERT_EQ(RunChild("TheSessionLineTellsTheProgramAndItsCommandLine", args, folder.PathOf("capture.txt"),
                     folder.PathOf("stderr.txt")),
            0);
  std::string text;
  ASSERT_TRUE(folder.ReadFile("capture.txt", &text));
  const std::string session = std::string(kSessionStart) + name + " " GLEAM_VERSION_TEXT " command " + command;
  const std::vector<std::string> expected = {session, "0 connect FEED:E000 0 0", "0 disconnect FEED:E000 0 0",
                                             session, "0 connect FEED:E000 0 0", "0 disconnect FEED:E000 0 0"};
  EXPECT_EQ(SplitLines(text), expected);
  ASSERT_TRUE(folder.ReadFile("stderr.txt", &text));
  EXPECT_EQ(text, "");
}

// A file that cannot be written: one line on standard error for the whole
// process, not one per link, and no capture.
TEST(CaptureProcess, AnUnwritableCaptureIsToldOncePerProcess) {
  if (IsChild()) return TwoLinks();
  platform::TempFolder folder;
  const std::string capture = folder.PathOf("no-such-folder") +
#if defined(_WIN32)
                              "\\capture.txt";
#else
                              "/capture.txt";
#endif
  ASSERT_EQ(RunChild("AnUnwritableCaptureIsToldOncePerProcess", {}, capture, folder.PathOf("stderr.txt")), 0);
  std::string text;
  ASSERT_TRUE(folder.ReadFile("stderr.txt", &text));
#if defined(_WIN32)
  const char lineEnd[] = "\r\n";  // standard error is a text stream there
#else
  const char lineEnd[] = "\n";
#endif
  std::string expected = "reportlink: cannot write the capture REPORTLINK_CAPTURE names (";
  expected += capture;
  expected += "): ";
  expected += std::strerror(ENOENT);
  expected += "; no capture is made";
  expected += lineEnd;
  EXPECT_EQ(text, expected);
  EXPECT_FALSE(folder.ReadFile("no-such-folder/capture.txt", &text));
}

#ifndef _WIN32
// The capture's name taken by something else than a regular file, or by a
// link of another user, in a folder that the user nobody may write into:
// the child neither blocks (it is bounded like every child) nor writes
// through such a link; it says so once for the process, as for any capture
// that cannot be written, and runs on without a capture. The user's own
// link is followed.
TEST(CaptureProcess, ARefusedCaptureIsToldOnceAndNothingIsWrittenThroughIt) {
  if (IsChild()) return TwoLinks();
  enum class What { kFifo, kFolder, kNobodysLink, kNobodysDanglingLink, kOwnLink, kDeviceLink };
  const char kNobodys[] = "it is a symbolic link of another user (uid 65534), which is not followed";
  const struct {
    const char* label;
    What what;
    const char* told;  // the reason on standard error; null: the capture is written
  } cases[] = {
      {"a FIFO", What::kFifo, "it is a FIFO, not a regular file"},
      {"a folder", What::kFolder, "it is a folder, not a regular file"},
      {"nobody's link to a root-only file", What::kNobodysLink, kNobodys},
      {"nobody's dangling link", What::kNobodysDanglingLink, kNobodys},
      {"the user's own link", What::kOwnLink, nullptr},
      {"the user's link to /dev/null", What::kDeviceLink, "it is a device, not a regular file"},
  };
  platform::TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string shared = folder.PathOf("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_TRUE(folder.WriteFile("root-only", "root's own\n"));
  ASSERT_EQ(chmod(folder.PathOf("root-only").c_str(), 0600), 0);
  const std::string capture = shared + "/capture.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    std::filesystem::remove_all(capture, ignored);
    std::filesystem::remove(folder.PathOf("never"), ignored);
    std::filesystem::remove(folder.PathOf("own-target"), ignored);
    std::string target;
    switch (c.what) {
      case What::kFifo: ASSERT_EQ(mkfifo(capture.c_str(), 0666), 0); break;
      case What::kFolder: ASSERT_EQ(mkdir(capture.c_str(), 0755), 0); break;
      case What::kNobodysLink: target = folder.PathOf("root-only"); break;
      case What::kNobodysDanglingLink: target = folder.PathOf("never"); break;
      case What::kOwnLink: ASSERT_EQ(symlink(folder.PathOf("own-target").c_str(), capture.c_str()), 0); break;
      case What::kDeviceLink: ASSERT_EQ(symlink("/dev/null", capture.c_str()), 0); break;
    }
    if (!target.empty()) {
      const testsupport::AsNobody planted =
          testsupport::RunAsNobody([&] { return symlink(target.c_str(), capture.c_str()) == 0; });
      if (planted == testsupport::AsNobody::kCannotSwitch) continue;  // another user's link needs root
      ASSERT_EQ(planted, testsupport::AsNobody::kPassed);
    }
    ASSERT_EQ(
        RunChild("ARefusedCaptureIsToldOnceAndNothingIsWrittenThroughIt", {}, capture, folder.PathOf("stderr.txt")), 0);
    std::string text;
    ASSERT_TRUE(folder.ReadFile("stderr.txt", &text));
    if (c.told != nullptr) {
      EXPECT_EQ(text, "reportlink: cannot write the capture REPORTLINK_CAPTURE names (" + capture + "): " + c.told +
                          "; no capture is made\n");
    } else {
      EXPECT_EQ(text, "");
    }
    ASSERT_TRUE(folder.ReadFile("root-only", &text));
    EXPECT_EQ(text, "root's own\n");
    EXPECT_FALSE(folder.ReadFile("never", &text));
    if (c.what == What::kOwnLink) {
      ASSERT_TRUE(folder.ReadFile("own-target", &text));
      const std::vector<std::string> lines = SplitLines(text);
      ASSERT_EQ(lines.size(), 6u);
      EXPECT_EQ(lines[0].rfind(kSessionStart, 0), 0u);
      EXPECT_EQ(lines[1], "0 connect FEED:E000 0 0");
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "the cases of another user's links need root";
}
#endif

}  // namespace
