#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "sim/sim_test_util.h"
#include "sim/touchpad.h"
#include "sim/touchpad_state.h"

namespace sim {
namespace {

using namespace sim::testing;

constexpr std::uint32_t kApp = 0x08004000;

// Every setting away from its default, with faults that do not strike while
// the fixtures below are made.
TouchpadSettings UnusualSettings() {
  TouchpadSettings s;
  s.variant = Variant::kI2c;
  s.firmwareVendorId = 0x1234;
  s.firmwareProductId = 0xE042;
  s.bootloaderVendorId = 0x4321;
  s.bootloaderProductId = 0xD042;
  s.bootloaderKeepsFirmwareIds = true;
  s.bootloaderVersion = 9;
  s.factoryTableSize = 512;
  s.feedConfig1 = 0x33;
  s.serialNumber = 77;
  s.startInBootloader = true;
  s.invokeDelayMs = 1700;
  s.resetDelayMs = 900;
  s.dualLayout = true;
  s.force = true;
  s.faults.failSetFeature = {10'001, 2};
  s.faults.failGetFeature = {10'002, 3};
  s.faults.badChecksumAnswer = {10'003, 4};
  s.faults.wrongAddressAnswer = {10'004, 5};
  s.faults.wrongLengthAnswer = {10'005, 6};
  s.faults.commandErrors.push_back(CommandFault{cmd::kValidate, nv::kTimeout, FaultWindow{0, 1}});
  s.faults.vanishAfterExchange = 10'006;
  s.faults.ignoreInvoke = true;
  return s;
}

// In the bootloader in the middle of an update: image and a region formatted
// (still busy erasing), data staged, a memory answer waiting.
std::string MidUpdate(platform::FakeClock& clock) {
  Touchpad touchpad(clock, UnusualSettings());
  std::vector<std::uint8_t> data = Pattern(600, 0x10);
  SendAndRead(touchpad, FormatImage(2));
  SendAndRead(touchpad, FormatRegion(1, kApp, data));
  SendAndRead(touchpad, WriteData(kApp, data.data(), 300));
  touchpad.SetImageValid(true);
  SendAndRead(touchpad, ReadMemory(kInfoBlockAddress, 16));
  return touchpad.SerializeState();
}

// A command that the faults made fail: a last error, marked injected.
std::string AfterAnInjectedError(platform::FakeClock& clock) {
  Touchpad touchpad(clock, UnusualSettings());
  SendAndRead(touchpad, Validate());
  return touchpad.SerializeState();
}

// Off the bus after invoke, on its way back as the bootloader.
std::string OnItsWayBack(platform::FakeClock& clock) {
  TouchpadSettings settings = UnusualSettings();
  settings.startInBootloader = false;
  settings.faults.ignoreInvoke = false;
  Touchpad touchpad(clock, settings);
  touchpad.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  clock.AdvanceMs(200);
  return touchpad.SerializeState();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool IsLineOf(const std::string& line, const std::string& key) { return line.rfind(key + " ", 0) == 0; }

// The first line where two files differ ("" when they are the same); a
// whole state file is too long to show in a failure.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::vector<std::string> x = Lines(a), y = Lines(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    std::string left = i < x.size() ? x[i] : "(none)", right = i < y.size() ? y[i] : "(none)";
    if (left != right)
      return "line " + std::to_string(i + 1) + ": '" + left.substr(0, 60) + "' vs '" + right.substr(0, 60) + "'";
  }
  return a == b ? "" : "(line ends)";
}

std::string Without(const std::string& text, const std::string& key) {
  std::string out;
  for (const std::string& line : Lines(text)) {
    if (!IsLineOf(line, key)) out += line + "\n";
  }
  return out;
}

TEST(TouchpadStateKeys, EveryKeyIsWrittenReadBackAndMatters) {
  platform::FakeClock clock;
  std::vector<std::string> fixtures = {MidUpdate(clock), AfterAnInjectedError(clock), OnItsWayBack(clock)};
  const std::vector<std::string> keys = StateFileKeys();

  // A file holds nothing but the header, lines of the table's keys and the end.
  for (const std::string& text : fixtures) {
    std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "veltor-touchpad-state 1");
    EXPECT_EQ(lines.back(), "end");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      bool known = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return IsLineOf(lines[i], k); });
      EXPECT_TRUE(known) << lines[i].substr(0, 40);
    }
  }

  // Loaded on another clock, each file comes back byte for byte.
  platform::FakeClock later;
  later.AdvanceMs(5'000'000);
  for (const std::string& text : fixtures) {
    Touchpad loaded(later);
    std::string error;
    ASSERT_TRUE(loaded.DeserializeState(text, &error)) << error;
    EXPECT_EQ(FirstDifference(loaded.SerializeState(), text), "");
  }

  // Every key appears in some file, and leaving its lines out of that file
  // changes what a load gives (or makes the load fail): the reader takes
  // what the writer wrote.
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    bool written = false, matters = false;
    for (const std::string& text : fixtures) {
      std::vector<std::string> lines = Lines(text);
      if (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return IsLineOf(l, key); })) continue;
      written = true;
      Touchpad loaded(later);
      std::string error;
      if (!loaded.DeserializeState(Without(text, key), &error) || loaded.SerializeState() != text) matters = true;
    }
    EXPECT_TRUE(written);
    EXPECT_TRUE(matters);
  }
}

