// fault_matrix [--full] [--usb|--i2c] [--machine | --other-folder | --foreign-file] [--show-failures]
//
// Runs clean USB and I2C updates on the emulated touchpad (virtual clock,
// in-process HID backend) and records their exchanges, the set and get
// features that reached the touchpad. Then, for exchange k (every k with
// --full, otherwise a sample: the first and last exchange of every phase and
// the first, middle and last data report) and each fault kind, it runs the
// update with the fault at k and a recovery run on the same touchpad from
// the same working folder, without the fault:
//
//   set fails once    the k-th exchange is a set feature that fails (EIO)
//   get fails once    the k-th exchange is a get feature that fails
//   gone for good     the touchpad leaves the bus after exchange k; it is
//                     plugged in again before the recovery run
//   gone and back     a power cycle after exchange k: off the bus for 3 s,
//                     then back, in its bootloader when its image is not valid
//
// A pair counts as recovered when
//   - each run prints exactly one outcome line, and the exit status agrees
//     with it (the success line: 0, 3010 or -1; "NOT completed": never
//     3010), and a run that prints the success line has left the new image
//     in flash, validated;
//   - the faulty run ends as the update's steps say for the place it failed
//     (see ExpectedOutcome);
//   - the recovery run prints the success line and leaves the new image in
//     flash with the touchpad's own compensation table and access offset in
//     its factory area, running the new firmware;
//   - no personality file is left after it (nor, from the same folder, its
//     copy in the machine's state folder);
//   - neither run waits longer than kMaxRunMs of virtual time.
//
// With --other-folder each recovery run starts in another, empty working
// folder of the same machine (another shortcut, another download location):
// only the machine's state folder can bring the calibration back.
//
// With --foreign-file the recovery run's folder also holds another
// touchpad's valid personality file, named newer than any the faulty run
// saved (a shared folder that a run on another machine left it in). A
// touchpad that runs its firmware when the recovery run starts must keep its
// own calibration, and the foreign file must be left as it was; the first
// run's own file may stay beside it. A touchpad that starts the recovery run
// in its bootloader cannot tell the foreign file from its own: the newest
// file is restored, and the table line "bootloader starts" counts how often
// that cost the touchpad its calibration.
//
// Prints a table of fault kind x phase with pairs run / recovered and exits
// non-zero when any pair was not recovered.
//
// With --machine the fault is the machine's instead of the touchpad's: call k
// of one operation of the working folder's files, the state folder's files
// or the records fails (tests/support/faulty_files.h, faulty_records.h):
//
//   listing fails   the listing breaks off half-way (FolderListing::failed)
//   open fails      Read: kCannotOpen
//   read fails      Read: kReadError
//   short read      Read: the file ends before its size while it is read;
//                   refused as a read error, as the system's files refuse it
//   named: ...      the same three for ReadNamedFile (the firmware file)
//   write fails     CreateNew: false, nothing created
//   short write     CreateNew: half the bytes written, false; the partial file
//                   stays (the machine stopped before it could be removed)
//   flush fails     CreateNew: all bytes written, false; the file stays
//   replace fails   ReplaceFile (the run report): false, nothing changed
//   delete fails    Delete: false, the file stays
//   records         Append, CreateFolder, ReadWholeFile, the inventory value's
//                   set and read fail (the faulty run is then a run of the
//                   update-package build, with its log and inventory)
//
// The ks are those of a fault-free run in the faulty run's place: with
// --full every call, failing once and failing from there to the end of the
// run; otherwise (the CTest share) the first, middle and last call once and
// every call from the first on. Each fault is paired with six start states:
//
//   firmware        the touchpad runs its firmware
//   firmware, cut   the same, and the faulty run's update is cut off after
//                   the middle data report (the touchpad leaves the bus and
//                   is plugged in again, in its bootloader)
//   bootloader      an update cut off that way before the faulty run: the
//                   touchpad is in its bootloader, where its factory area
//                   cannot be read; its personality file and the state
//                   folder's copy are the only copies of its calibration
//   bl, file only   the same, the state folder's copy lost
//   bl, copy only   the same, the faulty run starting in another, empty
//                   working folder
//   bl, foreign     the same as bootloader, and the working folder holds
//                   another touchpad's valid personality file, named newer:
//                   the state folder's copy tells which is this touchpad's,
//                   and the other file must stay as it is
//
// Each pair is the faulty run, then a fault-free recovery run with the same
// folders. A run with a fault may end as a failed update; a pair passes when
//   - every run prints one outcome line agreeing with its exit status, the
//     new image in flash after the success line, and waits no longer than
//     kMaxRunMs;
//   - no run prints the success line with a calibration in flash other than
//     the touchpad's own (compensation table and access offset);
//   - no run deletes a file (working or state folder) it has neither read in
//     full nor created itself;
//   - a run that meets the touchpad in its bootloader changes its flash only
//     after reading a personality file in full (a run that could not list,
//     open or read the copies must stop before the touchpad is touched);
//   - after the recovery run the touchpad runs the new image, validated, with
//     its own compensation table and access offset.
// It prints pairs run / passed by fault kind and start state, and fails when
// a fault kind that fault-free runs call never changed a call.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/program.h"
#include "platform/dialogs.h"
#include "platform/fake/fake_services.h"
#include "reportlink/hid_backend.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"
#include "tests/support/faulty_files.h"
#include "tests/support/faulty_records.h"
#include "tests/support/forwarding_backend.h"

namespace {

constexpr std::uint64_t kMaxRunMs = 5 * 60 * 1000;  // a clean run waits about 30 s
constexpr std::uint64_t kPowerCycleOffMs = 3000;
constexpr std::uint32_t kFactoryArea = 0x0800FC00;
constexpr std::uint32_t kSkippedRegion = 0x08000000;
constexpr std::uint32_t kFeedConfig1 = 0xC2C4;

enum class Kind { kSetFails, kGetFails, kGone, kPowerCycle };
constexpr std::array<Kind, 4> kKinds = {Kind::kSetFails, Kind::kGetFails, Kind::kGone, Kind::kPowerCycle};
const char* KindName(Kind k) {
  switch (k) {
    case Kind::kSetFails: return "set fails once";
    case Kind::kGetFails: return "get fails once";
    case Kind::kGone: return "gone for good";
    case Kind::kPowerCycle: return "gone and back";
  }
  return "?";
}

enum Phase {
  kDiscovery,
  kFactoryRead,
  kInvoke,
  kFormat,
  kData,
  kFlush,
  kValidate,
  kReset,
  kVerification,
  kWriteBack,
  kPhaseCount
};
const char* const kPhaseNames[kPhaseCount] = {"discovery", "factory read", "invoke", "format",       "data",
                                              "flush",     "validate",     "reset",  "verification", "write-back"};

struct Exchange {
  bool set = false;
  std::uint8_t command = 0;  // of the set, or of the last set before a get
  Phase phase = kDiscovery;
  std::uint64_t setNumber = 0;  // sets among exchanges 1..k (this one included)
  std::uint64_t getNumber = 0;
};

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Passes everything to the emulated bus; records the exchanges that reached
// the touchpad and can power-cycle it right after a chosen one.
class ExchangeBackend : public testsupport::ForwardingHidBackend {
 public:
  ExchangeBackend(reportlink::HidBackend& inner, sim::Touchpad*& touchpad)
      : ForwardingHidBackend(inner), touchpad_(touchpad) {}

