#include "gleam/image/hex_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex_test_util.h"
#include "tests/support/memory_limit.h"

namespace gleam {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ExpectedRegion {
  std::uint32_t start;
  Bytes bytes;
};

void ExpectRegions(const HexFile& image, const std::vector<ExpectedRegion>& expected) {
  ASSERT_EQ(image.RegionCount(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(image.Region(i).StartAddress(), expected[i].start) << "region " << i;
    EXPECT_EQ(image.Region(i).data, expected[i].bytes) << "region " << i;
  }
}

// The image of the first example: one region at 0x0800FC00, 11 22 33 44 55 00.
const std::vector<std::string> kFactoryRecords = {":020000040800F2", ":03FC00001122339B", ":02FC0300445566",
                                                  ":00000001FF"};

// The image of `lines`, which must parse (after a reported failure, an
// image without regions, so that the test goes on).
HexFile Parsed(const std::vector<std::string>& lines) {
  ParsedImage parsed = HexFile::ParseLines(lines);
  EXPECT_TRUE(parsed) << parsed.Error();
  if (!parsed) return *HexFile::ParseLines({"none"});
  return *std::move(parsed);
}

struct ParseCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<ExpectedRegion> regions;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class HexFileParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HexFileParse, BuildsTheExpectedRegions) {
  const ParseCase& c = GetParam();
  const ParsedImage parsed = HexFile::ParseLines(c.lines);
  ASSERT_TRUE(parsed) << parsed.Error();
  const HexFile& image = *parsed;
  EXPECT_TRUE(image.FileName().empty());
  ExpectRegions(image, c.regions);
  for (std::size_t i = 0; i < image.RegionCount(); ++i) EXPECT_EQ(image.Region(i).Length() % 2, 0u);
}

const ParseCase kParseCases[] = {
    {"OddRegionIsPadded", kFactoryRecords, {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0x55, 0x00}}}},
    {"LowerCase",
     {":020000040800f2", ":03fc00001122339b", ":02fc0300445566", ":00000001ff"},
     {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0x55, 0x00}}}},
    {"ContiguousRecordsJoin",
     {":04010000A1B2C3D411", ":02010400E5F61E"},
     {{0x00000100, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}}}},
    {"OutOfOrderRecordsGiveTwoRegions",
     {":02010400E5F61E", ":04010000A1B2C3D411"},
     {{0x00000104, {0xE5, 0xF6}}, {0x00000100, {0xA1, 0xB2, 0xC3, 0xD4}}}},
    {"ContinuingAnEarlierRegionStartsANewOne",
     {":04010000A1B2C3D411", ":020200001122C9", ":02010400E5F61E"},
     {{0x00000100, {0xA1, 0xB2, 0xC3, 0xD4}}, {0x00000200, {0x11, 0x22}}, {0x00000104, {0xE5, 0xF6}}}},
    {"ByteCountIsNotChecked", {":09010000A1B2C3D40C"}, {{0x00000100, {0xA1, 0xB2, 0xC3, 0xD4}}}},
    {"SegmentAddressRecordMovesNothing",
     {":020000040800F2", ":020000021000EC", ":02010000AABB98"},
     {{0x08000100, {0xAA, 0xBB}}}},
    {"RegionRunsAcross64KiBBoundary",
     {":020000040800F2", ":02FFFE00AABB9C", ":020000040801F1", ":02000000CCDD55"},
     {{0x0800FFFE, {0xAA, 0xBB, 0xCC, 0xDD}}}},
    {"RecordsAfterEndOfFileIgnored",
     {":02010000AABB98", ":00000001FF", ":02010200CCDD52", ":020000040800F2"},
     {{0x00000100, {0xAA, 0xBB}}}},
    {"InvalidEntriesSkipped",
     {"hello", ":02010000AABB99", "", ":", "02010000AABB98", ":02010000AABB98"},
     {{0x00000100, {0xAA, 0xBB}}}},
    // Lines handed over as they are are not split: the blank makes this
    // end-of-file record invalid, so the record behind it is still used.
    {"LinesAreNotSplitAtBlanks", {" :00000001FF", ":02010000AABB98"}, {{0x00000100, {0xAA, 0xBB}}}},
    // An odd last character is paired with code 0: "0" alone gives 0xD0.
    {"OddTrailingCharacter", {":010000002F0"}, {{0x00000000, {0x2F, 0x00}}}},
    // Characters are converted, not checked: '0','G' give 0x00 | 0x10.
    {"NonHexCharacterConverted", {":010000000GEF"}, {{0x00000000, {0x10, 0x00}}}},
    // Four bytes summing to zero, the last (type) byte 1: not an end-of-file
    // record, because a record needs at least five bytes.
    {"ShortRecordIsInvalid", {":FF000001", ":02010000AABB98"}, {{0x00000100, {0xAA, 0xBB}}}},
    // An extended linear address record with one data byte would take its
    // checksum for the low address byte; it is skipped instead.
    {"LinearAddressWithOneDataByteIsInvalid", {":0100000408F3", ":02010000AABB98"}, {{0x00000100, {0xAA, 0xBB}}}},
    {"LinearAddressAppliesToLaterRecords",
     {":02010000AABB98", ":020000040800F2", ":02010200CCDD52"},
     {{0x00000100, {0xAA, 0xBB}}, {0x08000102, {0xCC, 0xDD}}}},
    {"NoDataRecords", {":020000040800F2", ":00000001FF"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HexFileParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A text without entries gives no image, and says why; one with entries
// gives an image, even one without regions, and no failure.
TEST(HexFile, AParseFailureCarriesItsReason) {
  const std::string noEntries = "the text holds no entries (it is empty or only blank)";
  const struct {
    const char* label;
    ParsedImage parsed;
    std::string error;  // empty: an image
  } cases[] = {
      {"no lines", HexFile::ParseLines({}), noEntries},
      {"an empty file", HexFile::Parse("fw.hex", Bytes{}, FileTextMode::kAsIs), noEntries},
      {"a blank file", HexFile::Parse("fw.hex", Bytes{' ', '\r', '\n', '\t'}, FileTextMode::kAsIs), noEntries},
      {"Ctrl-Z first, Windows", HexFile::Parse("fw.hex", Bytes{0x1A, ':', '0'}, FileTextMode::kWindowsText), noEntries},
      {"one blank line", HexFile::ParseLines({""}), ""},
      {"a word that is no record", HexFile::Parse("fw.hex", Bytes{'x'}, FileTextMode::kAsIs), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(static_cast<bool>(c.parsed), c.error.empty());
    EXPECT_EQ(c.parsed.Error(), c.error);
    if (!c.parsed) {
      EXPECT_EQ(c.parsed.Failure(), HexParseFailure::kNoEntries);
    } else {
      EXPECT_EQ(c.parsed->RegionCount(), 0u);
    }
  }
  EXPECT_EQ(HexParseFailureText(HexParseFailure::kOutOfMemory), "the memory for the image could not be had");
}

TEST(HexFile, ParsingTwiceGivesTheSameImage) {
  for (int i = 0; i < 2; ++i) {
    const ParsedImage parsed = HexFile::ParseLines(kFactoryRecords);
    ASSERT_TRUE(parsed);
    ExpectRegions(*parsed, {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0x55, 0x00}}});
  }
}

// Taking the image out of the parse result moves its regions: the bytes
// stay where the reader put them (a large image is never copied on the way).
TEST(HexFile, TheImageIsMovedOutOfTheResult) {
  ParsedImage parsed = HexFile::ParseLines(testing::HexLinesFor({{0x08000000, Bytes(0x400, 0x5A)}}));
  ASSERT_TRUE(parsed);
  const std::uint8_t* bytes = parsed->Region(0).data.data();
  std::optional<HexFile> image;
  image.emplace(*std::move(parsed));
  ASSERT_EQ(image->RegionCount(), 1u);
  EXPECT_EQ(image->Region(0).data.data(), bytes);
  HexFile moved = std::move(*image);
  EXPECT_EQ(moved.Region(0).data.data(), bytes);
  EXPECT_EQ(moved.TotalBytes(), 0x400u);
}

// A copy is an image of its own: writing into it leaves the original as it
// was.
TEST(HexFile, ACopyIsIndependent) {
  const HexFile original = Parsed(kFactoryRecords);
  HexFile copy = original;
  const Bytes patch{0xA0, 0xA1, 0xA2, 0xA3};
  ASSERT_EQ(copy.WriteAt(0x0800FC04, patch.data(), 4), 0);
  ExpectRegions(copy, {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0xA0, 0xA1, 0xA2, 0xA3}}});
  ExpectRegions(original, {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0x55, 0x00}}});
}

