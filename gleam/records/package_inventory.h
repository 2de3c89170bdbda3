// The package inventory: after a successful package run, the version of the
// package (from "svk.xml" beside the program) is stored as a per-machine
// value for the maker's update-package tooling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Records;
}

namespace gleam {

class RunLog;

// The key whose default value holds the package version.
inline constexpr const char* kInventoryKey = "SOFTWARE\\Norvale\\ServiceKit\\Kestan\\Version";
inline constexpr const char* kPackageInformationFile = "svk.xml";
// The largest package-information file that is read, and the longest
// version that is stored: the file is a few lines, its version a few
// characters. A larger file or a longer version is no usable one.
inline constexpr std::size_t kMaxPackageInformationBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPackageVersionLength = 255;

// The text between the first "<version>" after the first
// "<packageinformation>" and the next "</version>", byte for byte; tags are
// matched without regard to case. Nothing when a tag is missing.
std::optional<std::string> FindPackageVersion(const std::vector<std::uint8_t>& content);

// What became of the inventory.
enum class InventoryResult {
  kStored,
  kNothingToStore,  // not the package variant, or no usable svk.xml (a file
                    // over kMaxPackageInformationBytes, a version over
                    // kMaxPackageVersionLength characters)
  kKeyRefused,      // the machine's key could not be created: no administrator rights
  kValueFailed,     // the key is there but the value could not be written (logged)
};

// Reads "svk.xml" through `records` and stores its version. A value that
// cannot be written is recorded in `log`; the caller tells the user of a key
// that could not be made. Package variant only (nothing happens without
// it), after a successful run.
InventoryResult RecordPackageVersion(bool packageMode, platform::Records& records, const RunLog& log);

}  // namespace gleam
