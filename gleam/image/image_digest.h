// The SHA-256 that names an image's source in the run report: of the file's
// bytes for an image read from a file (what sha256sum prints for it), of
// its record lines, each followed by a line feed, for one a plug-in gave.
// The image keeps nothing of its text, so the digest is taken from the
// source the image was parsed from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gleam {

// Lower-case hexadecimal, of the firmware file's bytes as read; empty when
// there are none.
std::string ImageSourceSha256(std::span<const std::uint8_t> fileBytes);
// Lower-case hexadecimal, of the record lines, each followed by a line feed.
std::string ImageSourceSha256(const std::vector<std::string>& lines);

}  // namespace gleam
