#include "gleam/image/update_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex_test_util.h"

namespace gleam {
namespace {

using testing::HexChunk;

// A region as the plan must hold it: its chunks as (offset, length) and the
// image-wide bytes sent before the first of them.
struct ExpectedRegion {
  std::uint32_t start;
  std::uint32_t length;
  bool skipped;
  std::uint32_t formatWaitMs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
  std::uint64_t sentAfter;
};

struct PlanCase {
  const char* name;
  std::vector<HexChunk> image;
  std::vector<ExpectedRegion> regions;
  std::uint64_t progressTotal;
  std::uint64_t bytesWritten;
  std::uint64_t lastPercent;
};

HexChunk Filled(std::uint32_t address, std::size_t length) {
  HexChunk chunk{address, std::vector<std::uint8_t>(length)};
  for (std::size_t i = 0; i < length; ++i) chunk.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return chunk;
}

TEST(UpdatePlanTest, RegionsChunksWaitsAndProgress) {
  const PlanCase cases[] = {
      // The bootloader's region is skipped in both loops, but counts in the
      // total: the last progress line shows less than 100 %. 1041 bytes are
      // padded to 1042 and go out as 520, 520, 2.
      {"three regions, the first the bootloader's",
       {Filled(0x08000000, 4096), Filled(0x08002800, 1040), Filled(0x08010000, 1041)},
       {{0x08000000, 4096, true, 0, {}, 0},
        {0x08002800, 1040, false, 40, {{0, 520}, {520, 520}}, 1040},
        {0x08010000, 1042, false, 40, {{0, 520}, {520, 520}, {1040, 2}}, 2082}},
       6178,
       2082,
       33},
      // A format waits (length / 1024 + 1) * 20 ms: 100 ms for 4096 bytes,
      // 20 ms for 1022.
      {"format waits",
       {Filled(0x00001000, 4096), Filled(0x00004000, 1022)},
       {{0x00001000,
         4096,
         false,
         100,
         {{0, 520}, {520, 520}, {1040, 520}, {1560, 520}, {2080, 520}, {2600, 520}, {3120, 520}, {3640, 456}},
         4096},
        {0x00004000, 1022, false, 20, {{0, 520}, {520, 502}}, 5118}},
       5118,
       5118,
       100},
      // Only the region that starts at 0x08000000 is the bootloader's; one
      // that merely holds that address is written.
      {"a region across the bootloader's start",
       {Filled(0x07FFFFF0, 32), Filled(0x08000000 + 0x40, 2)},
       {{0x07FFFFF0, 32, false, 20, {{0, 32}}, 32}, {0x08000040, 2, false, 20, {{0, 2}}, 34}},
       34,
       34,
       100},
      {"nothing but the bootloader's region",
       {Filled(0x08000000, 520)},
       {{0x08000000, 520, true, 0, {}, 0}},
       520,
       0,
       0},
      {"no regions", {}, {}, 0, 0, 0},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedImage image = HexFile::ParseLines(testing::HexLinesFor(c.image));
    ASSERT_TRUE(image);
    const UpdatePlan plan = PlanUpdate(*image);
    EXPECT_EQ(plan.regionCount, c.regions.size());
    EXPECT_EQ(plan.progressTotal, c.progressTotal);
    EXPECT_EQ(plan.bytesWritten, c.bytesWritten);
    EXPECT_EQ(plan.LastPercent(), c.lastPercent);
    ASSERT_EQ(plan.regions.size(), c.regions.size());
    std::size_t formatted = 0, reports = 0;
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < c.regions.size(); ++i) {
      SCOPED_TRACE("region " + std::to_string(i));
      const PlannedRegion& r = plan.regions[i];
      const ExpectedRegion& e = c.regions[i];
      EXPECT_EQ(r.index, i);
      EXPECT_EQ(r.start, e.start);
      EXPECT_EQ(r.length, e.length);
      EXPECT_EQ(r.skipped, e.skipped);
      EXPECT_EQ(r.formatWaitMs, e.formatWaitMs);
      EXPECT_EQ(r.sentAfter, e.sentAfter);
      ASSERT_EQ(r.chunks.size(), e.chunks.size());
      for (std::size_t k = 0; k < e.chunks.size(); ++k) {
        EXPECT_EQ(r.chunks[k].offset, e.chunks[k].first) << "chunk " << k;
        EXPECT_EQ(r.chunks[k].length, e.chunks[k].second) << "chunk " << k;
        EXPECT_EQ(r.chunks[k].address, e.start + e.chunks[k].first) << "chunk " << k;
        EXPECT_EQ(r.chunks[k].sentBefore, sent) << "chunk " << k;
        sent += e.chunks[k].second;
      }
      formatted += e.skipped ? 0 : 1;
      reports += e.chunks.size();
    }
    EXPECT_EQ(plan.FormatRegionReports(), formatted);
    EXPECT_EQ(plan.WriteDataReports(), reports);
  }
}

// The progress lines' figure: whole percent, rounded down; 7 % of the total
// shows as 7 (the summary line pads it to 007 itself).
TEST(UpdatePlanTest, PercentIsRoundedDownAndZeroWithoutBytes) {
  UpdatePlan plan;
  EXPECT_EQ(plan.Percent(0), 0u);
  EXPECT_EQ(plan.Percent(5), 0u);
  plan.progressTotal = 15872;
  EXPECT_EQ(plan.Percent(1111), 6u);
  EXPECT_EQ(plan.Percent(1112), 7u);
  EXPECT_EQ(plan.Percent(11776), 74u);
  EXPECT_EQ(plan.Percent(15872), 100u);
}

TEST(UpdatePlanTest, TheUpdatersRefusalLines) {
  EXPECT_STREQ(kHexParseErrorLine, "Error parsing hex file");
  EXPECT_EQ(TooManyRegionsLine(300), "ERROR - The image has 300 regions; the bootloader takes at most 255");
  const ParsedImage image = HexFile::ParseLines(testing::HexLinesFor({Filled(0x08002000, 4), Filled(0x08002002, 2)}));
  ASSERT_TRUE(image);
  const std::vector<RegionFault> faults = FindRegionFaults(*image);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(RegionFaultLine(*image, faults[0]),
            "ERROR - Region 1 at 0x08002002 of 0x00000002 bytes overlaps region 0 at 0x08002000 of 0x00000004 bytes");
}

}  // namespace
}  // namespace gleam
