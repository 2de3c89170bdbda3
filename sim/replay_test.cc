// A captured session served back to the real ReportLink through the
// in-process backend: what the program sees, and the first divergence.
#include "sim/replay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/last_error.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"

namespace sim {
namespace {

// A short session: a transfer before any connection, a failed and a good
// connect, one refused because the link was connected, a set, a get, a
// failed get (EIO), then a reconnect to the bootloader's IDs. In the older
// form: a session line without the program, and a stale last error after
// some successes.
const char kCapture[] =
    "# reportlink capture 1 session 2026-03-04 05:06:07 UTC\n"
    "0 set none -1 0 2 0701\n"
    "5 connect FEED:E000 -1 2\n"
    "6 connect FEED:E000 0 2\n"
    "6 connect FEED:E000 -1 2 connected\n"
    "7 set FEED:E000 0 0 3 070801\n"
    "8 get FEED:E000 0 0 3 07C35A\n"
    "9 get FEED:E000 -1 5 3 07C35A\n"
    "110 disconnect FEED:E000 0 5\n"
    "1110 connect FEED:D0C0 0 5\n"
    "1110 reconnect FEED:D0C0 0 5\n";

// Each test gets one link over one backend, bus and clock. The members are declared in dependency
// order: the bus, the backend and the link hold references to what stands above them, and on
// teardown the link goes first, while the backend it closes its handle through still exists.
class ReplayTest : public ::testing::Test {
 protected:
  // Parses the text and puts the replay device on the bus. The ASSERT in here only returns from
  // this helper, so tests must wrap the call in ASSERT_NO_FATAL_FAILURE; otherwise a capture that
  // doesn't parse would leave replay null and the test would go on to use it.
  void Load(const std::string& text) {
    std::vector<CapturedExchange> exchanges;
    std::string error;
    ASSERT_TRUE(ParseCapture(text, &exchanges, &error)) << error;
    auto device = std::make_unique<ReplayDevice>(std::move(exchanges), &messages);
    // The plain pointer has to be taken before the move, which leaves device empty. The bus owns
    // the object from then on.
    replay = device.get();
    bus.AddDevice(std::move(device));
  }

  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock{clock};
  HidBus bus{clock};
  InProcessHidBackend backend{bus};
  ReportLink link{backend, linkClock};
  std::ostringstream messages;
  ReplayDevice* replay = nullptr;
};

TEST_F(ReplayTest, TheSameCallsGetTheCapturedResults) {
  ASSERT_NO_FATAL_FAILURE(Load(kCapture));
  // Only what reaches the device counts. Of the capture's lines these are 3, 4, 6, 7 and 8 and the
  // connect of the closing reconnect, which makes six. The early set, the refused connect and the
  // disconnect are not exchanges of the replay.
  ASSERT_EQ(replay->total(), 6u);
  std::uint8_t early[2] = {7, 1};
  // The link is not connected yet, so it refuses this transfer itself and the replay doesn't
  // advance.
  EXPECT_EQ(link.WriteFeatureReport(early, 2), -1);
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  // Refused by the link because it is still connected. The device doesn't see the call, and the
  // set remains the next exchange expected.
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
  const std::uint8_t command[3] = {7, 8, 1};
  EXPECT_EQ(link.WriteFeatureReport(command, 3), 0);
  std::uint8_t answer[3] = {7, 0, 0};
  EXPECT_EQ(link.ReadFeatureReport(answer, 3), 0);
  EXPECT_EQ(answer[1], 0xC3);
  EXPECT_EQ(answer[2], 0x5A);
  // The captured error 5 must come back through the platform's last error. It is checked straight
  // after the failing call, before another call can overwrite it.
  EXPECT_EQ(link.ReadFeatureReport(answer, 3), -1);
#if defined(_WIN32)
  EXPECT_EQ(platform::LastErrorValue(), 31u);  // ERROR_GEN_FAILURE, the in-process backend's EIO
#else
  EXPECT_EQ(platform::LastErrorValue(), static_cast<std::uint32_t>(EIO));
#endif
  // Reconnect drops the old connection itself, so no disconnect is needed first. Its waits run on
  // the fake clock, and the test takes no real time for them.
  EXPECT_EQ(link.Reconnect(0xFEED, 0xD0C0), 0);
  EXPECT_EQ(link.connectedProductId, 0xD0C0u);

  std::string summary;
  // Summary returns true only when the whole capture was played; a divergence or an early stop
  // gives false.
  EXPECT_TRUE(replay->Summary(&summary));
  EXPECT_EQ(summary, "replay: all 6 exchanges of the capture were played");
  EXPECT_EQ(messages.str(), "");
}

TEST_F(ReplayTest, ALookAtTheBusOfTheHeldDeviceIsNoConnect) {
  // A run report asks the link for the bus between transfers; the replay
  // goes on. A second connect in the same place is still a divergence.
  ASSERT_NO_FATAL_FAILURE(Load(kCapture));
  std::uint8_t early[2] = {7, 1};
  EXPECT_EQ(link.WriteFeatureReport(early, 2), -1);
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  EXPECT_EQ(link.ConnectedBus(), reportlink::kBusUsb);
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
  const std::uint8_t command[3] = {7, 8, 1};
  EXPECT_EQ(link.WriteFeatureReport(command, 3), 0);
  EXPECT_EQ(messages.str(), "");

  ReportLink other{backend, linkClock};
  other.ConnectToDevice(0xFEED, 0xE000);
  EXPECT_TRUE(replay->diverged());
  EXPECT_NE(messages.str().find("connects instead"), std::string::npos) << messages.str();
}

TEST_F(ReplayTest, ADifferentByteIsTheDivergenceAndTheDeviceGoes) {
  ASSERT_NO_FATAL_FAILURE(Load(kCapture));
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
  // Only the last byte differs from the captured 07 08 01. Bytes are counted from 0, so the
  // message names byte 2.
  const std::uint8_t command[3] = {7, 8, 2};
  EXPECT_EQ(link.WriteFeatureReport(command, 3), -1);
  const std::string told =
      "replay diverges at exchange 3 of 6: the capture has line 6: set FEED:E000 3 bytes 07 08 01; the program "
      "sends 3 bytes 07 08 02, first different at byte 2: 02 where the capture has 01";
  EXPECT_EQ(messages.str(), "touchpad-sim: " + told + "\n");
  // Told once: the closing line has nothing more to say.
  std::string summary = "unchanged";
  // The string starts out non-empty, so finding it empty afterwards proves that Summary cleared it
  // rather than left it alone.
  EXPECT_FALSE(replay->Summary(&summary));
  EXPECT_EQ(summary, "");
  // Gone from the bus: the program's next attempts fail.
  EXPECT_FALSE(replay->Present());
  // Without this disconnect the next connect would return -1 merely because the link still counts
  // as connected, and the check would say nothing about the bus.
  link.DisconnectFromDevice();
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
}

TEST_F(ReplayTest, WhatTheProgramDidInsteadOfTheCapturedExchange) {
  // One way of leaving the capture: act drives a fresh link, and told is the message expected,
  // without the program prefix and the newline. The lambdas capture nothing, which lets them
  // convert to the plain function pointer.
  struct Case {
    const char* name;
    void (*act)(ReportLink&);
    const char* told;
  };
  const Case cases[] = {
      {"other IDs where the capture connects",
       [](ReportLink& l) {
         l.ConnectToDevice(0xFEED, 0xE000);  // fails, as captured
         l.ConnectToDevice(0xFEED, 0xD0C0);  // the captured connect asked for FEED:E000
         // The output is compared as a whole, so this repeated attempt also checks that the
         // divergence is not told a second time.
         l.ConnectToDevice(0xFEED, 0xD0C0);
       },
       "replay diverges at exchange 2 of 6: the capture has line 4: connect FEED:E000 (found); the program did not "
       "take the device (it asked for other IDs)"},
      {"a get where the capture has a set",
       [](ReportLink& l) {
         l.ConnectToDevice(0xFEED, 0xE000);
         l.ConnectToDevice(0xFEED, 0xE000);
         std::uint8_t answer[3] = {7, 0, 0};
         // The first byte of the buffer is the report ID asked for, hence "report 07" in the
         // message.
         l.ReadFeatureReport(answer, 3);
       },
       "replay diverges at exchange 3 of 6: the capture has line 6: set FEED:E000 3 bytes 07 08 01; the program "
       "asks for report 07, 3 bytes"},
      {"a connect where the capture has a transfer",
       [](ReportLink& l) {
         l.ConnectToDevice(0xFEED, 0xE000);
         l.ConnectToDevice(0xFEED, 0xE000);
         // Needed to get the next connect past the link, which refuses one while connected. The
         // disconnect itself is no divergence: the message below names the connect.
         l.DisconnectFromDevice();
         l.ConnectToDevice(0xFEED, 0xE000);
       },
       "replay diverges at exchange 3 of 6: the capture has line 6: set FEED:E000 3 bytes 07 08 01; the program "
       "connects instead"},
  };
  // A diverged device has left its bus and tells its message once, so each case builds its own
  // clock, bus, backend and device.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock caseClock;
    reportlink::PlatformLinkClock caseLinkClock(caseClock);
    HidBus caseBus(caseClock);
    InProcessHidBackend caseBackend(caseBus);
    std::vector<CapturedExchange> exchanges;
    std::string error;
    ASSERT_TRUE(ParseCapture(kCapture, &exchanges, &error)) << error;
    std::ostringstream told;
    auto device = std::make_unique<ReplayDevice>(std::move(exchanges), &told);
    ReplayDevice* device_ = device.get();
    caseBus.AddDevice(std::move(device));
    {
      // The inner scope destroys the link, and so closes its handle, before the output is
      // compared. A message caused by that closing would show up as well.
      ReportLink caseLink(caseBackend, caseLinkClock);
      c.act(caseLink);
    }
    EXPECT_EQ(told.str(), std::string("touchpad-sim: ") + c.told + "\n");
    EXPECT_TRUE(device_->diverged());
  }
}

TEST(ReplayDevice, WithNoStreamForMessagesTheClosingLineTellsTheDivergence) {
  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock(clock);
  HidBus bus(clock);
  InProcessHidBackend backend(bus);
  std::vector<CapturedExchange> exchanges;
  std::string error;
  ASSERT_TRUE(ParseCapture(kCapture, &exchanges, &error)) << error;
  // With a null stream the divergence can't be written when it happens. It is kept for Summary,
  // which returned an empty string in the test with a stream.
  auto device = std::make_unique<ReplayDevice>(std::move(exchanges), nullptr);
  ReplayDevice* replay = device.get();
  bus.AddDevice(std::move(device));
  {
    ReportLink link(backend, linkClock);
    std::uint8_t answer[3] = {7, 0, 0};
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
    EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), 0);
    EXPECT_EQ(link.ReadFeatureReport(answer, 3), -1);
  }
  std::string summary;
  EXPECT_FALSE(replay->Summary(&summary));
  EXPECT_EQ(summary,
            "replay diverges at exchange 3 of 6: the capture has line 6: set FEED:E000 3 bytes 07 08 01; the program "
            "asks for report 07, 3 bytes");
}