  bool SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) override {
    const std::uint64_t before = touchpad_->counters().exchanges;
    const bool ok = ForwardingHidBackend::SetFeature(h, report, length);
    if (touchpad_->counters().exchanges != before) Record(true, report);
    return ok;
  }
  bool GetFeature(reportlink::Handle h, std::uint8_t* report, std::uint16_t length) override {
    const std::uint64_t before = touchpad_->counters().exchanges;
    const bool ok = ForwardingHidBackend::GetFeature(h, report, length);
    if (touchpad_->counters().exchanges != before) Record(false, nullptr);
    return ok;
  }

  bool recording = false;
  std::vector<Exchange> exchanges;
  std::uint64_t powerCycleAfter = 0;  // 0: never

 private:
  void Record(bool set, const std::uint8_t* report) {
    ++count_;
    if (recording) {
      Exchange e;
      e.set = set;
      if (set) {
        lastCommand_ = report[1];
        e.phase = PhaseOfSet(report);
        phase_ = e.phase;
      } else {
        e.phase = phase_;
      }
      e.command = lastCommand_;
      sets_ += set ? 1 : 0;
      gets_ += set ? 0 : 1;
      e.setNumber = sets_;
      e.getNumber = gets_;
      exchanges.push_back(e);
    }
    if (powerCycleAfter != 0 && count_ == powerCycleAfter) touchpad_->PowerCycle(kPowerCycleOffMs);
  }

  // The phase a set feature opens or continues, from the clean update's
  // order of commands.
  Phase PhaseOfSet(const std::uint8_t* report) const {
    switch (report[1]) {
      case sim::cmd::kReadMemory:
        if (phase_ == kDiscovery && Le32(report + 2) == kFeedConfig1) return kFactoryRead;
        if (phase_ == kReset) return kVerification;
        return phase_;
      case sim::cmd::kWriteMemory: return phase_ >= kReset ? kWriteBack : phase_;
      case sim::cmd::kInvokeBootloader: return kInvoke;
      case sim::cmd::kFormatImage:
      case sim::cmd::kFormatRegion: return kFormat;
      case sim::cmd::kWriteData: return kData;
      case sim::cmd::kFlush: return kFlush;
      case sim::cmd::kValidate: return kValidate;
      case sim::cmd::kReset: return kReset;
      default: return phase_;
    }
  }

  sim::Touchpad*& touchpad_;
  std::uint64_t count_ = 0;
  std::uint64_t sets_ = 0;
  std::uint64_t gets_ = 0;
  std::uint8_t lastCommand_ = 0;
  Phase phase_ = kDiscovery;
};

struct RunOutcome {
  int exitStatus = 0;
  std::string transcript;
  std::uint64_t sleptMs = 0;
  bool success = false;
  bool notCompleted = false;
};

// One emulated touchpad with its working folder, as a user's machine.
struct Machine {
  explicit Machine(sim::Variant variant) : bus(fake.clock), inProcess(bus), backend(inProcess, touchpad) {
    fake.clock.SetUtc({2026, 3, 12, 10, 15, 30});
    fake.ownVersion.parts = {2, 7, 0, 13};
    sim::TouchpadSettings settings;
    settings.variant = variant;
    touchpad = bus.AddTouchpad(settings);
    image = sim::NewerSampleImage(variant);
    imagePath = fake.workFolder().PathOf(image.FileName());
    fake.workFolder().WriteFile(image.FileName(), image.IntelHex());
    factoryBefore = touchpad->ReadFlash(kFactoryArea, 1024);
  }

  // A silent, verbose run of the standard build; with `package` a run of
  // the update-package build instead, with its log in logs/ of the working
  // folder, the firmware file from the file dialog and every question
  // answered yes (the ID prompts with Enter).
  RunOutcome Run(bool package = false) {
    std::stringbuf out;
    gleam::Channels channels(&out);
    fake.console.SetScript("y");
    fake.dialogs.openResults.clear();
    fake.dialogs.answers.clear();
    gleam::ProgramEnv env;
    env.sys = &fake.services();
    env.out = &channels;
    env.hid = &backend;
    if (writeReport) env.reportPath = fake.workFolder().PathOf("report.json");
    std::vector<std::string> args = {"/s", "/v", imagePath};
    if (package) {
      args = {"/vLOGFILE=" + fake.workFolder().PathOf("logs/run.log")};
      env.packageMode = true;
      env.commandLine = "GleamPackage.exe " + args[0];
      fake.console.SetScript(std::string(16, '\n'));
      fake.dialogs.openResults.push_back(imagePath);
      fake.dialogs.answers.assign(8, platform::MessageBoxAnswer::kYes);
    }
    const std::uint64_t before = fake.clock.totalSleptMs();
    RunOutcome r;
    r.exitStatus = gleam::RunProgram(args, env);
    r.transcript = out.str();
    r.sleptMs = fake.clock.totalSleptMs() - before;
    r.success = r.transcript.find("\nFirmware was successfully updated to version: ") != std::string::npos;
    r.notCompleted = r.transcript.find("\nThe Firmware update was NOT completed\n") != std::string::npos;
    return r;
  }

