#include "tools/touchpad_list.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "gleam/core/channels.h"
#include "gleam/core/device_profile.h"
#include "gleam/driver/access_hint.h"
#include "gleam/driver/device_info.h"
#include "gleam/image/info_block.h"
#include "gleam/protocol/device.h"
#include "gleam/protocol/feature_report.h"
#include "gleam/protocol/read_answer.h"
#include "gleam/protocol/status.h"
#include "platform/last_error.h"
#include "reportlink/hid_backend.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_descriptor.h"
#include "reportlink/report_link.h"
#include "tools/gleam_inspect_json.h"
#include "tools/gleam_inspect_model.h"

namespace inspect {
namespace {

using reportlink::Handle;
using reportlink::kInvalidHandle;

// The IDs the updater looks for: those ChooseDeviceIdentity gives each HID
// ID set, and the bootloader's.
struct TouchpadIds {
  std::uint16_t vendorId;
  std::uint16_t productId;
};
constexpr TouchpadIds kTouchpadIds[] = {
    {gleam::build::kVeltorVendorId, 0xE000},                       // Veltor HID
    {gleam::build::kKestanVendorId, 0x1205},                       // Kestan HID
    {gleam::build::kVeltorVendorId, gleam::kBootloaderProductId},  // the bootloader
};

bool IsTouchpadIds(const reportlink::Attributes& a) {
  return std::any_of(std::begin(kTouchpadIds), std::end(kTouchpadIds), [&a](const TouchpadIds& ids) {
    return ids.vendorId == a.vendorId && ids.productId == a.productId;
  });
}

// Pieces appended in turn (GCC 12 at -O3 warns falsely on "literal" + string).
std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

std::string ErrorWords(std::uint32_t value) {
  if (platform::IsAccessDenied(value)) return "access denied";
  return Joined({"error ", std::to_string(value)});
}

// The bus as the backend tells it. A backend that cannot tell (the Windows
// one) may still have given a device path that says it: a Windows HID path
// of a USB interface names its USB IDs ("\\?\hid#vid_FEED&pid_E000..."),
// while an I2C-HID or Bluetooth one names its ACPI or service identity
// instead, which does not tell the bus for sure; those stay unknown.
std::string BusName(std::uint32_t bus, const std::string& path) {
  if (bus == reportlink::kBusUsb) return "USB";
  if (bus == reportlink::kBusI2c) return "I2C";
  if (bus == reportlink::kBusUnknown) {
    std::string lower;
    for (char c : path) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.find("hid#vid_") != std::string::npos) return "USB";
  }
  return "unknown";
}

// Empty output for the program's channels: the listing prints its own.
class Quiet {
 public:
  Quiet() : channels(&null) {}
  gleam::NullBuffer null;
  gleam::Channels channels;
};

// A backend that shows ReportLink a single interface of another one, so
// that the program's own link (and through it its protocol code) talks to
// exactly the interface being listed, even beside others with the same IDs.
class OneInterface final : public reportlink::HidBackend {
 public:
  OneInterface(reportlink::HidBackend& inner, const std::string& path) : inner_(inner), path_(path) {}
  std::vector<std::string> EnumerateInterfaces() override { return {path_}; }
  Handle Open(const std::string& path) override { return inner_.Open(path); }
  bool GetAttributes(Handle h, reportlink::Attributes* a) override { return inner_.GetAttributes(h, a); }
  bool GetCapabilities(Handle h, reportlink::Capabilities* c) override { return inner_.GetCapabilities(h, c); }
  bool SetFeature(Handle h, const std::uint8_t* report, std::uint16_t length) override {
    return inner_.SetFeature(h, report, length);
  }
  bool GetFeature(Handle h, std::uint8_t* report, std::uint16_t length) override {
    return inner_.GetFeature(h, report, length);
  }
  Handle Duplicate(Handle h) override { return inner_.Duplicate(h); }
  void Close(Handle h) override { inner_.Close(h); }

