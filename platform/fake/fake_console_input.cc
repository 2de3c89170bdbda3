/*
 * Both kinds of read move one shared position through the script, so a line read after a key
 * starts at the byte behind that key.
 */
#include "platform/fake/fake_console_input.h"

namespace platform {

bool FakeConsoleInput::ReadLine(std::string* line) {
  ++lineReads_;
  line->clear();
  if (pos_ >= script_.size()) {
    ++eofReads_;
    return false;
  }
  // Like std::getline: a last line without a line feed still counts.
  const std::size_t end = script_.find('\n', pos_);
  if (end == std::string::npos) {
    *line = script_.substr(pos_);
    pos_ = script_.size();
  } else {
    *line = script_.substr(pos_, end - pos_);
    // Steps over the line feed; a script ending in one yields no extra empty line.
    pos_ = end + 1;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

int FakeConsoleInput::ReadKey(bool echo) {
  ++keyReads_;
  if (pos_ >= script_.size()) {
    ++eofReads_;
    return -1;
  }
  const char c = script_[pos_++];
  if (echo) {
    echoed_ += c;
    if (echoTo != nullptr) *echoTo << c << std::flush;
  }
  // Without the cast byte 0xFF could come back as -1, the end-of-input value.
  return static_cast<unsigned char>(c);
}

}  // namespace platform