  std::vector<std::string> PersonalityFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fake.folder())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 6 && name.rfind("sf", 0) == 0 && name.substr(name.size() - 4) == ".mem") names.push_back(name);
    }
    return names;
  }

  std::vector<std::string> StateFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fake.stateFolder().path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Empty when the flash holds the new image's regions (apart from the
  // bootloader's own region and the factory area), validated.
  std::string NewImageProblem() {
    if (!touchpad->imageValid()) return "image not valid";
    for (const sim::ImageRegion& r : image.regions) {
      if (r.start == kSkippedRegion || r.start == kFactoryArea) continue;
      if (touchpad->ReadFlash(r.start, r.data.size()) != r.data) return "region at " + Hex(r.start) + " differs";
    }
    return "";
  }

  // Empty when the factory area holds this touchpad's own compensation
  // table and access offset.
  std::string FactoryProblem() {
    const std::uint32_t t = touchpad->settings().factoryTableSize;
    const std::vector<std::uint8_t> now = touchpad->ReadFlash(kFactoryArea, 1024);
    if (!std::equal(factoryBefore.begin(), factoryBefore.begin() + t, now.begin())) return "calibration lost";
    if (!std::equal(factoryBefore.begin() + t + 0x44, factoryBefore.begin() + t + 0x48, now.begin() + t + 0x44)) {
      return "access offset lost";
    }
    return "";
  }

  static std::string Hex(std::uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", v);
    return s;
  }

  // The working folder's files, the state folder's and the records through
  // wrappers that can make a chosen call fail (the machine's side of the
  // matrix). Called again after fake.MoveToNewWorkFolder(), which puts new
  // files in place. The package information file goes into the folder too.
  void WrapServices() {
    workFiles = std::make_unique<testsupport::FaultyFiles>(fake.files());
    fake.UseFiles(*workFiles);
    if (!stateFiles) {
      stateFiles = std::make_unique<testsupport::FaultyFiles>(fake.stateFiles());
      fake.UseStateFiles(stateFiles.get());
      records = std::make_unique<testsupport::FaultyRecords>(fake.records());
      fake.UseRecords(*records);
    }
    fake.workFolder().WriteFile("svk.xml",
                                "<SVK><PackageInformation><Version>A05.03 </Version></PackageInformation></SVK>\r\n");
  }

  platform::FakeServices fake;
  std::unique_ptr<testsupport::FaultyFiles> workFiles;
  std::unique_ptr<testsupport::FaultyFiles> stateFiles;
  std::unique_ptr<testsupport::FaultyRecords> records;
  bool writeReport = false;  // each run writes its run report (report.json in the working folder)
  sim::HidBus bus;
  sim::InProcessHidBackend inProcess;
  sim::Touchpad* touchpad = nullptr;
  ExchangeBackend backend;
  sim::SampleImage image;
  std::string imagePath;
  std::vector<std::uint8_t> factoryBefore;
};

enum class Expect { kSuccess, kFailure, kEither };

// How the faulty run must end, from the update's steps.
Expect ExpectedOutcome(Kind kind, const Exchange& e) {
  switch (kind) {
    case Kind::kGone:
    case Kind::kPowerCycle:
      // Before the bootloader has validated the image nothing can make the
      // update count as done: gone for good, or off the bus for 3 s (longer
      // than the reads' retries wait, and the bootloader loses its session).
      // During validation it depends on whether the command took. Gone
      // around the reset, the validated image stands: the touchpad does not
      // come back as expected ("Unable to reconnect") and the update counts
      // as verified. In verification the ID read that fails ends the run
      // unverified (after the last one it is verified). The write-back comes
      // after the verification.
      if (e.phase < kValidate) return Expect::kFailure;
      if (e.phase == kReset || e.phase == kWriteBack) return Expect::kSuccess;
      return Expect::kEither;
    case Kind::kSetFails:
      // Memory reads and writes are retried (ten attempts), so a lost
      // request there changes nothing. A lost image command is not: format
      // image, flush and validate end the run; a lost data report abandons
      // its region and a lost format-region report stops the formatting, so
      // the validation cannot pass. A lost reset leaves a validated image:
      // the touchpad does not come back as expected and the update counts
      // as verified.
      if (e.command == sim::cmd::kReadMemory || e.command == sim::cmd::kWriteMemory) return Expect::kSuccess;
      if (e.phase >= kFormat && e.phase <= kValidate) return Expect::kFailure;
      if (e.phase == kReset) return Expect::kSuccess;
      // The invoke command is sent once; without it there is no bootloader.
      if (e.command == sim::cmd::kInvokeBootloader) return Expect::kFailure;
      return Expect::kEither;
    case Kind::kGetFails:
      // Every answer is read again when a read fails (up to 100 or 10
      // attempts): one lost get never changes the outcome.
      return Expect::kSuccess;
  }
  return Expect::kEither;
}

// The recovery run starts in another, empty folder of the same machine.
bool g_otherFolder = false;
// The recovery run's folder holds another touchpad's personality file.
bool g_foreignFile = false;
constexpr char kForeignName[] = "sf29991231_235959.mem";
// Recovery runs that started with the touchpad in its bootloader (foreign
// file variant), and those of them that restored the foreign calibration.
unsigned g_bootloaderStarts = 0;
unsigned g_foreignRestored = 0;

// A valid personality file of another touchpad: other calibration data.
std::vector<std::uint8_t> ForeignFile(sim::Variant variant) {
  sim::TouchpadSettings other;
  other.variant = variant;
  other.serialNumber = 0x00BEEF01;
  std::vector<std::uint8_t> content = sim::Touchpad::MakeFactoryArea(other);
  content.resize(other.factoryTableSize + 0x80);
  return content;
}

struct PairResult {
  bool recovered = true;
  std::string why;
};

std::string CheckOutcomeLine(const char* which, Machine& m, const RunOutcome& r) {
  if (r.success == r.notCompleted) return std::string(which) + ": not exactly one outcome line";
  if (r.sleptMs > kMaxRunMs) return std::string(which) + ": waited " + std::to_string(r.sleptMs) + " ms";
  if (r.success) {
    if (r.exitStatus != 0 && r.exitStatus != 3010 && r.exitStatus != -1) {
      return std::string(which) + ": success line with exit status " + std::to_string(r.exitStatus);
    }
    const std::string problem = m.NewImageProblem();
    if (!problem.empty()) return std::string(which) + ": success line, but " + problem;
  } else if (r.exitStatus == 3010) {
    return std::string(which) + ": NOT completed with exit status 3010";
  }
  return "";
}

