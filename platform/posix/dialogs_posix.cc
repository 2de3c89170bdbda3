// The file-open dialog and message boxes on Linux. In a graphical session the
// desktop's chooser (zenity or kdialog) is started; otherwise, or when neither
// is installed, the user is asked on the console.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#include "platform/posix/posix_services.h"

extern char** environ;

namespace platform {

namespace {

bool HasGraphicalSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// The full path of an executable `name` on PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string all = path;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    // An empty entry stands for the current folder.
    const std::string folder = end > start ? all.substr(start, end - start) : std::string(".");
    const std::string candidate = folder + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Runs `argv` (no shell) with standard input and error on /dev/null and
// returns what it wrote to standard output, or nullopt when it could not be
// started. `exitStatus` receives its exit status (-1 when killed).
std::optional<std::string> RunAndCapture(const std::vector<std::string>& argv, int* exitStatus) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  // The answer is a path or nothing; output beyond any path's length is
  // still read (the tool must not block on a full pipe) but not kept, and
  // makes no answer at all, so that no chooser can make this process hold
  // more than that.
  constexpr std::size_t kMostKept = 64 * 1024;
  std::string text;
  bool tooLong = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMostKept) tooLong = true;
    if (!tooLong) text.append(buffer, static_cast<std::size_t>(n));
  }
  if (tooLong) text.clear();
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

bool IsExistingFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// zenity or kdialog; nullopt when neither can be started. A closed box
// answers No to a question and OK otherwise.
std::optional<MessageBoxAnswer> ShowDesktopMessageBox(const std::string& text, const std::string& caption,
                                                      MessageBoxButtons buttons) {
  const bool question = buttons == MessageBoxButtons::kYesNo;
  std::vector<std::string> argv;
  std::string tool = FindOnPath("zenity");
  if (!tool.empty()) {
    argv = {tool, question ? "--question" : "--info", "--no-markup", "--title=" + caption, "--text=" + text};
  } else if (!(tool = FindOnPath("kdialog")).empty()) {
    argv = {tool, "--title", caption, question ? "--yesno" : "--msgbox", text};
  } else {
    return std::nullopt;
  }
  int status = 0;
  if (!RunAndCapture(argv, &status)) return std::nullopt;
  if (!question) return MessageBoxAnswer::kOk;
  return status == 0 ? MessageBoxAnswer::kYes : MessageBoxAnswer::kNo;
}

class PosixDialogs : public Dialogs {
 public:
  explicit PosixDialogs(ConsoleInput& console) : console_(console) {}

  bool OpenFirmwareFile(std::string* path) override {
    if (HasGraphicalSession()) {
      std::vector<std::string> argv;
      std::string tool = FindOnPath("zenity");
      if (!tool.empty()) {
        argv = {tool, "--file-selection", "--title=Select the firmware file", "--file-filter=All | *",
                "--file-filter=Hex file | *.HEX *.hex"};
      } else if (!(tool = FindOnPath("kdialog")).empty()) {
        argv = {tool, "--title", "Select the firmware file", "--getopenfilename", ".", "*|All\n*.HEX *.hex|Hex file"};
      }
      if (!argv.empty()) {
        int status = 0;
        if (std::optional<std::string> chosen = RunAndCapture(argv, &status)) {
          // Cancelled or failed: no file. The chooser prints the path and a
          // line feed.
          if (status != 0) return false;
          while (!chosen->empty() && (chosen->back() == '\n' || chosen->back() == '\r')) chosen->pop_back();
          if (chosen->empty() || !IsExistingFile(*chosen)) return false;
          *path = *chosen;
          return true;
        }
        // The chooser could not be started: ask on the console instead.
      }
    }
    // Console: like the dialog, only an existing file is accepted, and the
    // question is repeated until one is named or the user gives up with an
    // empty line (or input ends).
    for (;;) {
      std::cout << "Firmware file path: " << std::flush;
      std::string line;
      if (!console_.ReadLine(&line) || line.empty()) return false;
      if (IsExistingFile(line)) {
        *path = line;
        return true;
      }
      std::cout << "No such file: " << line << std::endl;
    }
  }

  // In a graphical session the desktop's message box (zenity, else kdialog).
  // On the console a message box is its text (the caption in brackets before
  // it). An OK box then waits for one key. A Yes/No box asks "(y/n)" and
  // reads a line: "y"/"yes" or "n"/"no" in any case; anything else asks
  // again; end of input answers No.
  MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                  MessageBoxButtons buttons) override {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      shown += text[i];
    }
    if (HasGraphicalSession()) {
      if (std::optional<MessageBoxAnswer> answer = ShowDesktopMessageBox(shown, caption, buttons)) return *answer;
    }
    if (!caption.empty()) std::cout << "[" << caption << "] ";
    std::cout << shown << std::endl;
    if (buttons == MessageBoxButtons::kOk) {
      console_.ReadKey(false);  // any key, or the end of input
      return MessageBoxAnswer::kOk;
    }
    for (;;) {
      std::cout << "(y/n) " << std::flush;
      std::string line;
      if (!console_.ReadLine(&line)) return MessageBoxAnswer::kNo;
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line == "y" || line == "yes") return MessageBoxAnswer::kYes;
      if (line == "n" || line == "no") return MessageBoxAnswer::kNo;
    }
  }

 private:
  ConsoleInput& console_;
};

}  // namespace

std::unique_ptr<Dialogs> CreatePosixDialogs(ConsoleInput& console) { return std::make_unique<PosixDialogs>(console); }

}  // namespace platform
