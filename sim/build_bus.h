// The emulated bus as touchpad-sim's command line sets it up: the clock, the
// touchpad (its saved state loaded, its exchange log opened) or a capture's
// replay in its place, and the decoys beside it in bus order. touchpad-sim
// and the Windows test doubles (sim/win32) both build their bus here.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "platform/clock.h"
#include "sim/hid_bus.h"
#include "sim/replay.h"
#include "sim/touchpad.h"
#include "sim/touchpad_sim_options.h"

namespace sim {

// Time that moves only when told to (Advance), for tests that drive the
// emulated touchpad's delays themselves.
class ManualClock : public platform::Clock {
 public:
  void SleepMs(std::uint32_t ms) override { now_ += ms; }
  std::uint64_t MonotonicMs() override { return now_; }
  platform::UtcTime NowUtc() override { return platform::UtcTime{2026, 3, 12, 10, 15, 30}; }
  void Advance(std::uint64_t ms) { now_ += ms; }

 private:
  std::uint64_t now_ = 0;
};

struct BusSetup {
  // The clock of a bus in real time (the system's); unused with manualClock.
  platform::Clock* realClock = nullptr;
  // A ManualClock of the bus's own instead (SimBus::manualClock).
  bool manualClock = false;
  // Gets "touchpad-sim: loaded the state file ..." and "touchpad-sim:
  // replaying ..."; may be null.
  std::ostream* verbose = nullptr;
  // Gets a replay's divergence the moment it happens; may be null.
  std::ostream* replayMessages = nullptr;
};

// Destroyed bottom up: the bus before the log its touchpad writes to and the
// clock it reads (also by Clear).
struct SimBus {
  std::unique_ptr<ManualClock> manualClock;  // with BusSetup::manualClock
  std::unique_ptr<std::ofstream> log;        // --log
  std::unique_ptr<HidBus> bus;
  Touchpad* touchpad = nullptr;    // on the bus; null with --replay
  ReplayDevice* replay = nullptr;  // --replay: on the bus in the touchpad's place

  // Ends the bus and empties this, the devices before the log and the clock.
  void Clear();
};

// Builds the bus `options` describe into `out`. The touchpad starts from
// options.settings, or from options.statePath where that file exists (this
// run's faults counting afresh, the command line's identity winning over the
// saved one: ApplyToLoadedTouchpad); with options.replayPath, the capture's
// session takes the touchpad's place. Bus order: devices with a chosen
// number first, then the others in command-line order, each taking the
// number after the highest in use; the touchpad (or replay) last unless it
// has a number of its own. False, with a one-line reason, when the state
// file or capture cannot be read or used or the log cannot be written.
bool BuildBus(const TouchpadSimOptions& options, const BusSetup& setup, SimBus* out, std::string* error);

}  // namespace sim