TEST(TouchpadStateKeys, TheFileKeepsItsLayout) {
  // Existing state files are read by later builds: the keys, their order and
  // how their values are spelled are fixed.
  platform::FakeClock clock;
  std::string text = OnItsWayBack(clock);
  std::string head = text.substr(0, text.find("\nanswer "));
  EXPECT_EQ(head,
            "veltor-touchpad-state 1\n"
            "variant i2c\n"
            "firmwareIds 4660 57410\n"
            "bootloaderIds 17185 53314\n"
            "bootloaderKeepsFirmwareIds 1\n"
            "bootloaderVersion 9\n"
            "factoryTableSize 512\n"
            "feedConfig1 51\n"
            "serialNumber 77\n"
            "startInBootloader 0\n"
            "invokeDelayMs 1700\n"
            "resetDelayMs 900\n"
            "dualLayout 1\n"
            "force 1\n"
            "failSetFeature 10001 2\n"
            "failGetFeature 10002 3\n"
            "badChecksumAnswer 10003 4\n"
            "wrongAddressAnswer 10004 5\n"
            "wrongLengthAnswer 10005 6\n"
            "commandError 2 5 0 1\n"
            "vanishAfterExchange 10006\n"
            "ignoreInvoke 0\n"
            "mode absent\n"
            "returnKind invoke\n"
            "returnInMs 1500\n"
            "imageValid 1\n"
            "lastError 0\n"
            "busyForMs 0\n"
            "lastCommand 6 0 0 0");
  std::vector<std::string> lines = Lines(text);
  std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"counters 1 0 0 0 1 0 1 0", "commandCount 6 1", "progress 1 0 1 0",
                                            "commandProgress 6 1", "end"}));
  EXPECT_TRUE(IsLineOf(lines[29], "answer"));
  EXPECT_TRUE(IsLineOf(lines[30], "ram"));
  EXPECT_EQ(lines[31], "formatImage 0 0 00000000 0 0");
  // The flash in 1024 lines of 64 bytes, by offset.
  ASSERT_EQ(lines.size(), 32u + 1024u + 5u);
  EXPECT_EQ(lines[32].substr(0, 8), "flash 0 ");
  EXPECT_EQ(lines[32].size(), 8u + 128u);
  EXPECT_EQ(lines[33].substr(0, 9), "flash 64 ");
  EXPECT_EQ(lines[32 + 1023].substr(0, 12), "flash 65472 ");
}

}  // namespace
}  // namespace sim
