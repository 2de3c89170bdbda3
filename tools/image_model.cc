#include "tools/image_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "gleam/core/channels.h"
#include "gleam/core/result_codes.h"
#include "gleam/driver/device_info.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/factory_preservation.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "gleam/image/update_plan.h"
#include "gleam/protocol/device.h"
#include "gleam/protocol/fletcher.h"
#include "gleam/protocol/status.h"
#include "reportlink/report_link.h"

namespace inspect {
namespace {

using gleam::CompatibilityVerdict;
using gleam::HexParseNote;

InfoBlock FromProfile(const gleam::DeviceProfile& profile, std::uint32_t address) {
  InfoBlock block;
  block.address = address;
  block.i2c = profile.i2cDevice != 0;
  block.firmwareId = static_cast<std::uint16_t>((profile.firmwareId[0] << 8) | profile.firmwareId[1]);
  block.versionMajor = profile.versionMajor;
  block.versionMinor = profile.versionMinor;
  block.vendorId = profile.vendorId;
  block.productId = profile.productId;
  block.i2cAddress = profile.i2cAddress;
  block.hidDescriptorAddress = profile.hidDescriptorAddress;
  return block;
}

Warning FromNote(const HexParseNote& note, const std::vector<Region>& regions) {
  Warning w;
  w.line = note.line;
  w.text = note.text;
  const std::string type = note.recordType >= 0 ? Hex(static_cast<std::uint32_t>(note.recordType), 2).substr(2) : "";
  switch (note.kind) {
    case HexParseNote::Kind::kNotARecord:
      w.kind = "not-a-record";
      w.message = "not a record (no ':' or no bytes): skipped";
      break;
    case HexParseNote::Kind::kBadChecksum:
      w.kind = "bad-checksum";
      w.message = "wrong checksum: the record is skipped and its bytes are not flashed";
      break;
    case HexParseNote::Kind::kTooShort:
      w.kind = "too-short";
      w.message = "too short for a record of its type: skipped";
      break;
    case HexParseNote::Kind::kSegmentAddress:
      w.kind = "segment-address";
      w.message = "extended segment address record (type 02) ignored: the data after it stay at the linear address";
      break;
    case HexParseNote::Kind::kStartAddress:
      w.kind = "start-address";
      w.message = "start address record (type " + type + ") ignored";
      break;
    case HexParseNote::Kind::kUnknownType:
      w.kind = "unknown-type";
      w.message = "unknown record type " + type + " ignored";
      break;
    case HexParseNote::Kind::kAfterEnd:
      w.kind = "after-end";
      w.message = std::to_string(note.count) + (note.count == 1 ? " entry" : " entries") +
                  " after the end-of-file record, from this line on, ignored";
      break;
    case HexParseNote::Kind::kPadded: {
      w.kind = "padded";
      w.line = 0;
      const std::size_t i = note.line;
      const std::string where = i < regions.size() ? " at " + Hex(regions[i].start, 8) : "";
      w.message = "region " + std::to_string(i) + where + " has an odd length: one 0x00 byte was added at its end";
      break;
    }
  }
  return w;
}

// Empty output for the program's channels: the inspector prints its own.
class Quiet {
 public:
  Quiet() : channels(&null) {}
  gleam::NullBuffer null;
  gleam::Channels channels;
};

void SetHidrawFolder(const std::string& folder) {
#if defined(_WIN32)
  (void)folder;
#else
  setenv("REPORTLINK_HIDRAW_DIR", folder.c_str(), 1);
#endif
}

}  // namespace

std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string Ids(std::uint16_t vendorId, std::uint16_t productId) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", vendorId, productId);
  return text;
}

std::string Version(std::uint8_t major, std::uint8_t minor) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X.%02X", major, minor);
  return text;
}

const char* VerdictName(CompatibilityVerdict verdict) {
  switch (verdict) {
    case CompatibilityVerdict::kVendorIdDiffers: return "vendor-id-differs";
    case CompatibilityVerdict::kProductIdDiffers: return "product-id-differs";
    case CompatibilityVerdict::kI2cIdentityDiffers: return "i2c-identity-differs";
    case CompatibilityVerdict::kMajorVersionDiffers: return "major-version-differs";
    case CompatibilityVerdict::kListed: return "listed";
    case CompatibilityVerdict::kOlderVersion: return "older-version";
    case CompatibilityVerdict::kSameVersion: return "same-version";
    case CompatibilityVerdict::kNotInList: return "not-in-list";
  }
  return "unknown";
}

const char* Decision(CompatibilityVerdict verdict) {
  switch (verdict) {
    case CompatibilityVerdict::kListed: return "pass";
    case CompatibilityVerdict::kOlderVersion:
    case CompatibilityVerdict::kSameVersion:
    case CompatibilityVerdict::kNotInList: return "ask";
    default: return "refuse";
  }
}

