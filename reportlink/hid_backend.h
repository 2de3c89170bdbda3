// The narrow interface between ReportLink and one operating system's HID
// stack (hidraw on Linux, HID/SetupAPI on Windows) or an emulated touchpad.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reportlink/export.h"

namespace reportlink {

// An open device: a file descriptor on Linux, a HANDLE on Windows, an index
// for an in-process backend. All bits set means none.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Capabilities of the top-level collection ReportLink took: the library's own
// record, filled from the report descriptor (Linux) or HidP_GetCaps (Windows).
struct Capabilities {
  std::uint16_t usage = 0;
  std::uint16_t usagePage = 0;
  std::uint16_t inputReportByteLength = 0;
  std::uint16_t outputReportByteLength = 0;
  std::uint16_t featureReportByteLength = 0;

  // Spelled out rather than defaulted: the installed headers stay C++17.
  friend bool operator==(const Capabilities& a, const Capabilities& b) {
    return a.usage == b.usage && a.usagePage == b.usagePage && a.inputReportByteLength == b.inputReportByteLength &&
           a.outputReportByteLength == b.outputReportByteLength &&
           a.featureReportByteLength == b.featureReportByteLength;
  }
  friend bool operator!=(const Capabilities& a, const Capabilities& b) { return !(a == b); }
};

// Scratch record of one device search: the interface being examined.
struct InterfaceDetail {
  std::string devicePath;
};

// The bus an interface sits on, numbered as the Linux kernel numbers it
// (hidraw's bustype); unknown where the backend cannot tell.
inline constexpr std::uint32_t kBusUnknown = 0;
inline constexpr std::uint32_t kBusUsb = 0x03;
inline constexpr std::uint32_t kBusBluetooth = 0x05;
inline constexpr std::uint32_t kBusI2c = 0x18;

struct Attributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Last, so that a backend that fills only the IDs leaves it unknown.
  std::uint32_t bus = kBusUnknown;
};

class REPORTLINK_API HidBackend {
 public:
  virtual ~HidBackend();
  // The device paths of the present HID interfaces, in the system's order.
  virtual std::vector<std::string> EnumerateInterfaces() = 0;
  // Opens a path; kInvalidHandle when it cannot be opened.
  virtual Handle Open(const std::string& path) = 0;
  // The IDs, and the bus where the backend can tell (hidraw can; the Windows
  // backend leaves it unknown).
  virtual bool GetAttributes(Handle handle, Attributes* attributes) = 0;
  // The capabilities of the firmware-update collection when the interface
  // carries one (usage page 0xFF01, usage 0x0002), otherwise of its first
  // top-level collection. False when they cannot be read.
  virtual bool GetCapabilities(Handle handle, Capabilities* capabilities) = 0;
  // Whole feature reports, byte 0 the report ID. True only when all `length`
  // bytes were transferred.
  virtual bool SetFeature(Handle handle, const std::uint8_t* report, std::uint16_t length) = 0;
  virtual bool GetFeature(Handle handle, std::uint8_t* report, std::uint16_t length) = 0;
  // A second, independent handle to the same open device; kInvalidHandle on failure.
  virtual Handle Duplicate(Handle handle) = 0;
  virtual void Close(Handle handle) = 0;
};

// The operating system's backend (process-wide, created on first use).
REPORTLINK_API HidBackend& SystemHidBackend();

}  // namespace reportlink
