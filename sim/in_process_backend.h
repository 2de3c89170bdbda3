// ReportLink's HID backend over the emulated bus, for tests that run the
// flasher against the emulated touchpad inside one process.
//
// Interfaces are the present nodes of the bus, in node order, with the paths
// "sim:hidrawN". A handle stays bound to the device instance it was opened on:
// once that device has left the bus (re-enumeration or gone for good), its
// transfers fail with ENODEV even after the device is back; open it again.
// Failures set errno (and, on Windows, the thread's last error) so that the
// flasher's "last error" prints something meaningful: ENODEV for a device
// that is gone, EIO for a failed transfer, EPIPE for a refused report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reportlink/hid_backend.h"
#include "sim/hid_bus.h"

namespace sim {

class InProcessHidBackend : public reportlink::HidBackend {
 public:
  explicit InProcessHidBackend(HidBus& bus);
  ~InProcessHidBackend() override;

  std::vector<std::string> EnumerateInterfaces() override;
  reportlink::Handle Open(const std::string& path) override;
  bool GetAttributes(reportlink::Handle handle, reportlink::Attributes* attributes) override;
  bool GetCapabilities(reportlink::Handle handle, reportlink::Capabilities* capabilities) override;
  bool SetFeature(reportlink::Handle handle, const std::uint8_t* report, std::uint16_t length) override;
  bool GetFeature(reportlink::Handle handle, std::uint8_t* report, std::uint16_t length) override;
  reportlink::Handle Duplicate(reportlink::Handle handle) override;
  void Close(reportlink::Handle handle) override;

  static std::string PathOfNode(int number);

  // Bookkeeping for tests: handles open now, opened in all, closed twice or
  // unknown handles passed in (each of those is a fault of the caller).
  std::size_t openHandles() const { return handles_.size(); }
  std::uint64_t opens() const { return opens_; }
  std::uint64_t closes() const { return closes_; }
  std::uint64_t badHandleUses() const { return badHandleUses_; }
  std::uint64_t enumerations() const { return enumerations_; }
  // The node a handle is open on (-1 for none).
  int NodeOf(reportlink::Handle handle) const;

 private:
  struct OpenDevice {
    int node = 0;
    std::uint64_t instance = 0;
  };
  // The device of a handle when it is still the instance it was opened on;
  // nullptr (errno set) otherwise.
  HidDevice* Resolve(reportlink::Handle handle);

  HidBus& bus_;
  std::map<reportlink::Handle, OpenDevice> handles_;
  reportlink::Handle nextHandle_ = 3;
  std::uint64_t opens_ = 0;
  std::uint64_t closes_ = 0;
  std::uint64_t badHandleUses_ = 0;
  std::uint64_t enumerations_ = 0;
};

}  // namespace sim
