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
#include "gleam/driver/discovery.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/end_sequence.h"
#include "gleam/driver/outcome.h"
#include "gleam/driver/startup.h"
#include "gleam/driver/update.h"
#include "gleam/driver/verification.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "platform/fake/fake_services.h"
#include "reportlink/hid_backend.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/image_loading.h"

namespace gleam::testing {

// Passes everything to the emulated bus, but lets a test decide the fate of
// each feature report the program writes.
class SteeredBackend : public testsupport::ForwardingHidBackend {
 public:
  enum class Action {
    kPass,            // delivered, reported as written
    kFail,            // not delivered, reported as failed
    kDeliverButFail,  // delivered, but reported as failed (a lost acknowledgement)
  };

  explicit SteeredBackend(reportlink::HidBackend& inner) : ForwardingHidBackend(inner) {}

  bool SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) override {
    const Action action = onSet ? onSet(report) : Action::kPass;
    if (action == Action::kFail) return false;
    const bool ok = ForwardingHidBackend::SetFeature(h, report, length);
    return action == Action::kPass && ok;
  }

  std::function<Action(const std::uint8_t* report)> onSet;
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
    run = std::make_unique<DriverRun>(fake.services(), channels);
    run->linkBackend = &backend;
    run->settings.silent = true;
    run->settings.forceMode = true;
    run->settings.verbose = true;
    // The newer sample is not in the older one's compatible list: go on
    // after the warning without asking.
    run->settings.override = true;
    channels.ApplyNumberFormatting();
    // As the program does it: the identity, then the image.
    ChoosePackageAndIdentity(*run);
    ASSERT_TRUE(LoadImageAsProgram(*run, image.IntelHex()));
    ASSERT_EQ(run->packageProfile.filledFromImage, 1);
  }

  void SetVerbose(bool on) {
    run->settings.verbose = on;
    channels.SetVerboseEnabled(on);
  }

  // The phases as the program's phase loop runs them, on what the earlier
  // ones handed on (`found`, `update`), their results recorded in the
  // run's outcome as the loop records them. False when the run ends there.
  bool DiscoverAsLoop() {
    const Status status = RunDiscovery(*run, found);
    if (!status) RecordFailure(*run, status.failure());
    RecordDiscovery(*run, found);
    return static_cast<bool>(status);
  }
  bool UpdateAsLoop() {
    updateStarted = true;
    const Status status = RunUpdate(*run, found, update);
    RecordUpdate(*run, status, update);
    return static_cast<bool>(status);
  }
  bool VerifyAsLoop() {
    const Expected<Verification> verified = RunVerification(*run, found, update.accessOffset);
    RecordVerification(*run, verified);
    leftInBootloader = verified && verified->leftInBootloader;
    return static_cast<bool>(verified);
  }
  void EndSequence() {
    EndSequenceInput input;
    input.pastBootloaderCheck = found.pastBootloaderCheck;
    input.inBootloader = found.inBootloader || leftInBootloader;
    input.update = updateStarted ? &update : nullptr;
    RunEndSequence(*run, input);
  }
  // Discovery that must succeed.
  void Discover() { ASSERT_TRUE(DiscoverAsLoop()) << verbose(); }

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

  // What a run with the loaded image saved for this touchpad (Start first):
  // its factory area with the image's identity in the configuration, up to
  // the configuration's end marker. The run's own check of the touchpad's
  // area finds it equal.
  std::string SavedPersonalityFileContent(const sim::TouchpadSettings& settings) const {
    std::vector<std::uint8_t> area = sim::Touchpad::MakeFactoryArea(settings);
    const std::uint32_t t = settings.factoryTableSize;
    const std::uint32_t a = ImageInfoBlockAddress(run->packageProfile);
    const struct {
      std::uint32_t offset;
      std::int32_t length;
    } identity[] = {{0x00, 2}, {0x02, 2}, {0x11, 9}, {0x1C, 1}};
    for (const auto& part : identity) {
      EXPECT_EQ(run->image->ReadAt(a + part.offset, area.data() + t + part.offset, part.length), 0);
    }
    area.resize(FindEndMarker(area.data(), t + 0x4A, area.size()));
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
  std::unique_ptr<DriverRun> run;
  Discovery found;
  UpdateProgress update;
  bool updateStarted = false;
  bool leftInBootloader = false;
};

}  // namespace gleam::testing
