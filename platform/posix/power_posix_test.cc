// The Linux power status over power-supply trees built in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/fake/temp_folder.h"
#include "platform/posix/posix_services.h"

namespace platform {
namespace {

// One supply tree and the three numbers Query must report for it. The label is shown when the case
// fails.
struct PowerCase {
  const char* label;
  std::map<std::string, std::string> files;  // "supply/attribute" -> content
  int ac;
  // A sum of bits: 1 above 66 %, 2 below 33 %, 4 below 5 %, 8 while charging. Two values stand
  // alone: 128 for no system battery, 255 for an unknown level without charging.
  int flag;
  // Seconds; 0xFFFFFFFF means unknown.
  std::uint32_t life;
};

// A readable `online` makes the AC status come from the supply and not from the battery's status.
// Both maps must stay above kCases, which copies them during static initialization in the order of
// definition.
const std::map<std::string, std::string> kMainsOff = {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}};
const std::map<std::string, std::string> kMainsOn = {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}};

// Takes `base` by value, so the shared maps stay unchanged. On a duplicate path the content from
// `more` wins.
std::map<std::string, std::string> With(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

// A null `capacity` leaves the file out, so the level has to come from the energy or charge values
// or stays unknown.
std::map<std::string, std::string> Battery(const char* name, const char* status, const char* capacity) {
  std::map<std::string, std::string> m{{std::string(name) + "/type", "Battery\n"},
                                       {std::string(name) + "/status", std::string(status) + "\n"}};
  if (capacity != nullptr) m[std::string(name) + "/capacity"] = std::string(capacity) + "\n";
  return m;
}

// Keys in `attributes` are bare names and values have no newline; both are completed here. With
// takes full paths and contents as they are.
std::map<std::string, std::string> Bat0(const char* status, const char* capacity,
                                        const std::map<std::string, std::string>& attributes = {}) {
  std::map<std::string, std::string> m = Battery("BAT0", status, capacity);
  for (const auto& [k, v] : attributes) m["BAT0/" + k] = v + "\n";
  return m;
}

// How some expected numbers come about: a charge of 2000000 at a current of -4000000 lasts 2000000
// * 3600 / 4000000 = 1800 s, as only the size of the current counts. At 4 % the low and critical
// bits add up to 2 + 4 = 6; charging at 20 % gives 2 + 8 = 10. The two batteries hold 50000000 of
// 100000000, so 50 % and flag 0, and last 50000000 * 3600 / 5000000 = 36000 s.
const PowerCase kCases[] = {
    {"no supplies at all: a desktop", {}, 1, 128, 0xFFFFFFFFu},
    {"AC offline, battery charging", With(kMainsOff, Bat0("Charging", "50")), 0, 8, 0xFFFFFFFFu},
    {"discharging at 50 %, 1199 s left", With(kMainsOff, Bat0("Discharging", "50", {{"time_to_empty_now", "1199"}})), 0,
     0, 1199},
    {"discharging at 50 %, 1200 s left", With(kMainsOff, Bat0("Discharging", "50", {{"time_to_empty_now", "1200"}})), 0,
     0, 1200},
    {"life from energy and power",
     With(kMainsOff, Bat0("Discharging", "50", {{"energy_now", "30000000"}, {"power_now", "15000000"}})), 0, 0, 7200},
    {"life from charge and a signed current",
     With(kMainsOff, Bat0("Discharging", "40", {{"charge_now", "2000000"}, {"current_now", "-4000000"}})), 0, 0, 1800},
    {"no power drawn: life unknown",
     With(kMainsOff, Bat0("Discharging", "50", {{"energy_now", "30000000"}, {"power_now", "0"}})), 0, 0, 0xFFFFFFFFu},
    {"life unknown", With(kMainsOff, Bat0("Discharging", "50")), 0, 0, 0xFFFFFFFFu},
    {"on mains no life time from energy",
     With(kMainsOn, Bat0("Full", "100", {{"energy_now", "30000000"}, {"power_now", "15000000"}})), 1, 1, 0xFFFFFFFFu},
    {"high: 67 %", With(kMainsOff, Bat0("Discharging", "67")), 0, 1, 0xFFFFFFFFu},
    {"66 % is not high", With(kMainsOff, Bat0("Discharging", "66")), 0, 0, 0xFFFFFFFFu},
    {"33 % is not low", With(kMainsOff, Bat0("Discharging", "33")), 0, 0, 0xFFFFFFFFu},
    {"low: 32 %", With(kMainsOff, Bat0("Discharging", "32")), 0, 2, 0xFFFFFFFFu},
    {"5 % is low, not critical", With(kMainsOff, Bat0("Discharging", "5")), 0, 2, 0xFFFFFFFFu},
    {"critical: 4 % (also low)", With(kMainsOff, Bat0("Discharging", "4")), 0, 6, 0xFFFFFFFFu},
    {"high and charging", With(kMainsOn, Bat0("Charging", "90")), 1, 9, 0xFFFFFFFFu},
    {"capacity from energy_now/energy_full",
     With(kMainsOff, Bat0("Discharging", nullptr, {{"energy_now", "10000000"}, {"energy_full", "50000000"}})), 0, 2,
     0xFFFFFFFFu},
    {"capacity unknown while discharging", With(kMainsOff, Bat0("Discharging", nullptr)), 0, 255, 0xFFFFFFFFu},
    {"USB-C charger online beside an offline mains supply",
     With(With(kMainsOff, {{"ucsi/type", "USB\n"}, {"ucsi/online", "2\n"}}), Bat0("Charging", "50")), 1, 8,
     0xFFFFFFFFu},
    {"only a mouse battery: still a desktop",
     With(kMainsOff, With(Battery("hid-mouse", "Discharging", "10"), {{"hid-mouse/scope", "Device\n"}})), 1, 128,
     0xFFFFFFFFu},
    {"empty battery bay", With(kMainsOn, Bat0("Unknown", "0", {{"present", "0"}})), 1, 128, 0xFFFFFFFFu},
    {"battery only, discharging", Bat0("Discharging", "50", {{"time_to_empty_now", "5000"}}), 0, 0, 5000},
    {"battery only, full: AC unknown", Bat0("Full", "100"), 255, 1, 0xFFFFFFFFu},
    {"battery only, charging", Bat0("Charging", "20"), 1, 10, 0xFFFFFFFFu},
    {"two batteries weighed by energy",
     With(With(kMainsOff, Bat0("Discharging", "20",
                               {{"energy_now", "10000000"}, {"energy_full", "50000000"}, {"power_now", "5000000"}})),
          With(Battery("BAT1", "Unknown", "80"),
               {{"BAT1/energy_now", "40000000\n"}, {"BAT1/energy_full", "50000000\n"}, {"BAT1/power_now", "0\n"}})),
     0, 0, 36000},
    {"unreadable entries are skipped", With(kMainsOff, With(Bat0("Discharging", "50"), {{"junk/other", "x"}})), 0, 0,
     0xFFFFFFFFu},
};

class PosixPowerTest : public ::testing::TestWithParam<PowerCase> {
 protected:
  // Runs even when an ASSERT ends the test early, so the process-wide variable does not reach the
  // next test.
  void TearDown() override { unsetenv("GLEAM_POWER_SUPPLY_DIR"); }
};

TEST_P(PosixPowerTest, MapsTheSupplyTree) {
  const PowerCase& c = GetParam();
  SCOPED_TRACE(c.label);
  TempFolder root;
  // Without it the empty tree would test a missing root instead. Query skips the entry because it
  // has no readable `type`.
  ASSERT_TRUE(root.WriteFile("keep", ""));  // the folder exists even without supplies
  for (const auto& [path, content] : c.files) ASSERT_TRUE(root.WriteFile(path, content));
  // Must come before Query, which looks the variable up at each call.
  setenv("GLEAM_POWER_SUPPLY_DIR", root.path().c_str(), 1);
  auto power = CreatePosixPower();
  PowerStatus s;
  ASSERT_TRUE(power->Query(&s));
  EXPECT_EQ(s.acLineStatus, c.ac);
  EXPECT_EQ(s.batteryFlag, c.flag);
  EXPECT_EQ(s.batteryLifeTime, c.life);
}

INSTANTIATE_TEST_SUITE_P(Trees, PosixPowerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PowerCase>& info) {
                           // Test names allow only letters, digits and underscores, so the index
                           // is used and not the label. Inserting a case renumbers those after it.
                           return "case" + std::to_string(info.index);
                         });

// opendir fails with ENOENT here, which Query takes as a machine without supplies and not as a
// failure.
TEST(PosixPowerMissingRootTest, ReadsAsADesktop) {
  TempFolder root;
  setenv("GLEAM_POWER_SUPPLY_DIR", root.PathOf("absent").c_str(), 1);
  PowerStatus s;
  ASSERT_TRUE(CreatePosixPower()->Query(&s));
  // A plain TEST has no fixture to clear the variable, so it is done by hand once Query has used
  // it.
  unsetenv("GLEAM_POWER_SUPPLY_DIR");
  EXPECT_EQ(s.acLineStatus, 1);
  EXPECT_EQ(s.batteryFlag, 128);
  EXPECT_EQ(s.batteryLifeTime, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace platform
