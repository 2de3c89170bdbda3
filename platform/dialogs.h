// The file-open dialog and message boxes.
#pragma once

#include <string>

namespace platform {

enum class MessageBoxButtons { kOk, kYesNo };
enum class MessageBoxAnswer { kOk, kYes, kNo, kFailed };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Lets the user choose an existing firmware file ("All" *.* preselected,
  // "Hex file" *.HEX). False when no file was chosen (cancelled, failed,
  // empty answer or end of input).
  virtual bool OpenFirmwareFile(std::string* path) = 0;
  virtual MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                          MessageBoxButtons buttons) = 0;
};

}  // namespace platform
