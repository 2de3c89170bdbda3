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

// Why Read handed back no bytes.
enum class ReadRefusal {
  kNone,
  kCannotOpen,      // missing, no rights, or a read error
  kNotRegularFile,  // a folder, a device, a FIFO or a socket (what a link points to counts)
  // Only where the files are trusted as the machine's own (the state folder):
  kUntrustedOwner,          // owned by neither the running user nor root
  kWritableByOthers,        // its group or other users may write it
  kFolderWritableByOthers,  // the folder holding it is not the running user's or root's alone
};

class Files {
 public:
  virtual ~Files() = default;
  // Entries of the working folder whose names match `pattern` ('*' and '?'
  // wildcards), in the order the system lists them.
  virtual std::vector<FolderEntry> List(const std::string& pattern) = 0;
  // Creates `name` in the working folder only if nothing of that name exists
  // (a symbolic link counts as existing and is never followed) and writes
  // `size` bytes to it. False when the file could not be created or not all
  // bytes were written.
  virtual bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) = 0;
  // Deletes `name` from the working folder.
  virtual bool Delete(const std::string& name) = 0;
  // Reads at most `maxBytes` bytes of `name` (working folder), opened for
  // shared reading and without blocking, so that a FIFO or a device under a
  // file's name cannot stall the run. Only a regular file is read. False when
  // it cannot be opened or read, or is not a regular file; the reason then
  // goes to `refusal` when given.
  virtual bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                    ReadRefusal* refusal) = 0;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) {
    return Read(name, maxBytes, data, nullptr);
  }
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
