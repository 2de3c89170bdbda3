/*
 * Tests that a touchpad's state survives saving and loading, and that its flash can be exported as
 * Intel HEX. Most load tests use a second touchpad on a different clock, so a state that depended
 * on absolute time would be noticed. The tests compare serialized text before and after, then
 * drive the loaded device further to show that it really works from the restored state. Damaged
 * input must be refused without touching the device that tried to load it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "sim/hex_reader_test_util.h"
#include "sim/sim_test_util.h"
#include "sim/touchpad.h"

namespace sim {
namespace {

using namespace sim::testing;

constexpr std::uint32_t kApp = 0x08004000;

// A touchpad in the middle of an update: in its bootloader, image formatted,
// a region formatted and partly written, nothing flushed yet.
void BringIntoTheMiddleOfAnUpdate(Touchpad& touchpad, platform::FakeClock& clock,
                                  const std::vector<std::uint8_t>& data) {
  // Only the set is sent, because the device leaves the bus after this command. Advancing the
  // clock by the whole invoke delay brings it back as the bootloader, which the format and write
  // commands need.
  touchpad.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  clock.AdvanceMs(touchpad.settings().invokeDelayMs);
  SendAndRead(touchpad, FormatImage(2));
  SendAndRead(touchpad, FormatRegion(1, kApp, data));
  // One report carries at most 521 data bytes, so the data goes out in two parts. It must hold at
  // least 520 bytes, or the subtraction below would wrap; with 800 bytes the second part is 280.
  SendAndRead(touchpad, WriteData(kApp, data.data(), 520));
  SendAndRead(touchpad, WriteData(kApp + 520, data.data() + 520, static_cast<std::uint32_t>(data.size() - 520)));
}

TEST(TouchpadState, SaveAndLoadRoundTripKeepsEverything) {
  platform::TempFolder folder;
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.variant = Variant::kI2c;
  settings.firmwareProductId = 0xE042;
  settings.factoryTableSize = 512;
  settings.feedConfig1 = 0x33;
  settings.serialNumber = 77;
  // These faults are set to be carried through the file, not to strike: the exchanges in this test
  // have to succeed.
  settings.faults.failGetFeature = {100, 3};
  settings.faults.commandErrors.push_back(CommandFault{cmd::kFlush, nv::kTimeout, FaultWindow{5, 1}});
  Touchpad touchpad(clock, settings);
  std::vector<std::uint8_t> data = Pattern(800, 0x10);
  BringIntoTheMiddleOfAnUpdate(touchpad, clock, data);
  std::string path = folder.PathOf("touchpad.state");
  std::string error;
  ASSERT_TRUE(touchpad.SaveState(path, &error)) << error;

  platform::FakeClock otherClock;
  // The second clock is moved to an unrelated time, so equal text below means that delays are
  // stored relative to the moment of saving.
  otherClock.AdvanceMs(123456);
  Touchpad loaded(otherClock);
  ASSERT_TRUE(loaded.LoadState(path, &error)) << error;
  EXPECT_EQ(loaded.SerializeState(), touchpad.SerializeState());
  EXPECT_EQ(loaded.mode(), Mode::kBootloader);
  EXPECT_EQ(loaded.flash(), touchpad.flash());
  EXPECT_EQ(loaded.ram(), touchpad.ram());
  EXPECT_EQ(loaded.settings().factoryTableSize, 512u);
  EXPECT_EQ(loaded.settings().feedConfig1, std::optional<std::uint8_t>(0x33));
  EXPECT_EQ(loaded.counters().commandsSeen(cmd::kWriteData), 2u);
  // The settings give the firmware 0xE042, so this value shows that the loaded device identifies
  // itself as the bootloader.
  EXPECT_EQ(loaded.ProductId(), 0xD0C0);

  // The update goes on where it stopped: the staged data and the region table survived.
  EXPECT_EQ(SendAndRead(loaded, Command(cmd::kFlush)).answer[4], nv::kNone);
  // Validation comes after the flush because the written data was only staged until then. It can
  // succeed only if the region's address, length and checksum were restored as well.
  EXPECT_EQ(SendAndRead(loaded, Validate()).answer[4], nv::kNone);
  EXPECT_TRUE(loaded.imageValid());
  EXPECT_EQ(loaded.ReadFlash(kApp, data.size()), data);
}

TEST(TouchpadState, AnAbsentDeviceComesBackAfterItsRemainingDelay) {
  platform::FakeClock clock;
  TouchpadSettings settings;
  settings.invokeDelayMs = 1500;
  Touchpad touchpad(clock, settings);
  touchpad.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  // After 500 of 1500 ms, 1000 ms remain. The loaded device must therefore still be absent after
  // 999 ms and be back one millisecond later.
  clock.AdvanceMs(500);
  std::string text = touchpad.SerializeState();

  platform::FakeClock later;
  // This clock is already far beyond the original return time, so a stored absolute time would
  // bring the device back at once.
  later.AdvanceMs(1'000'000);
  Touchpad loaded(later);
  std::string error;
  ASSERT_TRUE(loaded.DeserializeState(text, &error)) << error;
  EXPECT_EQ(loaded.mode(), Mode::kAbsent);
  later.AdvanceMs(999);
  EXPECT_EQ(loaded.mode(), Mode::kAbsent);
  later.AdvanceMs(1);
  EXPECT_EQ(loaded.mode(), Mode::kBootloader);

  // One that never comes back stays away after a reload too.
  settings.invokeDelayMs = kNever;
  // The endless delay must be saved as such. If it were treated as a large number of milliseconds,
  // the device could return during the long wait below.
  Touchpad never(clock, settings);
  never.SetFeature(Command(cmd::kInvokeBootloader).data(), kReportLength);
  Touchpad reloaded(later);
  ASSERT_TRUE(reloaded.DeserializeState(never.SerializeState(), &error)) << error;
  later.AdvanceMs(10'000'000);
  EXPECT_EQ(reloaded.mode(), Mode::kAbsent);
}

TEST(TouchpadState, LoadingInvalidatesHandlesOfTheOldInstance) {
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  std::uint64_t before = touchpad.Instance();
  std::string error;
  // The device loads its own unchanged state, so the new instance number comes from the load
  // itself and not from any difference in content.
  ASSERT_TRUE(touchpad.DeserializeState(touchpad.SerializeState(), &error)) << error;
  EXPECT_NE(touchpad.Instance(), before);
}

TEST(TouchpadState, BrokenFilesAreRefusedAndChangeNothing) {
  platform::FakeClock clock;
  Touchpad source(clock);
  std::string good = source.SerializeState();
  // Works on a fresh copy of the good file and changes the first match only, so each case has a
  // single defect. The expectation reports a search text that no longer occurs in the file format.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // The leading newline and trailing space match this exact offset and not a longer one such as
  // 10240. The case that uses it joins the text before this line to the newline that ends it, so
  // exactly one flash line disappears.
  std::size_t flashAt = good.find("\nflash 1024 ");
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"other magic", replace("veltor-touchpad-state 1", "something-else 1")},
      {"newer version", replace("veltor-touchpad-state 1", "veltor-touchpad-state 2")},
      {"cut off", good.substr(0, good.size() / 2)},
      {"unknown entry", replace("\nend\n", "\nfrobnicate 1\nend\n")},
      {"bad value", replace("\nimageValid 1", "\nimageValid 7")},
      {"trailing junk", replace("\nimageValid 1", "\nimageValid 1 1")},
      {"bad mode", replace("\nmode firmware", "\nmode sleeping")},
      {"bad flash hex", replace("\nflash 0 ", "\nflash 0 XY")},
      {"missing flash line", good.substr(0, flashAt) + good.substr(good.find('\n', flashAt + 1))},
  };
  TouchpadSettings settings;
  // The target differs from the device that made the files. A partly applied load would then
  // change its serialized state, which could go unnoticed if both had the same settings.
  settings.factoryTableSize = 600;
  Touchpad target(clock, settings);
  std::string before = target.SerializeState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(target.DeserializeState(c.text, &error));
    EXPECT_FALSE(error.empty());
    // Checked after each case, so the first file that leaves a trace is named by the scoped trace.
    EXPECT_EQ(target.SerializeState(), before);
  }
  std::string error;
  EXPECT_FALSE(target.LoadState("/nonexistent/folder/touchpad.state", &error));
  EXPECT_FALSE(error.empty());
}

TEST(TouchpadFlashExport, IntelHexRoundTripsThroughAnIndependentReader) {
  platform::TempFolder folder;
  platform::FakeClock clock;
  Touchpad touchpad(clock);
  std::vector<std::uint8_t> pattern = Pattern(300, 0xA0);
  // Only 256 of the 300 pattern bytes are used. From 0x0800FF00 they end exactly at the end of the
  // 64 KiB flash, so the export's last records hold known data.
  touchpad.PokeFlash(0x0800FF00, pattern.data(), 256);
  std::string text = touchpad.FlashAsIntelHex();
  HexRead read = ReadIntelHex(text);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.bytes.size(), static_cast<std::size_t>(kFlashSize));
  EXPECT_EQ(read.longestRecord, 16u);
  EXPECT_EQ(read.dataRecords, kFlashSize / 16);
  // The flash starts on a 64 KiB boundary and is 64 KiB long, so a single upper address half
  // serves all the data records.
  EXPECT_EQ(read.addressRecords, 1u);
  std::vector<HexRun> runs = Runs(read);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].start, kFlashStart);
  EXPECT_EQ(runs[0].data, touchpad.flash());
  // The record's bytes 02, 00, 00, 04, 08 and 00 add up to 0x0E, and the checksum is the two's
  // complement of that, 0xF2.
  EXPECT_EQ(text.substr(0, 16), ":020000040800F2\n");

  std::string error;
  std::string path = folder.PathOf("flash.hex");
  ASSERT_TRUE(touchpad.WriteFlashHex(path, &error)) << error;
  std::string written;
  ASSERT_TRUE(folder.ReadFile("flash.hex", &written));
  EXPECT_EQ(written, text);
  EXPECT_FALSE(touchpad.WriteFlashHex(folder.PathOf("no/such/folder/flash.hex"), &error));
}

}  // namespace
}  // namespace sim
