/*
 * Keeps the emulated HID devices and their node numbers, and builds the decoys that stand beside
 * the touchpad. The bus owns its devices and hands out plain pointers to them. AddTouchpad and
 * AddDecoy both go through AddDevice, which picks or checks the node number and keeps the entries
 * sorted. The lookups walk those entries, so their results come in ascending node order.
 */
#include "sim/hid_bus.h"

#include <algorithm>
#include <cerrno>

namespace sim {

DecoySettings DecoySettings::SameIdsWithoutVendorCollection(std::uint16_t vendorId, std::uint16_t productId) {
  DecoySettings settings;
  settings.name = "decoy-touchpad-collections";
  settings.vendorId = vendorId;
  settings.productId = productId;
  settings.descriptor = Descriptor::kTouchpadWithoutVendorCollection;
  return settings;
}

DecoySettings DecoySettings::OtherIds(std::uint16_t vendorId, std::uint16_t productId, bool vendorCollection) {
  DecoySettings settings;
  settings.name = vendorCollection ? "decoy-other-vendor-collection" : "decoy-mouse";
  settings.vendorId = vendorId;
  settings.productId = productId;
  settings.descriptor = vendorCollection ? Descriptor::kTouchpadWithVendorCollection : Descriptor::kPlainMouse;
  return settings;
}

// The switch reads `settings_`, not the parameter, which has already been moved from.
DecoyDevice::DecoyDevice(DecoySettings settings) : settings_(std::move(settings)) {
  switch (settings_.descriptor) {
    case DecoySettings::Descriptor::kTouchpadWithoutVendorCollection:
      descriptor_ = TouchpadReportDescriptor(false);
      break;
    case DecoySettings::Descriptor::kTouchpadWithVendorCollection: descriptor_ = TouchpadReportDescriptor(true); break;
    case DecoySettings::Descriptor::kPlainMouse: descriptor_ = PlainMouseReportDescriptor(); break;
  }
}

// Refuses every feature report but counts the attempt, as GetFeature does, so a request sent to
// the wrong device leaves a trace. The error is given both in errno and as the negative result.
long DecoyDevice::SetFeature(const std::uint8_t*, std::size_t) {
  ++featureRequests_;
  errno = EPIPE;
  return -EPIPE;
}

long DecoyDevice::GetFeature(std::uint8_t*, std::size_t) {
  ++featureRequests_;
  errno = EPIPE;
  return -EPIPE;
}

HidBus::HidBus(platform::Clock& clock) : clock_(clock) {}

HidBus::~HidBus() = default;

// A negative `node` asks for the number after the highest: with nodes 1 and 4 the new one is 5,
// and on an empty bus 0. A number already taken gives null, and the device passed in is destroyed.
// DeviceAt ignores presence, so a device that is off the bus for a while keeps its number.
HidDevice* HidBus::AddDevice(std::unique_ptr<HidDevice> device, int node) {
  if (!device) return nullptr;
  if (node < 0) {
    node = 0;
    for (const Entry& entry : entries_) node = std::max(node, entry.number + 1);
  } else if (DeviceAt(node) != nullptr) {
    return nullptr;
  }
  // Taken before the move empties `device`. The pointer stays valid through the sort, which moves
  // the owning pointers and not the devices.
  HidDevice* raw = device.get();
  entries_.push_back(Entry{node, std::move(device)});
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.number < b.number; });
  return raw;
}

Touchpad* HidBus::AddTouchpad(TouchpadSettings settings, int node) {
  auto device = std::make_unique<Touchpad>(clock_, std::move(settings));
  Touchpad* raw = device.get();
  // If AddDevice refuses, the device is already destroyed and `raw` must not be returned.
  return AddDevice(std::move(device), node) ? raw : nullptr;
}

DecoyDevice* HidBus::AddDecoy(DecoySettings settings, int node) {
  auto device = std::make_unique<DecoyDevice>(std::move(settings));
  DecoyDevice* raw = device.get();
  return AddDevice(std::move(device), node) ? raw : nullptr;
}

std::vector<HidBus::Node> HidBus::AllNodes() const {
  std::vector<Node> nodes;
  for (const Entry& entry : entries_) nodes.push_back(Node{entry.number, entry.device.get()});
  return nodes;
}

// Asks each device for its presence at the time of the call, so two calls can differ as the clock
// moves on.
std::vector<HidBus::Node> HidBus::PresentNodes() {
  std::vector<Node> nodes;
  for (const Entry& entry : entries_) {
    if (entry.device->Present()) nodes.push_back(Node{entry.number, entry.device.get()});
  }
  return nodes;
}

// Finds a device whether or not it is present; callers that need it on the bus must ask Present()
// as well.
HidDevice* HidBus::DeviceAt(int number) const {
  for (const Entry& entry : entries_) {
    if (entry.number == number) return entry.device.get();
  }
  return nullptr;
}

// Returns the touchpad with the lowest node number, present or not, or null when there is none.
Touchpad* HidBus::touchpad() const {
  for (const Entry& entry : entries_) {
    if (auto* touchpad = dynamic_cast<Touchpad*>(entry.device.get())) return touchpad;
  }
  return nullptr;
}

}  // namespace sim
