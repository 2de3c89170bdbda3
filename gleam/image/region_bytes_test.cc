#include "gleam/image/region_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gleam/image/hex_file.h"
#include "tests/support/hex_test_util.h"

namespace gleam {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool Inline(const RegionBytes& b) {
  const auto* self = reinterpret_cast<const std::uint8_t*>(&b);
  return b.data() >= self && b.data() < self + sizeof b;
}

// Random edits applied to the bytes and to a vector side by side, across the
// boundary between bytes kept in place and a heap block: inserts anywhere
// (also of the bytes' own contents), appends, resizes both ways, reserves,
// clears, copies and moves.
TEST(RegionBytes, BehavesAsAVectorAcrossInlineAndHeap) {
  std::mt19937 rng(1234);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % (n + 1)); };
  for (int round = 0; round < 200; ++round) {
    RegionBytes bytes;
    Bytes model;
    for (int step = 0; step < 60; ++step) {
      const unsigned op = rng() % 10;
      switch (op) {
        case 0: {
          const std::uint8_t v = static_cast<std::uint8_t>(rng());
          bytes.push_back(v);
          model.push_back(v);
          break;
        }
        case 1: {
          Bytes piece(pick(20));
          for (auto& b : piece) b = static_cast<std::uint8_t>(rng());
          const std::size_t at = pick(model.size());
          bytes.insert(bytes.begin() + at, piece.begin(), piece.end());
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
          break;
        }
        case 2: {  // insert a piece of itself
          const std::size_t from = pick(model.size());
          const std::size_t to = from + pick(model.size() - from);
          const std::size_t at = pick(model.size());
          bytes.insert(bytes.begin() + at, bytes.data() + from, bytes.data() + to);
          const Bytes piece(model.begin() + static_cast<std::ptrdiff_t>(from),
                            model.begin() + static_cast<std::ptrdiff_t>(to));
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
          break;
        }
        case 3: {
          const std::size_t n = pick(40);
          const std::uint8_t v = static_cast<std::uint8_t>(rng());
          bytes.resize(n, v);
          model.resize(n, v);
          break;
        }
        case 4: bytes.reserve(pick(40)); break;
        case 5:
          if (rng() % 4 == 0) {
            bytes.clear();
            model.clear();
          }
          break;
        case 6: {
          RegionBytes copy(bytes);
          ASSERT_TRUE(copy == bytes);
          bytes = std::move(copy);
          break;
        }
        case 7: {
          RegionBytes other;
          other.assign(model.begin(), model.end());
          RegionBytes moved(std::move(other));
          bytes = moved;
          break;
        }
        case 8: {  // append a piece of itself or of other bytes
          Bytes other(pick(20), static_cast<std::uint8_t>(rng()));
          const bool self = rng() % 2 == 0;
          const std::size_t from = self ? pick(model.size()) : 0;
          const std::size_t to = self ? from + pick(model.size() - from) : other.size();
          const Bytes piece = self ? Bytes(model.begin() + static_cast<std::ptrdiff_t>(from),
                                           model.begin() + static_cast<std::ptrdiff_t>(to))
                                   : other;
          bytes.append(self ? bytes.data() + from : other.data(), to - from);
          model.insert(model.end(), piece.begin(), piece.end());
          break;
        }
        default: {  // assign a piece of itself
          const std::size_t from = pick(model.size());
          const std::size_t to = from + pick(model.size() - from);
          bytes.assign(bytes.data() + from, bytes.data() + to);
          model =
              Bytes(model.begin() + static_cast<std::ptrdiff_t>(from), model.begin() + static_cast<std::ptrdiff_t>(to));
          break;
        }
      }
      ASSERT_EQ(bytes, model) << "round " << round << " step " << step << " op " << op;
      ASSERT_GE(bytes.capacity(), bytes.size());
      ASSERT_EQ(Bytes(bytes), model);
    }
  }
}

TEST(RegionBytes, SixteenBytesStayInPlace) {
  RegionBytes bytes;
  for (std::uint8_t i = 0; i < 16; ++i) bytes.push_back(i);
  EXPECT_TRUE(Inline(bytes));
  RegionBytes moved(std::move(bytes));
  EXPECT_TRUE(Inline(moved));
  EXPECT_EQ(moved, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  moved.push_back(16);
  EXPECT_FALSE(Inline(moved));
  EXPECT_EQ(moved.size(), 17u);
  EXPECT_EQ(moved[16], 16);
  // A heap block moves with the bytes.
  const std::uint8_t* block = moved.data();
  RegionBytes taken(std::move(moved));
  EXPECT_EQ(taken.data(), block);
  EXPECT_TRUE(moved.empty());
  const std::span<const std::uint8_t> view(taken);
  EXPECT_EQ(view.size(), 17u);
}

// An image of one region per record (records in reverse address order) ends
// with a region list close to its final size, not doubled past it, and each
// 16-byte region keeps its bytes in place.
TEST(RegionBytes, ScatteredImageListIsSizedToItsRegions) {
  std::vector<std::string> lines;
  for (int k = 2999; k >= 0; --k) {
    lines.push_back(
        testing::HexRecordLine(static_cast<std::uint16_t>(k * 16), 0, Bytes(16, static_cast<std::uint8_t>(k))));
  }
  lines.push_back(":00000001FF");
  const ParsedImage parsed = HexFile::ParseLines(lines);
  ASSERT_TRUE(parsed);
  const HexFile& image = *parsed;
  ASSERT_EQ(image.RegionCount(), 3000u);
  EXPECT_LE(image.RegionCapacity(), 3000u + 3000u / 8);
  for (std::size_t i = 0; i < image.RegionCount(); ++i) {
    const HexRecord& r = image.Region(i);
    ASSERT_EQ(r.StartAddress(), (2999 - i) * 16);
    ASSERT_EQ(r.data, Bytes(16, static_cast<std::uint8_t>(2999 - i)));
    ASSERT_TRUE(Inline(r.data));
  }
}

}  // namespace
}  // namespace gleam