PairResult RunPair(sim::Variant variant, Kind kind, std::uint64_t k, const Exchange& e) {
  PairResult result;
  auto fail = [&result](const std::string& why) {
    if (result.recovered) result.why = why;
    result.recovered = false;
  };
  Machine m(variant);
  sim::Faults& faults = m.touchpad->settings().faults;
  switch (kind) {
    case Kind::kSetFails: faults.failSetFeature = {e.setNumber, 1}; break;
    case Kind::kGetFails: faults.failGetFeature = {e.getNumber, 1}; break;
    case Kind::kGone: faults.vanishAfterExchange = k; break;
    case Kind::kPowerCycle: m.backend.powerCycleAfter = k; break;
  }
  const RunOutcome first = m.Run();
  if (std::string p = CheckOutcomeLine("faulty run", m, first); !p.empty()) fail(p);
  const Expect expect = ExpectedOutcome(kind, e);
  if (std::getenv("FAULT_MATRIX_OUTCOMES") != nullptr) {
    std::printf("outcome %s %s k=%llu %s cmd=0x%02X: %s exit %d\n", variant == sim::Variant::kUsb ? "USB" : "I2C",
                KindName(kind), static_cast<unsigned long long>(k), kPhaseNames[e.phase], e.command,
                first.success ? "success" : "NOT completed", first.exitStatus);
  }
  if (expect == Expect::kSuccess && !first.success) fail("faulty run: expected the success line");
  if (expect == Expect::kFailure && first.success) fail("faulty run: expected NOT completed");

  // The fault is gone; a touchpad that vanished is plugged in again.
  m.touchpad->settings().faults = sim::Faults();
  m.backend.powerCycleAfter = 0;
  if (m.touchpad->mode() == sim::Mode::kGone) m.touchpad->PowerCycle(0);
  if (g_otherFolder) m.fake.MoveToNewWorkFolder();
  const std::vector<std::uint8_t> foreign = ForeignFile(variant);
  const std::vector<std::string> before = m.PersonalityFiles();
  if (g_foreignFile) {
    const std::string path = m.fake.workFolder().PathOf(kForeignName);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(foreign.data(), 1, foreign.size(), f) != foreign.size()) fail("cannot plant");
    if (f != nullptr) std::fclose(f);
  }
  const RunOutcome second = m.Run();
  if (std::string p = CheckOutcomeLine("recovery run", m, second); !p.empty()) fail(p);
  if (!second.success) fail("recovery run: NOT completed");
  if (second.exitStatus != 0 && second.exitStatus != 3010) {
    fail("recovery run: exit status " + std::to_string(second.exitStatus));
  }
  if (std::string p = m.NewImageProblem(); !p.empty()) fail("recovery run: " + p);
  if (m.touchpad->mode() != sim::Mode::kFirmware) fail("recovery run: the touchpad does not run its firmware");
  if (g_foreignFile) {
    // Whether the recovery run met the touchpad in its bootloader (a touchpad
    // that was power-cycled may still be on its way back when it starts).
    const bool startsInBootloader = second.transcript.find(" Bootloader connected\n") != std::string::npos;
    const std::string problem = m.FactoryProblem();
    if (startsInBootloader) {
      ++g_bootloaderStarts;
      if (!problem.empty()) ++g_foreignRestored;
    } else if (!problem.empty()) {
      fail("recovery run: " + problem + " (another touchpad's file in the folder)");
    }
    // Only the run's own files are ever deleted: the foreign one stays, and
    // so may the first run's, which the recovery did not use.
    std::string content;
    if (!startsInBootloader && (!m.fake.workFolder().ReadFile(kForeignName, &content) ||
                                std::vector<std::uint8_t>(content.begin(), content.end()) != foreign)) {
      fail("recovery run: the other touchpad's file was changed or deleted");
    }
    for (const std::string& name : m.PersonalityFiles()) {
      if (name != kForeignName && std::find(before.begin(), before.end(), name) == before.end()) {
        fail("recovery run: personality file left behind: " + name);
      }
    }
  } else {
    if (std::string p = m.FactoryProblem(); !p.empty()) fail("recovery run: " + p);
    if (!m.PersonalityFiles().empty()) fail("recovery run: personality file left behind");
    // From the same folder the recovery run deletes the copy of the file it
    // used. (From another folder, a run that could read the touchpad saved a
    // file of its own, and the first run's copy stays.)
    if (!g_otherFolder && !m.StateFiles().empty()) fail("recovery run: a copy left in the state folder");
  }
  if (!result.recovered && std::getenv("FAULT_MATRIX_TRANSCRIPTS") != nullptr) {
    result.why += "\n--- faulty run (exit " + std::to_string(first.exitStatus) + ")\n" + first.transcript +
                  "\n--- recovery run (exit " + std::to_string(second.exitStatus) + ")\n" + second.transcript;
  }
  return result;
}

std::vector<Exchange> RecordCleanUpdate(sim::Variant variant, bool* clean) {
  Machine m(variant);
  m.backend.recording = true;
  const RunOutcome r = m.Run();
  *clean = r.success && r.exitStatus == 0 && m.NewImageProblem().empty() && m.FactoryProblem().empty() &&
           m.PersonalityFiles().empty();
  return m.backend.exchanges;
}

// The sample: first and last exchange of every phase; first, middle and
// last data report with the get after each.
std::vector<std::uint64_t> SampledIndexes(const std::vector<Exchange>& ex) {
  std::vector<std::uint64_t> ks;
  for (int p = 0; p < kPhaseCount; ++p) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < ex.size(); ++i) {
      if (ex[i].phase != p) continue;
      if (first == 0) first = i + 1;
      last = i + 1;
    }
    if (first != 0) {
      ks.push_back(first);
      ks.push_back(last);
    }
  }
  std::vector<std::uint64_t> data;
  for (std::size_t i = 0; i < ex.size(); ++i) {
    if (ex[i].set && ex[i].command == sim::cmd::kWriteData) data.push_back(i + 1);
  }
  if (!data.empty()) {
    for (std::uint64_t k : {data.front(), data[data.size() / 2], data.back()}) {
      ks.push_back(k);
      if (k < ex.size()) ks.push_back(k + 1);
    }
  }
  std::sort(ks.begin(), ks.end());
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  return ks;
}

struct Cell {
  unsigned run = 0;
  unsigned recovered = 0;
};

