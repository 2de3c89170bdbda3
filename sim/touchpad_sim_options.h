// Command line of touchpad-sim: the emulated touchpad's identity, behaviour
// and faults, the decoy devices beside it, and the files it reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/hid_bus.h"
#include "sim/touchpad.h"

namespace sim {

struct DecoyOption {
  enum class Kind {
    kSameIds,           // the touchpad's firmware IDs, no vendor collection
    kOtherIds,          // other IDs, a plain mouse
    kVendorCollection,  // given IDs with a vendor collection that refuses every report
  };
  Kind kind = Kind::kSameIds;
  std::uint16_t vendorId = 0;  // unused for kSameIds
  std::uint16_t productId = 0;
  int node = -1;  // -1: the next number after the highest in use
};

struct TouchpadSimOptions {
  std::string mountDir;
  bool help = false;
  bool version = false;
  bool verbose = false;

  TouchpadSettings settings;
  // Identity and hardware settings given on the command line. A loaded state
  // keeps the touchpad's own values for the others (see ApplyToLoadedTouchpad).
  struct Given {
    bool variant = false;
    bool firmwareVendorId = false;
    bool firmwareProductId = false;
    bool bootloaderVendorId = false;
    bool bootloaderProductId = false;
    bool bootloaderKeepsFirmwareIds = false;
    bool bootloaderVersion = false;
    bool factoryTableSize = false;
    bool feedConfig1 = false;
    bool serialNumber = false;
    bool dualLayout = false;
    bool force = false;
  } given;

  int touchpadNode = -1;
  std::vector<DecoyOption> decoys;

  std::string statePath;
  std::string flashOutPath;
  std::string logPath;
  std::string replayPath;  // --replay: a capture served instead of the touchpad
};

// Parses the arguments after the program name. False, with `error` set to a
// one-line reason, on any unknown option, missing or malformed value.
// --help and --version need no mount folder (--help wins when both are given).
bool ParseTouchpadSimOptions(const std::vector<std::string>& args, TouchpadSimOptions* options, std::string* error);

// The --help text.
std::string TouchpadSimHelp();
// What --version prints: "touchpad-sim VERSION" (the build's GLEAM_VERSION)
// and a line end.
std::string TouchpadSimVersion();
// The name of every option the parser takes, without the leading "--".
std::vector<std::string> TouchpadSimOptionNames();

// A number as the options take it: decimal digits, or 0x/0X and hexadecimal
// digits; nothing else (no sign, no blanks, no suffix), at most `max`.
bool ParseOptionNumber(const std::string& text, std::uint64_t max, std::uint64_t* value);

// After a saved state was loaded: the state's identity and hardware settings
// stay unless the command line gave them; the faults and the replug delays
// are always this run's (the command line's, or the defaults).
void ApplyToLoadedTouchpad(const TouchpadSimOptions& options, TouchpadSettings* loaded);

// Removes the fault-progress entries from a saved state's text, so that the
// faults of this run count the touchpad's events from the start of the run.
std::string WithoutFaultProgress(const std::string& stateText);

}  // namespace sim
