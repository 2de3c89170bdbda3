/*
 * Takes lines and single bytes from std::cin, reporting the end of input as false or -1.
 */
#include "platform/standard_input.h"

#include <iostream>

namespace platform {

bool ReadStandardInputLine(std::string* line) {
  line->clear();
  if (!std::getline(std::cin, *line)) return false;
  // getline removed only the '\n': "ab\r\n" arrives as "ab\r".
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

int ReadStandardInputByte(bool echo) {
  const int c = std::cin.get();
  if (c == std::char_traits<char>::eof()) return -1;
  if (echo) std::cout << static_cast<char>(c) << std::flush;
  return c;
}

}  // namespace platform