// kCapture as ReportLink writes it now: the session line names the program,
// its version and its command line, and every success has the error 0. It
// serves the same exchanges as the older form.
TEST(ParseCapture, TheSessionLineWithTheProgramAndTheErrorZeroOnSuccessServeTheSame) {
  // The adjoining literals form a single session line, with the newline in the command written as
  // %0A, so every exchange keeps the line number it has in kCapture.
  const char kCurrent[] =
      "# reportlink capture 1 session 2026-03-04 05:06:07 UTC program gleam 1.0.0.1 command gleam /s "
      "\"my%20fw.hex\" %0A\n"
      "0 set none -1 0 2 0701\n"
      "5 connect FEED:E000 -1 2\n"
      "6 connect FEED:E000 0 0\n"
      "6 connect FEED:E000 -1 2 connected\n"
      "7 set FEED:E000 0 0 3 070801\n"
      "8 get FEED:E000 0 0 3 07C35A\n"
      "9 get FEED:E000 -1 5 3 07C35A\n"
      "110 disconnect FEED:E000 0 0\n"
      "1110 connect FEED:D0C0 0 0\n"
      "1110 reconnect FEED:D0C0 0 0\n";
  std::vector<CapturedExchange> current, older;
  std::string error;
  ASSERT_TRUE(ParseCapture(kCurrent, &current, &error)) << error;
  ASSERT_TRUE(ParseCapture(kCapture, &older, &error)) << error;
  // Must be an ASSERT: the loop indexes older by the size of current.
  ASSERT_EQ(current.size(), older.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    SCOPED_TRACE(Describe(current[i]));
    EXPECT_EQ(Describe(current[i]), Describe(older[i]));
    EXPECT_EQ(current[i].result, older[i].result);
    // The error is compared for failures only. On success the older form may hold a stale value,
    // such as the 2 on the good connect, where the current form has 0.
    if (current[i].result != 0) {
      EXPECT_EQ(current[i].lastError, older[i].lastError);
    }
  }
}

