// The Windows backend: HID collections found through the device-setup
// library and reached through the HID library. On Windows every top-level
// collection is an interface of its own with its own device path.
#include <windows.h>

#include <setupapi.h>

// The mingw-w64 HID headers declare their functions without C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "reportlink/hid_backend.h"

namespace reportlink {
namespace {

HANDLE ToWin(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromWin(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// Releases the interface set however the search ends.
class DeviceInfoSet {
 public:
  explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
  ~DeviceInfoSet() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

bool ReadCaps(HANDLE handle, HIDP_CAPS* caps) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(handle, &preparsed)) return false;
  const NTSTATUS status = HidP_GetCaps(preparsed, caps);
  HidD_FreePreparsedData(preparsed);
  return status == HIDP_STATUS_SUCCESS;
}

class Win32HidBackend final : public HidBackend {
 public:
  // The device-setup search as one pass: the HID class identifier, the set of
  // present interfaces, for each index from 0 the interface data and its
  // detail record (size query, then the call), and the release of the set.
  // The caller then opens the collected paths in this order; unlike a search
  // that opens each interface while the set is held, the set is released
  // before the first open, which changes nothing a caller can see.
  std::vector<std::string> EnumerateInterfaces() override {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    DeviceInfoSet set(SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    std::vector<std::string> paths;
    if (set.get() == INVALID_HANDLE_VALUE) return paths;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA interfaceData;
      std::memset(&interfaceData, 0, sizeof interfaceData);
      interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
      if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidGuid, index, &interfaceData)) break;

      DWORD required = 0;
      SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, nullptr, 0, &required, nullptr);
      if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
      // DWORD elements keep the record aligned for its cbSize field.
      std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      // The size of the fixed part of the record in this build (8 in a 64-bit
      // one, 5 in a 32-bit one), not the size of the whole buffer.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (!SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, detail, required, nullptr, nullptr)) {
        continue;
      }
      // The buffer holds at least one zero past what the call wrote.
      paths.emplace_back(detail->DevicePath);
    }
    return paths;
  }

  Handle Open(const std::string& path) override {
    // Access 0 suffices for feature reports and works on collections the
    // system holds open itself.
    HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? kInvalidHandle : FromWin(handle);
  }

  bool GetAttributes(Handle handle, Attributes* attributes) override {
    HIDD_ATTRIBUTES hidAttributes;
    std::memset(&hidAttributes, 0, sizeof hidAttributes);
    hidAttributes.Size = sizeof(HIDD_ATTRIBUTES);
    if (!HidD_GetAttributes(ToWin(handle), &hidAttributes)) return false;
    attributes->vendorId = hidAttributes.VendorID;
    attributes->productId = hidAttributes.ProductID;
    return true;
  }

  bool GetCapabilities(Handle handle, Capabilities* capabilities) override {
    HIDP_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    if (!ReadCaps(ToWin(handle), &caps)) return false;
    *capabilities = Capabilities{};
    capabilities->usage = caps.Usage;
    capabilities->usagePage = caps.UsagePage;
    capabilities->inputReportByteLength = caps.InputReportByteLength;
    capabilities->outputReportByteLength = caps.OutputReportByteLength;
    capabilities->featureReportByteLength = caps.FeatureReportByteLength;
    Remember(handle, caps.FeatureReportByteLength);
    return true;
  }

  // HidD_SetFeature sends only the collection's feature-report length and
  // still reports success for a longer buffer, and HidD_GetFeature fills only
  // that much of it: a length beyond the collection's is refused, so a cut
  // report is never taken for a whole one.
  bool SetFeature(Handle handle, const std::uint8_t* report, std::uint16_t length) override {
    if (!LengthFits(handle, length)) return false;
    return HidD_SetFeature(ToWin(handle), const_cast<std::uint8_t*>(report), length) != FALSE;
  }

  bool GetFeature(Handle handle, std::uint8_t* report, std::uint16_t length) override {
    if (!LengthFits(handle, length)) return false;
    return HidD_GetFeature(ToWin(handle), report, length) != FALSE;
  }

  Handle Duplicate(Handle handle) override {
    HANDLE duplicate = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, ToWin(handle), process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return kInvalidHandle;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = featureLengths_.find(handle);
    if (known != featureLengths_.end()) featureLengths_[FromWin(duplicate)] = known->second;
    return FromWin(duplicate);
  }

  void Close(Handle handle) override {
    if (handle == kInvalidHandle) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      featureLengths_.erase(handle);
    }
    CloseHandle(ToWin(handle));
  }

 private:
  void Remember(Handle handle, USHORT featureLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    featureLengths_[handle] = featureLength;
  }

  // Reads the collection's caps on first use of a handle whose caps were
  // never asked for.
  bool LengthFits(Handle handle, std::uint16_t length) {
    USHORT featureLength = 0;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = featureLengths_.find(handle);
      if (found != featureLengths_.end()) {
        featureLength = found->second;
        known = true;
      }
    }
    if (!known) {
      HIDP_CAPS caps;
      std::memset(&caps, 0, sizeof caps);
      if (!ReadCaps(ToWin(handle), &caps)) return false;
      featureLength = caps.FeatureReportByteLength;
      Remember(handle, featureLength);
    }
    if (length > featureLength) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return true;
  }

  std::mutex mutex_;
  // The feature-report byte length of each open collection handle.
  std::map<Handle, USHORT> featureLengths_;
};

}  // namespace

HidBackend& SystemHidBackend() {
  // Never destroyed: links may live until the very end of the process.
  static HidBackend* const backend = new Win32HidBackend;
  return *backend;
}

}  // namespace reportlink
