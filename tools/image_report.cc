#include "tools/image_report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "gleam/core/channels.h"
#include "gleam/core/hex_digit.h"
#include "gleam/core/protocol_context.h"
#include "gleam/core/run_context.h"
#include "gleam/driver/access_hint.h"
#include "gleam/driver/device_info.h"
#include "gleam/driver/phases.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/info_block.h"
#include "gleam/protocol/fletcher.h"
#include "gleam/protocol/status.h"
#include "platform/services.h"
#include "reportlink/report_link.h"

namespace inspect {
namespace {

using gleam::CompatibilityVerdict;
using gleam::HexParseNote;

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

// Takes one to four hex digits; four make at most 0xFFFF, so the narrowing at the end loses
// nothing. "E000" grows as 0xE, 0xE0, 0xE00, 0xE000, while "12345" fails on its length. `value` is
// untouched on failure.
bool ParseHex16(const std::string& text, std::uint16_t* value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    const int d = gleam::HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *value = static_cast<std::uint16_t>(v);
  return true;
}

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

// "refuse", "pass" or "ask".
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
  switch (verdict) {
    case CompatibilityVerdict::kVendorIdDiffers:
      return "refused: the vendor IDs differ; the update ends with \"Firmware update failed.\" and nothing is written";
    case CompatibilityVerdict::kProductIdDiffers:
      return "refused: the product IDs differ; the update ends with \"Firmware update failed.\" and nothing is written";
    case CompatibilityVerdict::kI2cIdentityDiffers:
      return "refused: the I2C address or HID descriptor address differs; the update ends with \"Firmware update "
             "failed.\" and nothing is written";
    case CompatibilityVerdict::kMajorVersionDiffers:
      return "refused: the first version numbers differ; the update ends with \"Firmware update failed.\" and "
             "nothing is written";
    case CompatibilityVerdict::kListed: return "passes: \"Compatibility verified\"";
    case CompatibilityVerdict::kOlderVersion:
      return std::string("warns \"WARNING - Attempting to load an older version of Firmware\"") + kThenAsks;
    case CompatibilityVerdict::kSameVersion:
      return std::string("warns \"WARNING - Firmware version is the same\"") + kThenAsks;
    case CompatibilityVerdict::kNotInList:
      return std::string("warns \"WARNING - Firmware ID is NOT in compatibilty list\"") + kThenAsks;
  }
  return "";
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

// JSON text of a string: quotes, backslashes and control characters escaped.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string JsonHex(std::uint64_t value, int digits) { return Json(Hex(value, digits)); }

void JsonInfoBlock(const std::optional<InfoBlock>& block, const std::string& indent, std::ostream& out) {
  if (!block) {
    out << "null";
    return;
  }
  const std::string in = indent + "  ";
  out << "{\n"
      << in << "\"address\": " << JsonHex(block->address, 8) << ",\n"
      << in << "\"layout\": " << Json(block->i2c ? "i2c" : "usb") << ",\n"
      << in << "\"firmware_id\": " << JsonHex(block->firmwareId, 4) << ",\n"
      << in << "\"version\": " << Json(Version(block->versionMajor, block->versionMinor)) << ",\n"
      << in << "\"vendor_id\": " << JsonHex(block->vendorId, 4) << ",\n"
      << in << "\"product_id\": " << JsonHex(block->productId, 4) << ",\n"
      << in << "\"i2c_address\": " << JsonHex(block->i2cAddress, 2) << ",\n"
      << in << "\"hid_descriptor_address\": " << JsonHex(block->hidDescriptorAddress, 4) << "\n"
      << indent << "}";
}

}  // namespace

std::string HelpText() {
  return "Usage: gleam-inspect FILE.hex [--json] [--device VID:PID] [--emulated DIR]\n"
         "\n"
         "Shows what a firmware image holds and what the updater will do with it:\n"
         "its regions, the information block, the factory area and its end\n"
         "markers, the region the update skips, the progress total, and what the\n"
         "reader drops or changes without saying so.\n"
         "\n"
         "  --json              print JSON instead of tables\n"
         "  --device VID:PID    also read the touchpad with these USB IDs (hex) and\n"
         "                      tell what the compatibility check would decide;\n"
         "                      nothing is written to the touchpad\n"
         "  --emulated DIR      the touchpad is touchpad-sim's, mounted at DIR\n"
         "                      (without --device: the image's IDs, then the\n"
         "                      bootloader's)\n"
         "  --help              this text\n"
         "\n"
         "Exit status: 0 done, 1 the file cannot be read or parsed or the updater\n"
         "refuses it (errors), 2 usage error, 3 the touchpad was not found or could\n"
         "not be read.\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--device" || arg == "--emulated") {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      options->useDevice = true;
      if (arg == "--emulated") {
#if defined(_WIN32)
        *error = "--emulated: touchpad-sim runs on Linux only";
        return false;
#else
        if (value.empty()) {
          *error = "--emulated needs a folder";
          return false;
        }
        options->emulatedDir = value;
#endif
      } else {
        const std::size_t colon = value.find(':');
        if (colon == std::string::npos || !ParseHex16(value.substr(0, colon), &options->vendorId) ||
            !ParseHex16(value.substr(colon + 1), &options->productId)) {
          *error = "--device takes VID:PID in hexadecimal, such as FEED:E000, not '" + value + "'";
          return false;
        }
        options->haveIds = true;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg;
      return false;
    } else if (options->file.empty()) {
      options->file = arg;
    } else {
      *error = "one image at a time: '" + arg + "' is one too many";
      return false;
    }
  }
  if (!options->help && options->file.empty()) {
    *error = "no image named";
    return false;
  }
  return true;
}

