#include "gleam/records/package_inventory.h"

#include <algorithm>
#include <new>

#include "gleam/records/run_log.h"
#include "platform/records.h"

namespace gleam {

namespace {

char LowerAscii(std::uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// The first position at or after `from` where `tag` (lower case) stands in
// `content`, compared without regard to case; the search never looks past
// the last byte. npos when it is not there.
std::size_t FindTag(const std::vector<std::uint8_t>& content, std::size_t from, const std::string& tag) {
  if (from > content.size()) return std::string::npos;
  const auto it = std::search(content.begin() + static_cast<std::ptrdiff_t>(from), content.end(), tag.begin(),
                              tag.end(), [](std::uint8_t a, char b) { return LowerAscii(a) == b; });
  return it == content.end() ? std::string::npos : static_cast<std::size_t>(it - content.begin());
}

}  // namespace

std::optional<std::string> FindPackageVersion(const std::vector<std::uint8_t>& content) {
  static const std::string kInformation = "<packageinformation>";
  static const std::string kOpen = "<version>";
  static const std::string kClose = "</version>";
  const std::size_t information = FindTag(content, 0, kInformation);
  if (information == std::string::npos) return std::nullopt;
  // From the start of that tag on, as the package tooling searches.
  const std::size_t open = FindTag(content, information, kOpen);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t textStart = open + kOpen.size();
  const std::size_t close = FindTag(content, textStart, kClose);
  if (close == std::string::npos) return std::nullopt;
  return std::string(content.begin() + static_cast<std::ptrdiff_t>(textStart),
                     content.begin() + static_cast<std::ptrdiff_t>(close));
}

InventoryResult RecordPackageVersion(bool packageMode, platform::Records& records, const RunLog& log) {
  if (!packageMode) return InventoryResult::kNothingToStore;
  std::vector<std::uint8_t> content;
  // A larger file is refused from its size, before it is read.
  if (!records.ReadWholeFile(kPackageInformationFile, kMaxPackageInformationBytes, &content)) {
    return InventoryResult::kNothingToStore;
  }
  // The version text may be nearly as long as the file: one that cannot be
  // held ends the inventory as quietly as a missing tag.
  std::optional<std::string> version;
  try {
    version = FindPackageVersion(content);
  } catch (const std::bad_alloc&) {
    return InventoryResult::kNothingToStore;
  }
  if (!version || version->size() > kMaxPackageVersionLength) return InventoryResult::kNothingToStore;
  // A key that cannot be created (no administrator rights) leaves no trace
  // in the log; only a value that cannot be written is logged.
  switch (records.SetMachineDefaultValue(kInventoryKey, *version)) {
    case platform::MachineValueResult::kStored: return InventoryResult::kStored;
    case platform::MachineValueResult::kKeyFailed: return InventoryResult::kKeyRefused;
    case platform::MachineValueResult::kValueFailed: break;
  }
  log.Line("Registry key inventory failed.");
  return InventoryResult::kValueFailed;
}

}  // namespace gleam
