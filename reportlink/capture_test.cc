// The exchange capture: what REPORTLINK_CAPTURE makes a link write, line by
// line, and that writing it changes nothing the caller sees.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "platform/last_error.h"
#include "reportlink/report_link.h"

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
  std::vector<std::string> EnumerateInterfaces() override {
    if (!present) return {};
    return {"tp"};
  }
  Handle Open(const std::string&) override { return 5; }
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

  bool present = true;
  std::uint16_t productId = 0xE000;
  int failWithError = 0;

 private:
  bool Transfer() {
    if (failWithError == 0) return true;
    platform::SetLastErrorValue(static_cast<std::uint32_t>(failWithError));
    return false;
  }
};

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

  platform::TempFolder folder;
  std::string path;
  platform::FakeClock clock;
  OneTouchpad backend;
};

TEST_F(CaptureTest, EveryExchangeIsOneLine) {
  {
    ReportLink link(backend, clock);
    std::uint8_t report[4] = {7, 0x08, 0xC0, 0xC2};
    EXPECT_EQ(link.WriteFeatureReport(report, 4), -1);  // not connected yet
    clock.AdvanceMs(12);
    backend.present = false;
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
    backend.present = true;
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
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
  const std::vector<std::string> expected = {
      "# reportlink capture 1 session 2026-03-04 05:06:07 UTC",
      "0 set none -1 0 4 0708C0C2",
      "12 connect FEED:E000 -1 0",
      "12 connect FEED:E000 0 0",
      "12 connect FEED:E000 -1 0 connected",
      "15 set FEED:E000 0 0 4 0708C0C2",
      "15 get FEED:E000 0 0 3 07A5A5",
      "15 get FEED:E000 -1 " + std::to_string(EIO) + " 3 07A5A5",
      // Reconnect: a settling wait, the disconnect, one wait, the connect.
      "115 disconnect FEED:E000 0 " + std::to_string(EIO),
      "1115 connect FEED:D0C0 0 " + std::to_string(EIO),
      "1115 reconnect FEED:D0C0 0 " + std::to_string(EIO),
      "1115 disconnect FEED:D0C0 0 " + std::to_string(EIO),
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(CaptureTest, TheCallerStillSeesTheFailedCallsLastError) {
  ReportLink link(backend, clock);
  ASSERT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  backend.failWithError = EPIPE;
  std::uint8_t report[2] = {7, 1};
  EXPECT_EQ(link.WriteFeatureReport(report, 2), -1);
  EXPECT_EQ(platform::LastErrorValue(), static_cast<std::uint32_t>(EPIPE));
}

TEST_F(CaptureTest, LinksAppendSessionsAndCopiesShareTheirLinksCapture) {
  {
    ReportLink first(backend, clock);
    ASSERT_EQ(first.ConnectToDevice(0xFEED, 0xE000), 0);
    ReportLink copy(first);
    first.DisconnectFromDevice();
    std::uint8_t report[2] = {7, 1};
    EXPECT_EQ(copy.WriteFeatureReport(report, 2), 0);
  }
  { ReportLink second(backend, clock); }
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
    ReportLink link(backend, clock);
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  }
  SetCaptureVariable("");
  {
    ReportLink link(backend, clock);
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  }
  std::string text;
  EXPECT_FALSE(folder.ReadFile("capture.txt", &text));
  EXPECT_FALSE(folder.ReadFile("no-such-folder/capture.txt", &text));
}

}  // namespace
