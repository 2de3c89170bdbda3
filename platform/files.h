// Files and folders the flasher touches: personality files in the working
// folder and the firmware file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
  std::string name;  // without folder
  bool isFolder = false;
  // The entry, symbolic links followed, is a regular file: something that
  // can be opened and read without waiting on anyone (never a FIFO, socket
  // or device, nor a dangling link).
  bool isRegularFile = false;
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
  // shared reading. False when it cannot be opened or read.
  virtual bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) = 0;
  // True when `path` (absolute or relative to the process's folder) can be
  // opened for reading.
  virtual bool CanOpenForReading(const std::string& path) = 0;
  // The path under which `name` in the working folder can be opened.
  virtual std::string PathOf(const std::string& name) = 0;
};

// The operating system's file operations with `workingFolder` as the working
// folder ("" for the process's current folder).
std::unique_ptr<Files> CreateSystemFiles(const std::string& workingFolder);

}  // namespace platform