 private:
  reportlink::HidBackend& inner_;
  const std::string path_;
};

// The status request (a read of the answer, which starts with the status
// block; nothing is written), then, while the firmware runs, the verified
// read of the information block, as the updater does both. Nothing else.
void ReadTouchpad(reportlink::HidBackend& backend, platform::Clock& clock, ListedTouchpad* touchpad) {
  OneInterface one(backend, touchpad->path);
  reportlink::PlatformLinkClock linkClock(clock);
  ReportLink link(one, linkClock);
  if (link.ConnectToDevice(touchpad->vendorId, touchpad->productId) != 0) {
    touchpad->error = Joined({"cannot be opened again (", ErrorWords(platform::LastErrorValue()), ")"});
    return;
  }
  Quiet quiet;
  gleam::DeviceProfile profile;
  profile.vendorId = touchpad->vendorId;
  profile.productId = touchpad->productId;
  const gleam::Device device{&link, profile.reportId, clock, quiet.channels};

  gleam::FeatureReport answer{};
  const gleam::AnswerRead read = gleam::ReadAnswer(device, answer, false);
  if (!read.ok) {
    touchpad->error =
        Joined({"no answer to the status request (last error ", std::to_string(read.lastErrorValue), ")"});
    link.DisconnectFromDevice();
    return;
  }
  const gleam::BootloaderStatus status = gleam::DecodeStatus(answer);
  if (status.sentinel == gleam::kSentinelFirmware) {
    touchpad->mode = "firmware";
  } else if (status.sentinel == gleam::kSentinelBootloader) {
    touchpad->mode = "bootloader";
  } else {
    touchpad->error = Joined({"the status block holds no valid sentinel (", Hex(status.sentinel, 4), ")"});
    link.DisconnectFromDevice();
    return;
  }
  touchpad->bootloaderVersion = status.version;
  if (touchpad->mode == "firmware") {
    if (gleam::FillProfileFromDevice(&link, clock, quiet.channels, profile) == 0) {
      touchpad->firmwareVersion = Version(profile.versionMajor, profile.versionMinor);
    } else {
      touchpad->error =
          Joined({"the information block at ", Hex(gleam::kDeviceInfoBlockAddress, 4), " cannot be read"});
    }
  }
  link.DisconnectFromDevice();
}

// Control characters of a path shown as '?', so a name cannot disturb the table.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  return out;
}

const char* JsonBus(const std::string& bus) { return bus == "USB" ? "usb" : bus == "I2C" ? "i2c" : "unknown"; }

}  // namespace

TouchpadListing ListTouchpads(reportlink::HidBackend& backend, platform::Clock& clock) {
  TouchpadListing listing;
  const std::vector<std::string> paths = backend.EnumerateInterfaces();
  std::size_t denied = 0;
  std::string firstDenied;
  for (const std::string& path : paths) {
    const Handle handle = backend.Open(path);
    if (handle == kInvalidHandle) {
      const std::uint32_t error = platform::LastErrorValue();
      if (platform::IsAccessDenied(error) && denied++ == 0) firstDenied = path;
      listing.unexamined.push_back({path, Joined({"cannot be opened (", ErrorWords(error), ")"})});
      continue;
    }
    reportlink::Attributes attributes;
    if (!backend.GetAttributes(handle, &attributes)) {
      backend.Close(handle);
      listing.unexamined.push_back({path, "gives no vendor and product ID"});
      continue;
    }
    if (!IsTouchpadIds(attributes)) {
      backend.Close(handle);
      continue;
    }
    reportlink::Capabilities caps;
    const bool haveCaps = backend.GetCapabilities(handle, &caps);
    backend.Close(handle);
    if (!haveCaps) {
      listing.unexamined.push_back({path, Ids(attributes.vendorId, attributes.productId) + ", gives no capabilities"});
      continue;
    }
    // The collection ReportLink takes, and no other of the same device.
    if (caps.usagePage != reportlink::kVendorUsagePage || caps.usage != reportlink::kVendorUsage) continue;

    ListedTouchpad touchpad;
    touchpad.path = path;
    touchpad.vendorId = attributes.vendorId;
    touchpad.productId = attributes.productId;
    touchpad.bus = BusName(attributes.bus, path);
    touchpad.mode = "unknown";
    ReadTouchpad(backend, clock, &touchpad);
    listing.touchpads.push_back(std::move(touchpad));
  }
  if (!paths.empty() && denied == paths.size()) listing.accessDeniedPath = firstDenied;
  return listing;
}