TEST(HexFile, FullImageParsesIntoOneRegion) {
  // 64 KiB in 4096 records across a 64 KiB boundary.
  Bytes bytes(0x10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  const HexFile image = Parsed(testing::HexLinesFor({{0x08008000, bytes}}));
  ExpectRegions(image, {{0x08008000, bytes}});
  EXPECT_EQ(image.TotalBytes(), 0x10000u);
}

TEST(HexFile, TotalBytesSumsRegions) {
  HexFile image = Parsed({":02010400E5F61E", ":04010000A1B2C3D411", ":03FC00001122339B"});
  EXPECT_EQ(image.TotalBytes(), 2u + 4u + 4u);
}

TEST(HexFile, RecordFromText) {
  HexRecord address = HexRecord::FromText(":020000040800F2", 0x1234);
  EXPECT_TRUE(address.valid);
  EXPECT_EQ(address.recordType, 4);
  EXPECT_EQ(address.upperAddress, 0x0800u);
  EXPECT_TRUE(address.data.empty());

  HexRecord data = HexRecord::FromText(":03FC00001122339B", 0x0800);
  EXPECT_TRUE(data.valid);
  EXPECT_EQ(data.recordType, 0);
  EXPECT_EQ(data.loadOffset, 0xFC00u);
  EXPECT_EQ(data.upperAddress, 0x0800u);
  EXPECT_EQ(data.StartAddress(), 0x0800FC00u);
  EXPECT_EQ(data.data, (Bytes{0x11, 0x22, 0x33}));

  HexRecord bad = HexRecord::FromText(":03FC00001122339C", 0x0800);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.upperAddress, 0x0800u);
  EXPECT_FALSE(HexRecord::FromText(":02000002FC", 0).valid);  // type 2 with no data bytes
  EXPECT_FALSE(HexRecord::FromText(":00", 0).valid);
}

