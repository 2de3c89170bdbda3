// gleam-inspect: what a firmware image holds and what the updater would do
// with it, worked out with the program's own image, information-block,
// factory-area and compatibility code, printed as a table or as JSON. With a
// touchpad it also reads the touchpad's information block through ReportLink
// (status and memory reads only: nothing is written to its memory or flash)
// and tells what the compatibility check would decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "gleam/core/device_profile.h"
#include "gleam/driver/compatibility.h"
#include "gleam/image/hex_file.h"

namespace reportlink {
class HidBackend;
}
namespace platform {
class Clock;
}

namespace inspect {

struct Options {
  std::string file;
  bool json = false;
  bool help = false;
  bool useDevice = false;  // --device or --emulated
  bool haveIds = false;    // --device VID:PID
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string emulatedDir;  // --emulated DIR (touchpad-sim's mount)
};

// False, with a one-line reason, on a usage error.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
std::string HelpText();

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

struct UpdatePlan {
  bool accepted = false;  // the updater takes the file at all
  // The updater's line when it refuses the image for one of `errors`
  // (the first), without its leading line feed; empty otherwise.
  std::string refusal;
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
  UpdatePlan update;
  // What makes the updater refuse the image before it touches the touchpad
  // ("wraps", "overlap"); only `kind` and `message` are used.
  std::vector<Warning> errors;
  std::vector<Warning> warnings;
  std::optional<DeviceReport> device;
};

// Everything that comes from the file. `packageProfile` receives the package
// profile as the updater fills it from the image (for the device check).
Report InspectImage(const std::string& file, gleam::DeviceProfile* packageProfile);

// Reads the touchpad through a ReportLink on `backend` (null: the system's)
// and decides compatibility against `packageProfile`. Without explicit IDs
// the image's IDs are tried, then the bootloader's.
DeviceReport InspectDevice(const Options& options, const gleam::DeviceProfile& packageProfile,
                           reportlink::HidBackend* backend, platform::Clock& clock);

void PrintText(const Report& report, std::ostream& out);
void PrintJson(const Report& report, std::ostream& out);

// The whole program: 0 done, 1 the file cannot be read or parsed or the
// updater refuses it (errors), 2 usage error, 3 the touchpad could not be
// found or read.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, reportlink::HidBackend* backend,
        platform::Clock& clock);

}  // namespace inspect
