// System power status on Linux, from the power-supply class in sysfs, mapped
// to the meanings of the Windows SYSTEM_POWER_STATUS fields.
//
// Supplies of type "Mains" and "USB" tell whether external power is present
// (`online` other than 0; USB supplies report 2 for a programmable source).
// Supplies of type "Battery" count as system batteries unless their `scope` is
// "Device" (a mouse or a headset) or `present` is 0 (an empty bay). Other
// types (UPS, Wireless) are ignored.
#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/posix_services.h"

namespace platform {

namespace {

constexpr const char* kDefaultRoot = "/sys/class/power_supply";

std::optional<std::string> ReadAttribute(const std::string& folder, const char* name) {
  std::ifstream in(folder + "/" + name);
  if (!in) return std::nullopt;
  std::string value;
  std::getline(in, value);
  if (in.bad()) return std::nullopt;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
  return value;
}

// A whole decimal number (sysfs values may be negative: some drivers sign
// the current or power while discharging).
std::optional<std::int64_t> ReadNumber(const std::string& folder, const char* name) {
  std::optional<std::string> text = ReadAttribute(folder, name);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  if (errno != 0 || end == text->c_str() || *end != '\0') return std::nullopt;
  return value;
}

struct Battery {
  std::string status;                    // "Charging", "Discharging", "Full", "Not charging", "Unknown"
  std::optional<std::int64_t> capacity;  // percent
  std::optional<std::int64_t> energyNow, energyFull, powerNow;    // uWh, uWh, uW
  std::optional<std::int64_t> chargeNow, chargeFull, currentNow;  // uAh, uAh, uA
  std::optional<std::int64_t> timeToEmpty;                        // s
};

std::int64_t Magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// Remaining seconds from a quantity and its rate of use, or nullopt.
std::optional<std::uint64_t> Duration(std::int64_t amount, std::int64_t rate) {
  if (amount < 0 || rate == 0) return std::nullopt;
  return static_cast<std::uint64_t>(amount) * 3600u / static_cast<std::uint64_t>(Magnitude(rate));
}

// Combined charge level in percent, or nullopt when no battery tells.
std::optional<std::int64_t> CombinedCapacity(const std::vector<Battery>& batteries) {
  // Batteries of different sizes: weigh by energy when every battery reports it.
  std::int64_t now = 0, full = 0;
  bool allEnergy = true;
  for (const Battery& b : batteries) {
    if (!b.energyNow || !b.energyFull || *b.energyFull <= 0) {
      allEnergy = false;
      break;
    }
    now += *b.energyNow;
    full += *b.energyFull;
  }
  if (batteries.size() > 1 && allEnergy) return now * 100 / full;
  // Otherwise the mean of the levels that are known, each from `capacity`,
  // else from energy or charge.
  std::int64_t sum = 0;
  int known = 0;
  for (const Battery& b : batteries) {
    std::optional<std::int64_t> level = b.capacity;
    if (!level && b.energyNow && b.energyFull && *b.energyFull > 0) level = *b.energyNow * 100 / *b.energyFull;
    if (!level && b.chargeNow && b.chargeFull && *b.chargeFull > 0) level = *b.chargeNow * 100 / *b.chargeFull;
    if (level) {
      sum += *level;
      ++known;
    }
  }
  if (known == 0) return std::nullopt;
  return sum / known;
}

// Remaining battery life in seconds, or nullopt when it cannot be told.
std::optional<std::uint64_t> CombinedLifeTime(const std::vector<Battery>& batteries, bool discharging) {
  if (batteries.size() == 1) {
    const Battery& b = batteries.front();
    if (b.timeToEmpty && *b.timeToEmpty >= 0) return static_cast<std::uint64_t>(*b.timeToEmpty);
    if (!discharging) return std::nullopt;
    if (b.energyNow && b.powerNow) {
      if (auto d = Duration(*b.energyNow, *b.powerNow)) return d;
    }
    if (b.chargeNow && b.currentNow) return Duration(*b.chargeNow, *b.currentNow);
    return std::nullopt;
  }
  // Several batteries (drained one after the other or together): what is
  // left in all of them over what the machine draws from all of them.
  if (discharging) {
    std::int64_t energy = 0, power = 0, charge = 0, current = 0;
    bool allEnergy = true, allCharge = true;
    for (const Battery& b : batteries) {
      if (b.energyNow && b.powerNow) {
        energy += *b.energyNow;
        power += Magnitude(*b.powerNow);
      } else {
        allEnergy = false;
      }
      if (b.chargeNow && b.currentNow) {
        charge += *b.chargeNow;
        current += Magnitude(*b.currentNow);
      } else {
        allCharge = false;
      }
    }
    if (allEnergy) {
      if (auto d = Duration(energy, power)) return d;
    }
    if (allCharge) {
      if (auto d = Duration(charge, current)) return d;
    }
  }
  // Else the longest time a battery itself reports.
  std::optional<std::uint64_t> longest;
  for (const Battery& b : batteries) {
    if (b.timeToEmpty && *b.timeToEmpty >= 0 && (!longest || static_cast<std::uint64_t>(*b.timeToEmpty) > *longest)) {
      longest = static_cast<std::uint64_t>(*b.timeToEmpty);
    }
  }
  return longest;
}

class PosixPower : public Power {
 public:
  bool Query(PowerStatus* status) override {
    const char* overridden = std::getenv("GLEAM_POWER_SUPPLY_DIR");
    const std::string root = overridden != nullptr && *overridden != '\0' ? overridden : kDefaultRoot;

    std::vector<Battery> batteries;
    int externalSupplies = 0;  // Mains and USB supplies with a readable `online`
    bool externalOnline = false;

    DIR* dir = opendir(root.c_str());
    if (dir == nullptr) {
      // No power-supply class at all reads like a machine without supplies;
      // anything else (no permission) means the status cannot be read.
      if (errno != ENOENT && errno != ENOTDIR) return false;
    } else {
      while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string folder = root + "/" + name;  // usually a link to the device
        const std::optional<std::string> type = ReadAttribute(folder, "type");
        if (!type) continue;
        if (*type == "Mains" || *type == "USB") {
          if (std::optional<std::int64_t> online = ReadNumber(folder, "online")) {
            ++externalSupplies;
            if (*online != 0) externalOnline = true;
          }
        } else if (*type == "Battery") {
          if (ReadAttribute(folder, "scope").value_or("System") == "Device") continue;
          if (ReadNumber(folder, "present").value_or(1) == 0) continue;
          Battery b;
          b.status = ReadAttribute(folder, "status").value_or("Unknown");
          b.capacity = ReadNumber(folder, "capacity");
          b.energyNow = ReadNumber(folder, "energy_now");
          b.energyFull = ReadNumber(folder, "energy_full");
          b.powerNow = ReadNumber(folder, "power_now");
          b.chargeNow = ReadNumber(folder, "charge_now");
          b.chargeFull = ReadNumber(folder, "charge_full");
          b.currentNow = ReadNumber(folder, "current_now");
          b.timeToEmpty = ReadNumber(folder, "time_to_empty_now");
          batteries.push_back(std::move(b));
        }
      }
      closedir(dir);
    }

