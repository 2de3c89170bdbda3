#include "gleam/image/factory_merge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gleam/image/hex_file.h"
#include "gleam/image/personality_file.h"
#include "tests/support/hex_test_util.h"

namespace gleam {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::HexLinesFor;

constexpr std::uint32_t kAppStart = 0x08002800;
constexpr std::uint32_t kUsbInfo = 0x080029C0;
// Below the application region, so no region of these images holds it and a read there fails.
constexpr std::uint32_t kI2cInfo = 0x080019C0;
constexpr std::uint32_t kInfo = kUsbInfo - kAppStart;  // the information block in the application region
constexpr std::uint32_t kFactory = 0x0800FC00;
constexpr std::uint32_t kConfig = 0x0800FDE0;
// This is kConfig + 0x44, inside the image configuration, so the offset has to be written after
// the configuration to stay.
constexpr std::uint32_t kOffsetCopy = 0x0800FE24;
constexpr std::uint32_t kAreaEnd = kFactory + 1024;
// Neither AppByte (0x20 to 0x7F) nor BlockByte (0x90 to 0xCF) gives this value, so it marks bytes
// that no write reached.
constexpr std::uint8_t kFill = 0xEE;  // the image's own factory area
// With 480, kFactory + kT equals kConfig, so the saved and the image's configuration start at the
// same address; the T = 400 case pulls them apart.
constexpr std::uint32_t kT = 480;
// Differs from the image's own bytes at that place, 0x44 to 0x47 (AppByte from 0x204 on), so the
// bootloader case can tell the two apart.
const AccessOffsetBytes kOffset{0x34, 0x3F, 0xFF, 0x1F};

// Application bytes; never an end marker, never a byte of the block.
std::uint8_t AppByte(std::uint32_t i) { return static_cast<std::uint8_t>(0x20 + i % 0x60); }
// The saved factory block, all 1024 bytes; never an end marker.
std::uint8_t BlockByte(std::uint32_t i) { return static_cast<std::uint8_t>(0x90 + i % 0x40); }

// The image's configuration, from its information block, has three end
// markers: AC F1 at 0x30 (inside the fixed header, so never its end), FC DE
// at 0x100 and AC F1 at 0x1C0.
Bytes AppRegion(bool markers) {
  Bytes app(0x800);
  for (std::uint32_t i = 0; i < app.size(); ++i) app[i] = AppByte(i);
  if (markers) {
    auto mark = [&app](std::uint32_t p, std::uint8_t first, std::uint8_t second) {
      app[kInfo + p] = first;
      app[kInfo + p + 1] = second;
    };
    mark(0x30, 0xAC, 0xF1);
    // A search that starts at 0x80 stops here; one that starts at 0x1A0 is already past it and
    // stops at 0x1C0.
    mark(0x100, 0xFC, 0xDE);
    mark(0x1C0, 0xAC, 0xF1);
  }
  return app;
}

// The application region (2 KiB at 0x08002800) and, unless factoryBytes is
// 0, a factory region of that many bytes of kFill at 0x0800FC00.
struct Shape {
  bool markers = true;
  std::uint32_t factoryBytes = 1024;
};
constexpr Shape kStandard{};
constexpr Shape kNoMarker{false, 1024};
constexpr Shape kNoFactoryRegion{true, 0};
// A saved length of 0x100 starts inside these 0x10 bytes and grows the region to 0x100, because
// WriteAt appends past the end. kConfig, 0x1E0 bytes in, is still outside, so the next write
// fails.
constexpr Shape kShortFactoryRegion{true, 0x10};
constexpr Shape kShortFactoryRegionNoMarker{false, 0x10};

// The image of `chunks`, which must parse.
HexFile ImageOf(const std::vector<testing::HexChunk>& chunks) {
  ParsedImage parsed = HexFile::ParseLines(HexLinesFor(chunks));
  EXPECT_TRUE(parsed) << parsed.Error();
  if (!parsed) return *HexFile::ParseLines({"none"});  // so that the test goes on
  return *std::move(parsed);
}

HexFile ImageOf(Shape shape) {
  std::vector<testing::HexChunk> chunks{{kAppStart, AppRegion(shape.markers)}};
  if (shape.factoryBytes != 0) chunks.push_back({kFactory, Bytes(shape.factoryBytes, kFill)});
  return ImageOf(chunks);
}

// Every region of the image: its start and its bytes.
using Regions = std::vector<std::pair<std::uint32_t, Bytes>>;
Regions RegionsOf(const HexFile& image) {
  Regions regions;
  for (const HexRecord& r : image.Regions())
    regions.emplace_back(r.StartAddress(), Bytes(r.data.begin(), r.data.end()));
  return regions;
}

std::array<std::uint8_t, kFactoryBlockSize> Block() {
  std::array<std::uint8_t, kFactoryBlockSize> block{};
  for (std::uint32_t i = 0; i < block.size(); ++i) block[i] = BlockByte(i);
  return block;
}

// Expected bytes: of the block, of the application region, of the image's
// configuration (at its information block, with or without markers), filler.
Bytes B(std::uint32_t offset, std::uint32_t n) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = BlockByte(offset + i);
  return b;
}
Bytes App(std::uint32_t offset, std::uint32_t n, bool markers = true) {
  const Bytes app = AppRegion(markers);
  return Bytes(app.begin() + offset, app.begin() + offset + n);
}
Bytes C(std::uint32_t p, std::uint32_t n) { return App(kInfo + p, n); }
Bytes CNoMarker(std::uint32_t p, std::uint32_t n) { return App(kInfo + p, n, false); }
Bytes Fill(std::uint32_t n, std::uint8_t value = kFill) { return Bytes(n, value); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
Bytes Of(const AccessOffsetBytes& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Gives the step as text, so that a failed comparison prints a name.
std::string StepName(FactoryMergeStep step) {
  switch (step) {
    case FactoryMergeStep::kNone: return "none";
    case FactoryMergeStep::kTableSize: return "table size";
    case FactoryMergeStep::kFactoryWrite: return "factory write";
    case FactoryMergeStep::kImageConfigRead: return "image configuration read";
    case FactoryMergeStep::kImageConfigWrite: return "image configuration write";
    case FactoryMergeStep::kAccessOffsetWrite: return "access offset write";
    case FactoryMergeStep::kInstruction: return "instruction";
  }
  return "?";
}

const std::vector<ConfigInstruction> kBuiltIn = BuiltInFactoryInstructions();

// GCC 12 at -O3 takes the clean-up paths of this table's initialisation for
// reads of vectors not yet made (a false -Wmaybe-uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(MergeFactoryArea, Cases) {
  struct In {
    Shape shape;
    std::uint32_t savedLength;
    std::uint32_t t;
    std::uint32_t infoAddress;
    std::optional<AccessOffsetBytes> offset;
    std::vector<ConfigInstruction> instructions;
  };
  struct Out {
    FactoryMergeStep failed;
    bool withoutMarker;
    std::uint32_t m;                // the image configuration's length
    std::size_t failedInstruction;  // with kInstruction, else 0
    std::uint64_t totalBytes;       // the image's size afterwards
  };
  struct Case {
    const char* what;
    In in;
    Out out;
    std::vector<std::pair<std::uint32_t, Bytes>> expect;  // address, bytes there
  };
  const Case cases[] = {
      // The table; the saved configuration (block bytes, also past the saved
      // length) for M - 2 bytes, over the access offset too; the image's
      // marker; behind it the image's factory area.
      {"built-in list, the saved configuration ends before the image's marker",
       {kStandard, 0x260, kT, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kNone, false, 0x102, 0, 0xC00},
       {{kFactory, B(0, kT)},
        {kConfig, B(kT, 0x100)},
        {kConfig + 0x100, {0xFC, 0xDE}},
        {kConfig + 0x102, Fill(kAreaEnd - (kConfig + 0x102))}}},
      {"a plug-in's empty list: only the restoration's own writes",
       {kStandard, 0x260, kT, kUsbInfo, kOffset, {}},
       {FactoryMergeStep::kNone, false, 0x102, 0, 0xC00},
       {{kFactory, B(0, kT)},
        {kConfig, C(0, 0x44)},
        {kOffsetCopy, Of(kOffset)},
        {kConfig + 0x48, C(0x48, 0x102 - 0x48)},
        {kConfig + 0x102, Fill(kAreaEnd - (kConfig + 0x102))}}},
      {"the saved configuration reaches past the image's first marker: the next one ends it",
       {kStandard, kT + 0x1A0, kT, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kNone, false, 0x1C2, 0, 0xC00},
       {{kFactory, B(0, kT)},
        {kConfig, B(kT, 0x1C0)},
        {kConfig + 0x1C0, {0xAC, 0xF1}},
        {kConfig + 0x1C2, Fill(kAreaEnd - (kConfig + 0x1C2))}}},
      {"a saved length inside the configuration's header: the search starts behind it",
       {kStandard, 0x100, kT, kUsbInfo, kOffset, {}},
       {FactoryMergeStep::kNone, false, 0x102, 0, 0xC00},
       {{kFactory, Cat({B(0, 0x100), Fill(kT - 0x100)})},
        {kConfig, C(0, 0x44)},  // the marker at 0x30 is copied as data
        {kOffsetCopy, Of(kOffset)},
        {kConfig + 0x48, C(0x48, 0x102 - 0x48)},
        {kConfig + 0x102, Fill(kAreaEnd - (kConfig + 0x102))}}},
      {"no end marker in the image's configuration: all 1024 - T bytes",
       {kNoMarker, 0x260, kT, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kNone, true, 1024 - kT, 0, 0xC00},
       {{kFactory, B(0, kT)}, {kConfig, B(kT, 1024 - kT - 2)}, {kAreaEnd - 2, CNoMarker(1024 - kT - 2, 2)}}},
      {"in the bootloader: the image keeps its own access-offset bytes",
       {kStandard, 0x260, kT, kUsbInfo, std::nullopt, {}},
       {FactoryMergeStep::kNone, false, 0x102, 0, 0xC00},
       {{kFactory, B(0, kT)}, {kConfig, C(0, 0x102)}, {kOffsetCopy, C(0x44, 4)}}},
      {"an image without the factory area: the first write fails, nothing changes",
       {kNoFactoryRegion, 0x260, kT, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kFactoryWrite, false, 0, 0, 0x800},
       {{kAppStart, App(0, 0x800)}}},
      {"the image's configuration is not in the image (the other information block)",
       {kStandard, 0x260, kT, kI2cInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kImageConfigRead, false, 0, 0, 0xC00},
       {{kFactory, Cat({B(0, 0x260), Fill(1024 - 0x260)})}}},
      {"a factory region too short for the configuration: its write fails",
       {kShortFactoryRegion, 0x100, kT, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kImageConfigWrite, false, 0x102, 0, 0x800 + 0x100},
       {{kFactory, B(0, 0x100)}}},
      {"the same without an end marker: the missing marker is told too",
       {kShortFactoryRegionNoMarker, 0x100, kT, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kImageConfigWrite, true, 1024 - kT, 0, 0x800 + 0x100},
       {{kFactory, B(0, 0x100)}}},
      {"T = 400: the 512 copy lands at 0x0800FC00 + T, the configuration at 0x0800FDE0",
       {kStandard, 400 + 0x80, 400, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kNone, false, 0x102, 0, 0xC00},
       {{kFactory, B(0, 400 + 0x100)},
        {kFactory + 400 + 0x100, C(kFactory + 400 + 0x100 - kConfig, 0x102 - (kFactory + 400 + 0x100 - kConfig))},
        {kConfig + 0x100, {0xFC, 0xDE}},
        {kConfig + 0x102, Fill(kAreaEnd - (kConfig + 0x102))}}},
      {"the largest T: 74 bytes of image configuration, no marker behind the header",
       {kStandard, 1024, kMaxFactoryTableSize, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kNone, true, 74, 0, 0xC00},
       {{kFactory, B(0, 1024)}}},
      {"T beyond the largest is refused before anything is written",
       {kStandard, 1024, 951, kUsbInfo, kOffset, kBuiltIn},
       {FactoryMergeStep::kTableSize, false, 0, 0, 0xC00},
       {{kFactory, Fill(1024)}, {kAppStart, App(0, 0x800)}}},
      {"a saved length past the block counts as 1024: the image does not grow",
       {kStandard, 5000, kT, kUsbInfo, std::nullopt, {}},
       {FactoryMergeStep::kNone, true, 1024 - kT, 0, 0xC00},
       {{kFactory, B(0, kT)}, {kConfig, C(0, 1024 - kT)}}},
      {"a copy reaching past the block stops the list there",
       {kStandard,
        0x260,
        kT,
        kUsbInfo,
        kOffset,
        {{kFactory + 0x10, 0, 's', 0x1A5}, {kAppStart, kFactory + 1020, 'c', 8}, {kFactory + 0x11, 0, 's', 0x77}}},
       {FactoryMergeStep::kInstruction, false, 0x102, 1, 0xC00},
       {{kFactory + 0x0F, {BlockByte(0x0F), 0xA5, BlockByte(0x11)}}, {kAppStart, App(0, 8)}}},
      {"a copy from below the factory area is refused",
       {kStandard, 0x260, kT, kUsbInfo, kOffset, {{kAppStart, kFactory - 4, 'c', 4}}},
       {FactoryMergeStep::kInstruction, false, 0x102, 0, 0xC00},
       {{kAppStart, App(0, 8)}}},
      {"a store outside every region is refused; the image's writes stay",
       {kStandard, 0x260, kT, kUsbInfo, kOffset, {{0x09000000, 0, 's', 1}}},
       {FactoryMergeStep::kInstruction, false, 0x102, 0, 0xC00},
       {{kFactory, B(0, kT)}, {kConfig, C(0, 0x44)}, {kOffsetCopy, Of(kOffset)}}},
      {"a plug-in's copies and stores; an unknown kind changes nothing",
       {kStandard,
        0x260,
        kT,
        kUsbInfo,
        kOffset,
        {{kAppStart, kFactory, 'x', 0x1234},
         {kAppStart + 4, 0, 's', 0x1A5},
         {kAppStart + 8, kFactory + 0x10, 'c', 4},
         {kAppStart + 0x10, kFactory + 1016, 'c', 8}}},
       {FactoryMergeStep::kNone, false, 0x102, 0, 0xC00},
       {{kAppStart, Cat({App(0, 4), {0xA5}, App(5, 3), B(0x10, 4), App(0x0C, 4), B(1016, 8), App(0x18, 8)})},
        {kConfig, C(0, 0x44)}}},
      {"480 and 512 ignore both addresses",
       {kStandard,
        0x260,
        kT,
        kUsbInfo,
        kOffset,
        {{kAppStart, kFactory + 0x100, 'c', 480}, {kAppStart, kFactory + 0x100, 'c', 512}}},
       {FactoryMergeStep::kNone, false, 0x102, 0, 0xC00},
       {{kAppStart, App(0, 0x20)}, {kFactory, B(0, kT + 0x100)}, {kConfig + 0x100, {0xFC, 0xDE}}}},
  };
  const auto block = Block();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HexFile parsed = ImageOf(c.in.shape);
    const FactoryMergeResult r =
        MergeFactoryArea(parsed, block, c.in.savedLength, c.in.t, c.in.infoAddress, c.in.offset, c.in.instructions);
    // The parsed image stays as it was read, whatever the merge did.
    EXPECT_EQ(RegionsOf(parsed), RegionsOf(ImageOf(c.in.shape)));
    // The merged image, as far as the merge came; none when the table size
    // was refused before anything was copied.
    ASSERT_EQ(r.image.has_value(), c.out.failed != FactoryMergeStep::kTableSize);
    const HexFile& image = r.image.has_value() ? *r.image : parsed;
    EXPECT_EQ(StepName(r.failed), StepName(c.out.failed));
    EXPECT_EQ(r.imageConfigWithoutMarker, c.out.withoutMarker);
    EXPECT_EQ(r.imageConfigLength, c.out.m);
    EXPECT_EQ(r.failedInstruction, c.out.failedInstruction);
    EXPECT_EQ(image.TotalBytes(), c.out.totalBytes);
    for (const auto& [address, bytes] : c.expect) {
      Bytes got(bytes.size());
      ASSERT_EQ(image.ReadAt(address, got.data(), static_cast<std::int32_t>(got.size())), 0) << std::hex << address;
      EXPECT_EQ(got, bytes) << "at 0x" << std::hex << address;
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The merge works on a copy: the parsed image keeps its factory area, and
// the image to flash has the saved block, the image's configuration and the
// access offset there, with every other byte as parsed.
TEST(MergeFactoryArea, LeavesTheParsedImageAndReturnsTheMergedOne) {
  const HexFile parsed = ImageOf(kStandard);
  const FactoryMergeResult r = MergeFactoryArea(parsed, Block(), 0x260, kT, kUsbInfo, kOffset, {});
  ASSERT_EQ(StepName(r.failed), "none");
  ASSERT_TRUE(r.image.has_value());
  EXPECT_EQ(RegionsOf(parsed), (Regions{{kAppStart, AppRegion(true)}, {kFactory, Fill(1024)}}));
  EXPECT_EQ(
      RegionsOf(*r.image),
      (Regions{{kAppStart, AppRegion(true)},
               {kFactory, Cat({B(0, kT), C(0, 0x44), Of(kOffset), C(0x48, 0x102 - 0x48), Fill(1024 - kT - 0x102)})}}));
  EXPECT_EQ(r.image->FileName(), parsed.FileName());
  EXPECT_NE(r.image->Region(1).data.data(), parsed.Region(1).data.data());
}

TEST(MergeImageIdentity, Cases) {
  struct Case {
    const char* what;
    std::vector<testing::HexChunk> image;
    std::uint32_t infoAddress;
    std::uint32_t t;
    bool ok;
  };
  const Bytes app = AppRegion(true);
  const Case cases[] = {
      {"T = 480", {{kAppStart, app}}, kUsbInfo, kT, true},
      {"T = 600", {{kAppStart, app}}, kUsbInfo, 600, true},
      {"the image lacks the information block", {{kAppStart, app}}, kI2cInfo, kT, false},
      // Every byte but the one at 0x1C is there: none is stored.
      {"the image ends before the last byte",
       {{kAppStart, Bytes(app.begin(), app.begin() + kInfo + 0x1C)}},
       kUsbInfo,
       kT,
       false},
      {"T beyond the largest", {{kAppStart, app}}, kUsbInfo, 951, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HexFile image = ImageOf(c.image);
    std::array<std::uint8_t, kFactoryBlockSize> block{};
    block.fill(0x01);
    EXPECT_EQ(MergeImageIdentity(image, c.infoAddress, c.t, block), c.ok);
    std::array<std::uint8_t, kFactoryBlockSize> expected{};
    expected.fill(0x01);
    if (c.ok) {
      for (std::uint32_t k : {0x00u, 0x01u, 0x02u, 0x03u, 0x1Cu}) expected[c.t + k] = app[kInfo + k];
      for (std::uint32_t k = 0x11; k <= 0x19; ++k) expected[c.t + k] = app[kInfo + k];
    }
    EXPECT_EQ(block, expected);
  }
}

}  // namespace
}  // namespace gleam
