#include "gleam/image/image_digest.h"

#include <array>
#include <new>

#include "platform/digest.h"

namespace gleam {
namespace {

std::string HexSha256(const std::uint8_t* bytes, std::size_t size) {
  std::array<std::uint8_t, 32> digest{};
  std::string error;
  if (!platform::Sha256(bytes, size, &digest, &error)) return "";
  return platform::HexDigest(digest);
}

}  // namespace

std::string ImageSourceSha256(std::span<const std::uint8_t> fileBytes) {
  // The bytes the image was read from, as they were handed over: the file
  // is not opened again (it may have changed, or fail to read).
  if (fileBytes.empty()) return "";
  return HexSha256(fileBytes.data(), fileBytes.size());
}

std::string ImageSourceSha256(const std::vector<std::string>& lines) {
  std::string bytes;
  try {
    for (const std::string& line : lines) {
      bytes += line;
      bytes += '\n';
    }
  } catch (const std::bad_alloc&) {
    return "";
  }
  return HexSha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace gleam
