// Reading the user's answers on POSIX systems.
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "platform/posix/posix_services.h"
#include "platform/standard_input.h"

namespace platform {

namespace {

class PosixConsoleInput : public ConsoleInput {
 public:
  bool ReadLine(std::string* line) override { return ReadStandardInputLine(line); }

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
    // Not a terminal: a key is the next byte.
    return ReadStandardInputByte(echo);
  }
};

}  // namespace

std::unique_ptr<ConsoleInput> CreatePosixConsoleInput() { return std::make_unique<PosixConsoleInput>(); }

}  // namespace platform
