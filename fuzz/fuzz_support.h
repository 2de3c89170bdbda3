// Helpers shared by the fuzz targets: an in-memory working folder, and the
// sample firmware images parsed once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gleam/image/hex_file.h"
#include "platform/files.h"

namespace fuzz {

// A working folder held in memory, so that the file parsers run without
// touching the disk; wildcard matching as the system folders do it.
class MemoryFiles : public platform::Files {
 public:
  platform::FolderListing List(const std::string& pattern) override;
  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override;
  bool Delete(const std::string& name) override { return files.erase(name) == 1; }
  // Keyed by the path as given; a name listed as a folder (or neither) is
  // refused, as the system refuses what is no regular file.
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override;
  using platform::Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
            platform::ReadRefusal* refusal, std::string* reason) override;
  // A path as given is a name here: the folder has no others.
  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     platform::ReadRefusal* refusal, std::string* reason) override {
    return Read(path, maxBytes, data, refusal, reason);
  }
  bool CanOpenForReading(const std::string& path) override { return files.count(path) == 1; }
  std::string PathOf(const std::string& name) override { return name; }

  std::map<std::string, std::vector<std::uint8_t>> files;
  std::map<std::string, bool> folders;  // names listed as folders (false: as neither folder nor file)
};

// '*' and '?' wildcards, case-sensitive.
bool WildcardMatch(const char* pattern, const char* name);

// The sample image of the touchpad variant (I2C when `i2c`), parsed.
const gleam::HexFile& SampleImage(bool i2c);

// Aborts with a message when `condition` is false: a finding of the fuzzer.
void Check(bool condition, const char* what);

}  // namespace fuzz
