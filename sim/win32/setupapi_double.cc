// Test double of the Windows device-setup library (setupapi.dll): the search
// for present device interfaces of the HID class that ReportLink's Windows
// backend runs, over the emulated bus inside the HID double. Like the real
// library it checks the size fields of the records it is given (the detail
// record's is the size of its fixed part in this build: 8 in a 64-bit one, 5
// in a 32-bit one) and fails the call with the same last error.
#define _SETUPAPI_  // these are the definitions, not imports
#include <windows.h>

#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/win32/touchpad_double.h"

namespace {

constexpr GUID kHidInterfaceClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The HIDClass device setup class.
constexpr GUID kHidSetupClass = {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};

// The record sizes Windows expects, written out rather than taken from the
// headers the caller was built with.
#if defined(_WIN64)
constexpr DWORD kInterfaceDataSize = 32;
constexpr DWORD kDetailDataSize = 8;
constexpr DWORD kDevInfoDataSize = 32;
#else
constexpr DWORD kInterfaceDataSize = 28;
constexpr DWORD kDetailDataSize = 5;
constexpr DWORD kDevInfoDataSize = 28;
#endif
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == kInterfaceDataSize);
static_assert(sizeof(SP_DEVINFO_DATA) == kDevInfoDataSize);

// One device information set: the interfaces present when it was made.
struct InterfaceSet {
  GUID interfaceClass{};
  std::vector<std::string> paths;
};

std::mutex& SetsLock() {
  static auto* const lock = new std::mutex;
  return *lock;
}

std::set<InterfaceSet*>& LiveSets() {
  static auto* const live = new std::set<InterfaceSet*>;
  return *live;
}

InterfaceSet* FindSet(HDEVINFO handle) {
  auto* set = static_cast<InterfaceSet*>(handle);
  return LiveSets().count(set) != 0 ? set : nullptr;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The interface an interface-data record names, or nullptr with the error set.
const std::string* InterfaceOf(InterfaceSet* set, PSP_DEVICE_INTERFACE_DATA data) {
  if (data == nullptr || data->cbSize != kInterfaceDataSize) {
    TouchpadDouble_Refuse("interface-data-size", ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  for (const std::string& path : set->paths) {
    if (data->Reserved == reinterpret_cast<ULONG_PTR>(&path)) return &path;
  }
  TouchpadDouble_Refuse("interface-data", ERROR_INVALID_PARAMETER);
  return nullptr;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(CONST GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
  if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) {
    TouchpadDouble_Refuse("class", ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new (std::nothrow) InterfaceSet;
  if (set == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // Only the HID interface class has members here; without
  // DIGCF_DEVICEINTERFACE the identifier names a setup class, and the set
  // holds no interfaces. The emulated devices are enumerated by "HID". A set
  // without DIGCF_PRESENT lists the present interfaces too (their devices'
  // earlier instances are not remembered).
  const bool hidInterfaces = (flags & DIGCF_DEVICEINTERFACE) != 0 &&
                             ((flags & DIGCF_ALLCLASSES) != 0 || SameGuid(*classGuid, kHidInterfaceClass));
  const bool enumeratorMatches = enumerator == nullptr || lstrcmpiA(enumerator, "HID") == 0;
  if (classGuid != nullptr) set->interfaceClass = *classGuid;
  if (hidInterfaces && enumeratorMatches) {
    const DWORD size = TouchpadDouble_Interfaces(nullptr, 0);
    std::vector<char> list(size);
    TouchpadDouble_Interfaces(list.data(), size);
    for (const char* p = list.data(); *p != '\0'; p += std::strlen(p) + 1) set->paths.emplace_back(p);
  }
  {
    std::lock_guard<std::mutex> lock(SetsLock());
    LiveSets().insert(set);
  }
  TouchpadDouble_Count("sets-open", 1);
  return set;
}

WINBOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfoData,
                                           CONST GUID* interfaceClassGuid, DWORD memberIndex,
                                           PSP_DEVICE_INTERFACE_DATA deviceInterfaceData) {
  std::lock_guard<std::mutex> lock(SetsLock());
  InterfaceSet* set = FindSet(handle);
  if (set == nullptr) {
    TouchpadDouble_Refuse("set-handle", ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (deviceInterfaceData == nullptr || deviceInterfaceData->cbSize != kInterfaceDataSize) {
    TouchpadDouble_Refuse("interface-data-size", ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // This set holds no device information elements a caller could name.
  if (deviceInfoData != nullptr) {
    TouchpadDouble_Refuse("device-filter", ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (interfaceClassGuid == nullptr) {
    TouchpadDouble_Refuse("interface-class", ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!SameGuid(*interfaceClassGuid, kHidInterfaceClass) || memberIndex >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  deviceInterfaceData->InterfaceClassGuid = kHidInterfaceClass;
  deviceInterfaceData->Flags = SPINT_ACTIVE;
  deviceInterfaceData->Reserved = reinterpret_cast<ULONG_PTR>(&set->paths[memberIndex]);
  return TRUE;
}

WINBOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                                PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
  std::lock_guard<std::mutex> lock(SetsLock());
  InterfaceSet* set = FindSet(handle);
  if (set == nullptr) {
    TouchpadDouble_Refuse("set-handle", ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::string* path = InterfaceOf(set, deviceInterfaceData);
  if (path == nullptr) return FALSE;
  if (detail == nullptr && detailSize != 0) {
    TouchpadDouble_Refuse("detail-buffer", ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detail != nullptr && detail->cbSize != kDetailDataSize) {
    TouchpadDouble_Refuse("detail-size", ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (deviceInfoData != nullptr && deviceInfoData->cbSize != kDevInfoDataSize) {
    TouchpadDouble_Refuse("devinfo-data-size", ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path->size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (detail == nullptr || detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path->c_str(), path->size() + 1);
  if (deviceInfoData != nullptr) {
    deviceInfoData->ClassGuid = kHidSetupClass;
    deviceInfoData->DevInst = static_cast<DWORD>(path - set->paths.data()) + 1;
    deviceInfoData->Reserved = 0;
  }
  return TRUE;
}

WINBOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  InterfaceSet* set = nullptr;
  {
    std::lock_guard<std::mutex> lock(SetsLock());
    set = FindSet(handle);
    if (set != nullptr) LiveSets().erase(set);
  }
  if (set == nullptr) {
    TouchpadDouble_Refuse("set-handle", ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete set;
  TouchpadDouble_Count("sets-open", -1);
  return TRUE;
}

}  // extern "C"