    PowerStatus s;
    if (batteries.empty()) {
      // Without a system battery the machine runs on external power (a
      // desktop, a virtual machine, a laptop with its battery out), whatever
      // a USB-C port without a charger reports: read it as Windows reports a
      // desktop.
      s.acLineStatus = 1;
      s.batteryFlag = 128;
      s.batteryLifeTime = 0xFFFFFFFFu;
      *status = s;
      return true;
    }

    bool anyCharging = false, anyDischarging = false;
    for (const Battery& b : batteries) {
      if (b.status == "Charging") anyCharging = true;
      if (b.status == "Discharging") anyDischarging = true;
    }

    if (externalSupplies > 0) {
      s.acLineStatus = externalOnline ? 1 : 0;
    } else if (anyCharging) {
      s.acLineStatus = 1;  // a battery only charges from external power
    } else if (anyDischarging) {
      s.acLineStatus = 0;
    } else {
      s.acLineStatus = 255;  // "Full", "Not charging" or "Unknown" alone tell nothing
    }

    const std::optional<std::int64_t> capacity = CombinedCapacity(batteries);
    if (!capacity && !anyCharging) {
      s.batteryFlag = 255;
    } else {
      std::uint8_t flag = 0;
      if (capacity) {
        if (*capacity > 66) flag |= 1;
        if (*capacity < 33) flag |= 2;
        if (*capacity < 5) flag |= 4;  // critical is also low, as the numbers say
      }
      if (anyCharging) flag |= 8;
      s.batteryFlag = flag;
    }

    // The energy and charge estimates mean something only while discharging.
    const bool discharging = anyDischarging || s.acLineStatus == 0;
    const std::optional<std::uint64_t> life = CombinedLifeTime(batteries, discharging);
    if (life) {
      s.batteryLifeTime = *life >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(*life);
    } else {
      s.batteryLifeTime = 0xFFFFFFFFu;
    }
    *status = s;
    return true;
  }
};

}  // namespace

std::unique_ptr<Power> CreatePosixPower() { return std::make_unique<PosixPower>(); }

}  // namespace platform
