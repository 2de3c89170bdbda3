// The package-information file "svk.xml": the version between the first
// <version> after the first <packageinformation> and the next </version>.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/records/package_inventory.h"

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> content(data, data + size);
  const std::optional<std::string> version = gleam::FindPackageVersion(content);
  // An independent reading of the same rule, on a lower-case copy.
  const std::string text = Lower(std::string(content.begin(), content.end()));
  const std::size_t info = text.find("<packageinformation>");
  const std::size_t open = info == std::string::npos ? std::string::npos : text.find("<version>", info);
  const std::size_t close = open == std::string::npos ? std::string::npos : text.find("</version>", open + 9);
  fuzz::Check(version.has_value() == (close != std::string::npos), "a version exactly when all three tags are there");
  if (version) {
    fuzz::Check(*version == std::string(content.begin() + static_cast<std::ptrdiff_t>(open + 9),
                                        content.begin() + static_cast<std::ptrdiff_t>(close)),
                "the version is the text between the tags, byte for byte");
  }
  return 0;
}