// What follows a warning: the question, or the override option instead.
constexpr char kThenAsks[] =
    ", then asks (y/n; a message box in the package build) unless the override option is given";

std::string DecisionText(CompatibilityVerdict verdict) {
  // The run's closing line after a refusal.
  const std::string refused = std::string("; the update ends with \"") +
                              gleam::ResultMessage(gleam::UPD_err_update_failed) + "\" and nothing is written";
  switch (verdict) {
    case CompatibilityVerdict::kVendorIdDiffers: return "refused: the vendor IDs differ" + refused;
    case CompatibilityVerdict::kProductIdDiffers: return "refused: the product IDs differ" + refused;
    case CompatibilityVerdict::kI2cIdentityDiffers:
      return "refused: the I2C address or HID descriptor address differs" + refused;
    case CompatibilityVerdict::kMajorVersionDiffers: return "refused: the first version numbers differ" + refused;
    case CompatibilityVerdict::kListed: return std::string("passes: \"") + gleam::kCompatibilityVerifiedLine + "\"";
    case CompatibilityVerdict::kOlderVersion:
    case CompatibilityVerdict::kSameVersion:
    case CompatibilityVerdict::kNotInList:
      return std::string("warns \"") + gleam::VersionWarning(verdict) + "\"" + kThenAsks;
  }
  return "";
}

Report InspectImage(const std::string& file, gleam::DeviceProfile* packageProfile) {
  Report report;
  report.file = file;
  gleam::HexFile image(file);
  std::vector<HexParseNote> notes;
  report.parsed = image.Parse(&notes) == 0;
  if (!report.parsed) return report;

  // The updater's own plan: which regions it skips, what it sends.
  const gleam::UpdatePlan plan = gleam::PlanUpdate(image);
  for (const gleam::PlannedRegion& planned : plan.regions) {
    const gleam::HexRecord& r = image.Region(planned.index);
    Region region;
    region.start = planned.start;
    region.length = planned.length;
    region.end = r.EndAddress();
    region.fletcher32 = gleam::Fletcher32(r.data.data(), r.data.size());
    region.skipped = planned.skipped;
    report.regions.push_back(region);
  }
  for (const HexParseNote& note : notes) report.warnings.push_back(FromNote(note, report.regions));

  // The updater's own test of the regions: every fault it would refuse.
  const std::vector<gleam::RegionFault> faults = gleam::FindRegionFaults(image);
  for (const gleam::RegionFault& fault : faults) {
    std::string text = gleam::DescribeRegionFault(image, fault);
    Warning e;
    if (fault.kind == gleam::RegionFault::Kind::kPastTop) {
      e.kind = "wraps";
    } else {
      e.kind = "overlap";
      const Region& a = report.regions[fault.other];
      const Region& b = report.regions[fault.region];
      const std::uint64_t from = std::max(a.start, b.start);
      const std::uint64_t to = std::min(std::uint64_t{a.start} + a.length, std::uint64_t{b.start} + b.length);
      text += " (both hold " + Hex(from, 8) + "-" + Hex(to, 8) + ")";
    }
    text[0] = 'r';  // "Region" starts the updater's line, not a sentence here
    e.message = text + ": the updater refuses the image before it touches the touchpad";
    report.errors.push_back(e);
  }

  // The package profile as the updater fills it from the image.
  gleam::DeviceProfile profile;
  profile.image = &image;
  if (gleam::FillProfileFromImage(profile, nullptr) == 0) {
    report.infoBlock = FromProfile(
        profile, profile.i2cDevice != 0 ? gleam::kImageInfoBlockAddressI2c : gleam::kImageInfoBlockAddressUsb);
  } else {
    Warning w;
    w.kind = "no-information-block";
    w.message = "no complete information block at " + Hex(gleam::kImageInfoBlockAddressI2c, 8) + " or " +
                Hex(gleam::kImageInfoBlockAddressUsb, 8) +
                ": the image names no touchpad, and the compatibility check refuses every one";
    report.warnings.push_back(w);
  }
  profile.image = nullptr;
  if (packageProfile != nullptr) *packageProfile = profile;

  // The factory area: the bytes the image holds there and the end markers.
  std::array<std::uint8_t, gleam::kFactoryBlockSize> area{};
  std::array<bool, gleam::kFactoryBlockSize> held{};
  for (std::uint32_t k = 0; k < area.size(); ++k) {
    std::uint8_t byte = 0;
    held[k] = image.ReadAt(gleam::kFactoryAreaAddress + k, &byte, 1) == 0;
    area[k] = held[k] ? byte : 0;  // 0 is in no end marker
    if (held[k]) ++report.factory.bytesInImage;
  }
  for (std::size_t from = 0;;) {
    const std::size_t k = gleam::FindEndMarker(area.data(), from, area.size());
    if (k >= area.size()) break;
    if (held[k] && held[k + 1]) {
      report.factory.endMarkers.push_back(
          {gleam::kFactoryAreaAddress + static_cast<std::uint32_t>(k), area[k], area[k + 1]});
    }
    from = k + 1;
  }
  if (!held[0]) {
    Warning w;
    w.kind = "no-factory-area";
    w.message = "no region holds " + Hex(gleam::kFactoryAreaAddress, 8) +
                ": an update that keeps the touchpad's factory configuration stops before the bootloader is "
                "entered (\"" +
                gleam::kModifyFirmwareErrorLine + "\")";
    report.warnings.push_back(w);
  }

  UpdateSummary& update = report.update;
  const bool hasBytes = !report.regions.empty() && plan.progressTotal > 0;
  update.accepted = hasBytes;
  // The updater looks at the regions only when there are bytes to write,
  // and names a fault only when it can count the regions.
  if (hasBytes && !faults.empty()) {
    update.accepted = false;
    update.refusal = report.regions.size() > gleam::kMaxImageRegions ? gleam::TooManyRegionsLine(report.regions.size())
                                                                     : gleam::RegionFaultLine(image, faults.front());
  }
  for (const gleam::PlannedRegion& planned : plan.regions) {
    if (planned.skipped) update.skippedRegions.push_back(planned.index);
  }
  update.progressTotal = plan.progressTotal;
  update.bytesWritten = plan.bytesWritten;
  update.lastProgressPercent = plan.LastPercent();
  update.formatRegionReports = plan.FormatRegionReports();
  update.writeDataReports = plan.WriteDataReports();
  if (!hasBytes) {
    Warning w;
    w.kind = "no-data";
    w.message = std::string("no data bytes: the updater refuses the file (\"") + gleam::kHexParseErrorLine + "\")";
    report.warnings.push_back(w);
  }
  if (report.regions.size() > 255) {
    Warning w;
    w.kind = "too-many-regions";
    w.message = std::to_string(report.regions.size()) +
                " regions: the format-image command carries only the low 8 bits of the count";
    report.warnings.push_back(w);
  }
  return report;
}

