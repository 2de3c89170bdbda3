/*
 * Each override asks Next, which counts the call and decides whether it fails. A failing call
 * returns its failure value without reaching the inner records, so nothing is stored or created;
 * any other goes on through the ForwardingRecords method of the same name.
 */
#include "tests/support/faulty_records.h"

namespace testsupport {

const char* RecordsFaultName(RecordsFault fault) {
  switch (fault) {
    case RecordsFault::kNone: return "none";
    case RecordsFault::kAppend: return "append fails";
    case RecordsFault::kCreateFolder: return "folder fails";
    case RecordsFault::kReadFile: return "file read fails";
    case RecordsFault::kSetValue: return "value set fails";
    case RecordsFault::kReadValue: return "value read fails";
  }
  return "?";
}

// Zeroing the counters makes k relative to this call, whatever ran before.
void FaultyRecords::Arm(RecordsFault fault, std::uint64_t k, std::uint64_t count) {
  fault_ = fault;
  first_ = k;
  count_ = count;
  calls_.fill(0);
  injected_ = 0;
}

// The enumerator serves as both operation and fault, so a direct comparison is enough. No override
// passes kNone, so an unarmed object counts calls but fails none. With first_ = 2 and count_ = 1,
// only the second call of the armed operation fails.
bool FaultyRecords::Next(RecordsFault op) {
  const std::uint64_t n = ++calls_[static_cast<std::size_t>(op)];
  if (fault_ != op || n < first_) return false;
  if (count_ != 0 && n >= first_ + count_) return false;
  ++injected_;
  return true;
}

platform::AppendResult FaultyRecords::Append(const std::string& path, const std::string& bytes) {
  if (Next(RecordsFault::kAppend)) return platform::AppendResult::kFailed;
  return ForwardingRecords::Append(path, bytes);
}

bool FaultyRecords::CreateFolder(const std::string& path) {
  if (Next(RecordsFault::kCreateFolder)) return false;
  return ForwardingRecords::CreateFolder(path);
}

bool FaultyRecords::ReadWholeFile(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) {
  if (Next(RecordsFault::kReadFile)) {
    // Leaves no old bytes behind for a caller that overlooks the false answer.
    if (data != nullptr) data->clear();
    return false;
  }
  return ForwardingRecords::ReadWholeFile(name, maxBytes, data);
}

platform::MachineValueResult FaultyRecords::SetMachineDefaultValue(const std::string& keyPath,
                                                                   const std::string& text) {
  if (Next(RecordsFault::kSetValue)) return platform::MachineValueResult::kValueFailed;
  return ForwardingRecords::SetMachineDefaultValue(keyPath, text);
}

bool FaultyRecords::ReadMachineDefaultValue(const std::string& keyPath, std::string* bytes) {
  if (Next(RecordsFault::kReadValue)) return false;
  return ForwardingRecords::ReadMachineDefaultValue(keyPath, bytes);
}

}  // namespace testsupport
