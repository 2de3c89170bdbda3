// The udev rule built with the program: every identity under which the
// program looks for the touchpad (each HID ID set and the bootloader, with
// this build's vendor IDs) is given to the user at the seat and, read and
// write, to the group plugdev (for updates over SSH, outside a seat
// session), matched the way udev matches the kernel's name of the HID
// device, and nothing else is. Other users get no access (mode 0660). Each
// grant waits for the installed probe's answer for the node (that it
// carries the firmware-update collection), found afresh on every event.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/startup.h"
#include "platform/fake/fake_services.h"

namespace gleam {
namespace {

using Identity = std::pair<std::uint16_t, std::uint16_t>;

// The rule's lines for the touchpad's nodes. Every line that is neither
// empty nor a comment must be one of the three expected forms, for one
// KERNELS pattern: the probe's earlier answer forgotten, the probe run, and
// the grant on its answer: the seat's uaccess tag, and the node readable and
// writable by owner and group plugdev only.
struct RuleLine {
  enum Kind { kClear, kProbe, kGrant } kind;
  std::string pattern;
  std::string probeCommand;  // kProbe: what udev runs
};

std::vector<RuleLine> RuleLines() {
  std::ifstream in(GLEAM_UDEV_RULE_FILE);
  EXPECT_TRUE(in) << GLEAM_UDEV_RULE_FILE;
  const std::string match = R"re(SUBSYSTEM=="hidraw", KERNELS=="([^"]+)", )re";
  const std::regex clear(match + R"re(ENV\{GLEAM_UPDATE_COLLECTION\}="")re");
  const std::regex probe(match + R"re(ACTION!="remove", IMPORT\{program\}="([^"]+)")re");
  const std::regex grant(match +
                         R"re(ENV\{GLEAM_UPDATE_COLLECTION\}=="1", TAG\+="uaccess", MODE="0660", GROUP="plugdev")re");
  std::vector<RuleLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (std::regex_match(line, m, clear)) {
      lines.push_back({RuleLine::kClear, m[1], ""});
    } else if (std::regex_match(line, m, probe)) {
      lines.push_back({RuleLine::kProbe, m[1], m[2]});
    } else if (std::regex_match(line, m, grant)) {
      lines.push_back({RuleLine::kGrant, m[1], ""});
    } else {
      ADD_FAILURE() << "not a rule of the expected form: " << line;
    }
  }
  return lines;
}

// The KERNELS patterns of the lines that give nodes to the seat.
std::vector<std::string> RulePatterns() {
  std::vector<std::string> patterns;
  for (const RuleLine& line : RuleLines()) {
    if (line.kind == RuleLine::kGrant) patterns.push_back(line.pattern);
  }
  return patterns;
}

// The kernel names a HID device of this identity on USB (bus 0003) and on
// I2C-HID (bus 0018): BUS:VENDOR:PRODUCT.INSTANCE in upper-case hexadecimal,
// the instance counter at least four digits.
std::vector<std::string> KernelNames(Identity id) {
  std::vector<std::string> names;
  for (unsigned bus : {0x0003u, 0x0018u}) {
    for (unsigned instance : {0x0001u, 0x00ABu, 0x1F2E3u}) {
      char name[64];
      std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", bus, id.first, id.second, instance);
      names.push_back(name);
    }
  }
  return names;
}

bool Covered(const std::vector<std::string>& patterns, const std::string& kernelName) {
  for (const std::string& pattern : patterns) {
    if (fnmatch(pattern.c_str(), kernelName.c_str(), 0) == 0) return true;
  }
  return false;
}

// The identities the program itself uses: the touchpad's IDs under each HID
// ID set, and the bootloader's IDs that discovery falls back to.
std::set<Identity> ProgramIdentities() {
  std::set<Identity> ids;
  for (HidIdSet set : {HidIdSet::kVeltor, HidIdSet::kKestan}) {
    platform::FakeServices fake;
    std::stringbuf out;
    Channels channels(&out);
    DriverRun run(fake.services(), channels);
    run.settings.hidIdSet = set;
    ChooseDeviceIdentity(run);
    ids.insert({run.deviceProfile.vendorId, run.deviceProfile.productId});
    ids.insert({run.deviceProfile.bootloaderVendorId, run.deviceProfile.bootloaderProductId});
  }
  return ids;
}

TEST(UdevRuleTest, EveryIdentityOfTheProgramIsGivenToTheSeatOnEveryBus) {
  const std::vector<std::string> patterns = RulePatterns();
  const std::set<Identity> ids = ProgramIdentities();
  ASSERT_EQ(ids.size(), 3u);  // Veltor, Kestan, bootloader
  EXPECT_TRUE(ids.count({build::kVeltorVendorId, 0xD0C0}));
  for (const Identity& id : ids) {
    for (const std::string& name : KernelNames(id)) {
      EXPECT_TRUE(Covered(patterns, name)) << name;
    }
  }
}

TEST(UdevRuleTest, NoOtherDeviceIsGivenToTheSeat) {
  const std::vector<std::string> patterns = RulePatterns();
  const std::set<Identity> ids = ProgramIdentities();
  EXPECT_EQ(patterns.size(), ids.size());
  for (const Identity& id : ids) {
    // Neighbouring products, the IDs swapped, another vendor.
    const std::vector<Identity> others = {
        {id.first, static_cast<std::uint16_t>(id.second + 1)},
        {id.first, static_cast<std::uint16_t>(id.second - 1)},
        {id.second, id.first},
        {static_cast<std::uint16_t>(id.first ^ 0x0100), id.second},
    };
    for (const Identity& other : others) {
      if (ids.count(other)) continue;
      for (const std::string& name : KernelNames(other)) {
        EXPECT_FALSE(Covered(patterns, name)) << name;
      }
    }
  }
  // A node of another kind beside the HID device's name: the pattern needs
  // the whole name, bus to instance.
  char name[64];
  std::snprintf(name, sizeof name, "X0003:%04X:E000.0001", build::kVeltorVendorId);
  EXPECT_FALSE(Covered(patterns, name));
  std::snprintf(name, sizeof name, "0003:%04X:E0001.0001", build::kVeltorVendorId);
  EXPECT_FALSE(Covered(patterns, name));
}

// The index of the line of `pattern` nearest before `end`; lines.size() when none.
std::size_t LastBefore(const std::vector<RuleLine>& lines, std::size_t end, const std::string& pattern) {
  for (std::size_t j = end; j-- > 0;) {
    if (lines[j].pattern == pattern) return j;
  }
  return lines.size();
}

// udev applies each line's assignments after its matches and imports, so
// the answer of an earlier event is cleared on a line before the probe's,
// and the grant, on a later line, sees only this event's answer.
TEST(UdevRuleTest, EachGrantWaitsForTheProbesAnswerForThisEvent) {
  const std::vector<RuleLine> lines = RuleLines();
  std::size_t grants = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == RuleLine::kProbe) {
      // The installed probe, on udev's device path of the node.
      EXPECT_EQ(lines[i].probeCommand, std::string(GLEAM_HID_PROBE_PATH) + " %p");
      EXPECT_EQ(lines[i].probeCommand.front(), '/');
    }
    if (lines[i].kind != RuleLine::kGrant) continue;
    ++grants;
    // The nearest line of the pattern before the grant runs the probe, and
    // the one before that clears the earlier answer.
    const std::string& pattern = lines[i].pattern;
    const std::size_t probe = LastBefore(lines, i, pattern);
    ASSERT_LT(probe, lines.size()) << "no probe before the grant of " << pattern;
    EXPECT_EQ(lines[probe].kind, RuleLine::kProbe) << pattern;
    const std::size_t clear = LastBefore(lines, probe, pattern);
    ASSERT_LT(clear, lines.size()) << "the answer is not cleared before the probe of " << pattern;
    EXPECT_EQ(lines[clear].kind, RuleLine::kClear) << pattern;
  }
  // One clearing, one probe and one grant for each identity.
  EXPECT_EQ(grants, ProgramIdentities().size());
  EXPECT_EQ(lines.size(), 3 * grants);
}

}  // namespace
}  // namespace gleam
