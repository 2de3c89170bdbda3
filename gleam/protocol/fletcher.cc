#include "gleam/protocol/fletcher.h"

#include "gleam/core/byte_order.h"

namespace gleam {

namespace {

constexpr std::size_t kFletcher16Block = 20;        // bytes
constexpr std::size_t kFletcher32BlockWords = 180;  // 360 bytes

std::uint32_t Reduce8(std::uint32_t s) { return (s & 0xFF) + (s >> 8); }
std::uint32_t Reduce16(std::uint32_t s) { return (s & 0xFFFF) + (s >> 16); }

}  // namespace

std::uint16_t Fletcher16(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum1 = 0xFF;
  std::uint32_t sum2 = 0xFF;
  std::size_t i = 0;
  while (i < length) {
    const std::size_t end = (length - i > kFletcher16Block) ? i + kFletcher16Block : length;
    for (; i < end; ++i) {
      sum1 += data[i];
      sum2 += sum1;
    }
    sum1 = Reduce8(sum1);
    sum2 = Reduce8(sum2);
  }
  sum1 = Reduce8(sum1);
  sum2 = Reduce8(sum2);
  return static_cast<std::uint16_t>((sum2 << 8) | sum1);
}

std::uint32_t Fletcher32(const std::uint8_t* data, std::size_t length) {
  // An odd length counts as one byte more. That byte lies outside what the
  // caller handed over, so it is taken as 0 rather than read: image regions
  // always have an even length, and nothing is read past the data.
  const std::size_t words = (length + 1) / 2;
  std::uint32_t sum1 = 0xFFFF;
  std::uint32_t sum2 = 0xFFFF;
  std::size_t w = 0;
  while (w < words) {
    const std::size_t end = (words - w > kFletcher32BlockWords) ? w + kFletcher32BlockWords : words;
    for (; w < end; ++w) {
      const std::size_t low = 2 * w;
      const std::uint32_t word = low + 1 < length ? GetLe16(data + low) : data[low];
      sum1 += word;
      sum2 += sum1;
    }
    sum1 = Reduce16(sum1);
    sum2 = Reduce16(sum2);
  }
  sum1 = Reduce16(sum1);
  sum2 = Reduce16(sum2);
  return (sum2 << 16) | sum1;
}

}  // namespace gleam
