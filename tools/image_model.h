// gleam-inspect's model: what a firmware image holds and what the updater
// would do with it, worked out with the program's own image, update-plan,
// information-block, factory-area and compatibility code; with a touchpad,
// what its information block says and what the compatibility check would
// decide (status and memory reads only: nothing is written to its memory or
// flash). The printers (image_text.h, image_json.h) only show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gleam/core/device_profile.h"
#include "gleam/driver/compatibility.h"

namespace reportlink {
class HidBackend;
}
namespace platform {
class Clock;
}

namespace inspect {

struct Region {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // start + length (may wrap past 0xFFFFFFFF)
  std::uint32_t length = 0;
  std::uint32_t fletcher32 = 0;
  bool skipped = false;  // the update skips it as the bootloader's region
};

struct Warning {
  std::string kind;      // "bad-checksum", "overlap", ... (see the README)
  std::size_t line = 0;  // 0 when it belongs to no line
  std::string text;      // the entry, for notes about one entry
  std::string message;   // one sentence for a person
};

struct InfoBlock {
  std::uint32_t address = 0;
  bool i2c = false;  // found at the address of images with I2C data
  std::uint16_t firmwareId = 0;
  std::uint8_t versionMajor = 0;
  std::uint8_t versionMinor = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint8_t i2cAddress = 0;
  std::uint16_t hidDescriptorAddress = 0;
};

struct EndMarker {
  std::uint32_t address = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

struct FactoryArea {
  std::uint32_t bytesInImage = 0;  // of the 1024 from 0x0800FC00, counted from its start
  std::vector<EndMarker> endMarkers;
};

// The updater's plan for the image (gleam::PlanUpdate), in figures.
struct UpdateSummary {
  bool accepted = false;  // the updater takes the file at all
  // The updater's line when it refuses the image for one of `errors`
  // (the first), without its leading line feed; empty otherwise.
  std::string refusal;
  std::vector<std::size_t> skippedRegions;
  std::uint64_t progressTotal = 0;
  std::uint64_t bytesWritten = 0;
  std::uint64_t lastProgressPercent = 0;
  std::size_t formatRegionReports = 0;
  std::size_t writeDataReports = 0;
};

struct DeviceReport {
  std::uint16_t vendorId = 0;  // the IDs the touchpad was reached with
  std::uint16_t productId = 0;
  bool found = false;
  // "firmware", "bootloader" or "unknown" (no status answer).
  std::string mode;
  std::int32_t bootloaderVersion = -1;
  std::optional<InfoBlock> infoBlock;  // read from 0xC2C0; empty when unreadable
  std::optional<gleam::CompatibilityVerdict> verdict;
  std::string error;  // why nothing more could be told
  // Not found because every HID interface refused to open for lack of
  // permission: the first of them (ReportLink::AccessDeniedPath).
  std::string accessDeniedPath;
};

struct Report {
  std::string file;
  bool parsed = false;
  std::vector<Region> regions;
  std::optional<InfoBlock> infoBlock;
  FactoryArea factory;
  UpdateSummary update;
  // What makes the updater refuse the image before it touches the touchpad
  // ("wraps", "overlap"); only `kind` and `message` are used.
  std::vector<Warning> errors;
  std::vector<Warning> warnings;
  std::optional<DeviceReport> device;
};

// Which touchpad to read.
struct DeviceRequest {
  bool haveIds = false;  // explicit IDs; otherwise the image's, then the bootloader's
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string emulatedDir;  // touchpad-sim's mount, when given
};

// Everything that comes from the file. `packageProfile` receives the package
// profile as the updater fills it from the image (for the device check).
Report InspectImage(const std::string& file, gleam::DeviceProfile* packageProfile);

// Reads the touchpad through a ReportLink on `backend` (null: the system's)
// and decides compatibility against `packageProfile`.
DeviceReport InspectDevice(const DeviceRequest& request, const gleam::DeviceProfile& packageProfile,
                           reportlink::HidBackend* backend, platform::Clock& clock);

// The words both printers use.
std::string Hex(std::uint64_t value, int digits);                  // "0x00AB" for (0xAB, 4)
std::string Ids(std::uint16_t vendorId, std::uint16_t productId);  // "FEED:E000"
std::string Version(std::uint8_t major, std::uint8_t minor);       // "05.03"
const char* VerdictName(gleam::CompatibilityVerdict verdict);      // "same-version", ...
const char* Decision(gleam::CompatibilityVerdict verdict);         // "refuse", "pass" or "ask"
// What the compatibility check does, with the updater's own lines.
std::string DecisionText(gleam::CompatibilityVerdict verdict);

}  // namespace inspect
