/*
 * Every counted call first goes through Next, which raises the counter of its operation and says
 * whether the armed fault hits this call. A hit is answered with a made-up failure, in some cases
 * after the inner files have done all or part of the work; otherwise the inner answer stands.
 * Reads take two more steps: AfterRead notes the name or raises lastShortRead_, and
 * ShortReadAnswer turns that flag into a refusal. The name sets filled on the way feed
 * DeletedUnseen, and Arm starts counters and sets afresh.
 */
#include "tests/support/faulty_files.h"

namespace testsupport {

// Faults that share an operation share its counter: kShortWrite and kFlush armed with k = 2 both
// hit the second CreateNew. Since kNone maps to kList, Next has to test for kNone before it
// compares operations.
FileOp OperationOf(FileFault fault) {
  switch (fault) {
    case FileFault::kNone:
    case FileFault::kList: return FileOp::kList;
    case FileFault::kOpen:
    case FileFault::kRead:
    case FileFault::kShortRead: return FileOp::kRead;
    case FileFault::kNamedOpen:
    case FileFault::kNamedRead:
    case FileFault::kNamedShortRead: return FileOp::kReadNamed;
    case FileFault::kWrite:
    case FileFault::kShortWrite:
    case FileFault::kFlush: return FileOp::kCreate;
    case FileFault::kReplace: return FileOp::kReplace;
    case FileFault::kDelete: return FileOp::kDelete;
  }
  // Reached only with a value outside the enumerators, as each of them returns above.
  return FileOp::kList;
}

const char* FileFaultName(FileFault fault) {
  switch (fault) {
    case FileFault::kNone: return "none";
    case FileFault::kList: return "listing fails";
    case FileFault::kOpen: return "open fails";
    case FileFault::kRead: return "read fails";
    case FileFault::kShortRead: return "short read";
    case FileFault::kNamedOpen: return "named: open fails";
    case FileFault::kNamedRead: return "named: read fails";
    case FileFault::kNamedShortRead: return "named: short read";
    case FileFault::kWrite: return "write fails";
    case FileFault::kShortWrite: return "short write";
    case FileFault::kFlush: return "flush fails";
    case FileFault::kReplace: return "replace fails";
    case FileFault::kDelete: return "delete fails";
  }
  return "?";
}

// lastShortRead_ needs no reset here, because the read that raises it lowers it again before
// returning.
void FaultyFiles::Arm(FileFault fault, std::uint64_t k, std::uint64_t count) {
  fault_ = fault;
  first_ = k;
  count_ = count;
  calls_.fill(0);
  injected_ = 0;
  readInFull_.clear();
  created_.clear();
  deleted_.clear();
}

// Compares names as plain strings and ignores the order of events. With a and b deleted and only a
// read in full, the result is b alone.
std::vector<std::string> FaultyFiles::DeletedUnseen() const {
  std::vector<std::string> names;
  for (const std::string& name : deleted_) {
    if (readInFull_.count(name) == 0 && created_.count(name) == 0) names.push_back(name);
  }
  return names;
}

// The counter rises before any test, so a run without a fault still yields the counts. With first_
// = 3 and count_ = 2, calls 3 and 4 fail and call 5 passes, since 5 >= 3 + 2; with count_ = 0,
// call 5 and all later ones fail too.
bool FaultyFiles::Next(FileOp op) {
  const std::uint64_t n = ++calls_[static_cast<std::size_t>(op)];
  if (fault_ == FileFault::kNone || OperationOf(fault_) != op || n < first_) return false;
  if (count_ != 0 && n >= first_ + count_) return false;
  ++injected_;
  return true;
}

// Empties the buffer so that bytes from an earlier read cannot pass for this file's. Any of the
// three out pointers may be null.
bool FaultyFiles::Refuse(platform::ReadRefusal why, const char* words, std::vector<std::uint8_t>* data,
                         platform::ReadRefusal* refusal, std::string* reason) {
  if (data != nullptr) data->clear();
  if (refusal != nullptr) *refusal = why;
  if (reason != nullptr) *reason = words;
  return false;
}

platform::FolderListing FaultyFiles::List(const std::string& pattern) {
  const bool faulted = Next(FileOp::kList);
  // The inner listing is needed even for a fault, as the entries before the break come from it.
  platform::FolderListing listing = inner_.List(pattern);
  if (faulted) {
    // Rounds down: five entries leave two, one leaves none. An empty listing is still marked as
    // failed.
    listing.entries.resize(listing.entries.size() / 2);
    listing.failed = true;
    listing.reason = "Input/output error";
  }
  return listing;
}

bool FaultyFiles::CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) {
  if (!Next(FileOp::kCreate)) {
    const bool ok = inner_.CreateNew(name, data, size);
    if (ok) created_.insert(name);
    return ok;
  }
  // The partial or unflushed file is this run's own all the same.
  bool made = false;
  // kWrite takes the default branch, so the inner files are never asked and made stays false.
  switch (fault_) {
    // Seven bytes leave a file of three; a single byte leaves an empty one.
    case FileFault::kShortWrite: made = inner_.CreateNew(name, data, size / 2); break;
    case FileFault::kFlush: made = inner_.CreateNew(name, data, size); break;
    default: break;
  }
  if (made) created_.insert(name);
  return false;
}

