// gleam-inspect's model: what a firmware image holds and what the updater
// would do with it, worked out with the program's own image, update-plan,
// information-block, factory-area and compatibility code; with a touchpad,
// what its information block says and what the compatibility check would
// decide (status and memory reads only: nothing is written to its memory or
// flash). The printers (gleam_inspect_text.h, gleam_inspect_json.h) only show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  std::string kind;      // "bad-checksum", "overlap", ... (see the man page)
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
  // When it does not: the line the updater ends its loading with, without
  // its leading line feed ("Error parsing hex file", "ERROR - ...").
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
  // Why the file could not be read ("it is a folder", "permission denied",
  // "it is larger than 64 MiB", ...); empty when it was. Nothing else is
  // filled then.
  std::string unreadable;
  bool parsed = false;
  std::vector<Region> regions;
  std::optional<InfoBlock> infoBlock;
  FactoryArea factory;
  UpdateSummary update;
  // What makes the updater refuse the image at loading, before it touches
  // the touchpad, in the order it looks: "parse", "no-data",
  // "too-many-regions", then "wraps" and "overlap" for every region fault;
  // only `kind` and `message` are used. Empty exactly when update.accepted.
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
// The file is read as the updater reads it: a path that is no regular file
// that can be opened, or a file larger than the updater reads
// (gleam::kMaxFirmwareFileBytes), is not read at all (Report::unreadable
// says why).
Report InspectImage(const std::string& file, gleam::DeviceProfile* packageProfile);

// Makes the system's HID backend look for hidraw nodes in `folder` (the
// mount of touchpad-sim, for --emulated) instead of /dev. Linux only.
void UseHidrawFolder(const std::string& folder);

// Reads the touchpad through a ReportLink on `backend` (null: the system's)
// and decides compatibility against `packageProfile`.
DeviceReport InspectDevice(const DeviceRequest& request, const gleam::DeviceProfile& packageProfile,
                           reportlink::HidBackend* backend, platform::Clock& clock);

// The words both printers use.
std::string Hex(std::uint64_t value, int digits);                  // "0x00AB" for (0xAB, 4)
std::string Ids(std::uint16_t vendorId, std::uint16_t productId);  // "FEED:E000"
// A vendor, product or firmware ID in the JSON, spelled as the run report
// spells it: four upper-case hexadecimal digits, no prefix ("FEED").
std::string IdDigits(std::uint16_t id);
std::string Version(std::uint8_t major, std::uint8_t minor);   // "05.03"
const char* VerdictName(gleam::CompatibilityVerdict verdict);  // "same-version", ...
const char* Decision(gleam::CompatibilityVerdict verdict);     // "refuse", "pass" or "ask"
// What the compatibility check does, with the updater's own lines.
std::string DecisionText(gleam::CompatibilityVerdict verdict);

// Text from outside (a path, an entry of the file) made safe to show, so
// that nothing in a file can move a terminal's cursor, change its colours
// or turn text around, and no byte goes unseen. Each byte of these is
// written as \xHH (two upper-case hex digits): control characters
// (0x00-0x1F, 0x7F), the C1 controls U+0080-U+009F, the direction marks and
// overrides U+061C, U+200E, U+200F, U+202A-U+202E and U+2066-U+2069, the
// separators U+2028 and U+2029, and every byte that is not part of valid
// UTF-8. A backslash followed by 'x' is written \x5C, so that every \xHH
// in the result stands for one byte and the original reads back by putting
// each \xHH back as its byte. Everything else stays as it is. (What is
// valid UTF-8 is gleam::Utf8Character's.)
std::string VisibleText(std::string_view text);

// The same rule for a JSON string, where the escapes the JSON writer makes
// (\u001b, \n, ...) already read back as the original: only the bytes
// that are not part of valid UTF-8 become \xHH text, and a backslash
// followed by 'x' becomes \x5C. The result is valid UTF-8, and the
// original reads back from it by putting each \xHH back as its byte.
std::string JsonSafeText(std::string_view text);
// Whether VisibleText escapes the character `codePoint` (a control, a
// direction mark or a separator); the JSON writer gives these as \u
// escapes.
bool IsInvisibleCharacter(std::uint32_t codePoint);

}  // namespace inspect
