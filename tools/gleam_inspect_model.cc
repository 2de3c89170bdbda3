#include "tools/gleam_inspect_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "gleam/core/byte_order.h"
#include "gleam/core/channels.h"
#include "gleam/core/hex_digit.h"
#include "gleam/core/result_codes.h"
#include "gleam/core/utf8.h"
#include "gleam/driver/device_info.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/factory_preservation.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/image_acceptance.h"
#include "gleam/image/info_block.h"
#include "gleam/image/update_plan.h"
#include "gleam/protocol/device.h"
#include "gleam/protocol/fletcher.h"
#include "gleam/protocol/status.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"

namespace inspect {
namespace {

using gleam::CompatibilityVerdict;
using gleam::HexParseNote;

InfoBlock FromProfile(const gleam::DeviceProfile& profile, std::uint32_t address) {
  InfoBlock block;
  block.address = address;
  block.i2c = profile.i2cDevice != 0;
  block.firmwareId = gleam::GetBe16(profile.firmwareId.data());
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

// Reads the image file `path` into `bytes` the way the updater reads it:
// through the files service, without blocking, only a regular file, at most
// gleam::kMaxFirmwareFileBytes, so that a FIFO or a device under the name
// cannot stall the inspector. "" when it was read, else why not.
std::string ReadImageFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  if (path.empty()) return "no such file";
  // The type only words the reason; the reading below decides. (A name the
  // path class cannot convert, on Windows, leaves it unknown.)
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
  try {
    std::error_code ec;
    type = std::filesystem::status(std::filesystem::path(path), ec).type();
  } catch (const std::exception&) {
  }
  // First, as Windows refuses to open a folder as a file for lack of rights.
  if (type == std::filesystem::file_type::directory) return "it is a folder";
  std::unique_ptr<platform::Files> files = platform::CreateSystemFiles("");
  platform::ReadRefusal refusal = platform::ReadRefusal::kNone;
  std::string reason;
  if (files->ReadNamedFile(path, gleam::kMaxFirmwareFileBytes, bytes, &refusal, &reason)) return "";
  const std::uint32_t error = platform::LastErrorValue();
  switch (refusal) {
    case platform::ReadRefusal::kNotRegularFile:
      switch (type) {
        case std::filesystem::file_type::fifo: return "it is a FIFO, not a regular file";
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character: return "it is a device, not a regular file";
        case std::filesystem::file_type::socket: return "it is a socket, not a regular file";
        default: return "it is not a regular file";
      }
    case platform::ReadRefusal::kTooLarge: return "it is larger than " + gleam::MaxFirmwareFileText();
    case platform::ReadRefusal::kReadError: return "it cannot be read" + (reason.empty() ? "" : ": " + reason);
    case platform::ReadRefusal::kMissing: return "no such file";
    default: break;
  }
  if (platform::IsAccessDenied(error)) return "permission denied";
  if (type == std::filesystem::file_type::not_found) return "no such file";
  return "it cannot be opened (error " + std::to_string(error) + ")";
}

// What the reader takes from the file as it is yet should not go unsaid,
// found by going over the file's entries as the reader does (words between
// blanks, tabs and line ends, in the text the reader takes: gleam::FileText;
// lines counted from 1) up to the end-of-file record. Records are judged valid with the reader's own
// HexRecord::FromText. `entries` receives the number of entries seen.
struct TextFindings {
  std::vector<Warning> warnings;  // by line
  bool endRecord = false;
  std::size_t entries = 0;
};

// A valid record whose text is not what it seems: characters that are no
// hex digits (the reader takes every character for some value, and the
// checksum happened to agree), an odd number of digits (the last is paired
// with a 0), or a byte count that is not the number of data bytes the
// record holds (the reader takes the bytes there are).
void CheckRecordText(const std::string& word, std::size_t line, std::vector<Warning>& out) {
  const std::string cut = word.substr(0, 64);  // as the reader's notes are cut
  bool digits = true;
  for (std::size_t k = 1; k < word.size(); ++k) digits = digits && gleam::HexDigit(word[k]) >= 0;
  if (!digits || (word.size() - 1) % 2 != 0) {
    out.push_back({"bad-digits", line, cut,
                   std::string("a record with ") +
                       (digits ? "an odd number of hex digits" : "characters other than hex digits") +
                       " whose checksum still agrees: taken as the reader decodes it"});
    return;
  }
  const auto declared = static_cast<std::size_t>(gleam::HexDigit(word[1]) * 16 + gleam::HexDigit(word[2]));
  const std::size_t held = (word.size() - 1) / 2 - 5;  // less count, address, type and checksum
  if (declared != held) {
    std::string message = "the record's byte count says ";
    message += std::to_string(declared) + " data bytes, but it holds " + std::to_string(held) + ": the " +
               std::to_string(held) + " it holds are taken";
    out.push_back({"byte-count", line, cut, message});
  }
}

TextFindings ReadEntries(std::string_view text) {
  TextFindings found;
  std::string word;
  std::size_t line = 1;
  std::size_t wordLine = 1;
  auto take = [&]() {
    ++found.entries;
    const gleam::HexRecord record = gleam::HexRecord::FromText(word, 0);
    if (!record.valid) return true;  // the reader's own notes tell of it
    CheckRecordText(word, wordLine, found.warnings);
    if (record.recordType == 1) {
      found.endRecord = true;
      return false;
    }
    return true;
  };
  bool going = true;
  for (std::size_t k = 0; k < text.size() && going; ++k) {
    const char c = text[k];
    const bool separator = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    if (!separator) {
      if (word.empty()) wordLine = line;
      word.push_back(c);
      continue;
    }
    if (!word.empty()) {
      going = take();
      word.clear();
    }
    if (c == '\n') ++line;
  }
  if (going && !word.empty()) take();
  return found;
}

}  // namespace

std::string Hex(std::uint64_t value, int digits) { return "0x" + gleam::HexText(value, digits); }

std::string IdDigits(std::uint16_t id) { return gleam::HexText(id, 4); }

void UseHidrawFolder(const std::string& folder) {
#if defined(_WIN32)
  (void)folder;
#else
  setenv("REPORTLINK_HIDRAW_DIR", folder.c_str(), 1);
#endif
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

bool IsInvisibleCharacter(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 ||
         cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

// VisibleText (`invisibleToo`: the invisible characters are escaped too) and
// JsonSafeText.
std::string Escaped(std::string_view text, bool invisibleToo) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](std::uint8_t b) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  };
  for (std::size_t k = 0; k < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = gleam::Utf8Character(text.substr(k), &cp);
    if (length == 0) {
      escape(static_cast<std::uint8_t>(text[k++]));
    } else if (cp == '\\' && k + 1 < text.size() && text[k + 1] == 'x') {
      escape('\\');
      ++k;
    } else if (invisibleToo && IsInvisibleCharacter(cp)) {
      for (std::size_t j = 0; j < length; ++j) escape(static_cast<std::uint8_t>(text[k + j]));
      k += length;
    } else {
      out.append(text.substr(k, length));
      k += length;
    }
  }
  return out;
}

}  // namespace

