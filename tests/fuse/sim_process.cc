#include "tests/fuse/sim_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fusetest {
namespace {

void SleepRealMs(std::uint64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Opens a stream file for the child (in the child, between fork and exec).
bool Redirect(const std::string& path, int target, int flags) {
  const int fd = ::open(path.empty() ? "/dev/null" : path.c_str(), flags, 0600);
  if (fd < 0) return false;
  if (fd != target) {
    if (::dup2(fd, target) < 0) return false;
    ::close(fd);
  }
  return true;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::uint64_t timeoutMs, std::uint64_t pollMs) {
  const std::uint64_t end = NowMs() + timeoutMs;
  while (true) {
    if (done()) return true;
    if (NowMs() >= end) return done();
    SleepRealMs(pollMs);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

int OpenDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
}

Process::~Process() {
  if (pid_ > 0 && !ended_) Kill();
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment, const Streams& streams, std::string* error) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    const std::string name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const std::string& extra : environment) {
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    }
    if (!replaced) env.push_back(item);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<std::string> argvStrings = {program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("fork failed: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    if (!Redirect(streams.stdinPath, 0, O_RDONLY) || !Redirect(streams.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC) ||
        !Redirect(streams.stderrPath, 2, O_WRONLY | O_CREAT | O_TRUNC)) {
      ::_exit(126);
    }
    if (!streams.workingDirectory.empty() && ::chdir(streams.workingDirectory.c_str()) != 0) ::_exit(126);
    if (streams.ownNetworkNamespace) ::unshare(CLONE_NEWNET);  // best effort
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  ended_ = false;
  status_ = 0;
  return true;
}

bool Process::Running() {
  if (pid_ <= 0 || ended_) return false;
  int raw = 0;
  const pid_t result = ::waitpid(pid_, &raw, WNOHANG);
  if (result == pid_) {
    ended_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
    return false;
  }
  return result == 0;
}

bool Process::WaitFor(std::uint64_t timeoutMs) {
  return WaitUntil([this] { return !Running(); }, timeoutMs, 10);
}

void Process::Signal(int signal) {
  if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

void Process::Kill() {
  if (pid_ <= 0 || ended_) return;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
}

std::string TouchpadSimPath() { return TOUCHPAD_SIM_PATH; }

TouchpadSim::TouchpadSim(const TempFolder& work, const std::string& name)
    : mountDir_(work.PathOf(name)),
      stdoutPath_(work.PathOf(name + ".stdout")),
      stderrPath_(work.PathOf(name + ".stderr")) {
  ::mkdir(mountDir_.c_str(), 0700);
}

TouchpadSim::~TouchpadSim() {
  if (started_ && !process_.ended()) Stop();
  if (started_ && process_.status() != 0) {
    // A touchpad-sim that was killed cannot unmount; do it for it.
    ::umount2(mountDir_.c_str(), MNT_DETACH);
  }
}

TouchpadSim::Outcome TouchpadSim::Start(const std::vector<std::string>& options, const std::string& node,
                                        std::string* message) {
  struct stat st{};
  if (::stat("/dev/fuse", &st) != 0) {
    *message = std::string("FUSE is not available here: /dev/fuse: ") + std::strerror(errno);
    return Outcome::kUnavailable;
  }
  std::vector<std::string> args = {mountDir_};
  args.insert(args.end(), options.begin(), options.end());
  Process::Streams streams;
  streams.stdoutPath = stdoutPath_;
  streams.stderrPath = stderrPath_;
  if (!process_.Start(TouchpadSimPath(), args, {}, streams, message)) return Outcome::kFailed;
  started_ = true;
  bool ready = WaitUntil([&] { return NodePresent(node) || !process_.Running(); }, 10000);
  if (ready && NodePresent(node)) return Outcome::kReady;
  if (!process_.ended()) {
    *message = "touchpad-sim did not show " + node + " within 10 s; its standard error:\n" + StandardError();
    process_.Kill();
    return Outcome::kFailed;
  }
  const std::string errors = StandardError();
  // Mounting needs CAP_SYS_ADMIN (or a permitted fusermount3), a FUSE module
  // and a /dev/fuse this user may open; without them the tests cannot run here.
  if (process_.status() == 3 && (errors.find("Operation not permitted") != std::string::npos ||
                                 errors.find("/dev/fuse: Permission denied") != std::string::npos ||
                                 errors.find("fuse: device not found") != std::string::npos)) {
    *message = "FUSE is not available here: mounting failed:\n" + errors;
    return Outcome::kUnavailable;
  }
  *message = "touchpad-sim ended with status " + std::to_string(process_.status()) +
             " before showing " + node + "; its standard error:\n" + errors;
  return Outcome::kFailed;
}

int TouchpadSim::Stop() {
  if (!started_) return -1;
  if (!process_.ended()) {
    process_.Signal(SIGTERM);
    if (!process_.WaitFor(10000)) process_.Kill();
  }
  return process_.status();
}

bool TouchpadSim::NodePresent(const std::string& node) const { return FileExists(NodePath(node)); }

bool TouchpadSim::WaitForNode(const std::string& node, bool present, std::uint64_t timeoutMs) const {
  return WaitUntil([&] { return NodePresent(node) == present; }, timeoutMs);
}

}  // namespace fusetest
