// The package inventory: after a successful package run, the version of the
// package (from "svk.xml" beside the program) is stored as a per-machine
// value for the maker's update-package tooling.
#pragma once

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

// The text between the first "<version>" after the first
// "<packageinformation>" and the next "</version>", byte for byte; tags are
// matched without regard to case. Nothing when a tag is missing.
std::optional<std::string> FindPackageVersion(const std::vector<std::uint8_t>& content);

// Reads "svk.xml" through `records` and stores its version. Every failure is
// quiet, except a value that cannot be written, which `log` records. Package
// variant only (nothing happens without it), after a
// successful run.
void RecordPackageVersion(bool packageMode, platform::Records& records, const RunLog& log);

}  // namespace gleam
