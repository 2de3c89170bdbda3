// The SHA-256 that names an image's source in the run report: of the file's
// bytes for an image read from a file (what sha256sum prints for it), of
// its record lines, each followed by a line feed, for one a plug-in gave.
#pragma once

#include <string>

namespace gleam {

class HexFile;

// Lower-case hexadecimal, of the bytes the image holds (taken before its
// text is released); empty when there are none.
std::string ImageSourceSha256(const HexFile& image);

}  // namespace gleam
