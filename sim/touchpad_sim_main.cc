// touchpad-sim MOUNTDIR [options]: the emulated touchpad (and any decoy HID
// devices) as hidraw nodes over FUSE, in real time. See --help.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/services.h"
#include "sim/fuse_front.h"
#include "sim/fuse_hidraw_nodes.h"
#include "sim/hid_bus.h"
#include "sim/replay.h"
#include "sim/touchpad.h"
#include "sim/touchpad_sim_options.h"

namespace {

constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitMountFailed = 3;
constexpr int kExitReplayDiverged = 4;

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Loads a saved touchpad. Fault event numbers of this run start afresh (see
// WithoutFaultProgress), everything else continues where the touchpad was.
bool LoadTouchpad(const std::string& path, const sim::TouchpadSimOptions& options, sim::Touchpad* touchpad,
                  std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open the state file " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read the state file " + path;
    return false;
  }
  std::string why;
  if (!touchpad->DeserializeState(sim::WithoutFaultProgress(text.str()), &why)) {
    *error = "cannot load the state file " + path + ": " + why;
    return false;
  }
  sim::TouchpadSettings settings = touchpad->settings();
  sim::ApplyToLoadedTouchpad(options, &settings);
  touchpad->settings() = settings;
  return true;
}

sim::DecoySettings DecoyFor(const sim::DecoyOption& option, const sim::TouchpadSettings& touchpad) {
  switch (option.kind) {
    case sim::DecoyOption::Kind::kSameIds: {
      sim::DecoySettings decoy =
          sim::DecoySettings::SameIdsWithoutVendorCollection(touchpad.firmwareVendorId, touchpad.firmwareProductId);
      decoy.bus = touchpad.variant == sim::Variant::kI2c ? sim::BusType::kI2c : sim::BusType::kUsb;
      return decoy;
    }
    case sim::DecoyOption::Kind::kOtherIds:
      return sim::DecoySettings::OtherIds(option.vendorId, option.productId, false);
    case sim::DecoyOption::Kind::kVendorCollection:
      return sim::DecoySettings::OtherIds(option.vendorId, option.productId, true);
  }
  return sim::DecoySettings();
}

int Fail(int status, const std::string& message) {
  std::cerr << "touchpad-sim: " << message << std::endl;
  return status;
}

// --replay: the capture's session as the one device on the bus (decoys
// beside it as asked), served until a signal; then the closing line.
int Replay(const sim::TouchpadSimOptions& options, sim::HidBus& bus, std::ostream* verbose) {
  std::ifstream in(options.replayPath, std::ios::binary);
  if (!in) return Fail(kExitFileError, "cannot open the capture " + options.replayPath);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(kExitFileError, "cannot read the capture " + options.replayPath);
  std::vector<sim::CapturedExchange> exchanges;
  std::string error;
  if (!sim::ParseCapture(text.str(), &exchanges, &error)) return Fail(kExitFileError, error);

  auto owned = std::make_unique<sim::ReplayDevice>(std::move(exchanges), &std::cerr);
  sim::ReplayDevice* replay = owned.get();
  if (options.touchpadNode >= 0) bus.AddDevice(std::move(owned), options.touchpadNode);
  sim::TouchpadSettings identity;  // only for the decoys' IDs
  for (const sim::DecoyOption& decoy : options.decoys) {
    if (decoy.node >= 0) bus.AddDecoy(DecoyFor(decoy, identity), decoy.node);
  }
  for (const sim::DecoyOption& decoy : options.decoys) {
    if (decoy.node < 0) bus.AddDecoy(DecoyFor(decoy, identity));
  }
  if (owned) bus.AddDevice(std::move(owned));
  if (verbose) {
    *verbose << "touchpad-sim: replaying " << replay->total() << " exchanges of " << options.replayPath << std::endl;
  }

  sim::HidrawNodes nodes(bus);
  sim::FuseFront front(nodes, verbose);
  if (!front.Mount(options.mountDir, sim::HaveFusermount3(), &error)) return Fail(kExitMountFailed, error);
  const int loop = front.Run();
  front.Unmount();
  if (loop < 0) return Fail(kExitFileError, std::string("the FUSE loop failed: ") + std::strerror(-loop));

  std::string summary;
  const bool complete = replay->Summary(&summary);
  // A divergence was told when it happened; the closing line repeats it.
  std::cerr << "touchpad-sim: " << summary << std::endl;
  return complete ? 0 : kExitReplayDiverged;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  sim::TouchpadSimOptions options;
  std::string error;
  if (!sim::ParseTouchpadSimOptions(args, &options, &error)) {
    std::cerr << "touchpad-sim: " << error << "\nTry 'touchpad-sim --help'." << std::endl;
    return kExitUsage;
  }
  if (options.help) {
    std::cout << sim::TouchpadSimHelp() << std::flush;
    return 0;
  }
  if (!IsFolder(options.mountDir)) return Fail(kExitMountFailed, options.mountDir + " is not a folder");
  std::ostream* verbose = options.verbose ? &std::cerr : nullptr;

  platform::Clock& clock = platform::SystemClock();
  sim::HidBus bus(clock);
  if (!options.replayPath.empty()) return Replay(options, bus, verbose);
  auto owned = std::make_unique<sim::Touchpad>(clock, options.settings);
  sim::Touchpad* touchpad = owned.get();
  if (!options.statePath.empty() && FileExists(options.statePath)) {
    if (!LoadTouchpad(options.statePath, options, touchpad, &error)) return Fail(kExitFileError, error);
    if (verbose) *verbose << "touchpad-sim: loaded the state file " << options.statePath << std::endl;
  }

  std::ofstream log;
  if (!options.logPath.empty()) {
    log.open(options.logPath, std::ios::out | std::ios::trunc);
    if (!log) return Fail(kExitFileError, "cannot write the log file " + options.logPath);
    touchpad->SetExchangeLog(&log);
  }

  // Devices with a chosen number first, then the others in command-line
  // order, each taking the number after the highest in use; the touchpad
  // last unless it has a number of its own.
  if (options.touchpadNode >= 0) bus.AddDevice(std::move(owned), options.touchpadNode);
  for (const sim::DecoyOption& decoy : options.decoys) {
    if (decoy.node >= 0) bus.AddDecoy(DecoyFor(decoy, touchpad->settings()), decoy.node);
  }
  for (const sim::DecoyOption& decoy : options.decoys) {
    if (decoy.node < 0) bus.AddDecoy(DecoyFor(decoy, touchpad->settings()));
  }
  if (owned) bus.AddDevice(std::move(owned));
  if (verbose) {
    for (const sim::HidBus::Node& node : bus.AllNodes()) {
      char ids[32];
      std::snprintf(ids, sizeof ids, "%04X:%04X", node.device->VendorId(), node.device->ProductId());
      *verbose << "touchpad-sim: " << sim::HidrawNodes::NodeName(node.number) << " " << node.device->Name() << " "
               << ids << std::endl;
    }
  }

  sim::HidrawNodes nodes(bus);
  sim::FuseFront front(nodes, verbose);
  if (!front.Mount(options.mountDir, sim::HaveFusermount3(), &error)) return Fail(kExitMountFailed, error);
  const int loop = front.Run();
  front.Unmount();

  int status = 0;
  if (loop < 0) status = Fail(kExitFileError, std::string("the FUSE loop failed: ") + std::strerror(-loop));
  if (!options.statePath.empty()) {
    if (!touchpad->SaveState(options.statePath, &error)) {
      status = Fail(kExitFileError, error);
    } else if (verbose) {
      *verbose << "touchpad-sim: state written to " << options.statePath << std::endl;
    }
  }
  if (!options.flashOutPath.empty()) {
    if (!touchpad->WriteFlashHex(options.flashOutPath, &error)) {
      status = Fail(kExitFileError, error);
    } else if (verbose) {
      *verbose << "touchpad-sim: flash written to " << options.flashOutPath << std::endl;
    }
  }
  touchpad->SetExchangeLog(nullptr);
  log.close();
  if (!options.logPath.empty() && !log) status = Fail(kExitFileError, "cannot write the log file " + options.logPath);
  return status;
}
