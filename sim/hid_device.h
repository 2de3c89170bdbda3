// One emulated HID interface as a bus sees it: identity, report descriptor,
// presence over time and feature-report transfers. The emulated touchpad and
// the decoy devices implement it; the in-process ReportLink backend and the
// FUSE front (hidraw nodes) serve any HidDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Bus types as the Linux kernel numbers them (HIDIOCGRAWINFO's bustype).
enum class BusType : std::uint32_t {
  kUsb = 0x03,
  kI2c = 0x18,
};

// One top-level application collection of a report descriptor. Report byte
// lengths count the report ID byte, like HidP_GetCaps: the touchpad's vendor
// collection has a feature report of 531 bytes (ID 7 and 530 payload bytes).
struct CollectionInfo {
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint16_t inputReportByteLength = 0;
  std::uint16_t outputReportByteLength = 0;
  std::uint16_t featureReportByteLength = 0;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // A short name for logs and file names ("touchpad", "decoy-mouse").
  virtual std::string Name() const = 0;

  // Whether the device is on the bus now. A device that re-enumerates is
  // absent for a while; one that vanished for good never comes back. Calling
  // this lets the device's own time move on (see Touchpad).
  virtual bool Present() = 0;
  // Changes every time the device leaves the bus. A handle opened on an
  // earlier instance belongs to a device that is gone: its transfers fail
  // with ENODEV even after the device is back.
  virtual std::uint64_t Instance() = 0;

  // Identity while present (it may change across re-enumeration).
  virtual std::uint16_t VendorId() = 0;
  virtual std::uint16_t ProductId() = 0;
  virtual BusType Bus() = 0;
  virtual std::vector<std::uint8_t> ReportDescriptor() = 0;
  // The descriptor's top-level collections, as a HID stack would report them.
  virtual std::vector<CollectionInfo> Collections() = 0;

  // Feature transfers on the current instance, byte 0 the report ID. Both
  // return the number of bytes transferred, or a negative errno value:
  // -ENODEV when the device is not present, -EPIPE when the device refuses
  // the report (unknown report ID, too short a report: a real device stalls),
  // -EIO for an injected transfer failure. A get with a buffer shorter than
  // the report returns the report cut to the buffer; a set longer than the
  // report transfers only the report's length (a short count the host must
  // not take for success).
  virtual long SetFeature(const std::uint8_t* report, std::size_t length) = 0;
  virtual long GetFeature(std::uint8_t* report, std::size_t length) = 0;

  // Told by the front end after a host has read, through an open handle, the
  // attributes (vendor and product ID) or the capabilities (the report
  // descriptor). Only a replayed session cares (see sim/replay.h).
  virtual void NoteAttributesRead() {}
  virtual void NoteCapabilitiesRead() {}
};

}  // namespace sim
