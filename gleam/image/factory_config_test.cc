/*
 * Runs FindEndMarker over two small arrays: both byte pairs match, the search begins at the given
 * index, and a halved or swapped pair gives the size.
 */
#include "gleam/image/factory_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gleam {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FindEndMarker, BothMarkersFromTheStartingPoint) {
  const Bytes data{0xFC, 0xDE, 0x00, 0xAC, 0xF1, 0xFC};
  EXPECT_EQ(FindEndMarker(data.data(), 0, data.size()), 0u);
  // The pair at 0 lies before the start.
  EXPECT_EQ(FindEndMarker(data.data(), 1, data.size()), 3u);
  EXPECT_EQ(FindEndMarker(data.data(), 4, data.size()), data.size());  // a lone 0xFC at the end is no marker
  const Bytes reversed{0xDE, 0xFC, 0xF1, 0xAC};
  EXPECT_EQ(FindEndMarker(reversed.data(), 0, reversed.size()), reversed.size());
}

}  // namespace
}  // namespace gleam
