// Records that pass every call on to other records (the system's, in the
// tests: they write into the test's folder). Test doubles that watch or
// refuse some of the calls derive from it and override only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/records.h"

namespace testsupport {

class ForwardingRecords : public platform::Records {
 public:
  explicit ForwardingRecords(platform::Records& inner) : inner_(inner) {}

  char FolderSeparator() const override { return inner_.FolderSeparator(); }
  bool IsLeadByte(unsigned char c) const override { return inner_.IsLeadByte(c); }
  bool DisableFsRedirection(void** state) override { return inner_.DisableFsRedirection(state); }
  void RevertFsRedirection(void* state) override { inner_.RevertFsRedirection(state); }
  platform::AppendResult Append(const std::string& path, const std::string& bytes) override {
    return inner_.Append(path, bytes);
  }
  bool CreateFolder(const std::string& path) override { return inner_.CreateFolder(path); }
  bool ReadWholeFile(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) override {
    return inner_.ReadWholeFile(name, maxBytes, data);
  }
  platform::MachineValueResult SetMachineDefaultValue(const std::string& keyPath, const std::string& text) override {
    return inner_.SetMachineDefaultValue(keyPath, text);
  }
  bool ReadMachineDefaultValue(const std::string& keyPath, std::string* bytes) override {
    return inner_.ReadMachineDefaultValue(keyPath, bytes);
  }

 private:
  platform::Records& inner_;
};

// The per-machine value cannot be written (by default as under a key that
// opens but takes no value); every other call reaches the inner records.
class ValueFailingRecords : public ForwardingRecords {
 public:
  using ForwardingRecords::ForwardingRecords;

  platform::MachineValueResult SetMachineDefaultValue(const std::string&, const std::string&) override {
    ++sets;
    return result;
  }

  platform::MachineValueResult result = platform::MachineValueResult::kValueFailed;
  int sets = 0;  // attempts to write the value
};

}  // namespace testsupport
