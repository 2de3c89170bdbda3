// Files and folders the flasher touches: personality files in the working
// folder and the firmware file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// <windows.h> makes ReplaceFile a macro for ReplaceFileA/W, which would
// rename the method below. A source that includes both includes <windows.h>
// first (the macro is dropped here); no source here calls Windows' own
// ReplaceFile.
#if defined(_WIN32) && defined(ReplaceFile)
#undef ReplaceFile
#endif

namespace platform {

struct FolderEntry {
  std::string name;  // without folder
  bool isFolder = false;
  // The entry, symbolic links followed, is a regular file: something that
  // can be opened and read without waiting on anyone (never a FIFO, socket
  // or device, nor a dangling link).
  bool isRegularFile = false;
};

// What a listing found. A folder that could not be listed, or not to its
// end, is not an empty folder: `failed` is set, `reason` says why, and
// `entries` holds only what was seen before the failure (never to be taken
// for the folder's contents). A folder that does not exist is empty and no
// failure: nothing is there.
struct FolderListing {
  std::vector<FolderEntry> entries;
  bool failed = false;
  std::string reason;  // the system's words, when failed
};

// Why Read handed back no bytes. Three kinds of answer: the file is not
// there (kMissing); it is there but is not to be read (kNotRegularFile and
// the trust refusals); or the program could not tell what it holds
// (kCannotOpen, kReadError, kTooLarge for a named file over its bound).
enum class ReadRefusal {
  kNone,
  kMissing,         // nothing of that name (a dangling link included where links are followed)
  kCannotOpen,      // it is there but could not be opened or looked at: no rights, an I/O error
  kReadError,       // opened, but reading it failed (EIO and the like)
  kNotRegularFile,  // a folder, a device, a FIFO or a socket (what a link points to counts)
  kTooLarge,        // ReadNamedFile only: larger than the bound it was given; nothing was read
  // Only where the files are trusted as the machine's own (the state folder):
  kUntrustedOwner,          // owned by neither the running user nor root
  kWritableByOthers,        // its group or other users may write it
  kFolderWritableByOthers,  // the folder holding it is not the running user's or root's alone
};

// Sets what a refused read answers (either may be null) and returns false,
// for `return RefuseRead(...)` in a read that gives up.
inline bool RefuseRead(ReadRefusal why, const std::string& words, ReadRefusal* refusal, std::string* reason) {
  if (refusal != nullptr) *refusal = why;
  if (reason != nullptr) *reason = words;
  return false;
}

// True for the refusals after which nobody knows what the file holds: it
// may well be a good file on a failing disk. Such a file is never deleted
// and never taken for "nothing there".
inline bool CouldNotTell(ReadRefusal why) {
  return why == ReadRefusal::kCannotOpen || why == ReadRefusal::kReadError || why == ReadRefusal::kTooLarge;
}

class Files {
 public:
  virtual ~Files() = default;
  // Entries of the working folder whose names match `pattern` ('*' and '?'
  // wildcards), in the order the system lists them.
  virtual FolderListing List(const std::string& pattern) = 0;
  // Creates `name` in the working folder only if nothing of that name exists
  // (a symbolic link counts as existing and is never followed), writes
  // `size` bytes to it and makes the file and its name durable: the file is
  // flushed, and so is the folder on POSIX systems (EINVAL, ENOTSUP and
  // EROFS from the folder's flush count as done: vfat, CIFS and FUSE folders
  // answer so). False when the file could not be created, not all bytes were
  // written or a flush failed; the new file is then removed again.
  virtual bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) = 0;
  // Deletes `name` from the working folder.
  virtual bool Delete(const std::string& name) = 0;
  // Reads at most `maxBytes` bytes of `name` (working folder), opened for
  // shared reading and without blocking, so that a FIFO or a device under a
  // file's name cannot stall the run. Only a regular file is read. False when
  // it is missing, cannot be opened or read, or is not a regular file; the
  // reason then goes to `refusal` and the system's words to `reason` (each
  // when given).
  virtual bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                    ReadRefusal* refusal, std::string* reason) = 0;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data, ReadRefusal* refusal) {
    return Read(name, maxBytes, data, refusal, nullptr);
  }
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) {
    return Read(name, maxBytes, data, nullptr, nullptr);
  }
  // Reads the whole file `path` that the user named (absolute, or relative
  // to the process's folder, not the working folder), opened for shared
  // reading without blocking; only a regular file is read. A file larger
  // than `maxBytes` is refused (kTooLarge) before any of it is read. False
  // with `refusal` and `reason` (each when given) as for Read.
  virtual bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                             ReadRefusal* refusal, std::string* reason) = 0;
  // Puts `contents` in place of the whole file `path` (absolute, or relative
  // to the working folder), or creates it, so that anyone opening `path`
  // finds either the old file or all of the new one, never a part. The bytes
  // go to a new file beside it (same folder, a name of its own, created
  // exclusively and never through a link), reach the disk, and that file is
  // then renamed over `path`. Only a regular file is replaced: when `path` is
  // a folder, a FIFO, a device, a socket or a symbolic link (which a rename
  // would replace, not follow; what it leads to is left alone too), nothing
  // changes and the answer is false, as when the folder is missing or not
  // writable; `err` (when given) then says why, and no temporary file stays
  // behind. The new file gets the rights of any new file under the umask
  // (0666 & ~umask on POSIX; 0644 & ~umask in the machine's own folder, so
  // that no other user may write it). A replaced file's rights and owner are
  // not carried over.
  virtual bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) = 0;
  // True when `path` (absolute or relative to the process's folder) can be
  // opened for reading.
  virtual bool CanOpenForReading(const std::string& path) = 0;
  // The path under which `name` in the working folder can be opened.
  virtual std::string PathOf(const std::string& name) = 0;
};

// The operating system's file operations with `workingFolder` as the working
// folder ("" for the process's current folder).
std::unique_ptr<Files> CreateSystemFiles(const std::string& workingFolder);

// The same rooted in a folder of the machine's own, such as the state folder,
// whose files are trusted: Read refuses a file that another user could have
// written or planted (kUntrustedOwner, kWritableByOthers,
// kFolderWritableByOthers) and does not follow a symbolic link.
std::unique_ptr<Files> CreatePrivateFiles(const std::string& folder);

}  // namespace platform