TEST(HexFile, AppendIfContiguous) {
  HexRecord region = HexRecord::FromText(":04010000A1B2C3D411", 0);
  EXPECT_FALSE(AppendIfContiguous(region, HexRecord::FromText(":02010600E5F61C", 0)));
  EXPECT_EQ(region.Length(), 4u);
  EXPECT_TRUE(AppendIfContiguous(region, HexRecord::FromText(":02010400E5F61E", 0)));
  EXPECT_EQ(region.data, (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
}

// --- ReadAt / WriteAt ---------------------------------------------------

TEST(HexFileAccess, ReadInsideRegion) {
  HexFile image = Parsed(kFactoryRecords);
  Bytes buffer(6, 0xEE);
  EXPECT_EQ(image.ReadAt(0x0800FC00, buffer.data(), 6), 0);
  EXPECT_EQ(buffer, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x00}));
  Bytes one(1);
  EXPECT_EQ(image.ReadAt(0x0800FC05, one.data(), 1), 0);
  EXPECT_EQ(one[0], 0x00);
}

TEST(HexFileAccess, ReadPastRegionEndCopiesWhatIsThere) {
  HexFile image = Parsed(kFactoryRecords);
  Bytes buffer(4, 0xEE);
  EXPECT_EQ(image.ReadAt(0x0800FC04, buffer.data(), 4), -1);
  EXPECT_EQ(buffer, (Bytes{0x55, 0x00, 0xEE, 0xEE}));
}

