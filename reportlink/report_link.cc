#include "reportlink/report_link.h"

#include <cstddef>
#include <new>
#include <type_traits>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/services.h"
#include "reportlink/capture.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_descriptor.h"

// The public fields are the interface (see report_link.h): their types, and
// their order at the start of the object. ReportLink mixes public and private
// members, so offsetof is only conditionally supported here; GCC (native and
// mingw-w64) lays such a class out in declaration order and supports it.
static_assert(std::is_same_v<decltype(ReportLink::connectedVendorId), std::uint32_t>);
static_assert(std::is_same_v<decltype(ReportLink::connectedProductId), std::uint32_t>);
static_assert(std::is_same_v<decltype(ReportLink::capabilities), reportlink::Capabilities>);
static_assert(std::is_same_v<decltype(ReportLink::interfaceDetail), reportlink::InterfaceDetail*>);
static_assert(std::is_same_v<decltype(ReportLink::deviceHandle), reportlink::Handle>);
static_assert(std::is_same_v<decltype(ReportLink::connected), std::int32_t>);
static_assert(!std::is_polymorphic_v<ReportLink>);  // no hidden pointer before the fields

// Where the field after one at `previousOffset` of `previousSize` bytes
// starts: at the next multiple of its alignment, nothing else in between.
namespace {
constexpr std::size_t NextFieldOffset(std::size_t previousOffset, std::size_t previousSize, std::size_t alignment) {
  return (previousOffset + previousSize + alignment - 1) / alignment * alignment;
}
}  // namespace
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define REPORTLINK_FIELD_FOLLOWS(field, previous)                                                                  \
  static_assert(                                                                                                   \
      offsetof(ReportLink, field) == NextFieldOffset(offsetof(ReportLink, previous), sizeof(ReportLink::previous), \
                                                     alignof(decltype(ReportLink::field))),                        \
      #field " must directly follow " #previous)
static_assert(offsetof(ReportLink, connectedVendorId) == 0);
REPORTLINK_FIELD_FOLLOWS(connectedProductId, connectedVendorId);
REPORTLINK_FIELD_FOLLOWS(capabilities, connectedProductId);
REPORTLINK_FIELD_FOLLOWS(interfaceDetail, capabilities);
REPORTLINK_FIELD_FOLLOWS(deviceHandle, interfaceDetail);
REPORTLINK_FIELD_FOLLOWS(connected, deviceHandle);
#undef REPORTLINK_FIELD_FOLLOWS
#pragma GCC diagnostic pop

namespace reportlink {

HidBackend::~HidBackend() = default;
LinkClock::~LinkClock() = default;

}  // namespace reportlink

namespace {

using reportlink::Capabilities;
using reportlink::Handle;
using reportlink::InterfaceDetail;
using reportlink::kInvalidHandle;

// Waits of Reconnect: the device gets a moment before the old handle goes,
// then each of the attempts waits for it to come back on the bus.
constexpr std::uint32_t kReconnectSettleMs = 100;
constexpr std::uint32_t kReconnectAttemptWaitMs = 1000;
constexpr int kReconnectAttempts = 20;

bool IsFirmwareUpdateCollection(const Capabilities& caps) {
  return caps.usagePage == reportlink::kVendorUsagePage && caps.usage == reportlink::kVendorUsage;
}

// The system clock of the default links. Never destroyed: links may live
// until the very end of the process.
reportlink::LinkClock& SystemLinkClock() {
  static reportlink::LinkClock* const clock = new reportlink::PlatformLinkClock(platform::SystemClock());
  return *clock;
}

}  // namespace

ReportLink::ReportLink() : ReportLink(reportlink::SystemHidBackend(), SystemLinkClock()) {}

ReportLink::ReportLink(reportlink::HidBackend& backend, reportlink::LinkClock& clock)
    : connectedVendorId(0),
      connectedProductId(0),
      capabilities{},
      interfaceDetail(nullptr),
      deviceHandle(kInvalidHandle),
      connected(0),
      backend_(&backend),
      clock_(&clock),
      capture_(reportlink::Capture::FromEnvironment(clock)) {}

ReportLink::~ReportLink() {
  if (connected != 0) DisconnectFromDevice();
}

ReportLink::ReportLink(const ReportLink& other)
    : connectedVendorId(0),
      connectedProductId(0),
      capabilities{},
      interfaceDetail(nullptr),
      deviceHandle(kInvalidHandle),
      connected(0),
      backend_(other.backend_),
      clock_(other.clock_),
      capture_(other.capture_) {
  *this = other;
}

// Every field is copied, but the copy never shares the source's handle: it
// gets a duplicate of its own, so each object closes exactly one handle and
// disconnecting or destroying one leaves the other working. The backend and
// clock come along, since the duplicate belongs to the source's backend.
// When the duplicate cannot be made, the copy is left not connected.
ReportLink& ReportLink::operator=(const ReportLink& other) {
  if (this == &other) return *this;
  DisconnectFromDevice();
  backend_ = other.backend_;
  clock_ = other.clock_;
  capture_ = other.capture_;
  // The detail record exists only inside ConnectToDevice; never share it.
  interfaceDetail = nullptr;
  accessDeniedPath_.clear();  // nor the source's last search
  if (other.connected != 0 && other.deviceHandle != kInvalidHandle) {
    const Handle duplicate = backend_->Duplicate(other.deviceHandle);
    if (duplicate == kInvalidHandle) return *this;
    deviceHandle = duplicate;
  }
  connectedVendorId = other.connectedVendorId;
  connectedProductId = other.connectedProductId;
  capabilities = other.capabilities;
  connected = other.connected;
  return *this;
}

std::int32_t ReportLink::ConnectToDevice(std::uint16_t vendorId, std::uint16_t productId) {
  const bool alreadyConnected = connected != 0;
  // The search itself; a capture (see reportlink/capture.h) records its result.
  const auto search = [this, vendorId, productId]() -> std::int32_t {
    accessDeniedPath_.clear();
    if (connected != 0) return -1;

    // The platform's list of present HID interfaces. On Windows the backend
    // runs the device-setup search (class identifier, interface set, each
    // interface's device path, release of the set) inside this one call; the
    // per-interface steps below then follow in the platform's order.
    std::vector<std::string> interfaces;
    try {
      interfaces = backend_->EnumerateInterfaces();
    } catch (const std::bad_alloc&) {
      return -1;
    }

    bool taken = false;
    // Interfaces that refused to open for lack of permission, and the first
    // of them (left empty when its path cannot be copied).
    std::size_t denied = 0;
    std::string firstDenied;
    for (const std::string& path : interfaces) {
      interfaceDetail = new (std::nothrow) InterfaceDetail;
      if (interfaceDetail == nullptr) continue;
      bool haveDetail = true;
      try {
        interfaceDetail->devicePath = path;
      } catch (const std::bad_alloc&) {
        haveDetail = false;
      }

      if (haveDetail) {
        deviceHandle = backend_->Open(interfaceDetail->devicePath);
        if (deviceHandle == kInvalidHandle) {
          const std::uint32_t error = platform::LastErrorValue();
          if (platform::IsAccessDenied(error) && denied++ == 0) {
            try {
              firstDenied = path;
            } catch (const std::bad_alloc&) {  // then the reason goes untold
            }
          }
          platform::SetLastErrorValue(error);  // the caller's last error is the open's
        } else {
          reportlink::Attributes attributes;
          if (!backend_->GetAttributes(deviceHandle, &attributes) || attributes.vendorId != vendorId ||
              attributes.productId != productId) {
            backend_->Close(deviceHandle);
            deviceHandle = kInvalidHandle;
          } else {
            capabilities = Capabilities{};
            taken = backend_->GetCapabilities(deviceHandle, &capabilities) && IsFirmwareUpdateCollection(capabilities);
            if (!taken) {
              backend_->Close(deviceHandle);
              deviceHandle = kInvalidHandle;
            }
          }
        }
      }

      delete interfaceDetail;
      interfaceDetail = nullptr;
      if (taken) break;
    }

    if (!taken) {
      // Not connected: no handle, and nothing of the devices looked at remains.
      capabilities = Capabilities{};
      if (!interfaces.empty() && denied == interfaces.size()) accessDeniedPath_.swap(firstDenied);
      return -1;
    }
    connectedVendorId = vendorId;
    connectedProductId = productId;
    connected = 1;
    return 0;
  };
  const std::int32_t result = search();
  if (capture_) capture_->Connect(vendorId, productId, result, alreadyConnected);
  return result;
}

std::int32_t ReportLink::DisconnectFromDevice() {
  const bool wasConnected = connected != 0;
  const std::uint32_t vendorId = connectedVendorId;
  const std::uint32_t productId = connectedProductId;
  const auto disconnect = [this]() -> std::int32_t {
    if (connected == 0) return 0;
    if (deviceHandle != kInvalidHandle) {
      backend_->Close(deviceHandle);
      deviceHandle = kInvalidHandle;
    }
    delete interfaceDetail;
    interfaceDetail = nullptr;
    capabilities = Capabilities{};
    connected = 0;
    connectedVendorId = 0;
    connectedProductId = 0;
    return 0;
  };
  const std::int32_t result = disconnect();
  if (wasConnected && capture_) capture_->Disconnect(vendorId, productId);
  return result;
}

std::int32_t ReportLink::Reconnect() {
  // Taken before the disconnect clears them.
  return Reconnect(static_cast<std::uint16_t>(connectedVendorId), static_cast<std::uint16_t>(connectedProductId));
}

std::int32_t ReportLink::Reconnect(std::uint16_t vendorId, std::uint16_t productId) {
  std::int32_t result = 0;
  if (connected != 0) {
    clock_->SleepMs(kReconnectSettleMs);
    DisconnectFromDevice();
    result = -1;
    for (int attempt = 0; attempt < kReconnectAttempts && result != 0; ++attempt) {
      clock_->SleepMs(kReconnectAttemptWaitMs);
      if (ConnectToDevice(vendorId, productId) == 0) result = 0;
    }
  }
  if (capture_) capture_->Reconnect(vendorId, productId, result);
  return result;
}

std::string ReportLink::AccessDeniedPath() const { return accessDeniedPath_; }

std::uint32_t ReportLink::ConnectedBus() const {
  reportlink::Attributes attributes;
  if (connected == 0 || deviceHandle == reportlink::kInvalidHandle || backend_ == nullptr ||
      !backend_->GetAttributes(deviceHandle, &attributes)) {
    return reportlink::kBusUnknown;
  }
  return attributes.bus;
}

std::int32_t ReportLink::WriteFeatureReport(const std::uint8_t* report, std::uint16_t length) {
  const bool open = connected != 0 && deviceHandle != kInvalidHandle;
  const std::int32_t result = open && backend_->SetFeature(deviceHandle, report, length) ? 0 : -1;
  if (capture_) capture_->Transfer(true, open, connectedVendorId, connectedProductId, report, length, result);
  return result;
}

std::int32_t ReportLink::ReadFeatureReport(std::uint8_t* report, std::uint16_t length) {
  const bool open = connected != 0 && deviceHandle != kInvalidHandle;
  const std::int32_t result = open && backend_->GetFeature(deviceHandle, report, length) ? 0 : -1;
  if (capture_) capture_->Transfer(false, open, connectedVendorId, connectedProductId, report, length, result);
  return result;
}
