// What an update does with an image, worked out from the image alone: which
// regions are formatted and written and which are skipped, the pieces the
// data go out in, the progress figures and the waits. The updater walks this
// plan; gleam-inspect shows it. Neither derives any of it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gleam/image/hex_file.h"

namespace gleam {

// The update skips the region that starts here (the bootloader's own area)
// in both the format and the write loop, but counts it in the progress
// total.
inline constexpr std::uint32_t kBootloaderRegionStart = 0x08000000u;
// The most data bytes one write-data report carries (the report's limit;
// the driver checks that the two agree).
inline constexpr std::uint32_t kPlanChunkLength = 520;

// The fixed waits that pace the bootloader, in milliseconds.
inline constexpr std::uint32_t kWaitBeforeWritingMs = 2000;  // once, before the first piece of data
inline constexpr std::uint32_t kWaitAfterCommandMs = 20;     // after every piece, the flush and the validate
inline constexpr std::uint32_t kFormatWaitPerKiBMs = 20;     // after a region's format, per started KiB

// One write-data report: `length` bytes of the region from `offset` on.
struct PlannedChunk {
  std::uint32_t address = 0;  // the region's start + offset
  std::uint32_t offset = 0;   // in the region: the bytes of the region sent before this one
  std::uint32_t length = 0;   // at most kPlanChunkLength
  // Bytes of the whole image sent before this piece when every piece before
  // it went out; the progress line before the piece shows their percentage.
  std::uint64_t sentBefore = 0;
};

struct PlannedRegion {
  std::size_t index = 0;  // in list order; the format command carries its low 8 bits
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  // The bootloader's own region: neither formatted nor written (no wait, no
  // chunks), but its bytes count in the progress total.
  bool skipped = false;
  // The wait after the region's format command: ((length / 1024) + 1) * 20 ms.
  std::uint32_t formatWaitMs = 0;
  std::vector<PlannedChunk> chunks;  // in order; empty for a skipped region
  // Bytes of the whole image sent once this region is done (as for
  // `sentBefore`); the region's summary line shows their percentage.
  std::uint64_t sentAfter = 0;
};

struct UpdatePlan {
  std::size_t regionCount = 0;         // all regions; the format-image command carries its low 8 bits
  std::vector<PlannedRegion> regions;  // every region of the image, in list order
  std::uint64_t progressTotal = 0;     // all bytes of the image, the skipped region's too
  std::uint64_t bytesWritten = 0;      // the bytes sent when every piece goes out

  // The percentage a progress line shows after `sent` bytes; 0 for an image
  // without bytes.
  std::uint64_t Percent(std::uint64_t sent) const { return progressTotal == 0 ? 0 : sent * 100 / progressTotal; }
  // The figure of the last progress line of a write in which every piece
  // went out.
  std::uint64_t LastPercent() const { return Percent(bytesWritten); }
  std::size_t FormatRegionReports() const;
  std::size_t WriteDataReports() const;
};

// The plan for `image` as it stands (after any change made to it before
// flashing). The chunk list takes about one entry per 520 bytes of image.
UpdatePlan PlanUpdate(const HexFile& image);

// The lines with which the updater refuses an image at loading, before it
// touches the touchpad, without their leading line feed. Empty when it takes
// the image. An image without regions or bytes is refused like one that
// does not parse; so are more than kMaxImageRegions regions and the first
// fault FindRegionFaults names.
extern const char kHexParseErrorLine[];  // "Error parsing hex file"
std::string TooManyRegionsLine(std::size_t regionCount);
std::string RegionFaultLine(const HexFile& image, const RegionFault& fault);

}  // namespace gleam