void PrintListText(const TouchpadListing& listing, std::ostream& out) {
  if (listing.touchpads.empty()) {
    out << "No touchpad found.\n";
  } else {
    std::vector<std::vector<std::string>> rows = {{"VID:PID", "BUS", "MODE", "FIRMWARE", "BOOTLOADER", "PATH"}};
    for (const ListedTouchpad& t : listing.touchpads) {
      rows.push_back({Ids(t.vendorId, t.productId), t.bus, t.mode, t.firmwareVersion.value_or("-"),
                      t.bootloaderVersion ? std::to_string(*t.bootloaderVersion) : "-", Printable(t.path)});
    }
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string line;
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        line += rows[r][i];
        if (i + 1 < rows[r].size()) line.append(widths[i] - rows[r][i].size() + 2, ' ');
      }
      out << line << "\n";
      if (r > 0 && !listing.touchpads[r - 1].error.empty())
        out << "  error: " << listing.touchpads[r - 1].error << "\n";
    }
  }
  for (const UnexaminedInterface& u : listing.unexamined) {
    out << "Not examined: " << Printable(u.path) << ": " << u.error << "\n";
  }
}

void PrintListJson(const TouchpadListing& listing, std::ostream& out) {
  using Json = nlohmann::ordered_json;
  Json doc;
  doc["schemaVersion"] = kJsonSchemaVersion;
  Json touchpads = Json::array();
  for (const ListedTouchpad& t : listing.touchpads) {
    Json entry;
    entry["path"] = t.path;
    entry["vendorId"] = IdDigits(t.vendorId);
    entry["productId"] = IdDigits(t.productId);
    entry["bus"] = JsonBus(t.bus);
    entry["mode"] = t.mode;
    entry["firmwareVersion"] = t.firmwareVersion ? Json(*t.firmwareVersion) : Json(nullptr);
    entry["bootloaderVersion"] = t.bootloaderVersion ? Json(*t.bootloaderVersion) : Json(nullptr);
    entry["error"] = t.error.empty() ? Json(nullptr) : Json(t.error);
    touchpads.push_back(std::move(entry));
  }
  doc["touchpads"] = std::move(touchpads);
  Json unexamined = Json::array();
  for (const UnexaminedInterface& u : listing.unexamined) {
    Json entry;
    entry["path"] = u.path;
    entry["error"] = u.error;
    unexamined.push_back(std::move(entry));
  }
  doc["notExamined"] = std::move(unexamined);
  // A path that is not UTF-8 keeps the document valid, its bad bytes replaced.
  out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

int RunList(bool json, const std::string& emulatedDir, std::ostream& out, std::ostream& err,
            reportlink::HidBackend* backend, platform::Clock& clock) {
  if (!emulatedDir.empty()) UseHidrawFolder(emulatedDir);
  const TouchpadListing listing = ListTouchpads(backend != nullptr ? *backend : reportlink::SystemHidBackend(), clock);
  if (!listing.accessDeniedPath.empty()) {
    const std::string hint = gleam::AccessHint(listing.accessDeniedPath);
    if (!hint.empty()) err << hint << std::endl;
  }
  if (json) {
    PrintListJson(listing, out);
  } else {
    PrintListText(listing, out);
  }
  out << std::flush;
  const bool allRead = std::all_of(listing.touchpads.begin(), listing.touchpads.end(),
                                   [](const ListedTouchpad& t) { return t.error.empty(); });
  return !listing.touchpads.empty() && allRead ? 0 : 3;
}

}  // namespace inspect
