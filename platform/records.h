// What the update-package variant keeps beyond the run: its log file and the
// package inventory value. On Windows the inventory is a registry value; on
// POSIX systems, which have no registry, it is a file under "registry/" in
// the per-machine state folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class AppendResult {
  kWritten,
  kMissingFolder,  // a folder on the path does not exist
  // Nothing was written: the name is no regular file (a FIFO, a device, a
  // pipe, a folder), or a final symbolic link that is not followed.
  kRefused,
  kFailed,  // any other failure (rights, a file in the place of a folder, ...)
};

enum class MachineValueResult {
  kStored,
  kKeyFailed,    // the key could not be created or opened for setting values
  kValueFailed,  // the key is there but the value could not be written
};

class Records {
 public:
  virtual ~Records() = default;

  // The one character that separates folders in a log path: '\\' on
  // Windows, '/' on POSIX systems.
  virtual char FolderSeparator() const = 0;
  // True when `c` starts a two-byte character in the system's ANSI code
  // page (never on POSIX systems).
  virtual bool IsLeadByte(unsigned char c) const = 0;
  // Turns off the file-system redirection of a 32-bit program on 64-bit
  // Windows for the calling thread. False when there is none to turn off
  // (32-bit Windows, POSIX systems); `state` is then not to be reverted.
  virtual bool DisableFsRedirection(void** state) = 0;
  virtual void RevertFsRedirection(void* state) = 0;

  // Opens `path` (relative paths: the process's current folder) for
  // appending, creating the file when missing, writes `bytes` unchanged,
  // flushes and closes it. The path is one the user names, but only a
  // regular file is appended to, and the open never waits (a FIFO or a
  // pipe is refused at once). A final symbolic link (a reparse point on
  // Windows) is followed only when it belongs to the running user or to
  // root (SYSTEM or the Administrators on Windows): root never writes
  // where another user's link points.
  virtual AppendResult Append(const std::string& path, const std::string& bytes) = 0;
  // Append, and when it answers kRefused, `refusal` (when not null) says why
  // in words, e.g. "it is a FIFO, not a regular file" (empty otherwise).
  // Records that only watch or pass on calls need not override it: they
  // answer through their Append, without the words.
  virtual AppendResult AppendTellingWhy(const std::string& path, const std::string& bytes, std::string* refusal) {
    if (refusal != nullptr) refusal->clear();
    return Append(path, bytes);
  }
  // Creates the folder `path` (on POSIX systems never writable by group or
  // others, whatever the umask); every failure (it exists, it is a drive,
  // no rights) is ignored by the caller.
  virtual bool CreateFolder(const std::string& path) = 0;

  // Reads the whole file `name` of the working folder, opened for shared
  // reading without ever waiting. False when it cannot be opened, is not a
  // regular file (a FIFO, a device), is a symbolic link (a reparse point on
  // Windows: never followed, whoever made it; the file comes from outside),
  // is larger than `maxBytes` (told from its size, before anything is
  // read), its size needs more than 32 bits, or memory for it cannot be
  // had. A file whose size is zero gives true with no bytes. At most
  // `maxBytes` bytes are handed back even when the file grows while it is
  // read.
  virtual bool ReadWholeFile(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) = 0;

  // Sets the default value of the per-machine key `keyPath` (parts joined by
  // '\\') to `text` as a string value, its terminating zero byte stored and
  // counted. Windows: HKEY_LOCAL_MACHINE, in the 64-bit view when a 32-bit
  // program runs on 64-bit Windows.
  virtual MachineValueResult SetMachineDefaultValue(const std::string& keyPath, const std::string& text) = 0;
  // The stored bytes of that value, terminating zero included. False when
  // it cannot be read.
  virtual bool ReadMachineDefaultValue(const std::string& keyPath, std::string* bytes) = 0;
};

// The operating system's records with `workingFolder` as the folder of the
// package-information file ("" for the current folder). On POSIX systems
// `stateFolder` is the per-machine state folder; "" means the folder named
// by the environment variable GLEAM_STATE_DIR, or /var/lib/gleam without it.
// Windows ignores it.
std::unique_ptr<Records> CreateSystemRecords(const std::string& workingFolder, const std::string& stateFolder = "");

// The program's command line as the system reports it: on Windows the
// process's own command line; on POSIX systems the arguments joined by
// blanks, an argument that holds a blank or is empty in double quotes.
std::string OwnCommandLine(int argc, char** argv);

}  // namespace platform
