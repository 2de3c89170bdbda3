// The emulated HID bus: the touchpad and any decoy devices, each with a
// stable node number (the N of hidrawN). Front ends (the in-process ReportLink
// backend, the FUSE hidraw front) enumerate the present nodes and talk to
// their devices through HidDevice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/hid_device.h"
#include "sim/report_descriptor.h"
#include "sim/touchpad.h"

namespace platform {
class Clock;
}

namespace sim {

// A HID device that is not the touchpad's firmware-update interface: it is
// always present and refuses every feature report (-EPIPE), as a device
// without report ID 7 does.
struct DecoySettings {
  std::string name = "decoy";
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  BusType bus = BusType::kUsb;
  // The touchpad's own descriptor with or without the vendor collection, or
  // a plain mouse.
  enum class Descriptor { kTouchpadWithoutVendorCollection, kTouchpadWithVendorCollection, kPlainMouse };
  Descriptor descriptor = Descriptor::kTouchpadWithoutVendorCollection;

  // The touchpad's IDs without the firmware-update collection (its mouse and
  // touchpad collections exposed as a separate interface).
  static DecoySettings SameIdsWithoutVendorCollection(std::uint16_t vendorId, std::uint16_t productId);
  // Another vendor's device; with `vendorCollection` it even carries a
  // collection of usage page 0xFF01 and usage 0x0002.
  static DecoySettings OtherIds(std::uint16_t vendorId, std::uint16_t productId, bool vendorCollection);
};

class DecoyDevice : public HidDevice {
 public:
  explicit DecoyDevice(DecoySettings settings);
  std::string Name() const override { return settings_.name; }
  bool Present() override { return true; }
  std::uint64_t Instance() override { return 1; }
  std::uint16_t VendorId() override { return settings_.vendorId; }
  std::uint16_t ProductId() override { return settings_.productId; }
  BusType Bus() override { return settings_.bus; }
  std::vector<std::uint8_t> ReportDescriptor() override { return descriptor_.bytes; }
  std::vector<CollectionInfo> Collections() override { return descriptor_.collections; }
  long SetFeature(const std::uint8_t* report, std::size_t length) override;
  long GetFeature(std::uint8_t* report, std::size_t length) override;

  std::uint64_t featureRequests() const { return featureRequests_; }

 private:
  DecoySettings settings_;
  DescriptorWithCollections descriptor_;
  std::uint64_t featureRequests_ = 0;
};

class HidBus {
 public:
  explicit HidBus(platform::Clock& clock);
  ~HidBus();
  HidBus(const HidBus&) = delete;
  HidBus& operator=(const HidBus&) = delete;

  platform::Clock& clock() { return clock_; }

  // Adds devices in bus order. `node` < 0 takes the next number after the
  // highest in use (the first device gets 0). A number already in use is
  // refused (nullptr). The bus owns the devices.
  Touchpad* AddTouchpad(TouchpadSettings settings = TouchpadSettings(), int node = -1);
  DecoyDevice* AddDecoy(DecoySettings settings, int node = -1);
  HidDevice* AddDevice(std::unique_ptr<HidDevice> device, int node = -1);

  struct Node {
    int number = 0;
    HidDevice* device = nullptr;
  };
  // Every device, present or not, in ascending node order.
  std::vector<Node> AllNodes() const;
  // The present ones, in ascending node order (lets the devices' time move on).
  std::vector<Node> PresentNodes();
  // The device of a node number, present or not; nullptr when there is none.
  HidDevice* DeviceAt(int number) const;
  // The first touchpad on the bus (nullptr when none).
  Touchpad* touchpad() const;

 private:
  platform::Clock& clock_;
  struct Entry {
    int number;
    std::unique_ptr<HidDevice> device;
  };
  std::vector<Entry> entries_;
};

}  // namespace sim
