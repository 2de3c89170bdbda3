// Test rigs for the protocol operations: the emulated touchpad on a virtual
// clock behind a real ReportLink, and a scripted device whose answer bytes
// are set byte by byte.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "gleam/core/channels.h"
#include "gleam/protocol/device.h"
#include "gleam/protocol/feature_report.h"
#include "platform/fake/fake_clock.h"
#include "reportlink/hid_backend.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/touchpad.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/scripted_backend.h"

namespace gleam::testing {

// Console and verbose output go to one buffer, in order, as on the real
// standard output; switch the verbose channel off to see the console alone.
struct Output {
  std::stringbuf buffer;
  Channels channels{&buffer};
  Output() { channels.ApplyNumberFormatting(); }
  std::string Take() {
    std::string s = buffer.str();
    buffer.str("");
    return s;
  }
  std::string Text() const { return buffer.str(); }
};

inline std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Passes everything to another backend and keeps a copy of every report
// written (each set feature, whether it succeeded or not).
class RecordingBackend : public testsupport::ForwardingHidBackend {
 public:
  explicit RecordingBackend(reportlink::HidBackend& inner) : ForwardingHidBackend(inner) {}
  bool SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) override {
    written.emplace_back(report, report + length);
    return ForwardingHidBackend::SetFeature(h, report, length);
  }
  bool GetFeature(reportlink::Handle h, std::uint8_t* report, std::uint16_t length) override {
    ++reads;
    return ForwardingHidBackend::GetFeature(h, report, length);
  }

  // The written reports with this command byte.
  std::vector<std::vector<std::uint8_t>> WithCommand(std::uint8_t command) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& r : written) {
      if (r.size() > 1 && r[1] == command) out.push_back(r);
    }
    return out;
  }

  std::vector<std::vector<std::uint8_t>> written;
  int reads = 0;
};

// The emulated touchpad, connected through ReportLink under the IDs it shows
// at the start (firmware or bootloader, as the settings say).
struct SimRig {
  explicit SimRig(sim::TouchpadSettings settings = sim::TouchpadSettings(), bool connect = true)
      : bus(clock), backend(bus), recorder(backend), link(recorder, linkClock) {
    touchpad = bus.AddTouchpad(settings);
    if (connect) connected = link.ConnectToDevice(touchpad->VendorId(), touchpad->ProductId()) == 0;
  }

  static sim::TouchpadSettings InBootloader() {
    sim::TouchpadSettings s;
    s.startInBootloader = true;
    return s;
  }

  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock{clock};
  sim::HidBus bus;
  sim::InProcessHidBackend backend;
  RecordingBackend recorder;
  ReportLink link;
  sim::Touchpad* touchpad = nullptr;
  Output out;
  // The touchpad as the operations see it, with report ID 7.
  Device dev{&link, 7, clock, out.channels};
  bool connected = false;
};

// One vendor collection (Veltor, product 0xE000) on a scripted backend,
// connected; its feature-report answer is whatever the test puts in
// `device.answer`. Reads fail while `backend.failingReads` is above 0 (each
// failure counts it down), writes while `backend.failingWrites` is.
struct ScriptedRig {
  ScriptedRig()
      : device(backend.Add("scripted:0", build::kVeltorVendorId, 0xE000, VendorCollection())),
        link(backend, linkClock) {
    device.answer.assign(kFeatureReportSize, 0);
    link.ConnectToDevice(device.vendorId, device.productId);
  }
  // Bytes 1 to 5 of the answer.
  void SetStatus(std::uint8_t s1, std::uint8_t s2, std::uint8_t version, std::uint8_t lastError, std::uint8_t flags) {
    device.answer[0] = 7;
    device.answer[1] = s1;
    device.answer[2] = s2;
    device.answer[3] = version;
    device.answer[4] = lastError;
    device.answer[5] = flags;
  }
  static reportlink::Capabilities VendorCollection() {
    reportlink::Capabilities c;
    c.usagePage = 0xFF01;
    c.usage = 0x0002;
    c.featureReportByteLength = kFeatureReportSize;
    return c;
  }

  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock{clock};
  testsupport::ScriptedBackend backend;
  testsupport::ScriptedInterface& device;
  ReportLink link;
  Output out;
  // The touchpad as the operations see it, with report ID 7.
  Device dev{&link, 7, clock, out.channels};
};

}  // namespace gleam::testing