std::string VisibleText(std::string_view text) { return Escaped(text, true); }
std::string JsonSafeText(std::string_view text) { return Escaped(text, false); }

Report InspectImage(const std::string& file, gleam::DeviceProfile* packageProfile) {
  Report report;
  report.file = file;
  std::vector<std::uint8_t> bytes;
  report.unreadable = ReadImageFile(file, &bytes);
  if (!report.unreadable.empty()) return report;

  std::vector<HexParseNote> notes;
  gleam::ParsedImage parsed = gleam::HexFile::Parse(file, bytes, gleam::kSystemFileTextMode, &notes);
  bool notesComplete = true;
  if (!parsed) {
    // The notes need a second copy of the text: without the memory for it,
    // the updater's own reading (without notes) may still succeed.
    notes.clear();
    parsed = gleam::HexFile::Parse(file, bytes);
    notesComplete = false;
  }
  report.parsed = static_cast<bool>(parsed);
  const std::string refuses = ": the updater refuses the image before it touches the touchpad";
  UpdateSummary& update = report.update;
  // Whether the updater takes the image, by its own rules; every region
  // fault is named.
  const gleam::ImageAcceptance acceptance = gleam::JudgeImage(parsed ? &*parsed : nullptr, SIZE_MAX);
  update.refusal = acceptance.line;
  if (!report.parsed) {
    // The reader takes nothing from a file without entries, or from one too
    // large for the memory at hand.
    const bool noText = parsed.Failure() == gleam::HexParseFailure::kNoEntries;
    std::string message = noText ? "the file holds no entries (it is empty or only blank)"
                                 : "the file is too large to be read into the memory at hand";
    message += refuses;
    report.errors.push_back({"parse", 0, "", message});
    return report;
  }

  const gleam::HexFile& image = *parsed;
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

  // What the reader dropped or changed (its own notes) and what it took as
  // it stands though it should not go unsaid, in the order of the lines;
  // the notes on no line (the padding) after them.
  for (const HexParseNote& note : notes) report.warnings.push_back(FromNote(note, report.regions));
  const TextFindings text = ReadEntries(gleam::FileText(bytes));
  report.warnings.insert(report.warnings.end(), text.warnings.begin(), text.warnings.end());
  std::stable_sort(report.warnings.begin(), report.warnings.end(), [](const Warning& a, const Warning& b) {
    return (a.line == 0 ? SIZE_MAX : a.line) < (b.line == 0 ? SIZE_MAX : b.line);
  });
  if (!text.endRecord) {
    report.warnings.push_back({"no-end-record", 0, "",
                               "no end-of-file record (type 01): the reader takes the file up to its end, so a file "
                               "cut short reads as a whole one"});
  }
  if (!notesComplete) {
    report.warnings.push_back({"incomplete", 0, "",
                               "too little memory to go over the file for what the reader drops or changes: "
                               "warnings about single lines may be missing"});
  }

  // Why the updater refuses the image, each rule it breaks in the order it
  // looks (gleam::JudgeImage).
  for (const gleam::ImageRule rule : acceptance.broken) {
    switch (rule) {
      case gleam::ImageRule::kParses: break;  // not here: told above
      case gleam::ImageRule::kHoldsBytes: report.errors.push_back({"no-data", 0, "", "no data bytes" + refuses}); break;
      case gleam::ImageRule::kRegionCount:
        report.errors.push_back({"too-many-regions", 0, "",
                                 std::to_string(image.RegionCount()) + " regions, more than the " +
                                     std::to_string(gleam::kMaxImageRegions) + " the format commands can count" +
                                     refuses});
        break;
      case gleam::ImageRule::kRegionFaults: break;  // each fault below
    }
  }
  for (const gleam::RegionFault& fault : acceptance.faults) {
    std::string message = gleam::DescribeRegionFault(image, fault);
    Warning e;
    if (fault.kind == gleam::RegionFault::Kind::kPastTop) {
      e.kind = "wraps";
    } else {
      e.kind = "overlap";
      const Region& a = report.regions[fault.other];
      const Region& b = report.regions[fault.region];
      const std::uint64_t from = std::max(a.start, b.start);
      const std::uint64_t to = std::min(std::uint64_t{a.start} + a.length, std::uint64_t{b.start} + b.length);
      message += " (both hold " + Hex(from, 8) + "-" + Hex(to, 8) + ")";
    }
    message[0] = 'r';  // "Region" starts the updater's line, not a sentence here
    e.message = message + refuses;
    report.errors.push_back(e);
  }
  update.accepted = acceptance.Accepted();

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

  for (const gleam::PlannedRegion& planned : plan.regions) {
    if (planned.skipped) update.skippedRegions.push_back(planned.index);
  }
  update.progressTotal = plan.progressTotal;
  update.bytesWritten = plan.bytesWritten;
  update.lastProgressPercent = plan.LastPercent();
  update.formatRegionReports = plan.FormatRegionReports();
  update.writeDataReports = plan.WriteDataReports();
  return report;
}

DeviceReport InspectDevice(const DeviceRequest& request, const gleam::DeviceProfile& packageProfile,
                           reportlink::HidBackend* backend, platform::Clock& clock) {
  DeviceReport device;
  if (!request.emulatedDir.empty()) UseHidrawFolder(request.emulatedDir);
  reportlink::PlatformLinkClock linkClock(clock);  // declared first: it outlives the link
  std::unique_ptr<ReportLink> link =
      backend != nullptr ? std::make_unique<ReportLink>(*backend, linkClock) : std::make_unique<ReportLink>();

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
