/*
 * Starts a child process with pipes on its standard input and output, once for Windows and once
 * for POSIX systems, behind the same interface. Start keeps the parent's two pipe ends and closes
 * the child's, so that each side can see the other's end of stream. Wait collects the exit status
 * and gives up the process, after which Kill sends nothing and a further Wait returns the stored
 * status. Destroying the object closes the input, kills and collects a child not yet waited for,
 * and closes the output last.
 */
#include "platform/test_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace platform::testing {

#ifdef _WIN32

std::string OwnFolder() {
  char file[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, file, MAX_PATH);
  std::string path = file;
  return path.substr(0, path.find_last_of("\\/"));
}

namespace {

class Win32Child : public ChildProcess {
 public:
  ~Win32Child() override {
    CloseInput();
    if (process_ != nullptr) {
      Kill();
      Wait();
    }
    if (output_ != nullptr) CloseHandle(output_);
  }

  bool Start(const std::string& program, const std::vector<std::string>& args, bool quietErrors) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &input_, &inherit, 0)) return false;
    if (!CreatePipe(&output_, &childOut, &inherit, 0)) return false;
    // The pipes were made inheritable for the child's sake. If the child also inherited the
    // parent's write end of its input, CloseInput would never give it an end of input.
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
    startup.hStdError = nul != INVALID_HANDLE_VALUE ? nul : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL ok = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &info);
    // The child has its own copies by now. With childOut still open here, ReadLine would wait
    // forever after the child ended instead of seeing the end of output.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
  }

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
    // This exit code never reaches the caller, because Wait reports -1 once killed_ is set.
    if (process_ != nullptr) TerminateProcess(process_, 137);
    killed_ = true;
  }

  int Wait() override {
    if (process_ == nullptr) return status_;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    status_ = killed_ ? -1 : static_cast<int>(code);
    return status_;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  bool killed_ = false;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  bool quietErrors) {
  auto child = std::make_unique<Win32Child>();
  if (!child->Start(program, args, quietErrors)) return nullptr;
  return child;
}

#else

std::string OwnFolder() {
  char file[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", file, PATH_MAX);
  // readlink adds no terminator, so the length comes from its result; a failure gives an empty
  // path.
  std::string path(file, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.find_last_of('/'));
}

namespace {

class PosixChild : public ChildProcess {
 public:
  ~PosixChild() override {
    CloseInput();
    if (pid_ > 0) {
      Kill();
      Wait();
    }
    if (output_ >= 0) close(output_);
  }

  bool Start(const std::string& program, const std::vector<std::string>& args, bool quietErrors) {
    int in[2], out[2];
    // All four pipe ends close by themselves when the child's program starts. The copies dup2
    // makes don't carry the flag, so only standard input and output remain open there.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in `all`, which must not change before posix_spawn has
    // returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Takes the path as given, without searching PATH, and returns the error number instead of
    // setting errno.
    const int r = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    // Stored even when the spawn failed, so that the destructor closes both ends.
    input_ = in[1];
    output_ = out[0];
    if (r != 0) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  std::string ReadLine() override {
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = read(output_, &c, 1);
      // A signal handled during the read is not the end of the output.
      if (n < 0 && errno == EINTR) continue;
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
    // The check matters: after Wait pid_ is -1, and kill(-1, ...) would signal every process this
    // user may signal.
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

  int Wait() override {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A child that calls exit(3) gives 3; one ended by a signal has no exit code and gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  bool quietErrors) {
  auto child = std::make_unique<PosixChild>();
  if (!child->Start(program, args, quietErrors)) return nullptr;
  return child;
}

#endif

}  // namespace platform::testing
