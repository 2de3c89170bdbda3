/*
 * Gathers the source into one in-memory string, from the named file or else from the image's
 * lines, and hashes it in one call. A failed open, read, allocation or hash gives an empty string,
 * never a partial digest.
 */
#include "gleam/image/image_digest.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>

#include "gleam/image/hex_file.h"
#include "platform/digest.h"

namespace gleam {

std::string ImageSourceSha256(const HexFile& image) {
  std::string bytes;
  try {
    if (!image.fileName.empty()) {
      // The file the image was just read from; it opened then.
      std::ifstream file(image.fileName, std::ios::binary);
      if (!file.is_open()) return "";
      bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      // A read error part way leaves fewer bytes, whose digest would name a different source.
      if (file.bad()) return "";
    } else {
      for (const std::string& line : image.Lines()) {
        bytes += line;
        bytes += '\n';
      }
    }
  } catch (const std::bad_alloc&) {
    return "";
  }
  std::array<std::uint8_t, 32> digest{};
  std::string error;
  if (!platform::Sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &digest, &error)) return "";
  return platform::HexDigest(digest);
}

}  // namespace gleam
