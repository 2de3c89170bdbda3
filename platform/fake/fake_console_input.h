// Scripted standard input for tests. Lines and keys are taken from one byte
// stream, as from a standard input that is not a terminal: a key is the next
// byte, a line runs to the next line feed. The end of the script is the end
// of input.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "platform/console_input.h"

namespace platform {

class FakeConsoleInput : public ConsoleInput {
 public:
  FakeConsoleInput() = default;
  explicit FakeConsoleInput(std::string script) : script_(std::move(script)) {}

  bool ReadLine(std::string* line) override;
  int ReadKey(bool echo) override;

  void SetScript(std::string script) {
    script_ = std::move(script);
    pos_ = 0;
  }
  void Append(const std::string& more) { script_ += more; }
  // Input not yet consumed.
  std::string remaining() const { return script_.substr(pos_); }

  int lineReads() const { return lineReads_; }
  int keyReads() const { return keyReads_; }
  // Reads (of either kind) that found the end of input.
  int eofReads() const { return eofReads_; }
  // Every key read with echo, in order (what a terminal would have shown).
  const std::string& echoed() const { return echoed_; }

  // When set, echoed keys are also written here (for example the console
  // channel's stream, so a transcript shows them where a terminal would).
  std::ostream* echoTo = nullptr;

 private:
  std::string script_;
  std::size_t pos_ = 0;
  int lineReads_ = 0;
  int keyReads_ = 0;
  int eofReads_ = 0;
  std::string echoed_;
};

}  // namespace platform
