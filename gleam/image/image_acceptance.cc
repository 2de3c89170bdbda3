#include "gleam/image/image_acceptance.h"

#include <algorithm>

#include "gleam/image/update_plan.h"

namespace gleam {

ImageAcceptance JudgeImage(const HexFile* parsed, std::size_t mostFaults) {
  ImageAcceptance result;
  if (parsed == nullptr) {
    result.broken.push_back(ImageRule::kParses);
    result.line = kHexParseErrorLine;
    return result;
  }
  const HexFile& image = *parsed;
  // An image without bytes can be neither written nor shown as progress:
  // it is refused like one that does not parse.
  if (image.RegionCount() == 0 || image.TotalBytes() == 0) result.broken.push_back(ImageRule::kHoldsBytes);
  // The format commands carry the region count and index in one byte each:
  // a larger image (for example one whose records run out of address order,
  // one region each) would be described wrongly.
  const bool tooMany = image.RegionCount() > kMaxImageRegions;
  if (tooMany) result.broken.push_back(ImageRule::kRegionCount);
  // Nor can the bootloader take a region that runs past 0xFFFFFFFF, or one
  // that overlaps an earlier region (formatting it would erase what the
  // earlier one wrote): the update could only end with the touchpad left in
  // its bootloader.
  if (!tooMany) result.faults = FindRegionFaults(image, std::max<std::size_t>(mostFaults, 1));
  if (!result.faults.empty()) result.broken.push_back(ImageRule::kRegionFaults);

  if (result.broken.empty()) return result;
  switch (result.broken.front()) {
    case ImageRule::kParses:
    case ImageRule::kHoldsBytes: result.line = kHexParseErrorLine; break;
    case ImageRule::kRegionCount: result.line = TooManyRegionsLine(image.RegionCount()); break;
    case ImageRule::kRegionFaults: result.line = RegionFaultLine(image, result.faults.front()); break;
  }
  return result;
}

}  // namespace gleam
