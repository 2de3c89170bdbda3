// Reading the user's answers from the console.
#pragma once

#include <string>

namespace platform {

class ConsoleInput {
 public:
  virtual ~ConsoleInput() = default;
  // Reads one whole line (without its line end). False at end of input or on
  // a read error.
  virtual bool ReadLine(std::string* line) = 0;
  // Reads one key press without waiting for Enter, echoing it when `echo`.
  // Returns the character (0..255), or -1 at end of input or on error. When
  // standard input is not a terminal a key is one byte read from it.
  virtual int ReadKey(bool echo) = 0;
};

}  // namespace platform
