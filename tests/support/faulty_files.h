// Files that pass every call on to other files (the system's, rooted in a
// test's folder) and make one chosen call fail as a failing disk, a full
// disk or a machine that stops at the wrong moment would. They count the
// calls of each operation, so that a test can make every call in turn fail
// (the k-th call of an operation, k = 1 .. its count in a clean run), and they
// note which names were read in full, created and deleted, so that a test can
// tell whether a file was deleted that the run never saw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace testsupport {

// The operations counted, one counter each.
enum class FileOp {
  kList,       // List
  kRead,       // Read: a file of the folder (a personality file)
  kReadNamed,  // ReadNamedFile: a file the user named (the firmware file)
  kCreate,     // CreateNew
  kReplace,    // ReplaceFile
  kDelete,     // Delete
};
inline constexpr std::size_t kFileOpCount = 6;

// What the chosen call does instead of its work.
enum class FileFault {
  kNone,
  // List: the listing breaks off half-way (FolderListing::failed, with the
  // entries seen before the break), as readdir failing with EIO.
  kList,
  // Read: the file cannot be opened (kCannotOpen); nothing is read.
  kOpen,
  // Read: opened, but reading fails (kReadError); nothing is handed back.
  kRead,
  // Read: the file ends before its size while it is read; the system's
  // files notice and refuse it as a read error (kReadError).
  kShortRead,
  // The same three for ReadNamedFile.
  kNamedOpen,
  kNamedRead,
  kNamedShortRead,
  // CreateNew: false; nothing is created (no room, no rights).
  kWrite,
  // CreateNew: only the first half of the bytes reach the disk and the
  // answer is false. The partial file stays, as after a machine that stopped
  // before the program could remove it: a later run finds a truncated file.
  kShortWrite,
  // CreateNew: every byte is written, the flush fails, and the answer is
  // false; the whole file stays (its removal failed too, or the machine
  // stopped): a later run finds a complete file the run thought unsaved.
  kFlush,
  // ReplaceFile: false; nothing changes (the rename over the old file failed).
  kReplace,
  // Delete: false; the file stays.
  kDelete,
};

// The operation whose call `fault` changes (kList for kNone).
FileOp OperationOf(FileFault fault);
const char* FileFaultName(FileFault fault);

class FaultyFiles : public platform::Files {
 public:
  explicit FaultyFiles(platform::Files& inner) : inner_(inner) {}

  // From now on, the `k`-th call (counted from 1 since this arming) of the
  // fault's operation fails as the fault says, and so do the `count` - 1
  // calls of that operation after it (0: every call from the k-th on). Clears
  // the counts and the notes of the calls before.
  void Arm(FileFault fault, std::uint64_t k, std::uint64_t count = 1);
  // No fault; counts and notes cleared.
  void Disarm() { Arm(FileFault::kNone, 0); }

  // Calls of `op` since the last Arm or Disarm.
  std::uint64_t calls(FileOp op) const { return calls_[static_cast<std::size_t>(op)]; }
  // How many calls the armed fault changed.
  std::uint64_t faultsInjected() const { return injected_; }

  // Names (as passed, working-folder names or the paths of ReadNamedFile)
  // whose bytes reached the caller in full: the inner Read said true and the
  // fault took nothing away.
  const std::set<std::string>& readInFull() const { return readInFull_; }
  // Names this run's CreateNew made (the inner CreateNew created them),
  // whatever the fault then answered: the run's own files.
  const std::set<std::string>& created() const { return created_; }
  // Names Delete removed.
  const std::set<std::string>& deleted() const { return deleted_; }
  // The deleted names that were neither read in full nor created since the
  // last arming: files the run removed without having seen what they held.
  std::vector<std::string> DeletedUnseen() const;

  platform::FolderListing List(const std::string& pattern) override;
  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override;
  bool Delete(const std::string& name) override;
  using platform::Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
            platform::ReadRefusal* refusal, std::string* reason) override;
  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     platform::ReadRefusal* refusal, std::string* reason) override;
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override;
  bool CanOpenForReading(const std::string& path) override { return inner_.CanOpenForReading(path); }
  std::string PathOf(const std::string& name) override { return inner_.PathOf(name); }

 private:
  // Counts a call of `op`; true when the armed fault applies to it.
  bool Next(FileOp op);
  // Read and ReadNamedFile after the inner call (`ok` its answer).
  bool AfterRead(const std::string& name, bool faulted, bool ok, std::vector<std::uint8_t>* data);
  // The answer of a read after AfterRead: a short read is refused as the
  // system's files refuse it.
  bool ShortReadAnswer(bool ok, platform::ReadRefusal* refusal, std::string* reason);
  bool lastShortRead_ = false;
  static bool Refuse(platform::ReadRefusal why, const char* words, std::vector<std::uint8_t>* data,
                     platform::ReadRefusal* refusal, std::string* reason);

  platform::Files& inner_;
  FileFault fault_ = FileFault::kNone;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 1;
  std::array<std::uint64_t, kFileOpCount> calls_{};
  std::uint64_t injected_ = 0;
  std::set<std::string> readInFull_;
  std::set<std::string> created_;
  std::set<std::string> deleted_;
};

}  // namespace testsupport