void PrintTable(const std::string& title, const std::map<std::pair<Kind, int>, Cell>& cells) {
  std::printf("\n%s\n%-16s", title.c_str(), "");
  for (int p = 0; p < kPhaseCount; ++p) std::printf(" %13s", kPhaseNames[p]);
  std::printf(" %13s\n", "all");
  Cell total;
  for (Kind kind : kKinds) {
    std::printf("%-16s", KindName(kind));
    Cell row;
    for (int p = 0; p < kPhaseCount; ++p) {
      auto it = cells.find({kind, p});
      if (it == cells.end() || it->second.run == 0) {
        std::printf(" %13s", "-");
        continue;
      }
      row.run += it->second.run;
      row.recovered += it->second.recovered;
      char cell[32];
      std::snprintf(cell, sizeof cell, "%u/%u", it->second.run, it->second.recovered);
      std::printf(" %13s", cell);
    }
    char cell[32];
    std::snprintf(cell, sizeof cell, "%u/%u", row.run, row.recovered);
    std::printf(" %13s\n", cell);
    total.run += row.run;
    total.recovered += row.recovered;
  }
  std::printf("pairs run / recovered: %u / %u\n", total.run, total.recovered);
}

// ---- The machine's side (--machine) ----
//
// The same updates with the fault on the machine instead: one call of the
// working folder's files, the state folder's files or the records fails
// (FaultyFiles, FaultyRecords), for touchpads that start in six states.

enum class Service { kFiles, kStateFiles, kRecords };
const char* ServiceName(Service s) {
  switch (s) {
    case Service::kFiles: return "folder";
    case Service::kStateFiles: return "state";
    case Service::kRecords: return "records";
  }
  return "?";
}

enum class Start {
  kFirmware,              // a touchpad that runs its firmware; nothing saved yet
  kFirmwareCut,           // the same, and the faulty run's update is cut off in the middle of the writing
  kBootloader,            // in its bootloader after an interrupted update; its file and the state copy are there
  kBootloaderFolderOnly,  // the same, the state folder's copy lost
  kBootloaderStateOnly,   // the same, the run starts in another, empty working folder
  kBootloaderForeign,     // in its bootloader, both copies there, and another touchpad's file named newer
};
constexpr std::array<Start, 6> kStarts = {Start::kFirmware,
                                          Start::kFirmwareCut,
                                          Start::kBootloader,
                                          Start::kBootloaderFolderOnly,
                                          Start::kBootloaderStateOnly,
                                          Start::kBootloaderForeign};
const char* StartName(Start s) {
  switch (s) {
    case Start::kFirmware: return "firmware";
    case Start::kFirmwareCut: return "firmware, cut";
    case Start::kBootloader: return "bootloader";
    case Start::kBootloaderFolderOnly: return "bl, file only";
    case Start::kBootloaderStateOnly: return "bl, copy only";
    case Start::kBootloaderForeign: return "bl, foreign";
  }
  return "?";
}

constexpr std::array<testsupport::FileFault, 12> kFileFaults = {
    testsupport::FileFault::kList,           testsupport::FileFault::kOpen,      testsupport::FileFault::kRead,
    testsupport::FileFault::kShortRead,      testsupport::FileFault::kNamedOpen, testsupport::FileFault::kNamedRead,
    testsupport::FileFault::kNamedShortRead, testsupport::FileFault::kWrite,     testsupport::FileFault::kShortWrite,
    testsupport::FileFault::kFlush,          testsupport::FileFault::kReplace,   testsupport::FileFault::kDelete};
constexpr std::array<testsupport::RecordsFault, 5> kRecordsFaults = {
    testsupport::RecordsFault::kAppend, testsupport::RecordsFault::kCreateFolder, testsupport::RecordsFault::kReadFile,
    testsupport::RecordsFault::kSetValue, testsupport::RecordsFault::kReadValue};

// One fault of the machine: the k-th call of an operation of one service
// fails, and with `sticky` every call of that operation after it too (a disk
// that has gone bad stays bad for the rest of the run).
struct MachineFault {
  Service service = Service::kFiles;
  testsupport::FileFault file = testsupport::FileFault::kNone;           // kFiles, kStateFiles
  testsupport::RecordsFault records = testsupport::RecordsFault::kNone;  // kRecords
  std::uint64_t k = 0;
  bool sticky = false;
};

// "folder: short read", "records: append fails": a row of the table.
std::string FaultKindName(const MachineFault& f) {
  return std::string(ServiceName(f.service)) + ": " +
         (f.service == Service::kRecords ? testsupport::RecordsFaultName(f.records)
                                         : testsupport::FileFaultName(f.file));
}

// Only the update-package build keeps records (its run log, the package
// inventory): the faulty run of a records fault is a run of that build.
bool PackageRun(const MachineFault& f) { return f.service == Service::kRecords; }

// The calls a fault-free run makes of each operation, in the place of the
// faulty run.
struct CallCounts {
  std::array<std::uint64_t, testsupport::kFileOpCount> folder{};
  std::array<std::uint64_t, testsupport::kFileOpCount> state{};
  std::array<std::uint64_t, testsupport::kRecordsOpCount> records{};
};

std::uint64_t CallsOf(const CallCounts& c, const MachineFault& f) {
  switch (f.service) {
    case Service::kFiles: return c.folder[static_cast<std::size_t>(testsupport::OperationOf(f.file))];
    case Service::kStateFiles: return c.state[static_cast<std::size_t>(testsupport::OperationOf(f.file))];
    case Service::kRecords: return c.records[static_cast<std::size_t>(f.records)];
  }
  return 0;
}

void DisarmAll(Machine& m) {
  m.workFiles->Disarm();
  m.stateFiles->Disarm();
  m.records->Disarm();
}

void ArmOnly(Machine& m, const MachineFault& f) {
  DisarmAll(m);
  const std::uint64_t count = f.sticky ? 0 : 1;
  switch (f.service) {
    case Service::kFiles: m.workFiles->Arm(f.file, f.k, count); break;
    case Service::kStateFiles: m.stateFiles->Arm(f.file, f.k, count); break;
    case Service::kRecords: m.records->Arm(f.records, f.k, count); break;
  }
}

std::uint64_t Injected(Machine& m, const MachineFault& f) {
  switch (f.service) {
    case Service::kFiles: return m.workFiles->faultsInjected();
    case Service::kStateFiles: return m.stateFiles->faultsInjected();
    case Service::kRecords: return m.records->faultsInjected();
  }
  return 0;
}

// The commands that change the touchpad's flash, as far as it has seen them.
std::uint64_t FlashCommands(sim::Touchpad& t) {
  return t.counters().commandsSeen(sim::cmd::kFormatImage) + t.counters().commandsSeen(sim::cmd::kFormatRegion) +
         t.counters().commandsSeen(sim::cmd::kWriteData);
}

