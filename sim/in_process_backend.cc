/*
 * Connects a host-side HID client to the devices of an emulated bus through numeric handles. Open
 * turns a path into a node number and stores that number with the device's current instance in
 * handles_. The attribute, capability and feature calls then go through Resolve, which looks the
 * device up afresh and refuses it once the instance has changed. Failures from Open, Resolve and
 * the transfers reach the caller as a plain false or invalid handle, with the reason left in the
 * platform error.
 */
#include "sim/in_process_backend.h"

#include <cerrno>

#include "reportlink/report_descriptor.h"
#include "sim/platform_error.h"

namespace sim {

InProcessHidBackend::InProcessHidBackend(HidBus& bus) : bus_(bus) {}

InProcessHidBackend::~InProcessHidBackend() = default;

std::string InProcessHidBackend::PathOfNode(int number) { return "sim:hidraw" + std::to_string(number); }

std::vector<std::string> InProcessHidBackend::EnumerateInterfaces() {
  ++enumerations_;
  std::vector<std::string> paths;
  for (const HidBus::Node& node : bus_.PresentNodes()) paths.push_back(PathOfNode(node.number));
  return paths;
}

reportlink::Handle InProcessHidBackend::Open(const std::string& path) {
  static const std::string kPrefix = "sim:hidraw";
  int number = -1;
  // Between one and six digits must follow the prefix, so std::stoi below can neither throw nor
  // overflow. "sim:hidraw12" gives 12, while "sim:hidraw" and "sim:hidraw1x" leave number at -1
  // and end as ENOENT.
  if (path.compare(0, kPrefix.size(), kPrefix) == 0 && path.size() > kPrefix.size() &&
      path.size() - kPrefix.size() <= 6 && path.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos) {
    number = std::stoi(path.substr(kPrefix.size()));
  }
  HidDevice* device = number >= 0 ? bus_.DeviceAt(number) : nullptr;
  if (device == nullptr) {
    SetPlatformError(ENOENT);
    return reportlink::kInvalidHandle;
  }
  if (!device->Present()) {
    SetPlatformError(ENODEV);
    return reportlink::kInvalidHandle;
  }
  reportlink::Handle handle = nextHandle_++;
  handles_[handle] = OpenDevice{number, device->Instance()};
  ++opens_;
  return handle;
}

HidDevice* InProcessHidBackend::Resolve(reportlink::Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    ++badHandleUses_;
    SetPlatformError(EBADF);
    return nullptr;
  }
  HidDevice* device = bus_.DeviceAt(it->second.node);
  // Present() runs before Instance() because it lets the device's time move on, so the comparison
  // sees the current instance. A handle stored with instance 1 is refused once the device reports
  // 2.
  if (device == nullptr || !device->Present() || device->Instance() != it->second.instance) {
    SetPlatformError(ENODEV);
    return nullptr;
  }
  return device;
}

int InProcessHidBackend::NodeOf(reportlink::Handle handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? -1 : it->second.node;
}

bool InProcessHidBackend::GetAttributes(reportlink::Handle handle, reportlink::Attributes* attributes) {
  HidDevice* device = Resolve(handle);
  if (device == nullptr || attributes == nullptr) return false;
  attributes->vendorId = device->VendorId();
  attributes->productId = device->ProductId();
  attributes->bus = static_cast<std::uint32_t>(device->Bus());
  // Told after the IDs are copied: a ReplayDevice may step to its next exchange here, and IDs read
  // later would belong to that one.
  device->NoteAttributesRead();
  return true;
}

bool InProcessHidBackend::GetCapabilities(reportlink::Handle handle, reportlink::Capabilities* capabilities) {
  HidDevice* device = Resolve(handle);
  if (device == nullptr || capabilities == nullptr) return false;
  // Parsed from the device's own descriptor, as the hidraw backend does.
  std::vector<std::uint8_t> descriptor = device->ReportDescriptor();
  reportlink::ReportDescriptorSummary summary = reportlink::ParseReportDescriptor(descriptor.data(), descriptor.size());
  if (!reportlink::SelectCapabilities(summary, capabilities)) {
    SetPlatformError(EIO);
    return false;
  }
  device->NoteCapabilitiesRead();
  return true;
}

namespace {

// A transfer succeeds only when the device moved the whole report; a short
// count is reported as EIO, a refusal with the device's own error.
bool WholeTransfer(long result, std::uint16_t length) {
  // Devices return negative errno values, so the sign is flipped. A result of 530 for a length of
  // 531 falls through to EIO below.
  if (result < 0) {
    SetPlatformError(static_cast<int>(-result));
    return false;
  }
  if (result != length) {
    SetPlatformError(EIO);
    return false;
  }
  return true;
}

}  // namespace

bool InProcessHidBackend::SetFeature(reportlink::Handle handle, const std::uint8_t* report, std::uint16_t length) {
  HidDevice* device = Resolve(handle);
  return device != nullptr && WholeTransfer(device->SetFeature(report, length), length);
}

bool InProcessHidBackend::GetFeature(reportlink::Handle handle, std::uint8_t* report, std::uint16_t length) {
  HidDevice* device = Resolve(handle);
  return device != nullptr && WholeTransfer(device->GetFeature(report, length), length);
}

reportlink::Handle InProcessHidBackend::Duplicate(reportlink::Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    ++badHandleUses_;
    SetPlatformError(EBADF);
    return reportlink::kInvalidHandle;
  }
  // Like dup(): a second handle on the same open device, even one that has
  // gone away in the meantime (its transfers fail the same way).
  reportlink::Handle copy = nextHandle_++;
  // Copies the stored instance instead of asking the device again, so a duplicate of a stale
  // handle is stale too. Each copy needs its own Close.
  handles_[copy] = it->second;
  ++opens_;
  return copy;
}

void InProcessHidBackend::Close(reportlink::Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    ++badHandleUses_;
    return;
  }
  // Handle numbers count upwards and are not reused, so a second Close of the same handle lands in
  // badHandleUses_.
  handles_.erase(it);
  ++closes_;
}

}  // namespace sim
