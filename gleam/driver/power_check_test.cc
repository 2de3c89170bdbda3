// The battery check in both of its forms, on a settable power status and,
// on Linux, through the power-supply tree in sysfs.
#include "gleam/driver/power_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/program.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/temp_folder.h"
#include "tests/support/help_text.h"

#if defined(__linux__)
#include "platform/posix/posix_services.h"
#endif

namespace gleam {
namespace {

using testsupport::kExpectedHelp;

// One power status with the result and the exact start-up lines it must give. The table serves
// both the direct calls and the whole runs further down.
struct PowerCase {
  const char* label;
  std::uint8_t ac;
  std::uint8_t flag;
  std::uint32_t life;
  bool sufficient;
  const char* startUpLines;
};

// Most rows carry a life time of 100 s, far below the limit, to show that an earlier test ends the
// check before the life time counts. The rows with 1200 and 1199 s mark the two sides of the
// limit.
const PowerCase kPowerCases[] = {
    {"on mains", 1, 0, 100, true, ""},
    {"AC status unknown", 255, 0, 100, true, ""},
    {"off mains, charging", 0, 8, 100, true, "WARNING AC: 0 AC Power not Online\n"},
    {"off mains, high charge", 0, 1, 100, true, "WARNING AC: 0 AC Power not Online\n"},
    {"off mains, flag unknown", 0, 255, 100, true, "WARNING AC: 0 AC Power not Online\n"},
    {"off mains, no system battery", 0, 128, 100, true, "WARNING AC: 0 AC Power not Online\n"},
    {"off mains, 1200 s left", 0, 0, 1200, true,
     "WARNING AC: 0 AC Power not Online\n"
     "WARNING Battery Flag:0Not High battery capacity remaining or Not Charging\n"},
    {"off mains, life time unknown", 0, 0, 0xFFFFFFFFu, true,
     "WARNING AC: 0 AC Power not Online\n"
     "WARNING Battery Flag:0Not High battery capacity remaining or Not Charging\n"},
    {"off mains, 1199 s left", 0, 0, 1199, false,
     "WARNING AC: 0 AC Power not Online\n"
     "WARNING Battery Flag:0Not High battery capacity remaining or Not Charging\n"
     "CRITICAL ERROR Battery LifeTime: 1199Less than 20 minutes of battery life remaining\n"},
    {"off mains, empty", 0, 0, 0, false,
     "WARNING AC: 0 AC Power not Online\n"
     "WARNING Battery Flag:0Not High battery capacity remaining or Not Charging\n"
     "CRITICAL ERROR Battery LifeTime: 0Less than 20 minutes of battery life remaining\n"},
};

TEST(PowerCheckTest, StartUpFormOnATableOfStatuses) {
  for (const PowerCase& c : kPowerCases) {
    SCOPED_TRACE(c.label);
    platform::FakePower power;
    power.status = {c.ac, c.flag, c.life};
    std::ostringstream console;
    EXPECT_EQ(PowerIsSufficient(power, console, PowerCheckForm::kStartUp), c.sufficient);
    EXPECT_EQ(console.str(), c.startUpLines);
  }
}

TEST(PowerCheckTest, AFailedQueryLetsTheRunGoOn) {
  platform::FakePower power;
  // Off mains with 10 s left would stop the run if it were read, so the true result below can only
  // come from the failed query.
  power.status = {0, 0, 10};
  power.queryOk = false;
  std::ostringstream console;
  EXPECT_TRUE(PowerIsSufficient(power, console, PowerCheckForm::kStartUp));
  EXPECT_EQ(console.str(), "");
  // The query is made once and not tried again.
  EXPECT_EQ(power.queries, 1);
}

TEST(PowerCheckTest, SecondFormPrintsInTheConsolesCurrentBase) {
  platform::FakePower power;
  power.status = {0, 0, 1199};
  std::ostringstream buffer;
  // The channels write into the buffer of this stream, so buffer.str() shows what the console
  // printed.
  Channels channels(buffer.rdbuf());
  // std::hex alone would print 4af; the capitals in the 4AF expected further down come from the
  // channel's number formatting.
  channels.ApplyNumberFormatting();
  std::ostream& console = channels.console();

  EXPECT_FALSE(PowerIsSufficient(power, console, PowerCheckForm::kBeforeFormatting));
  EXPECT_EQ(buffer.str(),
            "AC: 0 AC Power not Online\n"
            "Battery Flag:0Not High battery capacity remaining or Not Charging\n"
            "CRITICAL ERROR - Battery LifeTime: 1199Less than 20 minutes of battery life remaining\n");

  buffer.str("");
  // The base is a lasting state of the stream, and this form does not reset it: 1199 is 4 * 256 +
  // 10 * 16 + 15, so it prints as 4AF.
  console << std::hex;  // as the discovery's version lines leave it
  power.status = {0, 0, 1199};
  EXPECT_FALSE(PowerIsSufficient(power, console, PowerCheckForm::kBeforeFormatting));
  EXPECT_EQ(buffer.str(),
            "AC: 0 AC Power not Online\n"
            "Battery Flag:0Not High battery capacity remaining or Not Charging\n"
            "CRITICAL ERROR - Battery LifeTime: 4AFLess than 20 minutes of battery life remaining\n");

  buffer.str("");
  // The console is still in hexadecimal, but at 1200 s the critical line is not reached, and the
  // two zeros printed look the same in either base.
  power.status = {0, 0, 1200};
  EXPECT_TRUE(PowerIsSufficient(power, console, PowerCheckForm::kBeforeFormatting));
  EXPECT_EQ(buffer.str(),
            "AC: 0 AC Power not Online\n"
            "Battery Flag:0Not High battery capacity remaining or Not Charging\n");
}

// Starts from a hexadecimal console, where 1199 would come out as 4af unless the start-up form
// switched to decimal first.
TEST(PowerCheckTest, StartUpFormIsDecimalWhateverTheConsoleBase) {
  platform::FakePower power;
  power.status = {0, 0, 1199};
  std::ostringstream console;
  console << std::hex;
  EXPECT_FALSE(PowerIsSufficient(power, console, PowerCheckForm::kStartUp));
  EXPECT_NE(console.str().find("LifeTime: 1199Less"), std::string::npos) << console.str();
}

// The update records the code (its test checks that the restart advice
// stays as it was).
TEST(PowerCheckTest, BeforeFormattingStopsOnlyOnALowBattery) {
  platform::FakeServices fake;
  std::ostringstream out;
  Channels channels(out.rdbuf());
  DriverRun run(fake.services(), channels);
  // 60 s is below the limit. The console has not been switched to hexadecimal here, so the number
  // is found as "60" and not as 3C.
  fake.power.status = {0, 0, 60};
  EXPECT_FALSE(CheckPowerBeforeFormatting(run));
  EXPECT_NE(out.str().find("60"), std::string::npos) << out.str();

  fake.power.status = {0, 0, 6000};
  EXPECT_TRUE(CheckPowerBeforeFormatting(run));
}

// A whole run up to "/?" on the power status `power`: the start-up check
// either ends it with 1603 or lets it reach the help (status 0).
struct HelpRun {
  int status = 0;
  std::string output;
};

// Builds new fakes for every call, so one run leaves nothing behind for the next. Only the power
// source comes from the caller, who keeps ownership; it is dereferenced and must not be null.
HelpRun RunToHelp(platform::Power* power) {
  platform::FakeServices fake;
  fake.UsePower(*power);
  std::ostringstream out;
  Channels channels(out.rdbuf());
  ProgramEnv env;
  env.sys = &fake.services();
  env.out = &channels;
  HelpRun r;
  r.status = RunProgram({"/?"}, env);
  r.output = out.str();
  return r;
}

TEST(PowerCheckTest, StartUpCheckDecidesTheRunOnFakePower) {
  for (const PowerCase& c : kPowerCases) {
    SCOPED_TRACE(c.label);
    platform::FakePower power;
    power.status = {c.ac, c.flag, c.life};
    const HelpRun r = RunToHelp(&power);
    EXPECT_EQ(r.status, c.sufficient ? 0 : 1603);
    // The help follows the check's lines directly. With 1603 nothing may come after the critical
    // line, which shows that the run ended before "/?" was handled.
    EXPECT_EQ(r.output, std::string(c.startUpLines) + (c.sufficient ? kExpectedHelp : ""));
  }
}

#if defined(__linux__)
// The same thresholds through the Linux power status, read from fake
// power-supply trees named by GLEAM_POWER_SUPPLY_DIR.
struct SysfsCase {
  const char* label;
  std::map<std::string, std::string> files;  // "supply/attribute" -> content
  int status;
  // Borrowed text: the strings these pointers come from have to outlive the table of cases.
  const char* lines;
};

// Writes a power-supply tree into a temporary folder and points GLEAM_POWER_SUPPLY_DIR at it for
// as long as the object lives. The variable belongs to the whole process, so the destructor puts
// back what was there before.
class PowerSupplyDir {
 public:
  explicit PowerSupplyDir(const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) EXPECT_TRUE(folder_.WriteFile(name, content)) << name;
    const char* old = std::getenv("GLEAM_POWER_SUPPLY_DIR");
    // Copied before setenv is called, since that call may invalidate the pointer getenv returned.
    if (old != nullptr) saved_ = old;
    // Tells a variable that was not set from one set to an empty text, so the destructor knows
    // whether to restore or to remove it.
    hadOld_ = old != nullptr;
    setenv("GLEAM_POWER_SUPPLY_DIR", folder_.path().c_str(), 1);
  }
  ~PowerSupplyDir() {
    if (hadOld_) {
      setenv("GLEAM_POWER_SUPPLY_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("GLEAM_POWER_SUPPLY_DIR");
    }
  }

 private:
  // Members are destroyed after the destructor's body has run, so the variable no longer names
  // this folder by the time the folder object goes.
  platform::TempFolder folder_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST(PowerCheckTest, StartUpCheckThroughTheLinuxPowerSupplyTree) {
  const std::map<std::string, std::string> mainsOff = {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}};
  // Adds a battery to the tree with mains off. A null timeToEmpty leaves that file out altogether,
  // which is how the case with an unknown life time is made.
  auto battery = [&](const char* status, const char* capacity, const char* timeToEmpty) {
    std::map<std::string, std::string> m = mainsOff;
    m["BAT0/type"] = "Battery\n";
    m["BAT0/status"] = std::string(status) + "\n";
    m["BAT0/capacity"] = std::string(capacity) + "\n";
    if (timeToEmpty != nullptr) m["BAT0/time_to_empty_now"] = std::string(timeToEmpty) + "\n";
    return m;
  };
  const char* ac = "WARNING AC: 0 AC Power not Online\n";
  // Kept in named strings because the table below stores only their c_str() pointers.
  const std::string acAndFlag =
      std::string(ac) + "WARNING Battery Flag:0Not High battery capacity remaining or Not Charging\n";
  const std::string critical =
      acAndFlag + "CRITICAL ERROR Battery LifeTime: 1199Less than 20 minutes of battery life remaining\n";

  const SysfsCase cases[] = {
      {"AC offline, battery charging (flag 8)", battery("Charging", "50", nullptr), 0, ac},
      {"AC offline, flag 0, 1199 s", battery("Discharging", "50", "1199"), 1603, critical.c_str()},
      {"AC offline, flag 0, 1200 s", battery("Discharging", "50", "1200"), 0, acAndFlag.c_str()},
      {"AC offline, flag 0, life time unknown", battery("Discharging", "50", nullptr), 0, acAndFlag.c_str()},
      {"on mains", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, 0, ""},
      {"no supplies: a desktop", {}, 0, ""},
  };
  for (const SysfsCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Must be made before the power object and stay alive through the run, so the variable names
    // this tree whenever it is read.
    PowerSupplyDir dir(c.files);
    std::unique_ptr<platform::Power> power = platform::CreatePosixPower();
    const HelpRun r = RunToHelp(power.get());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, std::string(c.lines) + (c.status == 0 ? kExpectedHelp : ""));
  }
}
#endif

}  // namespace
}  // namespace gleam
