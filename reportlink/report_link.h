// ReportLink: finds a touchpad's firmware-update HID collection (usage page
// 0xFF01, usage 0x0002) by USB vendor and product ID and passes whole feature
// reports between the caller's buffer and the device. It prints nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "reportlink/export.h"
#include "reportlink/hid_backend.h"
#include "reportlink/link_clock.h"

namespace reportlink {
class Capture;
}

class REPORTLINK_API ReportLink {
 public:
  // Uses the operating system's HID backend and the system clock.
  ReportLink();
  // Test seam: any HID backend (the emulated touchpad) and any clock (virtual
  // time). Both must outlive the object.
  ReportLink(reportlink::HidBackend& backend, reportlink::LinkClock& clock);
  ~ReportLink();

  // Copies every field; a connected source's handle is duplicated, so each
  // object owns, and closes, exactly one handle of its own.
  ReportLink& operator=(const ReportLink& other);
  ReportLink(const ReportLink& other);

  std::int32_t ConnectToDevice(std::uint16_t vendorId, std::uint16_t productId);
  std::int32_t DisconnectFromDevice();
  std::int32_t Reconnect();
  std::int32_t Reconnect(std::uint16_t vendorId, std::uint16_t productId);
  std::int32_t WriteFeatureReport(const std::uint8_t* report, std::uint16_t length);
  std::int32_t ReadFeatureReport(std::uint8_t* report, std::uint16_t length);

  // Why the last search of this link (ConnectToDevice, or the last attempt
  // of a Reconnect) found nothing, when the reason is access: the path of the
  // first HID interface that refused to open for lack of permission, when
  // the search found interfaces and every one of them refused so (on Linux,
  // hidraw nodes the user may not open). Empty otherwise: no search yet, no
  // interfaces, or at least one that opened or failed for another reason.
  // The library prints nothing; a program can tell its user how to get
  // access. A copy has not searched yet.
  std::string AccessDeniedPath() const;

  // The bus of the connected device as the system reports it
  // (reportlink::kBusUsb, kBusI2c, ...); kBusUnknown when not connected or
  // the platform cannot tell (Windows). Asks the platform each time.
  std::uint32_t ConnectedBus() const;

  // The public fields below, their types and their order are part of the
  // library's interface: callers read them directly, so none may be renamed,
  // retyped, reordered or moved behind the private members, and no field may
  // be put between them. report_link.cc pins the layout with static_asserts.
  std::uint32_t connectedVendorId;
  std::uint32_t connectedProductId;
  reportlink::Capabilities capabilities;
  reportlink::InterfaceDetail* interfaceDetail;
  reportlink::Handle deviceHandle;
  std::int32_t connected;

 private:
  reportlink::HidBackend* backend_;
  reportlink::LinkClock* clock_;
  // Set when REPORTLINK_CAPTURE names a file (see reportlink/capture.h);
  // copies of a link write into the same capture.
  std::shared_ptr<reportlink::Capture> capture_;
  std::string accessDeniedPath_;
};
