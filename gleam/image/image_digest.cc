#include "gleam/image/image_digest.h"

#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "gleam/image/hex_file.h"
#include "platform/digest.h"

namespace gleam {

std::string ImageSourceSha256(const HexFile& image) {
  std::string bytes;
  try {
    if (!image.fileName.empty()) {
      // The bytes the image was read from, as they were handed over: the
      // file is not opened again (it may have changed, or fail to read).
      const std::vector<std::uint8_t>& text = image.FileBytes();
      if (text.empty()) return "";
      bytes.assign(text.begin(), text.end());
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
