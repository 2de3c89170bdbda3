// ReportLink: finds a touchpad's firmware-update HID collection (usage page
// 0xFF01, usage 0x0002) by USB vendor and product ID and passes whole feature
// reports between the caller's buffer and the device. It knows nothing of
// what the reports hold. The manual page reportlink(3) describes the library
// as a whole, with an example program.
//
// Results: every operation that returns std::int32_t returns 0 for success
// and -1 for failure, as each one says below. After a failure in the system
// the platform's last error (errno on Linux, GetLastError on Windows) says
// what went wrong; a call refused before the system is asked (a link that is
// not connected) leaves it as it was. The library sets no error variable of
// its own.
//
// Reports: a feature report is the whole buffer, its length counting the ID
// byte. Byte 0 is the report ID, the bytes after it the report's payload.
// The touchpad's firmware-update report is 531 bytes: byte 0 the report ID
// (7 on the touchpad), bytes 1 to 530 the payload. Pass the collection's whole feature-report length
// (capabilities.featureReportByteLength, 531 for the touchpad): the library
// does not compare the length with it.
//
// Output: the library prints nothing, with one exception: when
// REPORTLINK_CAPTURE names a file that cannot be written, one line on
// standard error says so, once per process (see reportlink(3), CAPTURE).
//
// Threads: one object is used by one thread at a time.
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
  // A link that is not connected: both IDs 0, capabilities all zero, no
  // detail record, no handle, `connected` 0. It uses the operating system's
  // HID backend (hidraw nodes on Linux, HID interfaces on Windows) and the
  // system clock. When REPORTLINK_CAPTURE names a file, the link appends its
  // exchanges to it (reportlink(3), CAPTURE).
  ReportLink();
  // The same with any HID backend (an emulated touchpad, a test double) and
  // any clock (virtual time). Both must outlive the object and its copies.
  ReportLink(reportlink::HidBackend& backend, reportlink::LinkClock& clock);
  // When connected, releases everything as DisconnectFromDevice does.
  ~ReportLink();

  // Copies every field; a connected source's handle is duplicated, so each
  // object owns, and closes, exactly one handle of its own. When the handle
  // cannot be duplicated, the copy is left not connected (the source stays
  // as it is). The copy shares the source's backend, clock and capture; it
  // has not searched yet (AccessDeniedPath is empty).
  ReportLink& operator=(const ReportLink& other);
  ReportLink(const ReportLink& other);

  // Looks at the backend's HID interfaces in the order the system lists
  // them and takes the first one with these IDs whose collection is the
  // firmware-update collection.
  //    0: connected; the fields describe the collection taken.
  //   -1: the link was already connected: the connection stays as it is
  //       and the system is not asked (AccessDeniedPath is then empty).
  //   -1: no interface matched (none present, none with these IDs and the
  //       collection, none that could be opened): the link stays not
  //       connected, and AccessDeniedPath tells when permissions were why.
  // May be called again after a failure, as often as the caller likes.
  std::int32_t ConnectToDevice(std::uint16_t vendorId, std::uint16_t productId);
  // Always 0. Closes the handle and clears the IDs, the capabilities and
  // `connected`; does nothing when the link is not connected.
  std::int32_t DisconnectFromDevice();
  // For a device that restarts (into its bootloader, or back into its
  // firmware) and so leaves the bus and comes back: waits 100 ms,
  // disconnects, then makes up to 20 attempts to connect again with the IDs
  // of the connection, each after a wait of 1000 ms (so it returns within
  // about 1.1 to 20.1 s; every wait goes through the link's clock).
  //    0: connected again; also when the link was not connected, in which
  //       case nothing is done (no wait, no search).
  //   -1: all 20 attempts failed: the link is not connected.
  std::int32_t Reconnect();
  // As Reconnect(), but the attempts look for these IDs, which may differ
  // from those of the current connection (a bootloader that answers under
  // IDs of its own). A link that is not connected is still left alone: 0,
  // and it is not connected afterwards; use ConnectToDevice for that.
  std::int32_t Reconnect(std::uint16_t vendorId, std::uint16_t productId);
  // Sends `length` bytes from `report` as one feature report, the report ID
  // in byte 0.
  //    0: the system took the whole report.
  //   -1: the link is not connected (nothing is sent), or the system
  //       reported a failure or sent fewer than `length` bytes. Linux
  //       refuses a length of 0 or above 16383 before sending (EINVAL),
  //       Windows a length above the collection's feature-report length
  //       (ERROR_INVALID_PARAMETER).
  std::int32_t WriteFeatureReport(const std::uint8_t* report, std::uint16_t length);
  // Reads a feature report into `report`: put the wanted report ID into
  // byte 0; the system fills the buffer in place, byte 0 included.
  //    0: the system delivered all `length` bytes; the buffer holds the
  //       report. A `length` shorter than the device's report also gives 0
  //       on Linux, with only its first `length` bytes (hidraw cuts the rest
  //       off): pass the whole length.
  //   -1: the link is not connected (the buffer is left as it is), the
  //       system reported a failure, or the device delivered fewer bytes
  //       than `length` (a short read: EIO on Linux; the buffer may then
  //       hold part of an answer and must not be used). The length limits
  //       are those of WriteFeatureReport.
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
  // be put between them. The library pins the layout when it is built.
  // Callers only read them; the operations above change them.
  // The IDs the link was connected with, widened; 0 when not connected.
  std::uint32_t connectedVendorId;
  std::uint32_t connectedProductId;
  // The collection taken: usage page 0xFF01, usage 0x0002 and its report
  // lengths (the feature report's is 531 for the touchpad). All zero when
  // not connected.
  reportlink::Capabilities capabilities;
  // Scratch record of the search: non-null only inside ConnectToDevice.
  reportlink::InterfaceDetail* interfaceDetail;
  reportlink::Handle deviceHandle;  // the open collection; reportlink::kInvalidHandle when none
  std::int32_t connected;           // 1 while connected, 0 otherwise

 private:
  reportlink::HidBackend* backend_;
  reportlink::LinkClock* clock_;
  // Set when REPORTLINK_CAPTURE names a file (reportlink(3), CAPTURE);
  // copies of a link write into the same capture.
  std::shared_ptr<reportlink::Capture> capture_;
  std::string accessDeniedPath_;
};