bool IsPersonalityName(const std::string& name) {
  return name.size() > 6 && name.rfind("sf", 0) == 0 && name.substr(name.size() - 4) == ".mem";
}

// Brings a new machine to `start`: everything before the faulty run. Empty
// when it got there, otherwise what went wrong. An update interrupted in the
// middle of the writing (the touchpad leaves the bus after exchange
// `cutAt`, and is plugged in again) leaves the touchpad in its bootloader
// with an image that is not valid and its factory area out of reach.
std::string PrepareStart(Machine& m, Start start, std::uint64_t cutAt) {
  m.writeReport = true;
  m.WrapServices();
  if (start == Start::kFirmware || start == Start::kFirmwareCut) return "";
  m.touchpad->settings().faults.vanishAfterExchange = cutAt;
  const RunOutcome cut = m.Run();
  m.touchpad->settings().faults = sim::Faults();
  m.touchpad->PowerCycle(0);
  if (cut.success) return "setup: the interrupted update printed the success line";
  if (m.touchpad->mode() != sim::Mode::kBootloader) return "setup: the touchpad is not in its bootloader";
  if (m.PersonalityFiles().empty() || m.StateFiles().empty()) return "setup: no personality file or no state copy";
  if (start == Start::kBootloaderFolderOnly) {
    std::error_code ec;
    for (const std::string& name : m.StateFiles()) std::filesystem::remove(m.fake.stateFolder().PathOf(name), ec);
    if (!m.StateFiles().empty()) return "setup: the state copy cannot be removed";
  }
  if (start == Start::kBootloaderStateOnly) {
    m.fake.MoveToNewWorkFolder();
    m.WrapServices();
  }
  if (start == Start::kBootloaderForeign) {
    const std::vector<std::uint8_t> foreign = ForeignFile(m.touchpad->settings().variant);
    if (!m.fake.workFolder().WriteFile(kForeignName, std::string(foreign.begin(), foreign.end()))) {
      return "setup: cannot plant the other touchpad's file";
    }
  }
  return "";
}

// Empty when the other touchpad's file of a kBootloaderForeign start is as it
// was planted: the state folder's copy tells this touchpad's own file, and
// another touchpad's file is never the run's to change or delete.
std::string ForeignFileProblem(Machine& m, Start start, const char* which) {
  if (start != Start::kBootloaderForeign) return "";
  std::string content;
  const std::vector<std::uint8_t> foreign = ForeignFile(m.touchpad->settings().variant);
  if (!m.fake.workFolder().ReadFile(kForeignName, &content) ||
      std::vector<std::uint8_t>(content.begin(), content.end()) != foreign) {
    return std::string(which) + ": the other touchpad's file was changed or deleted";
  }
  return "";
}

// What every run of a pair must keep to, with or without the fault; empty
// when it did.
//   - one outcome line, the exit status agreeing, the new image in flash
//     after the success line, and no wait beyond kMaxRunMs (CheckOutcomeLine);
//   - no success line with a calibration other than the touchpad's own;
//   - no file deleted (working or state folder) that the run had neither read
//     in full nor created itself;
//   - a run that met the touchpad in its bootloader changed its flash only
//     after reading a personality file in full (every such start here has
//     one: a run that could not look at it must stop first).
std::string CheckMachineRun(const char* which, Machine& m, const RunOutcome& r, bool inBootloader,
                            std::uint64_t flashCommandsBefore) {
  const std::string name(which);
  if (std::string p = CheckOutcomeLine(which, m, r); !p.empty()) return p;
  if (r.success) {
    if (std::string p = m.FactoryProblem(); !p.empty()) return name + ": success line, but " + p;
  }
  for (const auto* files : {m.workFiles.get(), m.stateFiles.get()}) {
    const std::vector<std::string> unseen = files->DeletedUnseen();
    if (!unseen.empty()) {
      return name + ": deleted " + unseen.front() + " from the " + (files == m.stateFiles.get() ? "state" : "working") +
             " folder without having read it in full";
    }
  }
  if (inBootloader && FlashCommands(*m.touchpad) != flashCommandsBefore) {
    bool read = false;
    for (const auto* files : {m.workFiles.get(), m.stateFiles.get()}) {
      for (const std::string& n : files->readInFull()) read = read || IsPersonalityName(n);
    }
    if (!read)
      return name + ": changed the flash of a touchpad in its bootloader without a personality file read in full";
  }
  return "";
}

struct MachinePairResult {
  bool passed = true;
  bool injected = false;  // the fault changed at least one call of the faulty run
  std::string why;
};

// The pair: the faulty run (the machine's fault armed; for kFirmwareCut the
// update is also cut off), then a fault-free recovery run with the same
// folders, after which the touchpad must hold its own calibration and the new
// image, running it.
MachinePairResult RunMachinePair(sim::Variant variant, Start start, const MachineFault& fault, std::uint64_t cutAt) {
  MachinePairResult result;
  auto fail = [&result](const std::string& why) {
    if (result.passed) result.why = why;
    result.passed = false;
  };
  Machine m(variant);
  if (std::string p = PrepareStart(m, start, cutAt); !p.empty()) {
    fail(p);
    return result;
  }
  ArmOnly(m, fault);
  if (start == Start::kFirmwareCut) m.touchpad->settings().faults.vanishAfterExchange = cutAt;
  const bool firstInBootloader = m.touchpad->mode() == sim::Mode::kBootloader;
  std::uint64_t flashBefore = FlashCommands(*m.touchpad);
  const RunOutcome first = m.Run(PackageRun(fault));
  result.injected = Injected(m, fault) != 0;
  if (std::string p = CheckMachineRun("faulty run", m, first, firstInBootloader, flashBefore); !p.empty()) fail(p);
  if (std::string p = ForeignFileProblem(m, start, "faulty run"); !p.empty()) fail(p);

  // The fault is gone; a touchpad that left the bus is plugged in again.
  m.touchpad->settings().faults = sim::Faults();
  if (m.touchpad->mode() == sim::Mode::kGone) m.touchpad->PowerCycle(0);
  DisarmAll(m);
  const bool secondInBootloader = m.touchpad->mode() == sim::Mode::kBootloader;
  flashBefore = FlashCommands(*m.touchpad);
  const RunOutcome second = m.Run();
  if (std::string p = CheckMachineRun("recovery run", m, second, secondInBootloader, flashBefore); !p.empty()) fail(p);
  if (std::string p = ForeignFileProblem(m, start, "recovery run"); !p.empty()) fail(p);
  if (!second.success) fail("recovery run: NOT completed");
  if (std::string p = m.NewImageProblem(); !p.empty()) fail("recovery run: " + p);
  if (std::string p = m.FactoryProblem(); !p.empty()) fail("recovery run: " + p);
  if (m.touchpad->mode() != sim::Mode::kFirmware) fail("recovery run: the touchpad does not run its firmware");
  if (!result.passed && std::getenv("FAULT_MATRIX_TRANSCRIPTS") != nullptr) {
    result.why += "\n--- faulty run (exit " + std::to_string(first.exitStatus) + ")\n" + first.transcript +
                  "\n--- recovery run (exit " + std::to_string(second.exitStatus) + ")\n" + second.transcript;
  }
  return result;
}

