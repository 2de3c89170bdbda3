#include "gleam/image/image_acceptance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/hex_test_util.h"

namespace gleam {
namespace {

using Lines = std::vector<std::string>;
using testing::HexRecordLine;
using Kind = RegionFault::Kind;

const std::string kEnd = ":00000001FF";

Lines At0800(Lines records) {
  records.insert(records.begin(), HexRecordLine(0, 4, {0x08, 0x00}));
  records.push_back(kEnd);
  return records;
}

// `count` regions of `size` bytes at 0x08002000, 0x08002004, ... (gaps
// between them keep them apart), then `more`.
Lines Scattered(std::size_t count, std::size_t size, const Lines& more = {}) {
  Lines records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(HexRecordLine(static_cast<std::uint16_t>(0x2000 + 4 * i), 0,
                                    std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(i))));
  }
  records.insert(records.end(), more.begin(), more.end());
  return At0800(records);
}

// Records at the top of the address space (upper address 0xFFFF).
Lines AtTop(std::uint16_t offset, std::size_t size) {
  return {HexRecordLine(0, 4, {0xFF, 0xFF}), HexRecordLine(offset, 0, std::vector<std::uint8_t>(size, 0x11)), kEnd};
}

// The records of `a`, without its end-of-file record, then `b`.
Lines Joined(Lines a, const Lines& b) {
  a.pop_back();
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ExpectedFault {
  Kind kind;
  std::size_t region;
  std::size_t other;
};

// Every rule alone, the rules that meet in one image, and images at the
// edge of each rule that the updater takes; the lines are the updater's, as
// its loading prints them.
TEST(ImageAcceptanceTest, EachRuleAndTheLineItRefusesWith) {
  const std::vector<std::uint8_t> four = {1, 2, 3, 4};
  const std::vector<std::uint8_t> two = {5, 6};
  const std::string parseError = "Error parsing hex file";
  const struct {
    const char* label;
    Lines lines;
    std::size_t mostFaults;
    std::vector<ImageRule> broken;
    std::string line;
    std::vector<ExpectedFault> faults;
  } cases[] = {
      {"no entries: the text does not parse", {}, 1, {ImageRule::kParses}, parseError, {}},
      {"only an end-of-file record", {kEnd}, 1, {ImageRule::kHoldsBytes}, parseError, {}},
      {"a data record without data",
       At0800({HexRecordLine(0x2000, 0, {})}),
       1,
       {ImageRule::kHoldsBytes},
       parseError,
       {}},
      {"256 regions without bytes: the missing bytes are told",
       Scattered(256, 0),
       1,
       {ImageRule::kHoldsBytes, ImageRule::kRegionCount},
       parseError,
       {}},
      {"256 regions",
       Scattered(256, 2),
       1,
       {ImageRule::kRegionCount},
       "ERROR - The image has 256 regions; the bootloader takes at most 255",
       {}},
      {"256 regions, two of them overlapping: not looked for",
       Scattered(255, 2, {HexRecordLine(0x2000, 0, two)}),
       SIZE_MAX,
       {ImageRule::kRegionCount},
       "ERROR - The image has 256 regions; the bootloader takes at most 255",
       {}},
      {"an overlap",
       At0800({HexRecordLine(0x2000, 0, four), HexRecordLine(0x2002, 0, two)}),
       1,
       {ImageRule::kRegionFaults},
       "ERROR - Region 1 at 0x08002002 of 0x00000002 bytes overlaps region 0 at 0x08002000 of 0x00000004 bytes",
       {{Kind::kOverlap, 1, 0}}},
      {"a region past the top",
       AtTop(0xFFFE, 4),
       1,
       {ImageRule::kRegionFaults},
       "ERROR - Region 0 at 0xFFFFFFFE of 0x00000004 bytes runs past 0xFFFFFFFF",
       {{Kind::kPastTop, 0, 0}}},
      {"an overlap and a region past the top: the first is named",
       Joined(At0800({HexRecordLine(0x2000, 0, four), HexRecordLine(0x2000, 0, two)}), AtTop(0xFFFE, 4)),
       1,
       {ImageRule::kRegionFaults},
       "ERROR - Region 1 at 0x08002000 of 0x00000002 bytes overlaps region 0 at 0x08002000 of 0x00000004 bytes",
       {{Kind::kOverlap, 1, 0}}},
      {"the same, every fault asked for",
       Joined(At0800({HexRecordLine(0x2000, 0, four), HexRecordLine(0x2000, 0, two)}), AtTop(0xFFFE, 4)),
       SIZE_MAX,
       {ImageRule::kRegionFaults},
       "ERROR - Region 1 at 0x08002000 of 0x00000002 bytes overlaps region 0 at 0x08002000 of 0x00000004 bytes",
       {{Kind::kOverlap, 1, 0}, {Kind::kPastTop, 2, 0}}},
      {"no fault asked for still finds the first",
       At0800({HexRecordLine(0x2000, 0, four), HexRecordLine(0x2002, 0, two)}),
       0,
       {ImageRule::kRegionFaults},
       "ERROR - Region 1 at 0x08002002 of 0x00000002 bytes overlaps region 0 at 0x08002000 of 0x00000004 bytes",
       {{Kind::kOverlap, 1, 0}}},
      // Taken.
      {"one region", At0800({HexRecordLine(0x2000, 0, four)}), 1, {}, "", {}},
      {"255 regions, the most", Scattered(255, 2), SIZE_MAX, {}, "", {}},
      {"a region whose last byte is 0xFFFFFFFF", AtTop(0xFFFC, 4), SIZE_MAX, {}, "", {}},
      {"regions that merely touch",
       At0800({HexRecordLine(0x2002, 0, two), HexRecordLine(0x2000, 0, two)}),
       SIZE_MAX,
       {},
       "",
       {}},
      {"a region without bytes beside one with bytes",
       At0800({HexRecordLine(0x2000, 0, four), HexRecordLine(0x2002, 0, {})}),
       SIZE_MAX,
       {},
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ParsedImage parsed = HexFile::ParseLines(c.lines);
    const ImageAcceptance got = JudgeImage(parsed ? &*parsed : nullptr, c.mostFaults);
    EXPECT_EQ(got.broken, c.broken);
    EXPECT_EQ(got.Accepted(), c.broken.empty());
    if (!c.broken.empty()) {
      EXPECT_EQ(got.RefusedBy(), c.broken.front());
    }
    EXPECT_EQ(got.line, c.line);
    ASSERT_EQ(got.faults.size(), c.faults.size());
    for (std::size_t i = 0; i < c.faults.size(); ++i) {
      EXPECT_EQ(got.faults[i].kind, c.faults[i].kind) << i;
      EXPECT_EQ(got.faults[i].region, c.faults[i].region) << i;
      EXPECT_EQ(got.faults[i].other, c.faults[i].other) << i;
    }
  }
}

// A parse that failed is the whole verdict.
TEST(ImageAcceptanceTest, AnImageThatDidNotParseIsLookedAtNoFurther) {
  const ImageAcceptance got = JudgeImage(nullptr, SIZE_MAX);
  EXPECT_EQ(got.broken, std::vector<ImageRule>{ImageRule::kParses});
  EXPECT_EQ(got.line, "Error parsing hex file");
  EXPECT_TRUE(got.faults.empty());
}

}  // namespace
}  // namespace gleam
