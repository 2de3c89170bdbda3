// Whether the updater takes a firmware image at loading, before it touches
// the touchpad, and if not, why: the one place these rules are written.
// The updater's loading applies them and prints the line; the inspector
// shows every rule the image breaks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gleam/image/hex_file.h"

namespace gleam {

// The rules, in the order they are looked at.
enum class ImageRule {
  kParses,        // the text reads as an image (HexFile::Parse made one)
  kHoldsBytes,    // at least one region, and bytes in the regions
  kRegionCount,   // at most kMaxImageRegions regions: the format commands count them in one byte
  kRegionFaults,  // no region runs past 0xFFFFFFFF or overlaps an earlier one
};

struct ImageAcceptance {
  // Every rule the image breaks, in the order above. An image that does not
  // parse is looked at no further; the region faults are looked for only
  // with at most kMaxImageRegions regions, as the search compares every
  // pair.
  std::vector<ImageRule> broken;
  // The region faults found (FindRegionFaults), at most as many as asked
  // for.
  std::vector<RegionFault> faults;
  // The line the updater ends its loading with for the first rule broken,
  // without its leading line feed: kHexParseErrorLine for kParses and
  // kHoldsBytes, TooManyRegionsLine, or RegionFaultLine for the first fault.
  // Empty when the image is taken.
  std::string line;

  bool Accepted() const { return broken.empty(); }
  // The rule that refused the image: the first one broken (only when not
  // Accepted()).
  ImageRule RefusedBy() const { return broken.front(); }
};

// Judges `image`, whose Parse gave 0 when `parsed`. At most `mostFaults`
// region faults are looked for (at least one): the updater stops at the
// first, the inspector names them all.
// `parsed` is the image as parsed, null when it could not be made (the text
// does not parse).
ImageAcceptance JudgeImage(const HexFile* parsed, std::size_t mostFaults = 1);

}  // namespace gleam