// The calls of every operation in a fault-free run in the faulty run's
// place: the ks a fault can be put at. False when the start could not be
// prepared (`why` says why).
bool CountCalls(sim::Variant variant, Start start, bool package, std::uint64_t cutAt, CallCounts* counts,
                std::string* why) {
  Machine m(variant);
  *why = PrepareStart(m, start, cutAt);
  if (!why->empty()) return false;
  DisarmAll(m);
  if (start == Start::kFirmwareCut) m.touchpad->settings().faults.vanishAfterExchange = cutAt;
  m.Run(package);
  for (std::size_t op = 0; op < testsupport::kFileOpCount; ++op) {
    counts->folder[op] = m.workFiles->calls(static_cast<testsupport::FileOp>(op));
    counts->state[op] = m.stateFiles->calls(static_cast<testsupport::FileOp>(op));
  }
  for (std::size_t op = 0; op < testsupport::kRecordsOpCount; ++op) {
    counts->records[op] = m.records->calls(static_cast<testsupport::RecordsFault>(op));
  }
  return true;
}

// Where a fault of an operation called `calls` times goes: with `full` at
// every call, once and for good (sticky); otherwise once at the first, the
// middle and the last call, and for good from the first.
std::vector<std::pair<std::uint64_t, bool>> MachineKs(std::uint64_t calls, bool full) {
  std::vector<std::pair<std::uint64_t, bool>> ks;
  if (calls == 0) return ks;
  if (full) {
    for (std::uint64_t k = 1; k <= calls; ++k) {
      ks.push_back({k, false});
      ks.push_back({k, true});
    }
    return ks;
  }
  std::vector<std::uint64_t> once = {1, (calls + 1) / 2, calls};
  std::sort(once.begin(), once.end());
  once.erase(std::unique(once.begin(), once.end()), once.end());
  for (std::uint64_t k : once) ks.push_back({k, false});
  ks.push_back({1, true});
  return ks;
}

struct MachineCell {
  unsigned run = 0;
  unsigned passed = 0;
  unsigned injected = 0;
};

void PrintMachineTable(const std::string& title, const std::map<std::pair<std::string, int>, MachineCell>& cells,
                       const std::vector<std::string>& rows) {
  std::printf("\n%s\n%-26s", title.c_str(), "");
  for (Start s : kStarts) std::printf(" %14s", StartName(s));
  std::printf(" %14s\n", "all");
  MachineCell total;
  for (const std::string& row : rows) {
    // A kind no start calls has no pairs (the list of kinds never called
    // tells them).
    bool any = false;
    for (Start s : kStarts) any = any || cells.count({row, static_cast<int>(s)}) != 0;
    if (!any) continue;
    std::printf("%-26s", row.c_str());
    MachineCell sum;
    for (Start s : kStarts) {
      auto it = cells.find({row, static_cast<int>(s)});
      if (it == cells.end() || it->second.run == 0) {
        std::printf(" %14s", "-");
        continue;
      }
      sum.run += it->second.run;
      sum.passed += it->second.passed;
      sum.injected += it->second.injected;
      char cell[32];
      std::snprintf(cell, sizeof cell, "%u/%u", it->second.run, it->second.passed);
      std::printf(" %14s", cell);
    }
    char cell[32];
    std::snprintf(cell, sizeof cell, "%u/%u", sum.run, sum.passed);
    std::printf(" %14s\n", cell);
    total.run += sum.run;
    total.passed += sum.passed;
    total.injected += sum.injected;
  }
  std::printf("pairs run / passed: %u / %u (the fault changed a call in %u of them)\n", total.run, total.passed,
              total.injected);
}

