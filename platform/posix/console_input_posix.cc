// Reading the user's answers on POSIX systems. Lines and keys both come
// through std::cin, so a key read after a line (or a line after a key) sees
// exactly the bytes that follow, whatever the stream has buffered.
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "platform/posix/posix_services.h"

namespace platform {

namespace {

class PosixConsoleInput : public ConsoleInput {
 public:
  bool ReadLine(std::string* line) override {
    line->clear();
    if (!std::getline(std::cin, *line)) return false;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }

  int ReadKey(bool echo) override {
    std::cout.flush();  // the prompt must be visible before the wait
    termios saved{};
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
      // A terminal: take one key without waiting for Enter; the terminal
      // echoes it or not. Signals (Ctrl+C) keep working.
      termios raw = saved;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      if (echo) raw.c_lflag |= ECHO;
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      const int c = std::cin.get();
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return c == std::char_traits<char>::eof() ? -1 : c;
    }
    // Not a terminal: a key is the next byte. With echo it is written to
    // standard output, so the transcript reads as a terminal session would.
    const int c = std::cin.get();
    if (c == std::char_traits<char>::eof()) return -1;
    if (echo) std::cout << static_cast<char>(c) << std::flush;
    return c;
  }
};

}  // namespace

std::unique_ptr<ConsoleInput> CreatePosixConsoleInput() { return std::make_unique<PosixConsoleInput>(); }

}  // namespace platform
