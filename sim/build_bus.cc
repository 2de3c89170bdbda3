/*
 * Turns parsed options into a populated bus. BuildBus picks the clock, creates the bus on it and
 * runs either BuildReplay or BuildTouchpad; each keeps a raw pointer to its device in SimBus and
 * passes ownership to the bus through PlaceOnBus, which adds the decoys. The touchpad's settings
 * must be final by then, because same-IDs decoys are made from them.
 */
#include "sim/build_bus.h"

#include <sys/stat.h>

#include <sstream>
#include <utility>
#include <vector>

namespace sim {
namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The whole of a file, or false with `what` ("state file", "capture") in the
// reason.
bool ReadWhole(const std::string& path, const char* what, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::string("cannot open the ") + what + " " + path;
    return false;
  }
  std::ostringstream content;
  // Inserting an empty buffer sets the fail bit on content, not on in, so an empty file comes back
  // as empty text.
  content << in.rdbuf();
  if (in.bad()) {
    *error = std::string("cannot read the ") + what + " " + path;
    return false;
  }
  *text = content.str();
  return true;
}

// Loads a saved touchpad. Fault event numbers of this run start afresh (see
// WithoutFaultProgress), everything else continues where the touchpad was.
bool LoadTouchpad(const TouchpadSimOptions& options, Touchpad* touchpad, std::string* error) {
  std::string text;
  if (!ReadWhole(options.statePath, "state file", &text, error)) return false;
  std::string why;
  if (!touchpad->DeserializeState(WithoutFaultProgress(text), &why)) {
    *error = "cannot load the state file " + options.statePath + ": " + why;
    return false;
  }
  // Must follow DeserializeState, which replaces the settings the touchpad was built with; applied
  // earlier, the command line's identity would be lost.
  TouchpadSettings settings = touchpad->settings();
  ApplyToLoadedTouchpad(options, &settings);
  touchpad->settings() = settings;
  return true;
}

DecoySettings DecoyFor(const DecoyOption& option, const TouchpadSettings& touchpad) {
  switch (option.kind) {
    case DecoyOption::Kind::kSameIds: {
      DecoySettings decoy =
          DecoySettings::SameIdsWithoutVendorCollection(touchpad.firmwareVendorId, touchpad.firmwareProductId);
      decoy.bus = touchpad.variant == Variant::kI2c ? BusType::kI2c : BusType::kUsb;
      return decoy;
    }
    case DecoyOption::Kind::kOtherIds: return DecoySettings::OtherIds(option.vendorId, option.productId, false);
    case DecoyOption::Kind::kVendorCollection: return DecoySettings::OtherIds(option.vendorId, option.productId, true);
  }
  // Reached only for a kind without a case above; with no default label, compilers can warn about
  // an enumerator left out.
  return DecoySettings();
}

// `device` and the decoys in bus order; `identity` gives kSameIds decoys
// their IDs.
void PlaceOnBus(const TouchpadSimOptions& options, std::unique_ptr<HidDevice> device, const TouchpadSettings& identity,
                HidBus* bus) {
  // A negative node means no number was chosen. Handing the device over here leaves the pointer
  // null, which the last line of this function tests so as not to add it twice.
  if (options.touchpadNode >= 0) bus->AddDevice(std::move(device), options.touchpadNode);
  for (const DecoyOption& decoy : options.decoys) {
    if (decoy.node >= 0) bus->AddDecoy(DecoyFor(decoy, identity), decoy.node);
  }
  // Needs its own pass: an automatic number follows the highest in use, so the chosen ones must
  // all be on the bus already.
  for (const DecoyOption& decoy : options.decoys) {
    if (decoy.node < 0) bus->AddDecoy(DecoyFor(decoy, identity));
  }
  if (device) bus->AddDevice(std::move(device));
}

bool BuildReplay(const TouchpadSimOptions& options, const BusSetup& setup, SimBus* out, std::string* error) {
  std::string text;
  if (!ReadWhole(options.replayPath, "capture", &text, error)) return false;
  std::vector<CapturedExchange> exchanges;
  if (!ParseCapture(text, &exchanges, error)) return false;
  auto replay = std::make_unique<ReplayDevice>(std::move(exchanges), setup.replayMessages);
  out->replay = replay.get();
  // Default settings, so a same-IDs decoy beside a replay does not depend on options.settings.
  const TouchpadSettings identity;  // only for the decoys' IDs
  PlaceOnBus(options, std::move(replay), identity, out->bus.get());
  if (setup.verbose) {
    *setup.verbose << "touchpad-sim: replaying " << out->replay->total() << " exchanges of " << options.replayPath
                   << std::endl;
  }
  return true;
}

bool BuildTouchpad(const TouchpadSimOptions& options, const BusSetup& setup, SimBus* out, std::string* error) {
  auto touchpad = std::make_unique<Touchpad>(out->bus->clock(), options.settings);
  out->touchpad = touchpad.get();
  if (!options.statePath.empty() && FileExists(options.statePath)) {
    if (!LoadTouchpad(options, out->touchpad, error)) return false;
    if (setup.verbose) *setup.verbose << "touchpad-sim: loaded the state file " << options.statePath << std::endl;
  }
  // Opened only after the state has loaded: trunc empties an earlier log, and a rejected state
  // file should leave that log as it was.
  if (!options.logPath.empty()) {
    out->log = std::make_unique<std::ofstream>(options.logPath, std::ios::out | std::ios::trunc);
    if (!*out->log) {
      *error = "cannot write the log file " + options.logPath;
      return false;
    }
    out->touchpad->SetExchangeLog(out->log.get());
  }
  // Taken after loading, so a same-IDs decoy matches the saved product ID when the command line
  // gives none.
  const TouchpadSettings identity = out->touchpad->settings();
  PlaceOnBus(options, std::move(touchpad), identity, out->bus.get());
  return true;
}

}  // namespace

void SimBus::Clear() {
  touchpad = nullptr;
  replay = nullptr;
  bus.reset();
  log.reset();
  manualClock.reset();
}

bool BuildBus(const TouchpadSimOptions& options, const BusSetup& setup, SimBus* out, std::string* error) {
  out->Clear();
  platform::Clock* clock = setup.realClock;
  if (setup.manualClock) {
    out->manualClock = std::make_unique<ManualClock>();
    clock = out->manualClock.get();
  }
  // The clock is dereferenced here, so realClock must be set unless manualClock is.
  out->bus = std::make_unique<HidBus>(*clock);
  const bool built =
      options.replayPath.empty() ? BuildTouchpad(options, setup, out, error) : BuildReplay(options, setup, out, error);
  // A failed BuildTouchpad has already destroyed its touchpad while out->touchpad still points to
  // it; Clear resets that pointer.
  if (!built) out->Clear();
  return built;
}

}  // namespace sim