TEST_F(ReplayTest, AProgramThatStopsEarlyIsToldWhereTheCaptureGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Load(kCapture));
  EXPECT_EQ(link.ConnectToDevice(0xFEED, 0xE000), -1);
  std::string summary;
  EXPECT_FALSE(replay->Summary(&summary));
  EXPECT_EQ(summary,
            "replay: the program stopped after exchange 1 of 6; the capture goes on with line 4: connect FEED:E000 "
            "(found)");
}

TEST(ParseCapture, LinesThatAreNotACapturesForms) {
  // Each line breaks one rule, and the exact message is expected. A byte string can fail in two
  // ways under the same message: 0708 is two bytes where three are announced, and 07ZZ has the
  // right number of characters but isn't hex.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5 connect FEED:E000 0", "line 1 of the capture: too few fields"},
      {"x connect FEED:E000 0 0", "line 1 of the capture: no time in milliseconds"},
      {"5 connect FEEDE000 0 0", "line 1 of the capture: no VVVV:PPPP"},
      {"5 connect FEED:E000 zero 0", "line 1 of the capture: no result"},
      {"5 open FEED:E000 0 0", "line 1 of the capture: unknown exchange 'open'"},
      {"5 set FEED:E000 0 0 3", "line 1 of the capture: a transfer needs its length and bytes"},
      {"5 set FEED:E000 0 0 3 0708", "line 1 of the capture: the bytes do not match the length"},
      {"5 get FEED:E000 0 0 2 07ZZ", "line 1 of the capture: the bytes do not match the length"},
      {"5 disconnect FEED:E000 0 0 extra", "line 1 of the capture: unexpected fields after the last error"},
  };
  for (const auto& [line, why] : cases) {
    std::vector<CapturedExchange> exchanges;
    std::string error;
    EXPECT_FALSE(ParseCapture(line + "\n", &exchanges, &error)) << line;
    EXPECT_EQ(error, why) << line;
  }
  std::vector<CapturedExchange> exchanges;
  std::string error;
  ASSERT_TRUE(ParseCapture("# a comment\r\n\r\n3 get FEED:E000 -1 32 2 0700\r\n", &exchanges, &error)) << error;
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].line, 3u);
  EXPECT_EQ(exchanges[0].kind, CapturedExchange::Kind::kGet);
  EXPECT_EQ(exchanges[0].result, -1);
  EXPECT_EQ(exchanges[0].lastError, 32u);
  EXPECT_EQ(exchanges[0].bytes, (std::vector<std::uint8_t>{0x07, 0x00}));
}

}  // namespace
}  // namespace sim
