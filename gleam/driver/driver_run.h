// The driver's state of one run: what every layer shares (RunContext), and
// what only the driver keeps: the marks of discovery and update, the image
// and the run's one device link. Created by the entry point and passed to
// every phase.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gleam/core/run_context.h"
#include "gleam/image/hex_file.h"
#include "gleam/protocol/device.h"
#include "gleam/records/run_log.h"
#include "gleam/records/run_report.h"
#include "reportlink/report_link.h"

namespace reportlink {
class HidBackend;
}

namespace gleam {

struct DriverRun : RunContext {
  DriverRun(platform::Services& services, Channels& channels) : RunContext(services, channels) {}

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

  // The image as parsed, once loaded; the package profile refers to it.
  std::optional<HexFile> image;
  // The image to flash once the factory area was merged into a copy of the
  // parsed one (RestoreFactoryConfig); without it the parsed image is flashed.
  std::optional<HexFile> flashImage;
  // The SHA-256 of the image's source for the run report, taken when the
  // source was loaded (set once a file was read or the plug-in's lines taken).
  std::optional<std::string> imageSourceSha256;
  // The run's one device link: made by discovery, kept for the whole run.
  std::unique_ptr<ReportLink> link;
  // What discovery makes the link on: null for the system's HID devices (a
  // test passes its emulated bus). Not a link itself.
  reportlink::HidBackend* linkBackend = nullptr;

  std::string personalityFileName;  // found at discovery or created by this run
  // The run's personality file is the state folder's copy (a touchpad in
  // its bootloader, nothing usable in the working folder).
  bool personalityInStateFolder = false;
  // The state folder's file of that name is this run's to delete after a
  // verified update: created by it, or read and found to hold the same bytes.
  bool stateCopyIsRuns = false;
  std::uint8_t feedConfig1 = 0;
  bool feedConfig1Read = false;  // feedConfig1 came from the touchpad in this run

  // What the run did, for the run report (GLEAM_REPORT): filled as the run
  // goes whether or not a report is asked for.
  RunReport report;
  bool reportRequested = false;  // GLEAM_REPORT names a file: fill what costs a question to the platform too

  // The touchpad the protocol operations talk to: the link (null before
  // discovery), the device profile's report ID, the clock and the channels.
  Device device() const { return Device{link.get(), deviceProfile.reportId, sys.clock, out}; }
  // The image the update writes: the merged one, else the parsed one.
  const HexFile& ImageToFlash() const { return flashImage ? *flashImage : *image; }
  // The run's log: its settings, the records service and the clock.
  RunLog log() const { return RunLog(settings, sys.records, sys.clock, &logNotice); }
  // The run log's one notice of a refused log file (standard error).
  mutable RunLogNotice logNotice;
};

}  // namespace gleam
