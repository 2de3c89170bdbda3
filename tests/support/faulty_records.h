// Records that pass every call on to other records and make one chosen call
// fail, as a full disk, a log folder that cannot be created or a key that
// takes no value would. They count the calls of each operation, so that a
// test can make every call in turn fail (see faulty_files.h for files).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/forwarding_records.h"

namespace testsupport {

// The operations counted, and the fault of each: the call fails.
enum class RecordsFault {
  kNone,
  kAppend,        // Append: kFailed, nothing written
  kCreateFolder,  // CreateFolder: false, nothing created
  kReadFile,      // ReadWholeFile: false
  kSetValue,      // SetMachineDefaultValue: kValueFailed, nothing stored
  kReadValue,     // ReadMachineDefaultValue: false
};
inline constexpr std::size_t kRecordsOpCount = 6;  // kNone counts nothing

const char* RecordsFaultName(RecordsFault fault);

class FaultyRecords : public ForwardingRecords {
 public:
  using ForwardingRecords::ForwardingRecords;

  // From now on, the `k`-th call (counted from 1 since this arming) of the
  // operation `fault` names fails, and so do the `count` - 1 calls of it
  // after that (0: every call from the k-th on). Clears the counts.
  void Arm(RecordsFault fault, std::uint64_t k, std::uint64_t count = 1);
  void Disarm() { Arm(RecordsFault::kNone, 0); }

  // Calls of the operation that `op` fails, since the last Arm or Disarm.
  std::uint64_t calls(RecordsFault op) const { return calls_[static_cast<std::size_t>(op)]; }
  std::uint64_t faultsInjected() const { return injected_; }

  platform::AppendResult Append(const std::string& path, const std::string& bytes) override;
  bool CreateFolder(const std::string& path) override;
  bool ReadWholeFile(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) override;
  platform::MachineValueResult SetMachineDefaultValue(const std::string& keyPath, const std::string& text) override;
  bool ReadMachineDefaultValue(const std::string& keyPath, std::string* bytes) override;

 private:
  bool Next(RecordsFault op);

  RecordsFault fault_ = RecordsFault::kNone;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 1;
  std::array<std::uint64_t, kRecordsOpCount> calls_{};
  std::uint64_t injected_ = 0;
};

}  // namespace testsupport
