// Test double of the Windows HID library (hid.dll): the functions ReportLink's
// Windows backend calls, answered by the emulated bus (double_bus.cc). Each
// call fails where the real library fails it, with the same last error: a
// handle that is not open, a handle on a file that is no HID collection, a
// collection whose device has left the bus, a feature buffer that does not
// match the collection's feature-report length, unknown preparsed data.
#include <windows.h>

// The mingw-w64 HID headers declare their functions without C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "sim/win32/double_bus.h"
#include "sim/win32/touchpad_double.h"

namespace {

using touchpad_double::Interface;
using touchpad_double::Lock;

constexpr GUID kHidInterfaceClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// What HidD_GetPreparsedData hands out: the collection's capabilities behind
// a mark, so that HidP_GetCaps and HidD_FreePreparsedData know their own.
struct PreparsedData {
  char mark[8] = {'h', 'i', 'd', 'd', 'o', 'u', 'b', 'l'};
  HIDP_CAPS caps{};
};

std::set<void*>& LivePreparsed() {
  static auto* const live = new std::set<void*>;
  return *live;
}

// The interface of `handle`, or FALSE with the real library's last error.
bool ResolveOrFail(HANDLE handle, Interface* out) {
  const DWORD error = touchpad_double::Resolve(handle, out);
  if (error == 0) return true;
  if (error == ERROR_INVALID_HANDLE) {
    TouchpadDouble_Refuse("closed-handle", error);
  } else if (error == ERROR_INVALID_FUNCTION) {
    TouchpadDouble_Refuse("not-a-hid-collection", error);
  } else {
    SetLastError(error);
  }
  return false;
}

// A device's negative errno as the HID stack reports it: a device that is
// gone, a device that stalls the request (refuses the report), an I/O error.
DWORD ErrorOfTransfer(long result) {
  switch (-result) {
    case ENODEV: return ERROR_DEVICE_NOT_CONNECTED;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_GEN_FAILURE;
  }
}

BOOLEAN Feature(HANDLE handle, PVOID buffer, ULONG length, bool set) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Interface target;
  if (!ResolveOrFail(handle, &target)) return FALSE;
  if (buffer == nullptr || length == 0) {
    TouchpadDouble_Refuse("feature-buffer", ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The buffer holds the report ID and the report: exactly the collection's
  // feature-report length. A longer buffer is refused as an invalid
  // parameter (the backend's own check says the same), a shorter one as too
  // small a buffer; a collection without feature reports refuses every one.
  const ULONG featureLength = target.info.featureReportByteLength;
  if (length > featureLength) {
    TouchpadDouble_Refuse("feature-length", ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (length < featureLength) {
    TouchpadDouble_Refuse("feature-length-short", ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const long result = set ? target.device->SetFeature(bytes, length) : target.device->GetFeature(bytes, length);
  if (result < 0) {
    SetLastError(ErrorOfTransfer(result));
    return FALSE;
  }
  if (static_cast<ULONG>(result) != length) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID hidGuid) {
  if (hidGuid != nullptr) *hidGuid = kHidInterfaceClass;
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Interface target;
  if (!ResolveOrFail(device, &target)) return FALSE;
  if (attributes == nullptr) {
    TouchpadDouble_Refuse("attributes-record", ERROR_NOACCESS);
    return FALSE;
  }
  // The record's size field must say 12 (sizeof(HIDD_ATTRIBUTES) in 32-bit
  // and 64-bit builds alike). Windows' own hid.dll overwrites the field; the
  // double is stricter so that a caller that never set it is noticed.
  if (attributes->Size != 12) {
    TouchpadDouble_Refuse("attributes-size", ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  attributes->VendorID = target.device->VendorId();
  attributes->ProductID = target.device->ProductId();
  attributes->VersionNumber = 0x0100;
  return TRUE;
}

BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Interface target;
  if (!ResolveOrFail(device, &target)) return FALSE;
  if (preparsedData == nullptr) {
    TouchpadDouble_Refuse("preparsed-pointer", ERROR_NOACCESS);
    return FALSE;
  }
  auto* data = new (std::nothrow) PreparsedData;
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  data->caps.Usage = target.info.usage;
  data->caps.UsagePage = target.info.usagePage;
  data->caps.InputReportByteLength = target.info.inputReportByteLength;
  data->caps.OutputReportByteLength = target.info.outputReportByteLength;
  data->caps.FeatureReportByteLength = target.info.featureReportByteLength;
  data->caps.NumberLinkCollectionNodes = 1;
  LivePreparsed().insert(data);
  TouchpadDouble_Count("preparsed-open", 1);
  *preparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(data);
  return TRUE;
}

BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto* data = reinterpret_cast<PreparsedData*>(preparsedData);
  if (LivePreparsed().erase(data) == 0) {
    TouchpadDouble_Refuse("preparsed-data", ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  delete data;
  TouchpadDouble_Count("preparsed-open", -1);
  return TRUE;
}

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto* data = reinterpret_cast<PreparsedData*>(preparsedData);
  if (LivePreparsed().count(data) == 0) {
    TouchpadDouble_Count("refused:preparsed-data", 1);
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  if (capabilities == nullptr) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  *capabilities = data->caps;
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN NTAPI HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
  return Feature(device, reportBuffer, reportBufferLength, /*set=*/true);
}

BOOLEAN NTAPI HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
  return Feature(device, reportBuffer, reportBufferLength, /*set=*/false);
}

// The emulated touchpad's files are written when the process ends (or the
// library is unloaded).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) touchpad_double::StopAtProcessEnd();
  return TRUE;
}

}  // extern "C"
