// The udev rule built with the program: every identity under which the
// program looks for the touchpad (each HID ID set and the bootloader, with
// this build's vendor IDs) is given to the user at the seat and, read and
// write, to the group plugdev (for updates over SSH, outside a seat
// session), matched the way udev matches the kernel's name of the HID
// device, and nothing else is. Other users get no access (mode 0660).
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
#include "gleam/driver/phases.h"
#include "platform/fake/fake_services.h"

namespace gleam {
namespace {

using Identity = std::pair<std::uint16_t, std::uint16_t>;

// The KERNELS patterns of the rule. Every line that is neither empty nor a
// comment must be a rule of the one expected form: the seat's uaccess tag,
// and the node readable and writable by owner and group plugdev only.
std::vector<std::string> RulePatterns() {
  std::ifstream in(GLEAM_UDEV_RULE_FILE);
  EXPECT_TRUE(in) << GLEAM_UDEV_RULE_FILE;
  const std::regex rule(
      R"re(SUBSYSTEM=="hidraw", KERNELS=="([^"]+)", TAG\+="uaccess", MODE="0660", GROUP="plugdev")re");
  std::vector<std::string> patterns;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch match;
    if (std::regex_match(line, match, rule)) {
      patterns.push_back(match[1]);
    } else {
      ADD_FAILURE() << "not a rule of the expected form: " << line;
    }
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

}  // namespace
}  // namespace gleam
