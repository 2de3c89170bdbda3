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
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/system_library.h"
#include "reportlink/capture.h"
#include "reportlink/hid_backend.h"

namespace reportlink {
namespace {

HANDLE ToWin(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromWin(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// The HID and device-setup libraries are not among Windows' known DLLs: as
// load-time imports they would be looked for beside the program first. They
// are loaded from the system folder at the first use of the backend instead
// (platform/win32/system_library.h), and stay loaded.
struct SystemHid {
  SystemHid() {
    using platform::SystemFunction;
    const HMODULE hid = platform::LoadSystemLibrary(L"hid.dll");
    getHidGuid = SystemFunction<decltype(&HidD_GetHidGuid)>(hid, "HidD_GetHidGuid");
    getAttributes = SystemFunction<decltype(&HidD_GetAttributes)>(hid, "HidD_GetAttributes");
    getPreparsedData = SystemFunction<decltype(&HidD_GetPreparsedData)>(hid, "HidD_GetPreparsedData");
    freePreparsedData = SystemFunction<decltype(&HidD_FreePreparsedData)>(hid, "HidD_FreePreparsedData");
    getCaps = SystemFunction<decltype(&HidP_GetCaps)>(hid, "HidP_GetCaps");
    setFeature = SystemFunction<decltype(&HidD_SetFeature)>(hid, "HidD_SetFeature");
    getFeature = SystemFunction<decltype(&HidD_GetFeature)>(hid, "HidD_GetFeature");
    const HMODULE setup = platform::LoadSystemLibrary(L"setupapi.dll");
    getClassDevs = SystemFunction<decltype(&SetupDiGetClassDevsA)>(setup, "SetupDiGetClassDevsA");
    enumInterfaces = SystemFunction<decltype(&SetupDiEnumDeviceInterfaces)>(setup, "SetupDiEnumDeviceInterfaces");
    interfaceDetail = SystemFunction<InterfaceDetailFn>(setup, "SetupDiGetDeviceInterfaceDetailA");
    destroyList = SystemFunction<decltype(&SetupDiDestroyDeviceInfoList)>(setup, "SetupDiDestroyDeviceInfoList");
    usable = getHidGuid != nullptr && getAttributes != nullptr && getPreparsedData != nullptr &&
             freePreparsedData != nullptr && getCaps != nullptr && setFeature != nullptr && getFeature != nullptr &&
             getClassDevs != nullptr && enumInterfaces != nullptr && interfaceDetail != nullptr &&
             destroyList != nullptr;
    // What the system said about the library or function that is missing.
    if (!usable) error = GetLastError();
  }

  // Written out rather than taken from the header's declaration: the detail
  // record is the one this file is compiled with.
  using InterfaceDetailFn = WINBOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A,
                                             DWORD, PDWORD, PSP_DEVINFO_DATA);

  bool usable = false;
  DWORD error = 0;
  decltype(&HidD_GetHidGuid) getHidGuid = nullptr;
  decltype(&HidD_GetAttributes) getAttributes = nullptr;
  decltype(&HidD_GetPreparsedData) getPreparsedData = nullptr;
  decltype(&HidD_FreePreparsedData) freePreparsedData = nullptr;
  decltype(&HidP_GetCaps) getCaps = nullptr;
  decltype(&HidD_SetFeature) setFeature = nullptr;
  decltype(&HidD_GetFeature) getFeature = nullptr;
  decltype(&SetupDiGetClassDevsA) getClassDevs = nullptr;
  decltype(&SetupDiEnumDeviceInterfaces) enumInterfaces = nullptr;
  InterfaceDetailFn interfaceDetail = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) destroyList = nullptr;
};

// The libraries of the process, loaded at the first call; null, with the
// system's last error set, when either or one of the functions is missing.
const SystemHid* Hid() {
  static const SystemHid* const hid = new SystemHid;
  if (!hid->usable) {
    SetLastError(hid->error);
    return nullptr;
  }
  return hid;
}

// Releases the interface set however the search ends.
class DeviceInfoSet {
 public:
  DeviceInfoSet(const SystemHid& hid, HDEVINFO set) : hid_(hid), set_(set) {}
  ~DeviceInfoSet() {
    if (set_ != INVALID_HANDLE_VALUE) hid_.destroyList(set_);
  }
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
  HDEVINFO get() const { return set_; }

 private:
  const SystemHid& hid_;
  HDEVINFO set_;
};

bool ReadCaps(HANDLE handle, HIDP_CAPS* caps) {
  const SystemHid* hid = Hid();
  if (hid == nullptr) return false;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!hid->getPreparsedData(handle, &preparsed)) return false;
  const NTSTATUS status = hid->getCaps(preparsed, caps);
  hid->freePreparsedData(preparsed);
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
    std::vector<std::string> paths;
    const SystemHid* hid = Hid();
    if (hid == nullptr) return paths;
    GUID hidGuid;
    hid->getHidGuid(&hidGuid);
    DeviceInfoSet set(*hid, hid->getClassDevs(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (set.get() == INVALID_HANDLE_VALUE) return paths;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA interfaceData;
      std::memset(&interfaceData, 0, sizeof interfaceData);
      interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
      if (!hid->enumInterfaces(set.get(), nullptr, &hidGuid, index, &interfaceData)) break;

      DWORD required = 0;
      hid->interfaceDetail(set.get(), &interfaceData, nullptr, 0, &required, nullptr);
      if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
      // DWORD elements keep the record aligned for its cbSize field.
      std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      // The size of the fixed part of the record in this build (8 in a 64-bit
      // one, 5 in a 32-bit one), not the size of the whole buffer.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (!hid->interfaceDetail(set.get(), &interfaceData, detail, required, nullptr, nullptr)) {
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
    const SystemHid* hid = Hid();
    if (hid == nullptr || !hid->getAttributes(ToWin(handle), &hidAttributes)) return false;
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
    const SystemHid* hid = Hid();
    if (hid == nullptr || !LengthFits(handle, length)) return false;
    return hid->setFeature(ToWin(handle), const_cast<std::uint8_t*>(report), length) != FALSE;
  }

  bool GetFeature(Handle handle, std::uint8_t* report, std::uint16_t length) override {
    const SystemHid* hid = Hid();
    if (hid == nullptr || !LengthFits(handle, length)) return false;
    return hid->getFeature(ToWin(handle), report, length) != FALSE;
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

namespace {

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return "";
  const int wide = static_cast<int>(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wide, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

// The process's own file and command line, for a capture's session line.
OwnProcess ReadOwnProcess() {
  OwnProcess process;
  // Long paths: the buffer grows until the whole name fits.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<wchar_t> file(size);
    const DWORD length = GetModuleFileNameW(nullptr, file.data(), size);
    if (length == 0) break;
    if (length < size) {
      process.programFile = Utf8(file.data(), length);
      break;
    }
  }
  if (const wchar_t* line = GetCommandLineW()) process.commandLine = Utf8(line, std::wcslen(line));
  return process;
}

HidBackend& SystemHidBackend() {
  // Never destroyed: links may live until the very end of the process.
  static HidBackend* const backend = new Win32HidBackend;
  return *backend;
}

}  // namespace reportlink
