/*
 * Turns an image into the complete schedule of its update, and words the lines that refuse one. A
 * single pass over the regions in list order cuts them into chunks and carries one running byte
 * count through, so the progress figures depend on that order. The report counts are read back
 * from the finished plan.
 */
#include "gleam/image/update_plan.h"

#include <algorithm>

namespace gleam {

const char kHexParseErrorLine[] = "Error parsing hex file";

std::string TooManyRegionsLine(std::size_t regionCount) {
  return "ERROR - The image has " + std::to_string(regionCount) + " regions; the bootloader takes at most " +
         std::to_string(kMaxImageRegions);
}

std::string RegionFaultLine(const HexFile& image, const RegionFault& fault) {
  return "ERROR - " + DescribeRegionFault(image, fault);
}

std::size_t UpdatePlan::FormatRegionReports() const {
  return static_cast<std::size_t>(
      std::count_if(regions.begin(), regions.end(), [](const PlannedRegion& r) { return !r.skipped; }));
}

std::size_t UpdatePlan::WriteDataReports() const {
  std::size_t reports = 0;
  // A skipped region holds no chunks, so it needs no test here.
  for (const PlannedRegion& r : regions) reports += r.chunks.size();
  return reports;
}

UpdatePlan PlanUpdate(const HexFile& image) {
  UpdatePlan plan;
  plan.regionCount = image.RegionCount();
  plan.progressTotal = image.TotalBytes();
  plan.regions.reserve(image.RegionCount());
  std::uint64_t sent = 0;
  for (std::size_t i = 0; i < image.RegionCount(); ++i) {
    const HexRecord& record = image.Region(i);
    PlannedRegion region;
    region.index = i;
    region.start = record.StartAddress();
    region.length = record.Length();
    region.skipped = region.start == kBootloaderRegionStart;
    if (!region.skipped) {
      // Whole KiB plus one: 1042 bytes wait 40 ms, and exactly 4096 wait 100, not 80.
      region.formatWaitMs = (region.length / 1024 + 1) * kFormatWaitPerKiBMs;
      // Rounded up: 1042 bytes reserve room for 3 chunks.
      region.chunks.reserve((region.length + kPlanChunkLength - 1) / kPlanChunkLength);
      for (std::uint32_t offset = 0; offset < region.length;) {
        PlannedChunk chunk;
        chunk.address = region.start + offset;
        chunk.offset = offset;
        chunk.length = std::min(region.length - offset, kPlanChunkLength);
        chunk.sentBefore = sent;
        sent += chunk.length;
        offset += chunk.length;
        region.chunks.push_back(chunk);
      }
    }
    // A skipped region leaves `sent` as it was, so it repeats the figure before it.
    region.sentAfter = sent;
    plan.regions.push_back(std::move(region));
  }
  plan.bytesWritten = sent;
  return plan;
}

}  // namespace gleam