// Runs the machine's side for `variants`; the number of failures.
unsigned RunMachineMatrix(const std::vector<sim::Variant>& variants, bool full, bool showFailures) {
  unsigned failures = 0;
  std::vector<std::string> rows;
  std::vector<MachineFault> kinds;
  for (Service service : {Service::kFiles, Service::kStateFiles}) {
    for (testsupport::FileFault f : kFileFaults)
      kinds.push_back({service, f, testsupport::RecordsFault::kNone, 0, false});
  }
  for (testsupport::RecordsFault f : kRecordsFaults) {
    kinds.push_back({Service::kRecords, testsupport::FileFault::kNone, f, 0, false});
  }
  for (const MachineFault& kind : kinds) rows.push_back(FaultKindName(kind));

  std::map<std::pair<std::string, int>, MachineCell> all;
  for (sim::Variant variant : variants) {
    const char* name = variant == sim::Variant::kUsb ? "USB" : "I2C";
    bool clean = false;
    const std::vector<Exchange> ex = RecordCleanUpdate(variant, &clean);
    std::vector<std::uint64_t> data;
    for (std::size_t i = 0; i < ex.size(); ++i) {
      if (ex[i].set && ex[i].command == sim::cmd::kWriteData) data.push_back(i + 1);
    }
    if (!clean || data.empty()) {
      std::printf("%s: the clean update did not succeed; no matrix\n", name);
      ++failures;
      continue;
    }
    // The interrupted updates leave the bus after the middle data report.
    const std::uint64_t cutAt = data[data.size() / 2];
    std::map<std::pair<std::string, int>, MachineCell> cells;
    // Kinds whose operation a fault-free run never calls from a start: no
    // pair can put a fault there.
    std::map<std::string, std::vector<std::string>> neverCalled;
    unsigned pairs = 0;
    for (Start start : kStarts) {
      CallCounts counts[2];
      for (int package = 0; package < 2; ++package) {
        std::string why;
        if (!CountCalls(variant, start, package == 1, cutAt, &counts[package], &why)) {
          std::printf("%s, %s: %s\n", name, StartName(start), why.c_str());
          ++failures;
        }
      }
      for (const MachineFault& kind : kinds) {
        const std::uint64_t calls = CallsOf(counts[PackageRun(kind) ? 1 : 0], kind);
        if (calls == 0) neverCalled[FaultKindName(kind)].push_back(StartName(start));
        for (const auto& [k, sticky] : MachineKs(calls, full)) {
          MachineFault fault = kind;
          fault.k = k;
          fault.sticky = sticky;
          const MachinePairResult r = RunMachinePair(variant, start, fault, cutAt);
          ++pairs;
          for (auto* table : {&cells, &all}) {
            MachineCell& c = (*table)[{FaultKindName(kind), static_cast<int>(start)}];
            ++c.run;
            c.passed += r.passed ? 1 : 0;
            c.injected += r.injected ? 1 : 0;
          }
          if (!r.passed) {
            ++failures;
            if (showFailures || failures <= 20) {
              std::printf("FAILED: %s, %s start, %s at call %llu%s: %s\n", name, StartName(start),
                          FaultKindName(kind).c_str(), static_cast<unsigned long long>(k),
                          sticky ? " and every call after it" : "", r.why.c_str());
            }
          }
        }
      }
    }
    std::printf("%s: %u pairs\n", name, pairs);
    for (const auto& [kind, starts] : neverCalled) {
      std::string list;
      for (const std::string& s : starts) list += (list.empty() ? "" : ", ") + s;
      std::printf("  %s: never called in a fault-free run (%s)\n", kind.c_str(), list.c_str());
    }
    PrintMachineTable(std::string(name) + " (machine fault x start state: pairs run/passed)", cells, rows);
    // A kind that is called somewhere but never changed a call would be a
    // matrix that cannot fail.
    for (const std::string& row : rows) {
      unsigned run = 0, injected = 0;
      for (Start s : kStarts) {
        auto it = cells.find({row, static_cast<int>(s)});
        if (it == cells.end()) continue;
        run += it->second.run;
        injected += it->second.injected;
      }
      if (run != 0 && injected == 0) {
        std::printf("%s: %s: no pair changed a call (the fault never fired)\n", name, row.c_str());
        ++failures;
      }
    }
  }
  if (variants.size() > 1) PrintMachineTable("USB and I2C together", all, rows);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  bool machine = false;
  bool showFailures = false;
  bool usage = false;
  std::vector<sim::Variant> variants = {sim::Variant::kUsb, sim::Variant::kI2c};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--full") {
      full = true;
    } else if (a == "--usb") {
      variants = {sim::Variant::kUsb};
    } else if (a == "--i2c") {
      variants = {sim::Variant::kI2c};
    } else if (a == "--other-folder") {
      g_otherFolder = true;
    } else if (a == "--foreign-file") {
      g_foreignFile = true;
    } else if (a == "--machine") {
      machine = true;
    } else if (a == "--show-failures") {
      showFailures = true;
    } else {
      usage = true;
    }
  }
  // The machine's side has start states of its own.
  if (usage || (machine && (g_otherFolder || g_foreignFile))) {
    std::fprintf(stderr,
                 "usage: fault_matrix [--full] [--usb|--i2c] [--machine | --other-folder | --foreign-file] "
                 "[--show-failures]\n");
    return 2;
  }
  if (machine) {
    const unsigned failures = RunMachineMatrix(variants, full, showFailures);
    std::printf("\n%s\n", failures == 0 ? "every pair passed" : "SOME PAIRS FAILED");
    return failures == 0 ? 0 : 1;
  }

  unsigned failures = 0;
  std::map<std::pair<Kind, int>, Cell> all;
  for (sim::Variant variant : variants) {
    const char* name = variant == sim::Variant::kUsb ? "USB" : "I2C";
    bool clean = false;
    const std::vector<Exchange> ex = RecordCleanUpdate(variant, &clean);
    if (!clean || ex.empty()) {
      std::printf("%s: the clean update did not succeed; no matrix\n", name);
      ++failures;
      continue;
    }
    std::vector<std::uint64_t> ks;
    if (full) {
      for (std::uint64_t k = 1; k <= ex.size(); ++k) ks.push_back(k);
    } else {
      ks = SampledIndexes(ex);
    }
    std::printf("%s: clean update of %zu exchanges; faults at %zu of them\n", name, ex.size(), ks.size());
    if (std::getenv("FAULT_MATRIX_EXCHANGES") != nullptr) {
      for (std::size_t i = 0; i < ex.size(); ++i) {
        std::printf("  %3zu %s 0x%02X %s\n", i + 1, ex[i].set ? "set" : "get", ex[i].command, kPhaseNames[ex[i].phase]);
      }
    }
    std::map<std::pair<Kind, int>, Cell> cells;
    for (std::uint64_t k : ks) {
      const Exchange& e = ex[k - 1];
      for (Kind kind : kKinds) {
        if (kind == Kind::kSetFails && !e.set) continue;
        if (kind == Kind::kGetFails && e.set) continue;
        const PairResult r = RunPair(variant, kind, k, e);
        Cell& c = cells[{kind, e.phase}];
        ++c.run;
        Cell& a = all[{kind, e.phase}];
        ++a.run;
        if (r.recovered) {
          ++c.recovered;
          ++a.recovered;
        } else {
          ++failures;
          if (showFailures || failures <= 20) {
            std::printf("NOT RECOVERED: %s, %s at exchange %llu (%s, command 0x%02X): %s\n", name, KindName(kind),
                        static_cast<unsigned long long>(k), kPhaseNames[e.phase], e.command, r.why.c_str());
          }
        }
      }
    }
    PrintTable(std::string(name) + " (fault kind x phase: pairs run/recovered)", cells);
  }
  if (variants.size() > 1) PrintTable("USB and I2C together", all);
  if (g_foreignFile) {
    std::printf(
        "bootloader starts: %u recovery runs began in the bootloader; %u of them restored the other "
        "touchpad's calibration\n",
        g_bootloaderStarts, g_foreignRestored);
  }
  std::printf("\n%s\n", failures == 0 ? "every pair recovered" : "SOME PAIRS NOT RECOVERED");
  return failures == 0 ? 0 : 1;
}
