// A run context wired to the emulated touchpad, the virtual clock and the
// fake platform, for the tests of the discovery, update and closing phases.
// Console and verbose output are captured separately.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/core/run_context.h"
#include "gleam/driver/phases.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "platform/fake/fake_services.h"
#include "reportlink/hid_backend.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"

namespace gleam::testing {

// Passes everything to the emulated bus, but lets a test decide the fate of
// each feature report the program writes.
class SteeredBackend : public reportlink::HidBackend {
 public:
  enum class Action {
    kPass,            // delivered, reported as written
    kFail,            // not delivered, reported as failed
    kDeliverButFail,  // delivered, but reported as failed (a lost acknowledgement)
  };

  explicit SteeredBackend(reportlink::HidBackend& inner) : inner_(inner) {}

  std::vector<std::string> EnumerateInterfaces() override { return inner_.EnumerateInterfaces(); }
  reportlink::Handle Open(const std::string& path) override { return inner_.Open(path); }
  bool GetAttributes(reportlink::Handle h, reportlink::Attributes* a) override { return inner_.GetAttributes(h, a); }
  bool GetCapabilities(reportlink::Handle h, reportlink::Capabilities* c) override {
    return inner_.GetCapabilities(h, c);
  }
  bool SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) override {
    const Action action = onSet ? onSet(report) : Action::kPass;
    if (action == Action::kFail) return false;
    const bool ok = inner_.SetFeature(h, report, length);
    return action == Action::kPass && ok;
  }
  bool GetFeature(reportlink::Handle h, std::uint8_t* report, std::uint16_t length) override {
    return inner_.GetFeature(h, report, length);
  }
  reportlink::Handle Duplicate(reportlink::Handle h) override { return inner_.Duplicate(h); }
  void Close(reportlink::Handle h) override { inner_.Close(h); }

  std::function<Action(const std::uint8_t* report)> onSet;

 private:
  reportlink::HidBackend& inner_;
};

inline std::uint32_t ReportLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class PhaseTest : public ::testing::Test {
 protected:
  PhaseTest() : channels(&verboseBuf), bus(fake.clock), inProcess(bus), backend(inProcess) {
    channels.console().rdbuf(&consoleBuf);
  }

  // Adds the touchpad (unless `present` is false), builds the run with
  // `image` loaded as the package, and chooses the device identity. Silent
  // and forced IDs unless a test asks for prompts; the compatibility warning
  // is overridden.
  void Start(const sim::TouchpadSettings& settings, const sim::SampleImage& image, bool present = true) {
    if (present) touchpad = bus.AddTouchpad(settings);
    run = std::make_unique<RunContext>(fake.services(), channels);
    run->linkBackend = &backend;
    run->settings.silent = true;
    run->settings.forceMode = true;
    run->settings.verbose = true;
    // The newer sample is not in the older one's compatible list: go on
    // after the warning without asking.
    run->settings.override = true;
    channels.ApplyNumberFormatting();
    std::vector<std::string> lines;
    std::istringstream text(image.IntelHex());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    run->image = std::make_unique<HexFile>(lines);
    ASSERT_EQ(run->image->Parse(), 0);
    run->packageProfile.image = run->image.get();
    ASSERT_EQ(FillProfileFromImage(run->packageProfile, nullptr), 0);
    ChooseDeviceIdentity(*run);
  }

  void SetVerbose(bool on) {
    run->settings.verbose = on;
    channels.SetVerboseEnabled(on);
  }

  // Discovery that must succeed.
  void Discover() {
    ASSERT_TRUE(RunDiscovery(*run)) << verbose();
  }

  std::string console() const { return consoleBuf.str(); }
  std::string verbose() const { return verboseBuf.str(); }
  void ClearOutput() {
    consoleBuf.str("");
    verboseBuf.str("");
  }

  std::uint64_t Commands(std::uint8_t code) const { return touchpad->counters().commandsSeen(code); }

  // A factory area this touchpad could have been made with, up to its first
  // end marker: the content of a valid personality file.
  static std::string PersonalityFileContent(const sim::TouchpadSettings& settings) {
    std::vector<std::uint8_t> area = sim::Touchpad::MakeFactoryArea(settings);
    area.resize(settings.factoryTableSize + 0x80);
    return std::string(area.begin(), area.end());
  }

  platform::FakeServices fake;
  std::stringbuf verboseBuf;
  std::stringbuf consoleBuf;
  Channels channels;
  sim::HidBus bus;
  sim::InProcessHidBackend inProcess;
  SteeredBackend backend;
  sim::Touchpad* touchpad = nullptr;
  std::unique_ptr<RunContext> run;
};

}  // namespace gleam::testing