DeviceReport InspectDevice(const DeviceRequest& request, const gleam::DeviceProfile& packageProfile,
                           reportlink::HidBackend* backend, platform::Clock& clock) {
  DeviceReport device;
  if (!request.emulatedDir.empty()) SetHidrawFolder(request.emulatedDir);
  std::unique_ptr<ReportLink> link =
      backend != nullptr ? std::make_unique<ReportLink>(*backend, clock) : std::make_unique<ReportLink>();

  std::vector<std::pair<std::uint16_t, std::uint16_t>> candidates;
  if (request.haveIds) {
    candidates.push_back({request.vendorId, request.productId});
  } else {
    if (packageProfile.vendorId != 0 || packageProfile.productId != 0) {
      candidates.push_back({packageProfile.vendorId, packageProfile.productId});
    }
    candidates.push_back({packageProfile.bootloaderVendorId, packageProfile.bootloaderProductId});
  }
  for (const auto& ids : candidates) {
    device.vendorId = ids.first;
    device.productId = ids.second;
    if (link->ConnectToDevice(ids.first, ids.second) == 0) {
      device.found = true;
      break;
    }
  }
  if (!device.found) {
    device.accessDeniedPath = link->AccessDeniedPath();
    device.error = "no touchpad with the IDs " + Ids(device.vendorId, device.productId);
    if (candidates.size() > 1) device.error = "no touchpad with the image's IDs or the bootloader's";
    return device;
  }

  Quiet quiet;

  gleam::DeviceProfile profile;
  profile.vendorId = device.vendorId;
  profile.productId = device.productId;
  std::int32_t version = -1;
  const std::int32_t status =
      gleam::BL_GetStatus(gleam::Device{link.get(), profile.reportId, clock, quiet.channels}, &version);
  device.mode = status == 1 ? "bootloader" : status == 0 ? "firmware" : "unknown";
  device.bootloaderVersion = status >= 0 ? version : -1;
  if (status < 0) {
    device.error = "the touchpad gives no status";
  } else if (status == 0) {
    if (gleam::FillProfileFromDevice(link.get(), clock, quiet.channels, profile) == 0) {
      device.infoBlock = FromProfile(profile, gleam::kDeviceInfoBlockAddress);
      device.verdict = gleam::ClassifyCompatibility(profile, packageProfile);
    } else {
      device.error = "cannot read the information block at " + Hex(gleam::kDeviceInfoBlockAddress, 4);
    }
  }
  link->DisconnectFromDevice();
  return device;
}

}  // namespace inspect
