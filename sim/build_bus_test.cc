/*
 * Runs BuildBus on command lines and checks the bus that results. Options parses the arguments,
 * and Layout flattens the bus into one string, so a single comparison covers numbers, IDs, order
 * and which device is the touchpad. State, capture and log paths lie in temporary folders, and
 * time comes from a fake or manual clock.
 */
#include "sim/build_bus.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"

namespace sim {
namespace {

TouchpadSimOptions Options(std::vector<std::string> args) {
  args.insert(args.begin(), "folder");
  TouchpadSimOptions options;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT_TRUE returns without a value and so does not compile
  // in a function that returns one.
  EXPECT_TRUE(ParseTouchpadSimOptions(args, &options, &error)) << error;
  return options;
}

// "node:VVVV:PPPP" for every device on the bus, the touchpad marked with "*".
std::string Layout(const SimBus& built) {
  std::string out;
  for (const HidBus::Node& node : built.bus->AllNodes()) {
    // With four-digit IDs the longest entry, for an 11-character node number, takes 24 bytes
    // including the terminator.
    char text[32];
    // The mark compares pointers, not IDs, since a same-IDs decoy prints the same numbers as the
    // touchpad. Each entry ends in a space, as do the expected strings.
    std::snprintf(text, sizeof text, "%d:%04X:%04X%s ", node.number, node.device->VendorId(), node.device->ProductId(),
                  node.device == built.touchpad ? "*" : "");
    out += text;
  }
  return out;
}

TEST(BuildBus, PutsNumberedDevicesFirstThenTheOthersInOrderAndTheTouchpadLast) {
  struct Case {
    std::vector<std::string> args;
    const char* layout;
  };
  // In the fourth case 0, 2, 3 and 10 are chosen, so the decoy without a number gets 11: the free
  // 1 is not filled. The touchpad is not last there because it has a number of its own.
  const Case cases[] = {
      {{}, "0:FEED:E000* "},
      {{"--decoy-other-ids", "0x1234:0x5678", "--decoy-same-ids"}, "0:1234:5678 1:FEED:E000 2:FEED:E000* "},
      {{"--decoy-other-ids", "0x1234:0x5678@4", "--decoy-vendor-collection", "0x1111:0x2222"},
       "4:1234:5678 5:1111:2222 6:FEED:E000* "},
      {{"--decoy-other-ids", "0x1234:0x5678@0", "--decoy-same-ids=2", "--touchpad-node", "3",
        "--decoy-vendor-collection", "0x1111:0x2222@10", "--decoy-other-ids", "0x3333:0x4444"},
       "0:1234:5678 2:FEED:E000 3:FEED:E000* 10:1111:2222 11:3333:4444 "},
      // A same-IDs decoy takes the touchpad's IDs as the command line sets them.
      {{"--product-id", "0xE0AA", "--decoy-same-ids"}, "0:FEED:E0AA 1:FEED:E0AA* "},
  };
  platform::FakeClock clock;
  for (const Case& c : cases) {
    SimBus built;
    std::string error;
    BusSetup setup;
    setup.realClock = &clock;
    ASSERT_TRUE(BuildBus(Options(c.args), setup, &built, &error)) << error;
    EXPECT_EQ(Layout(built), c.layout) << testing::PrintToString(c.args);
    EXPECT_EQ(&built.bus->clock(), &clock);
    EXPECT_EQ(built.manualClock, nullptr);
  }
}

TEST(BuildBus, LoadsASavedTouchpadWithTheCommandLinesIdentityWinning) {
  platform::TempFolder folder;
  const std::string state = folder.PathOf("pad.state");
  platform::FakeClock clock;
  // Two saved values, of which the command line below overrides only the serial number: the
  // product ID shows that the file was loaded, the serial number that the override came after it.
  TouchpadSettings saved;
  saved.firmwareProductId = 0xE0AA;
  saved.serialNumber = 0x1234;
  std::string error;
  ASSERT_TRUE(Touchpad(clock, saved).SaveState(state, &error)) << error;

  std::ostringstream verbose;
  BusSetup setup;
  setup.realClock = &clock;
  setup.verbose = &verbose;
  SimBus built;
  ASSERT_TRUE(
      BuildBus(Options({"--state", state, "--serial-number", "0x99", "--decoy-same-ids"}), setup, &built, &error))
      << error;
  EXPECT_EQ(built.touchpad->settings().firmwareProductId, 0xE0AA);
  EXPECT_EQ(built.touchpad->settings().serialNumber, 0x99u);
  EXPECT_EQ(Layout(built), "0:FEED:E0AA 1:FEED:E0AA* ");
  EXPECT_EQ(verbose.str(), "touchpad-sim: loaded the state file " + state + "\n");

  // A state file that is not there yet: a fresh touchpad, nothing said.
  std::ostringstream quiet;
  setup.verbose = &quiet;
  // Builds into the same SimBus again, so the default product ID also shows that nothing of the
  // loaded touchpad remains.
  ASSERT_TRUE(BuildBus(Options({"--state", folder.PathOf("new.state")}), setup, &built, &error)) << error;
  EXPECT_EQ(built.touchpad->settings().firmwareProductId, kDefaultFirmwareProductId);
  EXPECT_EQ(quiet.str(), "");
}

TEST(BuildBus, FailsWithTheReasonAndLeavesNoBus) {
  platform::TempFolder folder;
  ASSERT_TRUE(folder.WriteFile("bad.state", "not a touchpad\n"));
  const std::string bad = folder.PathOf("bad.state");
  const std::string capture = folder.PathOf("missing.txt");
  // Opening a file for writing does not create its folder, so this log cannot be opened.
  const std::string log = folder.PathOf("no-such-folder/pad.log");
  struct Case {
    std::vector<std::string> args;
    // Only the start is compared, because the state file case ends in a reason worded by the
    // touchpad's own loader.
    std::string error;  // its start
  };
  const Case cases[] = {
      {{"--state", bad}, "cannot load the state file " + bad + ": "},
      {{"--replay", capture}, "cannot open the capture " + capture},
      {{"--log", log}, "cannot write the log file " + log},
  };
  platform::FakeClock clock;
  for (const Case& c : cases) {
    BusSetup setup;
    setup.realClock = &clock;
    SimBus built;
    std::string error;
    EXPECT_FALSE(BuildBus(Options(c.args), setup, &built, &error));
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    // The state and log cases fail after the touchpad was created, the replay case before any
    // device exists; the output must be empty either way.
    EXPECT_EQ(built.bus, nullptr);
    EXPECT_EQ(built.touchpad, nullptr);
  }
}

TEST(BuildBus, AManualClockMovesOnlyWhenTold) {
  BusSetup setup;  // no real clock: the bus has a clock of its own
  setup.manualClock = true;
  SimBus built;
  std::string error;
  ASSERT_TRUE(BuildBus(Options({}), setup, &built, &error)) << error;
  ASSERT_NE(built.manualClock, nullptr);
  // The bus must read this very clock and not a copy, or Advance below would not reach it.
  EXPECT_EQ(&built.bus->clock(), built.manualClock.get());
  EXPECT_EQ(built.bus->clock().MonotonicMs(), 0u);
  built.manualClock->Advance(1500);
  EXPECT_EQ(built.bus->clock().MonotonicMs(), 1500u);
}

}  // namespace
}  // namespace sim