TEST(HexFileAccess, ReadFailures) {
  HexFile image = Parsed(kFactoryRecords);
  Bytes buffer(4, 0xEE);
  EXPECT_EQ(image.ReadAt(0x0800FC00, nullptr, 4), -1);
  EXPECT_EQ(image.ReadAt(0x0800FC06, buffer.data(), 1), -1);  // end address
  EXPECT_EQ(image.ReadAt(0x0800FBFF, buffer.data(), 1), -1);
  EXPECT_EQ(buffer, Bytes(4, 0xEE));

  HexFile empty = Parsed({"nothing"});
  EXPECT_EQ(empty.ReadAt(0, buffer.data(), 1), -1);
}

TEST(HexFileAccess, ReadNeverContinuesIntoAnotherRegion) {
  // Two touching regions: 0x104 (E5 F6) first, 0x100 (A1 B2 C3 D4) second.
  HexFile image = Parsed({":02010400E5F61E", ":04010000A1B2C3D411"});
  Bytes buffer(4, 0xEE);
  EXPECT_EQ(image.ReadAt(0x102, buffer.data(), 4), -1);
  EXPECT_EQ(buffer, (Bytes{0xC3, 0xD4, 0xEE, 0xEE}));
}

TEST(HexFileAccess, ReadAcross64KiBBoundaryInOneRegion) {
  HexFile image = Parsed({":020000040800F2", ":02FFFE00AABB9C", ":020000040801F1", ":02000000CCDD55"});
  Bytes buffer(4);
  EXPECT_EQ(image.ReadAt(0x0800FFFE, buffer.data(), 4), 0);
  EXPECT_EQ(buffer, (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
}

TEST(HexFileAccess, WriteInPlace) {
  HexFile image = Parsed(kFactoryRecords);
  const Bytes patch{0xA0, 0xA1};
  EXPECT_EQ(image.WriteAt(0x0800FC01, patch.data(), 2), 0);
  ExpectRegions(image, {{0x0800FC00, {0x11, 0xA0, 0xA1, 0x44, 0x55, 0x00}}});
}

TEST(HexFileAccess, WritePastRegionEndGrowsTheRegion) {
  HexFile image = Parsed(kFactoryRecords);
  const Bytes patch{0xA0, 0xA1, 0xA2, 0xA3};
  EXPECT_EQ(image.WriteAt(0x0800FC04, patch.data(), 4), 0);
  ExpectRegions(image, {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0xA0, 0xA1, 0xA2, 0xA3}}});
  Bytes buffer(8);
  EXPECT_EQ(image.ReadAt(0x0800FC00, buffer.data(), 8), 0);
  EXPECT_EQ(buffer[7], 0xA3);
}

TEST(HexFileAccess, WriteFailuresChangeNothing) {
  HexFile image = Parsed(kFactoryRecords);
  const Bytes patch{0xA0, 0xA1};
  EXPECT_EQ(image.WriteAt(0x0800FC06, patch.data(), 2), -1);  // must start inside a region
  EXPECT_EQ(image.WriteAt(0x0800FBFF, patch.data(), 2), -1);
  EXPECT_EQ(image.WriteAt(0x0800FC00, nullptr, 2), -1);
  ExpectRegions(image, {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0x55, 0x00}}});

  HexFile empty = Parsed({"nothing"});
  EXPECT_EQ(empty.WriteAt(0, patch.data(), 2), -1);
  EXPECT_EQ(empty.RegionCount(), 0u);
}

