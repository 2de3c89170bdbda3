// The state of one run: settings, outcome, marks, the two profiles, the image
// and the run's one device link. Created by the entry point and passed to
// every phase. Working buffers are not kept here: each belongs to the step
// that uses it and is passed on explicitly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gleam/core/channels.h"
#include "gleam/core/device_profile.h"
#include "gleam/core/result_codes.h"
#include "gleam/core/settings.h"
#include "platform/services.h"

class ReportLink;

namespace reportlink {
class HidBackend;
}

namespace gleam {

class HexFile;

struct RunContext {
  // Out of line, so users of this header need not see ReportLink.
  RunContext(platform::Services& services, Channels& channels);
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  platform::Services& sys;
  Channels& out;
  Settings settings;

  // Outcome.
  ResultCode code = UPD_err_none;
  std::int32_t exitValue = 0;
  bool restartAdvised = false;
  bool updateVerified = false;

  // Marks of discovery and update.
  bool idsFromPlugin = false;
  bool inBootloader = false;
  bool handleFactoryConfig = true;
  bool readConfigFromDevice = true;
  bool pastBootloaderCheck = false;
  bool resetPending = false;
  bool factoryRestored = false;
  bool writeAborted = false;
  bool endSequenceDone = false;  // the end sequence has run (it runs once)
  bool accessHintGiven = false;  // the user was told how to get access to the touchpad

  std::uint32_t accessOffset = 0;
  std::array<std::uint8_t, 4> accessOffsetBytes{};
  std::uint32_t factoryTableSize = 0;

  DeviceProfile packageProfile;
  DeviceProfile deviceProfile;
  // The image. The base layer only declares HexFile; a shared_ptr keeps the
  // deleter of whoever loaded it, so destroying the run needs no complete
  // type here. Nothing else shares it.
  std::shared_ptr<HexFile> image;
  // The run's one device link: made by discovery, kept for the whole run.
  std::unique_ptr<ReportLink> link;
  // What discovery makes the link on: null for the system's HID devices (a
  // test passes its emulated bus). Not a link itself.
  reportlink::HidBackend* linkBackend = nullptr;

  std::string personalityFileName;  // found at discovery or created by this run
  // The run's personality file is the state folder's copy (a touchpad in
  // its bootloader, nothing usable in the working folder).
  bool personalityInStateFolder = false;
  std::uint8_t feedConfig1 = 0;
  bool feedConfig1Read = false;  // feedConfig1 came from the touchpad in this run

  // Records the result code only.
  void Record(ResultCode c) { code = c; }
  // Records the result code of a failure that also advises a restart.
  void Fail(ResultCode c) {
    code = c;
    restartAdvised = true;
  }
};

}  // namespace gleam