bool FaultyFiles::Delete(const std::string& name) {
  // A faulted delete leaves no note, so deleted_ holds only names whose removal the inner files
  // confirmed.
  if (Next(FileOp::kDelete)) return false;
  const bool ok = inner_.Delete(name);
  if (ok) deleted_.insert(name);
  return ok;
}

// A refusal by the inner files comes first: it is passed on with their own reason, and the name is
// not noted.
bool FaultyFiles::AfterRead(const std::string& name, bool faulted, bool ok, std::vector<std::uint8_t>* data) {
  if (!ok) return false;
  if (faulted) {
    // Only the short read gets here: the others never reach the inner
    // files. The file ended before the size it was opened with, and the
    // system's files say so (they compare what came with the size), as
    // they would for a file cut while it was read.
    if (data != nullptr) data->clear();
    lastShortRead_ = true;
    return false;
  }
  readInFull_.insert(name);
  return true;
}

bool FaultyFiles::ShortReadAnswer(bool ok, platform::ReadRefusal* refusal, std::string* reason) {
  if (!lastShortRead_) return ok;
  // Lowered at once, or the next good read would be refused as well.
  lastShortRead_ = false;
  if (refusal != nullptr) *refusal = platform::ReadRefusal::kReadError;
  if (reason != nullptr) *reason = "it read back shorter than its size";
  return false;
}

bool FaultyFiles::Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                       platform::ReadRefusal* refusal, std::string* reason) {
  const bool faulted = Next(FileOp::kRead);
  if (faulted && fault_ == FileFault::kOpen) {
    return Refuse(platform::ReadRefusal::kCannotOpen, "Input/output error", data, refusal, reason);
  }
  if (faulted && fault_ == FileFault::kRead) {
    return Refuse(platform::ReadRefusal::kReadError, "Input/output error", data, refusal, reason);
  }
  // The inner read and AfterRead run as arguments, hence before ShortReadAnswer looks at the flag
  // they may have raised.
  return ShortReadAnswer(AfterRead(name, faulted, inner_.Read(name, maxBytes, data, refusal, reason), data), refusal,
                         reason);
}

// The path joins the same set as the names given to Read, spelled as passed. A file read here by
// its full path and deleted by its bare name therefore still shows up in DeletedUnseen.
bool FaultyFiles::ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                                platform::ReadRefusal* refusal, std::string* reason) {
  const bool faulted = Next(FileOp::kReadNamed);
  if (faulted && fault_ == FileFault::kNamedOpen) {
    return Refuse(platform::ReadRefusal::kCannotOpen, "Input/output error", data, refusal, reason);
  }
  if (faulted && fault_ == FileFault::kNamedRead) {
    return Refuse(platform::ReadRefusal::kReadError, "Input/output error", data, refusal, reason);
  }
  return ShortReadAnswer(AfterRead(path, faulted, inner_.ReadNamedFile(path, maxBytes, data, refusal, reason), data),
                         refusal, reason);
}

bool FaultyFiles::ReplaceFile(const std::string& path, const std::string& contents, std::string* err) {
  if (Next(FileOp::kReplace)) {
    if (err != nullptr) *err = "Input/output error";
    return false;
  }
  return inner_.ReplaceFile(path, contents, err);
}

}  // namespace testsupport