TEST(HexFileAccess, WriteIntoTouchingEarlierRegionLandsThere) {
  // 0x104 (E5 F6) first, 0x100 (A1 B2 C3 D4) second. A write starting in
  // the second region and running on to 0x104 stores those bytes in the
  // first region, which holds that address; nothing is lost.
  HexFile image = Parsed({":02010400E5F61E", ":04010000A1B2C3D411"});
  const Bytes patch{0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(image.WriteAt(0x102, patch.data(), 4), 0);
  ExpectRegions(image, {{0x104, {0x03, 0x04}}, {0x100, {0xA1, 0xB2, 0x01, 0x02}}});
}

TEST(HexFileAccess, WriteGrowsTheRegionThatEndsThere) {
  // Regions 0x100..0x104 and 0x200..0x202: a write from 0x102 of six bytes
  // grows the first region to 0x108.
  HexFile image = Parsed({":04010000A1B2C3D411", ":020200001122C9"});
  const Bytes patch{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(image.WriteAt(0x102, patch.data(), 6), 0);
  ExpectRegions(image, {{0x100, {0xA1, 0xB2, 1, 2, 3, 4, 5, 6}}, {0x200, {0x11, 0x22}}});
}

// --- Regions the bootloader can never take ----------------------------------

struct FaultCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> faults;  // DescribeRegionFault of each, in order
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class HexFileRegionFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HexFileRegionFaults, AreFoundAndNamed) {
  const FaultCase& c = GetParam();
  const HexFile image = Parsed(c.lines);
  std::vector<std::string> described;
  for (const RegionFault& f : FindRegionFaults(image)) described.push_back(DescribeRegionFault(image, f));
  EXPECT_EQ(described, c.faults);
  // The updater asks for the first one only.
  const std::vector<RegionFault> first = FindRegionFaults(image, 1);
  ASSERT_EQ(first.size(), c.faults.empty() ? 0u : 1u);
  if (!first.empty()) {
    EXPECT_EQ(DescribeRegionFault(image, first[0]), c.faults[0]);
  }
}

std::vector<std::string> WithEnd(std::vector<std::string> lines) {
  lines.push_back(":00000001FF");
  return lines;
}

const FaultCase kFaultCases[] = {
    {"RegionsApart", {":04010000A1B2C3D411", ":020200001122C9"}, {}},
    // Touching is not overlapping: 0x104-0x106 and 0x100-0x104.
    {"OutOfOrderRegionsThatTouch", {":02010400E5F61E", ":04010000A1B2C3D411"}, {}},
    // The last byte at 0xFFFFFFFF is still inside the address space.
    {"RegionEndingAtTheTop", testing::HexLinesFor({{0xFFFFFFF0, Bytes(16, 0x5A)}}), {}},
    {"RecordRunningPastTheTop",
     WithEnd({testing::HexRecordLine(0, 4, {0xFF, 0xFF}), testing::HexRecordLine(0xFFF8, 0, Bytes(16, 0x5A))}),
     {"Region 0 at 0xFFFFFFF8 of 0x00000010 bytes runs past 0xFFFFFFFF"}},
    // A record at 0x00000000 continues a region that ends at the top.
    {"RegionContinuedAcrossTheTop",
     testing::HexLinesFor({{0x08000000, Bytes(4, 1)}, {0xFFFFFFF0, Bytes(32, 0x5A)}}),
     {"Region 1 at 0xFFFFFFF0 of 0x00000020 bytes runs past 0xFFFFFFFF"}},
    {"OverlapOutOfOrder",
     {":04010000A1B2C3D411", ":020200001122C9", ":02010200E5F620"},
     {"Region 2 at 0x00000102 of 0x00000002 bytes overlaps region 0 at 0x00000100 of 0x00000004 bytes"}},
    // Every earlier region it overlaps, lowest first; a region without bytes
    // overlaps nothing.
    {"OverlapsOfOneRegion",
     {testing::HexRecordLine(0x100, 0, {0xA1, 0xB2}), testing::HexRecordLine(0x104, 0, {0xC3, 0xD4}),
      testing::HexRecordLine(0x102, 0, {}), testing::HexRecordLine(0x100, 0, Bytes(8, 0x77))},
     {"Region 3 at 0x00000100 of 0x00000008 bytes overlaps region 0 at 0x00000100 of 0x00000002 bytes",
      "Region 3 at 0x00000100 of 0x00000008 bytes overlaps region 1 at 0x00000104 of 0x00000002 bytes"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HexFileRegionFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// --- Parsing from a file --------------------------------------------------

class TempHexFile {
 public:
  explicit TempHexFile(const std::string& content) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("gleam_hex_test_" + std::to_string(random()) + "_" + std::to_string(counter++) + ".hex");
    std::ofstream out(path_, std::ios::binary);
    out << content;
  }
  ~TempHexFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string Name() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The image of the file `name` as the programs build it: its bytes read as
// they are on disk (none when it cannot be read) and handed to the reader.
ParsedImage FileImage(const std::string& name, FileTextMode mode = kSystemFileTextMode) {
  std::ifstream in(name, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return HexFile::Parse(name, bytes, mode);
}

TEST(HexFileFromFile, EmptyFileFails) {
  TempHexFile file("");
  const ParsedImage parsed = FileImage(file.Name());
  EXPECT_FALSE(parsed);
  EXPECT_EQ(parsed.Failure(), HexParseFailure::kNoEntries);
}

TEST(HexFileFromFile, WhiteSpaceOnlyFileFails) {
  TempHexFile file(" \r\n\t\n\v\f\n");
  const ParsedImage parsed = FileImage(file.Name());
  EXPECT_FALSE(parsed);
  EXPECT_EQ(parsed.Failure(), HexParseFailure::kNoEntries);
}

TEST(HexFileFromFile, MissingFileFails) {
  std::string name;
  {
    TempHexFile file("");
    name = file.Name();
  }
  const ParsedImage parsed = FileImage(name);
  EXPECT_FALSE(parsed);
  EXPECT_EQ(parsed.Failure(), HexParseFailure::kNoEntries);
}

TEST(HexFileFromFile, SingleNonRecordWordGivesNoRegions) {
  TempHexFile file("firmware\r\n");
  ParsedImage parsed = FileImage(file.Name());
  ASSERT_TRUE(parsed);
  HexFile& image = *parsed;
  EXPECT_EQ(image.RegionCount(), 0u);
  std::uint8_t byte = 0;
  EXPECT_EQ(image.ReadAt(0, &byte, 1), -1);
  EXPECT_EQ(image.WriteAt(0, &byte, 1), -1);
}

TEST(HexFileFromFile, WordsAreSplitAtAnyWhiteSpace) {
  // CRLF line ends, blank lines, leading and trailing blanks and tabs, a
  // record broken by a blank (lost), two records on one line, vertical tab
  // and form feed as separators, and a valid record after the end.
  TempHexFile file(
      ":020000040800F2\r\n"
      "\r\n"
      "   :03FC00001122339B  \r\n"
      "\t:02FC0300445566\t\r\n"
      ":02FC0500 77770F\r\n"
      ":02010000AABB98 :02010200CCDD52\v:02010400EEFF0C\f\n"
      "\n"
      ":00000001FF\r\n"
      ":020200001122C9\r\n");
  const ParsedImage image = FileImage(file.Name());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->FileName(), file.Name());
  ExpectRegions(
      *image, {{0x0800FC00, {0x11, 0x22, 0x33, 0x44, 0x55, 0x00}}, {0x08000100, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}});
}

TEST(HexFileFromFile, FileWithoutLineEndAtTheEnd) {
  TempHexFile file(":02010000AABB98");
  const ParsedImage image = FileImage(file.Name());
  ASSERT_TRUE(image);
  ExpectRegions(*image, {{0x00000100, {0xAA, 0xBB}}});
}

TEST(HexFileFromFile, AWordLargerThanTheMemoryAtHandFailsTheParse) {
  if (!testsupport::kMemoryLimitSupported) GTEST_SKIP() << "needs Linux address-space limits, without the sanitizer";
  // One record word as large as the largest firmware file the programs read
  // (':' and NUL bytes, as a file of holes reads). The reader decodes a
  // record word whole, so it must give up when memory runs out, and say so.
  Bytes text(kMaxFirmwareFileBytes, 0);
  text[0] = ':';
  const std::optional<int> status = testsupport::ExitStatusWithMemoryLimit(16u << 20, [&] {
    const ParsedImage parsed = HexFile::Parse("huge.hex", text);
    if (parsed) return 1;
    return parsed.Failure() == HexParseFailure::kOutOfMemory ? 0 : 2;
  });
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << "-1: the failed allocation ended the process; 2: the wrong reason";
}

// The bytes as Windows used to read the file in text mode: the text ends
// before the first 0x1A (Ctrl-Z); CR LF and LF read alike. Elsewhere 0x1A is
// a character like any other.
TEST(HexFileTextMode, WindowsTextEndsAtTheFirstCtrlZ) {
  const struct {
    const char* label;
    std::string text;
    FileTextMode mode;
    bool parses;
    std::vector<ExpectedRegion> regions;
    std::string seen;  // FileText()
  } cases[] = {
      {"Ctrl-Z between records, Windows",
       ":02010000AABB98\r\n\x1a\r\n:02010200CCDD52\r\n",
       FileTextMode::kWindowsText,
       true,
       {{0x100, {0xAA, 0xBB}}},
       ":02010000AABB98\r\n"},
      {"Ctrl-Z between records, as is",
       ":02010000AABB98\r\n\x1a\r\n:02010200CCDD52\r\n",
       FileTextMode::kAsIs,
       true,
       {{0x100, {0xAA, 0xBB, 0xCC, 0xDD}}},
       ":02010000AABB98\r\n\x1a\r\n:02010200CCDD52\r\n"},
      {"Ctrl-Z inside a record, Windows",
       ":02010000AABB98\n:0201\x1a"
       "0200CCDD52\n",
       FileTextMode::kWindowsText,
       true,
       {{0x100, {0xAA, 0xBB}}},
       ":02010000AABB98\n:0201"},
      {"Ctrl-Z first, Windows: no text", "\x1a:02010000AABB98", FileTextMode::kWindowsText, false, {}, ""},
      {"Ctrl-Z first, as is: one word that is no record",
       "\x1a:02010000AABB98",
       FileTextMode::kAsIs,
       true,
       {},
       "\x1a:02010000AABB98"},
      {"CR LF and a lone CR, Windows",
       ":02010000AABB98\r\r\n:02010200CCDD52\r",
       FileTextMode::kWindowsText,
       true,
       {{0x100, {0xAA, 0xBB, 0xCC, 0xDD}}},
       ":02010000AABB98\r\r\n:02010200CCDD52\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes bytes(c.text.begin(), c.text.end());
    EXPECT_EQ(FileText(bytes, c.mode), c.seen);
    const ParsedImage parsed = HexFile::Parse("fw.hex", bytes, c.mode);
    ASSERT_EQ(static_cast<bool>(parsed), c.parses);
    if (parsed) ExpectRegions(*parsed, c.regions);
  }
}

// The notes count lines in the text as the reader takes it.
TEST(HexFileTextMode, NotesEndWithTheText) {
  const std::string text = "junk\r\n\x1a\r\n:02010000AABB98\r\nmore\r\n";
  const auto kinds = [&](FileTextMode mode) {
    std::vector<HexParseNote> notes;
    EXPECT_TRUE(HexFile::Parse("fw.hex", Bytes(text.begin(), text.end()), mode, &notes));
    std::vector<std::string> seen;
    for (const HexParseNote& n : notes) seen.push_back(std::to_string(n.line) + " " + n.text);
    return seen;
  };
  EXPECT_EQ(kinds(FileTextMode::kWindowsText), (std::vector<std::string>{"1 junk"}));
  EXPECT_EQ(kinds(FileTextMode::kAsIs), (std::vector<std::string>{"1 junk", "2 \x1a", "4 more"}));
}

// The image keeps nothing of the bytes it was read from: they may change or
// go once it is built.
TEST(HexFileFromFile, TheImageOutlivesItsText) {
  Bytes data(40);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x30 + i);
  const std::string text = testing::HexTextFor({{0x100, {0xAA, 0xBB}}, {0x08000200, data}});
  auto bytes = std::make_unique<Bytes>(text.begin(), text.end());
  const ParsedImage parsed = HexFile::Parse("fw.hex", *bytes);
  ASSERT_TRUE(parsed);
  std::fill(bytes->begin(), bytes->end(), std::uint8_t{'0'});
  bytes.reset();
  EXPECT_EQ(parsed->FileName(), "fw.hex");
  ExpectRegions(*parsed, {{0x100, {0xAA, 0xBB}}, {0x08000200, data}});
}

}  // namespace
}  // namespace gleam
