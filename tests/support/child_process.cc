/*
 * Starts programs for the tests and follows them to their end, written once with Win32 calls and
 * once with POSIX calls. Each static Start makes a platform object and gives back nullptr when its
 * start step fails; a started object owns the process and its pipe ends. Waiting, polling and
 * destruction all lead to one collecting step per platform, which stores the exit status and marks
 * the child as ended, so later calls answer from the stored values. RunAsNobody stands apart: it
 * forks the test process itself instead of starting a program.
 */
#include "tests/support/child_process.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#else
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;
#endif

namespace testsupport {

#ifdef _WIN32

// The buffer is one byte longer than the size passed and starts as zeros, so even a cut-off path
// is terminated. The result has no trailing separator: "C:\t\a.exe" gives "C:\t".
std::string OwnFolder() {
  char file[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, file, MAX_PATH);
  std::string path = file;
  return path.substr(0, path.find_last_of("\\/"));
}

namespace {

// process_ is non-null from a successful start until Wait has collected the exit code; the methods
// take null to mean that nothing is left to wait for.
class Win32Child : public ChildProcess {
 public:
  ~Win32Child() override {
    CloseInput();
    if (process_ != nullptr) {
      Kill();
      // TerminateProcess only begins the ending, so Wait follows; it also closes the process
      // handle.
      Wait();
    }
    if (output_ != nullptr) CloseHandle(output_);
  }

