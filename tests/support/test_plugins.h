// The firmware plug-ins that the build makes for the tests, and copying them
// into a test's working folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/libraries.h"

namespace testplugins {

// Variants of tests/plugins/test_plugin.c.
inline constexpr const char* kValid = "valid";
inline constexpr const char* kNoExport6 = "no_export6";
inline constexpr const char* kMoreIds = "more_ids";
inline constexpr const char* kFewerIds = "fewer_ids";
inline constexpr const char* kNoTerminator = "no_terminator";
inline constexpr const char* kHugeIds = "huge_ids";
#ifndef _WIN32
// As kValid, but never unloaded once loaded.
inline constexpr const char* kResident = "resident";
#endif
// The sample plug-in of tools/sample_plugin (the newer USB sample firmware).
inline constexpr const char* kSample = "sample";
// The sample plug-in with one more instruction: 0xA5 into the image's byte
// at kSampleMarkAddress.
inline constexpr const char* kSampleMarked = "sample_marked";
inline constexpr std::uint32_t kSampleMarkAddress = 0x08003000;
inline constexpr std::uint8_t kSampleMark = 0xA5;
// The sample plug-in that delivers no firmware text (size 0), only its
// identity, version, compatible IDs and instructions.
inline constexpr const char* kSampleNoFirmware = "sample_no_firmware";

// Where the built plug-in of `variant` is.
std::string BuiltPluginPath(const std::string& variant);

// Copies the plug-in of `variant` into `folder` as `name`. False when it
// cannot be read or written.
bool CopyPlugin(const std::string& variant, const std::string& folder, const std::string& name);

// "QUILL" + `stem` + the system's library suffix (".so" or ".dll").
std::string PluginFileName(const std::string& stem);

// The variant a loaded test plug-in says it is (its export
// gleam_test_plugin_variant); empty when it has no such export.
std::string VariantOf(platform::Libraries& libraries, platform::LibraryHandle library);

// The working folder's files with a listing sorted by name, so that a test
// decides the order in which plug-in files are met (the system lists them in
// an order of its own).
class SortedListing : public platform::Files {
 public:
  explicit SortedListing(platform::Files& inner) : inner_(inner) {}
  platform::FolderListing List(const std::string& pattern) override {
    platform::FolderListing listing = inner_.List(pattern);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    return listing;
  }
  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    return inner_.CreateNew(name, data, size);
  }
  bool Delete(const std::string& name) override { return inner_.Delete(name); }
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    return inner_.ReplaceFile(path, contents, err);
  }
  using platform::Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
            platform::ReadRefusal* refusal, std::string* reason) override {
    return inner_.Read(name, maxBytes, data, refusal, reason);
  }
  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     platform::ReadRefusal* refusal, std::string* reason) override {
    return inner_.ReadNamedFile(path, maxBytes, data, refusal, reason);
  }
  bool CanOpenForReading(const std::string& path) override { return inner_.CanOpenForReading(path); }
  std::string PathOf(const std::string& name) override { return inner_.PathOf(name); }

 private:
  platform::Files& inner_;
};

}  // namespace testplugins
