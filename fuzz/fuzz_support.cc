/*
 * Backs the fuzz targets with a file store kept in two maps, a wildcard matcher, cached firmware
 * images and a check that ends the process. Listing matches patterns against the names in both
 * maps, while creating, replacing and reading consult the folder names to refuse what is no
 * regular file. Sample images are built on first request and shared by later runs in the process,
 * so state carries over between inputs.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "sim/sample_firmware.h"

namespace fuzz {

bool WildcardMatch(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    // Tries the rest of the pattern at each suffix of the name, the empty one included, so the end
    // test must come after the match: "a*" matches "a" this way.
    for (const char* n = name;; ++n) {
      if (WildcardMatch(pattern + 1, n)) return true;
      if (*n == '\0') return false;
    }
  }
  if (*name == '\0') return false;
  if (*pattern == '?' || *pattern == *name) return WildcardMatch(pattern + 1, name + 1);
  return false;
}

platform::FolderListing MemoryFiles::List(const std::string& pattern) {
  platform::FolderListing listing;
  std::vector<platform::FolderEntry>& out = listing.entries;
  for (const auto& [name, data] : files) {
    if (WildcardMatch(pattern.c_str(), name.c_str())) out.push_back({name, false, true});
  }
  // A name listed as no folder here is no regular file either (a FIFO, say).
  for (const auto& [name, isFolder] : folders) {
    if (WildcardMatch(pattern.c_str(), name.c_str())) out.push_back({name, isFolder, false});
  }
  return listing;
}

bool MemoryFiles::CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) {
  // Unlike ReplaceFile, an existing file is refused too and keeps its contents.
  if (files.count(name) != 0 || folders.count(name) != 0) return false;
  files[name].assign(data, data + size);
  return true;
}

bool MemoryFiles::ReplaceFile(const std::string& path, const std::string& contents, std::string* err) {
  if (folders.count(path) != 0) {
    if (err != nullptr) {
      *err = "cannot replace ";
      *err += path;
      *err += ": it is not a regular file";
    }
    return false;
  }
  files[path].assign(contents.begin(), contents.end());
  return true;
}

bool MemoryFiles::Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                       platform::ReadRefusal* refusal, std::string* reason) {
  auto it = files.find(name);
  if (it == files.end()) {
    const bool listed = folders.count(name) != 0;
    if (refusal != nullptr)
      *refusal = listed ? platform::ReadRefusal::kNotRegularFile : platform::ReadRefusal::kMissing;
    if (reason != nullptr) *reason = listed ? "it is not a regular file" : "No such file or directory";
    return false;
  }
  if (refusal != nullptr) *refusal = platform::ReadRefusal::kNone;
  // A file longer than maxBytes is cut to its first maxBytes bytes and still counts as read: 10
  // bytes with a limit of 4 give 4 and true.
  const std::size_t n = it->second.size() < maxBytes ? it->second.size() : maxBytes;
  data->assign(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

const gleam::HexFile& SampleImage(bool i2c) {
  static const gleam::HexFile* images[2] = {nullptr, nullptr};
  // A reference to the cache slot, so the assignment below fills the array. The image is never
  // freed, which keeps returned references valid until the process ends.
  const gleam::HexFile*& image = images[i2c ? 1 : 0];
  if (image == nullptr) {
    const sim::SampleImage sample = sim::NewerSampleImage(i2c ? sim::Variant::kI2c : sim::Variant::kUsb);
    std::vector<std::string> lines;
    std::istringstream text(sample.IntelHex());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    gleam::ParsedImage parsed = gleam::HexFile::ParseLines(lines);
    Check(static_cast<bool>(parsed), "the sample image parses");
    image = new gleam::HexFile(*std::move(parsed));
  }
  return *image;
}

void Check(bool condition, const char* what) {
  // Aborting makes libFuzzer report the current input as a crash.
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
