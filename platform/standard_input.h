// Reading lines and single bytes from standard input through std::cin, the
// part of console input that is the same on every system. Lines and keys
// both come through std::cin, so a key read after a line (or a line after a
// key) sees exactly the bytes that follow, whatever the stream has buffered.
#pragma once

#include <string>

namespace platform {

// One line without its line end (a trailing '\r' dropped as well). False at
// end of input or on a read error.
bool ReadStandardInputLine(std::string* line);

// The next byte of standard input, for a key press when input is not a
// terminal; -1 at end of input. With `echo` it is written to standard output,
// so the transcript reads as a terminal session would.
int ReadStandardInputByte(bool echo);

}  // namespace platform