Report InspectImage(const std::string& file, gleam::DeviceProfile* packageProfile) {
  Report report;
  report.file = file;
  gleam::HexFile image(file);
  std::vector<HexParseNote> notes;
  report.parsed = image.Parse(&notes) == 0;
  if (!report.parsed) return report;

  std::uint64_t total = 0;
  for (std::size_t i = 0; i < image.RegionCount(); ++i) {
    const gleam::HexRecord& r = image.Region(i);
    Region region;
    region.start = r.StartAddress();
    region.length = r.Length();
    region.end = r.EndAddress();
    region.fletcher32 = gleam::Fletcher32(r.data.data(), r.data.size());
    region.skipped = region.start == gleam::kBootloaderRegionStart;
    report.regions.push_back(region);
    total += region.length;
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
                "entered (\"ERROR - Could not modify File Firmware\")";
    report.warnings.push_back(w);
  }

  UpdatePlan& plan = report.update;
  const bool hasBytes = !report.regions.empty() && total > 0;
  plan.accepted = hasBytes;
  // The updater looks at the regions only when there are bytes to write,
  // and names a fault only when it can count the regions.
  if (hasBytes && !faults.empty()) {
    plan.accepted = false;
    plan.refusal = report.regions.size() > gleam::kMaxImageRegions
                       ? "ERROR - The image has " + std::to_string(report.regions.size()) +
                             " regions; the bootloader takes at most " + std::to_string(gleam::kMaxImageRegions)
                       : "ERROR - " + gleam::DescribeRegionFault(image, faults.front());
  }
  plan.progressTotal = total;
  for (const Region& region : report.regions) {
    if (region.skipped) continue;
    plan.bytesWritten += region.length;
    ++plan.formatRegionReports;
    plan.writeDataReports += (region.length + gleam::kDataChunk - 1) / gleam::kDataChunk;
  }
  plan.lastProgressPercent = total > 0 ? plan.bytesWritten * 100 / total : 0;
  if (!hasBytes) {
    Warning w;
    w.kind = "no-data";
    w.message = "no data bytes: the updater refuses the file (\"Error parsing hex file\")";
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

DeviceReport InspectDevice(const Options& options, const gleam::DeviceProfile& packageProfile,
                           reportlink::HidBackend* backend, platform::Clock& clock) {
  DeviceReport device;
  if (!options.emulatedDir.empty()) SetHidrawFolder(options.emulatedDir);
  std::unique_ptr<ReportLink> link =
      backend != nullptr ? std::make_unique<ReportLink>(*backend, clock) : std::make_unique<ReportLink>();

  std::vector<std::pair<std::uint16_t, std::uint16_t>> candidates;
  if (options.haveIds) {
    candidates.push_back({options.vendorId, options.productId});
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
  platform::Services services;
  services.clock = &clock;
  gleam::RunContext run(services, quiet.channels);
  run.link = std::move(link);

  gleam::DeviceProfile profile;
  profile.vendorId = device.vendorId;
  profile.productId = device.productId;
  std::int32_t version = -1;
  const std::int32_t status = gleam::BL_GetStatus(run.Protocol(), profile.reportId, &version);
  device.mode = status == 1 ? "bootloader" : status == 0 ? "firmware" : "unknown";
  device.bootloaderVersion = status >= 0 ? version : -1;
  if (status < 0) {
    device.error = "the touchpad gives no status";
  } else if (status == 0) {
    if (gleam::FillProfileFromDevice(run, profile) == 0) {
      device.infoBlock = FromProfile(profile, gleam::kDeviceInfoBlockAddress);
      device.verdict = gleam::ClassifyCompatibility(profile, packageProfile);
    } else {
      device.error = "cannot read the information block at " + Hex(gleam::kDeviceInfoBlockAddress, 4);
    }
  }
  run.link->DisconnectFromDevice();
  return device;
}

void PrintText(const Report& report, std::ostream& out) {
  out << "Image: " << report.file << "\n";
  if (!report.parsed) {
    out << "  cannot be read, or holds no text: the updater stops with \"Error parsing hex file\"\n";
    return;
  }
  out << "\nRegions: " << report.regions.size() << "\n";
  out << "  #  start       end         length  Fletcher-32\n";
  for (std::size_t i = 0; i < report.regions.size(); ++i) {
    const Region& r = report.regions[i];
    char line[128];
    std::snprintf(line, sizeof line, "%3zu  %s  %s  %6u  %s", i, Hex(r.start, 8).c_str(), Hex(r.end, 8).c_str(),
                  static_cast<unsigned>(r.length), Hex(r.fletcher32, 8).c_str());
    out << line << (r.skipped ? "  skipped: the bootloader's region" : "") << "\n";
  }

  out << "\nInformation block: ";
  if (report.infoBlock) {
    const InfoBlock& b = *report.infoBlock;
    out << "at " << Hex(b.address, 8) << (b.i2c ? " (images with I2C data)" : " (images without I2C data)") << "\n"
        << "  firmware ID " << Hex(b.firmwareId, 4) << ", version " << Version(b.versionMajor, b.versionMinor) << "\n"
        << "  USB IDs " << Ids(b.vendorId, b.productId) << "\n"
        << "  I2C address " << Hex(b.i2cAddress, 2) << ", HID descriptor address " << Hex(b.hidDescriptorAddress, 4)
        << "\n";
  } else {
    out << "none\n";
  }

  out << "\nFactory area " << Hex(gleam::kFactoryAreaAddress, 8) << "-"
      << Hex(gleam::kFactoryAreaAddress + gleam::kFactoryBlockSize, 8) << ": " << report.factory.bytesInImage << " of "
      << gleam::kFactoryBlockSize << " bytes in the image\n";
  if (report.factory.endMarkers.empty()) out << "  no end marker\n";
  for (const EndMarker& m : report.factory.endMarkers) {
    char line[96];
    std::snprintf(line, sizeof line, "  end marker %02X %02X at %s (offset %s)\n", m.first, m.second,
                  Hex(m.address, 8).c_str(), Hex(m.address - gleam::kFactoryAreaAddress, 3).c_str());
    out << line;
  }

  const UpdatePlan& p = report.update;
  out << "\nUpdate: ";
  if (!p.accepted) {
    out << "refused (\"" << (p.refusal.empty() ? "Error parsing hex file" : p.refusal) << "\")\n";
  } else {
    out << p.formatRegionReports << " regions formatted, " << p.writeDataReports << " write-data reports\n"
        << "  progress total " << p.progressTotal << " bytes, " << p.bytesWritten
        << " written; the last progress line shows ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%03llu%%", static_cast<unsigned long long>(p.lastProgressPercent));
    out << percent << "\n";
  }

  if (!report.errors.empty()) {
    out << "\nErrors: " << report.errors.size() << "\n";
    for (const Warning& e : report.errors) out << "  " << e.message << "\n";
  }

  out << "\nWarnings: " << (report.warnings.empty() ? "none" : std::to_string(report.warnings.size())) << "\n";
  for (const Warning& w : report.warnings) {
    out << "  ";
    if (w.line != 0) out << "line " << w.line << ": ";
    out << w.message;
    if (!w.text.empty()) out << ": " << w.text;
    out << "\n";
  }

  if (report.device) {
    const DeviceReport& d = *report.device;
    out << "\nTouchpad " << Ids(d.vendorId, d.productId) << ": ";
    if (!d.found) {
      out << d.error << "\n";
      return;
    }
    out << "answers as its " << d.mode;
    if (d.bootloaderVersion >= 0) out << ", bootloader version " << d.bootloaderVersion;
    out << "\n";
    if (d.mode == "bootloader") {
      out << "  no running firmware: the updater skips the compatibility check\n";
    } else if (d.infoBlock) {
      const InfoBlock& b = *d.infoBlock;
      out << "  information block at " << Hex(b.address, 4) << ": firmware ID " << Hex(b.firmwareId, 4) << ", version "
          << Version(b.versionMajor, b.versionMinor) << ", I2C address " << Hex(b.i2cAddress, 2)
          << ", HID descriptor address " << Hex(b.hidDescriptorAddress, 4) << "\n";
    }
    if (d.verdict) out << "  compatibility: " << DecisionText(*d.verdict) << "\n";
    if (!d.error.empty()) out << "  " << d.error << "\n";
  }
}

void PrintJson(const Report& report, std::ostream& out) {
  out << "{\n  \"file\": " << Json(report.file) << ",\n  \"parsed\": " << (report.parsed ? "true" : "false");
  out << ",\n  \"regions\": [";
  for (std::size_t i = 0; i < report.regions.size(); ++i) {
    const Region& r = report.regions[i];
    out << (i ? ",\n" : "\n") << "    {\"index\": " << i << ", \"start\": " << JsonHex(r.start, 8)
        << ", \"end\": " << JsonHex(r.end, 8) << ", \"length\": " << r.length
        << ", \"fletcher32\": " << JsonHex(r.fletcher32, 8) << ", \"skipped\": " << (r.skipped ? "true" : "false")
        << "}";
  }
  out << (report.regions.empty() ? "]" : "\n  ]");
  out << ",\n  \"info_block\": ";
  JsonInfoBlock(report.infoBlock, "  ", out);
  out << ",\n  \"factory_area\": {\"start\": " << JsonHex(gleam::kFactoryAreaAddress, 8)
      << ", \"bytes_in_image\": " << report.factory.bytesInImage << ", \"end_markers\": [";
  for (std::size_t i = 0; i < report.factory.endMarkers.size(); ++i) {
    const EndMarker& m = report.factory.endMarkers[i];
    char bytes[8];
    std::snprintf(bytes, sizeof bytes, "%02X %02X", m.first, m.second);
    out << (i ? ", " : "") << "{\"address\": " << JsonHex(m.address, 8) << ", \"bytes\": " << Json(bytes) << "}";
  }
  out << "]}";
  const UpdatePlan& p = report.update;
  out << ",\n  \"update\": {\"accepted\": " << (p.accepted ? "true" : "false") << ", \"skipped_regions\": [";
  bool first = true;
  for (std::size_t i = 0; i < report.regions.size(); ++i) {
    if (!report.regions[i].skipped) continue;
    out << (first ? "" : ", ") << i;
    first = false;
  }
  out << "], \"progress_total\": " << p.progressTotal << ", \"bytes_written\": " << p.bytesWritten
      << ", \"last_progress_percent\": " << p.lastProgressPercent
      << ", \"format_region_reports\": " << p.formatRegionReports << ", \"write_data_reports\": " << p.writeDataReports
      << "}";
  // Only an image the updater refuses for its regions has "errors".
  if (!report.errors.empty()) {
    out << ",\n  \"errors\": [";
    for (std::size_t i = 0; i < report.errors.size(); ++i) {
      const Warning& e = report.errors[i];
      out << (i ? ",\n" : "\n") << "    {\"kind\": " << Json(e.kind) << ", \"message\": " << Json(e.message) << "}";
    }
    out << "\n  ]";
  }
  out << ",\n  \"warnings\": [";
  for (std::size_t i = 0; i < report.warnings.size(); ++i) {
    const Warning& w = report.warnings[i];
    out << (i ? ",\n" : "\n") << "    {\"kind\": " << Json(w.kind);
    if (w.line != 0) out << ", \"line\": " << w.line;
    if (!w.text.empty()) out << ", \"text\": " << Json(w.text);
    out << ", \"message\": " << Json(w.message) << "}";
  }
  out << (report.warnings.empty() ? "]" : "\n  ]");
  if (report.device) {
    const DeviceReport& d = *report.device;
    out << ",\n  \"device\": {\n    \"ids\": " << Json(Ids(d.vendorId, d.productId))
        << ",\n    \"found\": " << (d.found ? "true" : "false");
    if (d.found) {
      out << ",\n    \"mode\": " << Json(d.mode) << ",\n    \"bootloader_version\": " << d.bootloaderVersion;
      out << ",\n    \"info_block\": ";
      JsonInfoBlock(d.infoBlock, "    ", out);
      out << ",\n    \"compatibility\": ";
      if (d.verdict) {
        out << "{\"verdict\": " << Json(VerdictName(*d.verdict)) << ", \"decision\": " << Json(Decision(*d.verdict))
            << ", \"text\": " << Json(DecisionText(*d.verdict)) << "}";
      } else {
        out << "null";
      }
    }
    if (!d.error.empty()) out << ",\n    \"error\": " << Json(d.error);
    out << "\n  }";
  }
  out << "\n}\n";
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, reportlink::HidBackend* backend,
        platform::Clock& clock) {
  Options options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    err << "gleam-inspect: " << error << "\nTry 'gleam-inspect --help'." << std::endl;
    return 2;
  }
  if (options.help) {
    out << HelpText() << std::flush;
    return 0;
  }
  gleam::DeviceProfile package;
  Report report = InspectImage(options.file, &package);
  int status = report.parsed && report.errors.empty() ? 0 : 1;
  if (report.parsed && options.useDevice) {
    report.device = InspectDevice(options, package, backend, clock);
    if (!report.device->found || !report.device->error.empty()) status = 3;
    // Standard error, as gleam gives it: the report itself stays as it is.
    if (!report.device->accessDeniedPath.empty()) {
      const std::string hint = gleam::AccessHint(report.device->accessDeniedPath);
      if (!hint.empty()) err << hint << std::endl;
    }
  }
  if (options.json) {
    PrintJson(report, out);
  } else {
    PrintText(report, out);
  }
  out << std::flush;
  return status;
}

}  // namespace inspect
