#include "tests/fuse/syscall_faults.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/program.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_services.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/sample_firmware.h"
#include "tests/fuse/sim_process.h"

namespace fusetest {
namespace {

constexpr std::uint32_t kBootloaderRegion = 0x08000000;  // the bootloader's own: never written
constexpr std::uint64_t kRunTimeoutMs = 180000;
constexpr std::uint32_t kDataReportBytes = 520;
const char kSuccessLine[] = "\nFirmware was successfully updated to version: ";

std::string FiuCommand(const SyscallFaultCase& c) {
  if (c.probability >= 1) return "enable name=" + c.point;
  char p[32];
  std::snprintf(p, sizeof p, "%g", c.probability);
  return "enable_random name=" + c.point + ",probability=" + p;
}

// The data reports that writing `image` takes.
std::uint64_t DataReports(const sim::SampleImage& image) {
  std::uint64_t reports = 0;
  for (const sim::ImageRegion& r : image.regions) {
    if (r.start != kBootloaderRegion) reports += (r.data.size() + kDataReportBytes - 1) / kDataReportBytes;
  }
  return reports;
}

std::vector<std::string> PersonalityFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 6 && name.rfind("sf", 0) == 0 && name.substr(name.size() - 4) == ".mem") {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Empty when the touchpad saved in `statePath` runs `image`, validated, with
// the compensation table and access offset it had when it was new.
std::string TouchpadProblem(const std::string& statePath, sim::Variant variant, const sim::SampleImage& image) {
  platform::FakeClock clock;
  sim::Touchpad loaded(clock);
  std::string why;
  if (!loaded.LoadState(statePath, &why)) return "the touchpad's state cannot be loaded: " + why;
  if (loaded.mode() != sim::Mode::kFirmware) return "the touchpad does not run its firmware";
  if (!loaded.imageValid()) return "the image is not valid";
  sim::TouchpadSettings settings;
  settings.variant = variant;
  sim::Touchpad fresh(clock, settings);
  const std::vector<std::uint8_t> own = fresh.ReadFlash(sim::kFactoryAreaStart, 1024);
  for (const sim::ImageRegion& r : image.regions) {
    if (r.start == kBootloaderRegion || r.start == sim::kFactoryAreaStart) continue;
    if (loaded.ReadFlash(r.start, r.data.size()) != r.data) return "the flash does not hold the new image";
  }
  const std::vector<std::uint8_t> now = loaded.ReadFlash(sim::kFactoryAreaStart, 1024);
  const std::uint32_t t = fresh.settings().factoryTableSize;
  if (!std::equal(own.begin(), own.begin() + t, now.begin())) return "the touchpad's calibration is lost";
  if (!std::equal(own.begin() + t + 0x44, own.begin() + t + 0x48, now.begin() + t + 0x44)) {
    return "the touchpad's access offset is lost";
  }
  return "";
}

// What an update cut off in the middle of the writing leaves, made with the
// program's own code in-process, on the emulated bus and in virtual time (the
// real program waits half a minute for a touchpad that comes back in its
// bootloader): the touchpad saved in `statePath`, in its bootloader with an
// image that is not valid, and the run's personality file in work/run with
// its copy in work/state. Empty when it got there, otherwise what went wrong.
std::string PrepareCutOffUpdate(const TempFolder& work, sim::Variant variant, const sim::SampleImage& image,
                                const std::string& statePath) {
  // One in-process run at a time (the matrix runs cases side by side).
  static std::mutex inProcess;
  const std::lock_guard<std::mutex> hold(inProcess);
  platform::FakeServices fake;
  fake.clock.SetUtc({2026, 3, 12, 10, 15, 30});
  sim::HidBus bus(fake.clock);
  sim::InProcessHidBackend backend(bus);
  sim::TouchpadSettings settings;
  settings.variant = variant;
  sim::Touchpad* touchpad = bus.AddTouchpad(settings);
  sim::CommandFault cut;
  cut.command = sim::cmd::kWriteData;
  cut.lastError = sim::nv::kChksumMismatch;
  cut.occurrences = {std::max<std::uint64_t>(1, DataReports(image) / 2), 1};
  touchpad->settings().faults.commandErrors.push_back(cut);
  if (!fake.workFolder().WriteFile(image.FileName(), image.IntelHex())) return "cannot write the image";
  fake.console.SetScript("y");
  std::stringbuf out;
  gleam::Channels channels(&out);
  gleam::ProgramEnv env;
  env.sys = &fake.services();
  env.out = &channels;
  env.hid = &backend;
  gleam::RunProgram({"/s", "/v", fake.workFolder().PathOf(image.FileName())}, env);
  touchpad->settings().faults = sim::Faults();
  // A touchpad still on its way back from the run's reset is back by now.
  fake.clock.SleepMs(60000);
  if (out.str().find(kSuccessLine) != std::string::npos) return "the cut-off update printed the success line";
  if (touchpad->mode() != sim::Mode::kBootloader) {
    return "the cut-off update did not leave the touchpad in its bootloader (mode " +
           std::to_string(static_cast<int>(touchpad->mode())) + ")\n" + out.str();
  }
  std::string why;
  if (!touchpad->SaveState(statePath, &why)) return "cannot save the touchpad: " + why;
  const std::vector<std::string> files = PersonalityFilesIn(fake.folder());
  const std::vector<std::string> copies = PersonalityFilesIn(fake.stateFolder().path());
  if (files.empty() || copies.empty()) return "the cut-off update kept no personality file or no copy";
  if (::mkdir(work.PathOf("state").c_str(), 0700) != 0) return "cannot make the state folder";
  std::error_code ec;
  for (const std::string& name : files) {
    std::filesystem::copy_file(fake.workFolder().PathOf(name), work.PathOf("run/" + name), ec);
    if (ec) return "cannot copy " + name + ": " + ec.message();
  }
  for (const std::string& name : copies) {
    const std::string to = work.PathOf("state/" + name);
    std::filesystem::copy_file(fake.stateFolder().PathOf(name), to, ec);
    if (ec || ::chmod(to.c_str(), 0600) != 0) return "cannot copy the state copy " + name;
  }
  return "";
}

// Whether fiu-run makes calls of a program here fail at all: a case whose
// faults were never injected would pass whatever gleam does. Empty when it
// does.
std::string FiuProblem(const TempFolder& work) {
  static const std::string problem = [&work] {
    const std::string file = work.PathOf("fiu-probe.txt");
    if (!WriteFile(file, "probe\n")) return std::string("cannot write ") + file;
    ChildProcess::Files streams;
    streams.stdoutPath = work.PathOf("fiu-probe.stdout");
    std::string error;
    auto probe = ChildProcess::Start(
        GLEAM_FIU_RUN, {"-x", "-f", "", "-c", "enable name=posix/io/oc/open", "/bin/cat", file}, streams, &error);
    if (!probe) return "fiu-run cannot start: " + error;
    if (!probe->WaitFor(30000)) {
      probe->Kill();
      return std::string("fiu-run did not end within 30 s");
    }
    if (probe->status() == 0 || ReadFile(work.PathOf("fiu-probe.stdout")) == "probe\n") {
      return std::string("fiu-run -x made no open fail: the faults would never be injected");
    }
    return std::string();
  }();
  return problem;
}

// fiu-run's arguments for running gleam with `args` under the faults of
// `command`. A sanitizer build refuses to start after fiu's preloaded
// libraries ("ASan runtime does not come first"): a shell between them puts
// the sanitizer's runtime first on gleam's preload list.
std::vector<std::string> UnderFiu(const std::string& command, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-x", "-f", "", "-c", command};
  const std::string runtime = GLEAM_SANITIZER_RUNTIME;
  if (!runtime.empty()) {
    all.insert(all.end(), {"/bin/sh", "-c", "LD_PRELOAD=\"" + runtime + " $LD_PRELOAD\" exec \"$0\" \"$@\""});
  }
  all.push_back(GLEAM_PATH);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// What a sanitizer build needs in its environment under fiu-run: fiu's
// preload library keeps a small allocation of its own for the process's
// life, which the leak check would otherwise count against the program.
std::vector<std::string> SanitizerEnvironment(const TempFolder& work) {
  if (std::string(GLEAM_SANITIZER_RUNTIME).empty()) return {};
  const std::string suppressions = work.PathOf("lsan-suppressions.txt");
  if (!WriteFile(suppressions, "leak:fiu_run_preload.so\n")) return {};
  return {"LSAN_OPTIONS=suppressions=" + suppressions};
}

// Whether the program itself starts under fiu-run (with no fault enabled):
// `unavailable` is set where a sanitizer build still refuses to, and its
// cases cannot be made there. Any other failure to start is a problem.
std::string ProgramStartsUnderFiu(const TempFolder& work, bool* unavailable) {
  ChildProcess::Files streams;
  streams.stdoutPath = work.PathOf("fiu-program.stdout");
  streams.stderrPath = work.PathOf("fiu-program.stderr");
  streams.environment = SanitizerEnvironment(work);
  std::string error;
  auto probe = ChildProcess::Start(GLEAM_FIU_RUN, UnderFiu("enable name=posix/io/oc/open,probability=0", {"--version"}),
                                   streams, &error);
  if (!probe) return "fiu-run cannot start: " + error;
  if (!probe->WaitFor(30000)) {
    probe->Kill();
    return std::string("gleam --version under fiu-run did not end within 30 s");
  }
  if (probe->status() == 0 && !ReadFile(streams.stdoutPath).empty()) return std::string();
  const std::string errors = ReadFile(streams.stderrPath);
  if (errors.find("runtime does not come first") != std::string::npos) *unavailable = true;
  return "gleam --version does not run under fiu-run (exit status " + std::to_string(probe->status()) + "): " + errors;
}

std::uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

struct RunRecord {
  int status = 0;
  bool success = false;
};

}  // namespace

std::string CaseName(const SyscallFaultCase& c) {
  std::string name = c.point.substr(c.point.rfind('/') + 1);
  if (c.probability >= 1) {
    name += " always";
  } else {
    char p[48];
    std::snprintf(p, sizeof p, " p=%g seed %u", c.probability, c.seed);
    name += p;
  }
  name += c.scenario == FaultScenario::kCutUpdate ? ", cut update" : ", recovery";
  name += c.variant == sim::Variant::kUsb ? ", USB" : ", I2C";
  return name;
}

const std::vector<std::string>& FailurePoints() {
  static const std::vector<std::string> points = {"posix/io/dir/readdir", "posix/io/rw/read",    "posix/io/oc/open",
                                                  "posix/io/rw/write",    "posix/io/sync/fsync", "posix/io/dir/rename",
                                                  "posix/io/dir/unlink"};
  return points;
}

std::vector<SyscallFaultCase> AllSyscallFaultCases(const std::vector<sim::Variant>& variants, unsigned seeds) {
  std::vector<SyscallFaultCase> cases;
  for (sim::Variant variant : variants) {
    for (FaultScenario scenario : {FaultScenario::kCutUpdate, FaultScenario::kRecovery}) {
      for (const std::string& point : FailurePoints()) {
        cases.push_back({point, 1, 1, scenario, variant});
        for (unsigned seed = 1; seed <= seeds; ++seed) cases.push_back({point, 0.3, seed, scenario, variant});
      }
    }
  }
  return cases;
}

CaseResult RunSyscallFaultCase(const SyscallFaultCase& c) {
  CaseResult result;
  result.outcome = CaseResult::kPassed;
  auto fail = [&result](const std::string& why) {
    if (result.outcome == CaseResult::kPassed) {
      result.outcome = CaseResult::kFailed;
      result.why = why;
    }
  };
  TempFolder work;
  if (work.path().empty() || ::mkdir(work.PathOf("power").c_str(), 0700) != 0 ||
      ::mkdir(work.PathOf("run").c_str(), 0700) != 0) {
    fail("cannot make the test's folders");
    return result;
  }
  if (!FileExists(GLEAM_FIU_RUN)) {
    result.outcome = CaseResult::kUnavailable;
    result.why = std::string(GLEAM_FIU_RUN) + " is missing (Debian package fiu-utils)";
    return result;
  }
  if (std::string p = FiuProblem(work); !p.empty()) {
    fail(p);
    return result;
  }
  bool unavailable = false;
  if (std::string p = ProgramStartsUnderFiu(work, &unavailable); !p.empty()) {
    if (unavailable) {
      result.outcome = CaseResult::kUnavailable;
      result.why = p;
    } else {
      fail(p);
    }
    return result;
  }
  const sim::SampleImage image = sim::NewerSampleImage(c.variant);
  const std::string imagePath = work.PathOf(image.FileName());
  if (!WriteFile(imagePath, image.IntelHex())) {
    fail("cannot write " + imagePath);
    return result;
  }
  const std::string statePath = work.PathOf("touchpad.state");
  // Half-way through the writing, the touchpad refuses a data report.
  const std::string cutOff =
      "write_data:NV_err_chksum_mismatch:" + std::to_string(std::max<std::uint64_t>(1, DataReports(image) / 2));

  int steps = 0;
  // One run of gleam (under fiu-run when `faulty`) against a touchpad-sim of
  // its own on the touchpad's saved state. False when the step could not be
  // made or the run ended badly (result says why).
  auto step = [&](const std::string& label, const std::vector<std::string>& simFaults, bool faulty, RunRecord* record) {
    ++steps;
    TouchpadSim sim(work, "mnt" + std::to_string(steps));
    std::vector<std::string> options = {"--state", statePath, "--invoke-delay-ms", "100", "--reset-delay-ms", "100"};
    if (c.variant == sim::Variant::kI2c) options.push_back("--i2c");
    options.insert(options.end(), simFaults.begin(), simFaults.end());
    std::string message;
    const TouchpadSim::Outcome started = sim.Start(options, "hidraw0", &message);
    if (started == TouchpadSim::Outcome::kUnavailable) {
      result.outcome = CaseResult::kUnavailable;
      result.why = message;
      return false;
    }
    if (started != TouchpadSim::Outcome::kReady) {
      fail(label + ": " + message);
      return false;
    }
    FlasherRun run;
    run.args = {"/s", "/v", imagePath};
    if (faulty) {
      run.program = GLEAM_FIU_RUN;
      run.args = UnderFiu(FiuCommand(c), run.args);
      run.environment.push_back("FIU_PRNG_SEED=" + std::to_string(c.seed));
      for (const std::string& setting : SanitizerEnvironment(work)) run.environment.push_back(setting);
    } else {
      run.program = GLEAM_PATH;
    }
    run.environment.push_back("GLEAM_REPORT=" + work.PathOf("report.json"));
    run.input = "y";
    run.timeoutMs = kRunTimeoutMs;
    std::string error;
    const std::uint64_t startMs = NowMs();
    const bool ended = RunFlasher(work, sim, run, &record->status, &error);
    const std::uint64_t tookMs = NowMs() - startMs;
    const std::string out = ReadFile(work.PathOf("gleam.stdout"));
    result.log += "--- " + label + " (exit status " + std::to_string(record->status) + ", " + std::to_string(tookMs) +
                  " ms)\n" + out + "--- its standard error\n" + ReadFile(work.PathOf("gleam.stderr"));
    const int simStatus = sim.Stop();
    if (!ended) {
      fail(label + ": " + error);
      return false;
    }
    if (record->status < 0) {
      fail(label + ": gleam ended by signal " + std::to_string(-record->status));
      return false;
    }
    if (simStatus != 0) {
      fail(label + ": touchpad-sim ended with status " + std::to_string(simStatus) + ": " + sim.StandardError());
      return false;
    }
    record->success = out.find(kSuccessLine) != std::string::npos;
    return true;
  };

  if (c.scenario == FaultScenario::kRecovery) {
    if (std::string p = PrepareCutOffUpdate(work, c.variant, image, statePath); !p.empty()) {
      fail("setup: " + p);
      return result;
    }
  }
  RunRecord faulty;
  const std::vector<std::string> faultySim = c.scenario == FaultScenario::kCutUpdate
                                                 ? std::vector<std::string>{"--command-error", cutOff}
                                                 : std::vector<std::string>{};
  if (!step("faulty run (" + FiuCommand(c) + ")", faultySim, true, &faulty)) return result;
  result.faultyStatus = faulty.status;
  result.faultySucceeded = faulty.success;
  if (faulty.success) {
    // Only a touchpad that holds the new image with its own calibration may
    // be told it was updated.
    if (std::string p = TouchpadProblem(statePath, c.variant, image); !p.empty()) {
      fail("the faulty run printed the success line, but " + p);
    }
  }
  RunRecord last;
  if (!step("fault-free run", {}, false, &last)) return result;
  if (!last.success) fail("the fault-free run after it did not print the success line");
  if (std::string p = TouchpadProblem(statePath, c.variant, image); !p.empty()) {
    fail("after the fault-free run " + p);
  }
  return result;
}

}  // namespace fusetest