  // Files for the standard streams, extra environment, a working folder.
  // There is no network namespace to enter: Windows names the
  // single-instance mutex per session (per Wine prefix under Wine).
  bool StartWithFiles(const std::string& program, const std::vector<std::string>& args, const Files& files,
                      std::string* error) {
    // The child can use these handles as its standard streams only if they are inheritable.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](const std::string& path, bool write) {
      const char* name = path.empty() ? "NUL" : path.c_str();
      // An output file is created or emptied, while NUL and an input file must already exist, so a
      // missing input file fails the start.
      return CreateFileA(name, write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         write && !path.empty() ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    };
    HANDLE in = open(files.stdinPath, false);
    HANDLE out = open(files.stdoutPath, true);
    HANDLE err = open(files.stderrPath, true);
    auto closeAll = [&] {
      for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
    };
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
      *error = "cannot open the files for the standard streams";
      closeAll();
      return false;
    }
    // This process's environment with the given entries in place of those
    // of the same name (names compare without regard to case).
    std::vector<std::string> entries;
    if (char* block = GetEnvironmentStringsA()) {
      // The block is a row of zero-terminated strings closed by an empty one, which is where the
      // loop stops.
      for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) entries.emplace_back(p);
      FreeEnvironmentStringsA(block);
    }
    auto nameOf = [](const std::string& entry) {
      // The search starts at index 1 because Windows keeps entries whose name begins with an
      // equals sign: "=C:=C:\work" has the name "=C:", and "Path=x" becomes "PATH".
      std::string name = entry.substr(0, entry.find('=', 1));
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return name;
    };
    for (const std::string& extra : files.environment) {
      const std::string name = nameOf(extra);
      // Earlier extras are in the list too, so of two extras with the same name the later one
      // wins.
      entries.erase(
          std::remove_if(entries.begin(), entries.end(), [&](const std::string& e) { return nameOf(e) == name; }),
          entries.end());
      entries.push_back(extra);
    }
    std::string environment;
    // Rebuilds the block form: "A=1" and "B=2" become A=1, zero, B=2, zero, and the line after the
    // loop adds the closing zero.
    for (const std::string& e : entries) environment += e + '\0';
    environment += '\0';
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& a : args) commandLine += " \"" + a + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    const BOOL ok =
        CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                       files.workingDirectory.empty() ? nullptr : files.workingDirectory.c_str(), &startup, &info);
    // Read before closeAll, whose CloseHandle calls could overwrite the error code.
    const DWORD startError = GetLastError();
    closeAll();
    if (!ok) {
      *error = "cannot start " + program + ": error " + std::to_string(startError);
      return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
  }

  bool Start(const std::string& program, const std::vector<std::string>& args, bool quietErrors) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &input_, &inherit, 0)) return false;
    if (!CreatePipe(&output_, &childOut, &inherit, 0)) return false;
    // The test's own pipe ends must not pass to the child. If the child held the write end of its
    // own input, CloseInput would never make it see the end.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& a : args) commandLine += " \"" + a + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    HANDLE nul = INVALID_HANDLE_VALUE;
    if (quietErrors) {
      nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    }
    // Falls back to the test's standard error when NUL was not asked for or could not be opened.
    startup.hStdError = nul != INVALID_HANDLE_VALUE ? nul : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL ok = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &info);
    // The child has its own copies by now. While this process kept childOut open, ReadLine would
    // block after the child's end instead of returning.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
  }

  // Reads single bytes so that nothing past the line end is taken from the pipe. A last line
  // without a line end is still returned; an empty line and the end of output both give "".
  std::string ReadLine() override {
    std::string line;
    char c;
    DWORD got = 0;
    while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  void CloseInput() override {
    if (input_ != nullptr) {
      CloseHandle(input_);
      input_ = nullptr;
    }
  }

  void Kill() override {
    if (process_ != nullptr) TerminateProcess(process_, 137);
    // Windows records a terminated process with an ordinary exit code, so this flag is what lets
    // Wait return -1.
    killed_ = true;
  }

  // Can be called again: the first call closes the handle and stores the result, later ones return
  // it.
  int Wait() override {
    if (process_ == nullptr) return status_;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    exitCode_ = static_cast<int>(code);
    ended_ = true;
    status_ = killed_ ? -1 : exitCode_;
    return status_;
  }

  bool Running() override {
    if (process_ == nullptr) return false;
    // A timeout of zero only polls. Once the process has ended, Wait collects it, and the next
    // call returns at the null check.
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return true;
    Wait();
    return false;
  }

  bool WaitFor(std::uint64_t timeoutMs) override {
    if (process_ == nullptr) return true;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return false;
    Wait();
    return true;
  }

  void Signal(int) override { Kill(); }
  int status() const override { return exitCode_; }
  bool ended() const override { return ended_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  bool killed_ = false;
  bool ended_ = false;
  // The code the system reported; status_ below is what Wait returns, which is -1 after Kill.
  int exitCode_ = 0;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  bool quietErrors) {
  auto child = std::make_unique<Win32Child>();
  // On failure the object is destroyed here, and its destructor closes the pipe ends that it
  // already holds.
  if (!child->Start(program, args, quietErrors)) return nullptr;
  return child;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  const Files& files, std::string* error) {
  auto child = std::make_unique<Win32Child>();
  if (!child->StartWithFiles(program, args, files, error)) return nullptr;
  return child;
}

#else

std::string OwnFolder() {
  char file[PATH_MAX + 1] = {};
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure gives an empty folder.
  const ssize_t n = readlink("/proc/self/exe", file, PATH_MAX);
  std::string path(file, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.find_last_of('/'));
}

namespace {

// The monotonic clock keeps deadlines steady when the system time is changed. 12 s and 345678901
// ns give 12345.
std::uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void SleepRealMs(std::uint64_t ms) {
  // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the unslept rest back to `left`, so an
  // interrupted sleep goes on rather than starting over.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Opens a stream file for the child (in the child, between fork and exec).
bool Redirect(const std::string& path, int target, int flags) {
  const int fd = ::open(path.empty() ? "/dev/null" : path.c_str(), flags, 0600);
  if (fd < 0) return false;
  // If the target descriptor was closed, open may return that very number; closing it then would
  // close the stream just set up.
  if (fd != target) {
    if (::dup2(fd, target) < 0) return false;
    ::close(fd);
  }
  return true;
}

// pid_ keeps its number after the child has been reaped, so methods must check ended_ as well
// before they use it.
class PosixChild : public ChildProcess {
 public:
  ~PosixChild() override {
    CloseInput();
    if (pid_ > 0 && !ended_) Kill();
    if (output_ >= 0) close(output_);
  }

  // With `files` null: pipes for standard input and output, standard error
  // inherited (or the null device when `quietErrors`).
  bool Start(const std::string& program, const std::vector<std::string>& args, bool quietErrors, const Files* files,
             std::string* error) {
    // Everything the child needs is made before the fork: between fork and
    // exec it only redirects, changes folder and execs.
    std::vector<std::string> env;
    const std::vector<std::string> noExtra;
    const std::vector<std::string>& extra = files != nullptr ? files->environment : noExtra;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string item = *entry;
      const std::string name = item.substr(0, item.find('='));
      bool replaced = false;
      for (const std::string& e : extra) {
        if (e.substr(0, e.find('=')) == name) replaced = true;
      }
      // Inherited entries that an extra replaces are left out here, so the program does not see
      // two values for one name. Names compare with regard to case.
      if (!replaced) env.push_back(item);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> argvStrings = {program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // argv and envp point into argvStrings and env, which must not change or go away before
    // execve.
    for (std::string& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (files == nullptr) {
      // Close-on-exec removes the original pipe ends at execve, in this child and in others
      // started later; the dup2 copies on descriptors 0 and 1 do not carry the flag. A stray write
      // end would keep a reader from seeing the end.
      if (pipe2(in, O_CLOEXEC) != 0) return Failed(error, "pipe");
      if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return Failed(error, "pipe");
      }
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
      if (files == nullptr) {
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
      }
      return Failed(error, "fork");
    }
    if (pid == 0) {
      if (files == nullptr) {
        // From here on a failure shows only as the child's exit status, 126 for the setup and 127
        // when execve returns, because the fork has already succeeded. _exit skips the exit
        // handlers and stream buffers copied from the test.
        if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(126);
        if (quietErrors && !Redirect("", STDERR_FILENO, O_WRONLY)) ::_exit(126);
      } else {
        if (!Redirect(files->stdinPath, STDIN_FILENO, O_RDONLY) ||
            !Redirect(files->stdoutPath, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC) ||
            !Redirect(files->stderrPath, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC)) {
          ::_exit(126);
        }
        if (!files->workingDirectory.empty() && ::chdir(files->workingDirectory.c_str()) != 0) ::_exit(126);
        if (files->ownNetworkNamespace) ::unshare(CLONE_NEWNET);  // best effort
      }
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (files == nullptr) {
      // With out[1] still open in this process, ReadLine would never see the end of the child's
      // output.
      close(in[0]);
      close(out[1]);
      input_ = in[1];
      output_ = out[0];
    }
    pid_ = pid;
    return true;
  }

  std::string ReadLine() override {
    std::string line;
    if (output_ < 0) return line;
    char c;
    for (;;) {
      const ssize_t n = read(output_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // Stops at a line end, the end of output or an error; text read so far is returned, with a
      // carriage return kept if there is one.
      if (n != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  void CloseInput() override {
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
  }

  void Kill() override {
    // Once reaped, the number may belong to another process, which must not get the signal.
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    Reap(0);
  }

  int Wait() override {
    if (pid_ > 0 && !ended_) Reap(0);
    // A signal gives -1 here, while status() tells which one it was.
    return signalled_ ? -1 : status_;
  }

  bool Running() override {
    if (pid_ <= 0 || ended_) return false;
    return !Reap(WNOHANG);
  }

  bool WaitFor(std::uint64_t timeoutMs) override {
    const std::uint64_t end = NowMs() + timeoutMs;
    while (Running()) {
      // Looks once more after the deadline, so a child that ended since the last check still
      // counts as ended.
      if (NowMs() >= end) return !Running();
      SleepRealMs(10);
    }
    return true;
  }

  // Unlike Kill this does not wait; the child may handle the signal and run on.
  void Signal(int signal) override {
    if (pid_ > 0 && !ended_) ::kill(pid_, signal);
  }

  int status() const override { return status_; }
  bool ended() const override { return ended_; }

 private:
  static bool Failed(std::string* error, const char* what) {
    if (error != nullptr) *error = std::string(what) + " failed: " + std::strerror(errno);
    return false;
  }

  // Collects the child's end (`flags` 0: waits for it). True once it has ended.
  bool Reap(int flags) {
    int raw = 0;
    pid_t result;
    while ((result = ::waitpid(pid_, &raw, flags)) < 0 && errno == EINTR) {
    }
    // With WNOHANG, waitpid returns 0 while the child still runs, and the stored state stays
    // untouched.
    if (result != pid_) return false;
    ended_ = true;
    signalled_ = WIFSIGNALED(raw);
    // exit(3) gives 3, and an end by SIGKILL gives -9.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : signalled_ ? -WTERMSIG(raw) : -1;
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  bool signalled_ = false;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  bool quietErrors) {
  auto child = std::make_unique<PosixChild>();
  if (!child->Start(program, args, quietErrors, nullptr, nullptr)) return nullptr;
  return child;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  const Files& files, std::string* error) {
  auto child = std::make_unique<PosixChild>();
  if (!child->Start(program, args, false, &files, error)) return nullptr;
  return child;
}

#endif

#ifndef _WIN32
AsNobody RunAsNobody(const std::function<bool()>& body) {
  // Differs from the 0 and 1 that report the body's result, so a failed switch is told apart from
  // a failed body.
  constexpr int kCannotDrop = 77;
  if (geteuid() != 0) return AsNobody::kCannotSwitch;
  const pid_t child = fork();
  if (child == 0) {
    // The user changes last: groups can be set only while the process is still root.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(kCannotDrop);
    // The body works on a copy of the test's memory, so its changes are lost and only its result
    // comes back, as the exit status.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  // A body ended by a signal, such as a crash, counts as failed.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return AsNobody::kFailed;
  if (WEXITSTATUS(status) == kCannotDrop) return AsNobody::kCannotSwitch;
  return WEXITSTATUS(status) == 0 ? AsNobody::kPassed : AsNobody::kFailed;
}
#endif

}  // namespace testsupport
