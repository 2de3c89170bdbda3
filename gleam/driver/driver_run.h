// The driver's state of one run: only what spans the whole run. What each
// phase finds for the next (discovery's touchpad, the preservation's
// calibration, the update's progress) is handed on as a value by the phase
// loop (program.cc), never left here.
#pragma once

#include <memory>
#include <optional>

#include "gleam/core/run_context.h"
#include "gleam/image/hex_file.h"
#include "gleam/protocol/device.h"
#include "gleam/records/run_log.h"
#include "gleam/records/run_report.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"

namespace reportlink {
class HidBackend;
}

namespace gleam {

// What the user is told at most once in a run, whichever phase comes to it
// first.
struct RunNotices {
  RunLogNotice log;              // a run log file that was refused
  bool accessHintGiven = false;  // how to get access to the touchpad
};

struct DriverRun : RunContext {
  DriverRun(platform::Services& services, Channels& channels) : RunContext(services, channels) {}

  // The package phase: the plug-in that supplied the IDs (and perhaps the
  // image), and the image as parsed.
  bool idsFromPlugin = false;
  // The image as parsed, once loaded; the package profile refers to it.
  std::optional<HexFile> image;
  // The SHA-256 of the image's source for the run report, taken when the
  // source was loaded (set once a file was read or the plug-in's lines taken).
  std::optional<std::string> imageSourceSha256;
  // The update: the image to flash once the factory area was merged into a
  // copy of the parsed one (RestoreFactoryConfig); without it the parsed
  // image is flashed.
  std::optional<HexFile> flashImage;
  // The entry point: what discovery makes the link on (null for the
  // system's HID devices; a test passes its emulated bus). Not a link itself.
  reportlink::HidBackend* linkBackend = nullptr;
  // The run's clock as the device link takes it; declared before the link,
  // which keeps a pointer to it, so that it outlives the link.
  reportlink::PlatformLinkClock linkClock{sys.clock};
  // Discovery: the run's one device link, kept for the whole run.
  std::unique_ptr<ReportLink> link;
  // What the run did, for the run report (GLEAM_REPORT): every phase adds
  // what it did, whether or not a report is asked for.
  RunReport report;
  mutable RunNotices notices;

  // The touchpad the protocol operations talk to: the link (null before
  // discovery), the device profile's report ID, the clock and the channels.
  Device device() const { return Device{link.get(), deviceProfile.reportId, sys.clock, out}; }
  // The image the update writes: the merged one, else the parsed one.
  const HexFile& ImageToFlash() const { return flashImage ? *flashImage : *image; }
  // The program's name, as its lines on standard error start.
  const std::string& program() const { return notices.log.programName; }
  // The run's log: its settings, the records service and the clock.
  RunLog log() const { return RunLog(settings, sys.records, sys.clock, &notices.log); }
};

}  // namespace gleam
