/*
 * Launches touchpad-sim and the flasher as child processes and turns what becomes of them into
 * outcomes a test can check. Start sends the simulator's output to files and polls the mount
 * folder until the node shows up or the process ends; those files later supply the error text.
 * RunFlasher points a second program at that mount through its environment and collects its exit
 * status. Stop ends the simulator, and the destructor calls it when a test did not.
 */
#include "tests/fuse/sim_process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fusetest {
namespace {

void SleepRealMs(std::uint64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the unslept time back into `left`, so after a signal the loop sleeps only the
  // remainder. 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Monotonic time, so setting the system date during a wait does not move its deadline.
std::uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::uint64_t timeoutMs, std::uint64_t pollMs) {
  const std::uint64_t end = NowMs() + timeoutMs;
  while (true) {
    if (done()) return true;
    // One last look after the deadline, so that a condition that came true during the final sleep
    // still counts.
    if (NowMs() >= end) return done();
    SleepRealMs(pollMs);
  }
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check below also catches a write that fails only then.
  out.close();
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int OpenDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and "..". With 0, 1 and 2 open the listing has four entries, its own included, and
    // the result is 3.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
}

std::string TouchpadSimPath() { return TOUCHPAD_SIM_PATH; }

TouchpadSim::TouchpadSim(const TempFolder& work, const std::string& name)
    : mountDir_(work.PathOf(name)),
      stdoutPath_(work.PathOf(name + ".stdout")),
      stderrPath_(work.PathOf(name + ".stderr")) {
  ::mkdir(mountDir_.c_str(), 0700);
}

TouchpadSim::~TouchpadSim() {
  // `started_` is set only once `process_` holds a child, so it must be tested before `process_`
  // is used.
  if (started_ && !process_->ended()) Stop();
  if (started_ && process_->status() != 0) {
    // A touchpad-sim that was killed cannot unmount; do it for it.
    ::umount2(mountDir_.c_str(), MNT_DETACH);
  }
}

TouchpadSim::Outcome TouchpadSim::Start(const std::vector<std::string>& options, const std::string& node,
                                        std::string* message) {
  struct stat st {};
  if (::stat("/dev/fuse", &st) != 0) {
    *message = std::string("FUSE is not available here: /dev/fuse: ") + std::strerror(errno);
    return Outcome::kUnavailable;
  }
  std::vector<std::string> args = {mountDir_};
  args.insert(args.end(), options.begin(), options.end());
  ChildProcess::Files streams;
  streams.stdoutPath = stdoutPath_;
  streams.stderrPath = stderrPath_;
  process_ = ChildProcess::Start(TouchpadSimPath(), args, streams, message);
  if (!process_) return Outcome::kFailed;
  started_ = true;
  // Also stops waiting when the process ends, so a failed mount is reported at once and not after
  // 10 s.
  bool ready = WaitUntil([&] { return NodePresent(node) || !process_->Running(); }, 10000);
  // The wait may have ended because the process did, so the node is looked for again.
  if (ready && NodePresent(node)) return Outcome::kReady;
  if (!process_->ended()) {
    *message = "touchpad-sim did not show " + node + " within 10 s; its standard error:\n" + StandardError();
    process_->Kill();
    return Outcome::kFailed;
  }
  // Read only now that the process has ended, so that its last messages are included.
  const std::string errors = StandardError();
  // Mounting needs CAP_SYS_ADMIN (or a permitted fusermount3), a FUSE module
  // and a /dev/fuse this user may open; without them the tests cannot run here.
  if (process_->status() == 3 && (errors.find("Operation not permitted") != std::string::npos ||
                                  errors.find("/dev/fuse: Permission denied") != std::string::npos ||
                                  errors.find("fuse: device not found") != std::string::npos)) {
    *message = "FUSE is not available here: mounting failed:\n" + errors;
    return Outcome::kUnavailable;
  }
  *message = "touchpad-sim ended with status " + std::to_string(process_->status()) + " before showing " + node +
             "; its standard error:\n" + errors;
  return Outcome::kFailed;
}

int TouchpadSim::Stop() {
  if (!started_) return -1;
  if (!process_->ended()) {
    process_->Signal(SIGTERM);
    if (!process_->WaitFor(10000)) process_->Kill();
  }
  // A repeated call sends no second signal and returns the same status.
  return process_->status();
}

bool TouchpadSim::NodePresent(const std::string& node) const { return FileExists(NodePath(node)); }

bool TouchpadSim::WaitForNode(const std::string& node, bool present, std::uint64_t timeoutMs) const {
  return WaitUntil([&] { return NodePresent(node) == present; }, timeoutMs);
}

bool RunFlasher(const TempFolder& work, const TouchpadSim& sim, const FlasherRun& run, int* status,
                std::string* error) {
  const std::string inputPath = work.PathOf("gleam.stdin");
  if (!WriteFile(inputPath, run.input)) {
    *error = "cannot write " + inputPath;
    return false;
  }
  ChildProcess::Files streams;
  streams.stdinPath = inputPath;
  streams.stdoutPath = work.PathOf("gleam.stdout");
  streams.stderrPath = work.PathOf("gleam.stderr");
  streams.workingDirectory = work.PathOf(run.folder);
  streams.ownNetworkNamespace = true;
  streams.environment = {"REPORTLINK_HIDRAW_DIR=" + sim.mountDir(), "GLEAM_POWER_SUPPLY_DIR=" + work.PathOf("power"),
                         "GLEAM_STATE_DIR=" + work.PathOf("state")};
  // The run's own entries follow the test's settings.
  streams.environment.insert(streams.environment.end(), run.environment.begin(), run.environment.end());
  auto program = ChildProcess::Start(run.program, run.args, streams, error);
  if (!program) return false;
  if (!program->WaitFor(run.timeoutMs)) {
    program->Kill();
    *error = run.program + " did not end within " + std::to_string(run.timeoutMs) + " ms";
    return false;
  }
  *status = program->status();
  // True means only that the program ended; a nonzero exit status is left to the caller. On the
  // false paths `*status` is not written.
  return true;
}

}  // namespace fusetest
