// The bytes of one image region: a contiguous byte sequence that keeps up to
// 16 bytes in place and larger contents in one heap block.
//
// An image of scattered records has one region per record, so most regions
// hold a single record's data (commonly 16 bytes). Keeping those bytes inside
// the region saves a heap block per region and keeps the region small: the
// object is 17 bytes with an alignment of 1, so the region type can pack its
// own fields right after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace gleam {

class RegionBytes {
 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::uint8_t&;
  using const_reference = const std::uint8_t&;
  using pointer = std::uint8_t*;
  using const_pointer = const std::uint8_t*;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  static constexpr std::size_t kInlineCapacity = 16;

  RegionBytes() = default;
  RegionBytes(const RegionBytes& other) { assign(other.begin(), other.end()); }
  RegionBytes(RegionBytes&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    tag_ = other.tag_;
    other.tag_ = 0;
  }
  ~RegionBytes() { Release(); }

  RegionBytes& operator=(const RegionBytes& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  RegionBytes& operator=(RegionBytes&& other) noexcept {
    if (this != &other) {
      Release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      tag_ = other.tag_;
      other.tag_ = 0;
    }
    return *this;
  }
  RegionBytes& operator=(const std::vector<std::uint8_t>& bytes) {
    assign(bytes.begin(), bytes.end());
    return *this;
  }

  // A copy as a vector, for code that keeps the bytes on their own.
  operator std::vector<std::uint8_t>() const { return std::vector<std::uint8_t>(begin(), end()); }  // NOLINT

  std::uint8_t* data() { return OnHeap() ? HeapPointer() : raw_; }
  const std::uint8_t* data() const { return OnHeap() ? HeapPointer() : raw_; }
  std::size_t size() const { return OnHeap() ? Field(kSizeAt) : tag_; }
  std::size_t capacity() const { return OnHeap() ? Field(kCapacityAt) : kInlineCapacity; }
  bool empty() const { return size() == 0; }
  static constexpr std::size_t max_size() { return 0xFFFFFFFFu; }

  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  std::uint8_t& operator[](std::size_t i) { return data()[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }
  std::uint8_t& front() { return data()[0]; }
  const std::uint8_t& front() const { return data()[0]; }
  std::uint8_t& back() { return data()[size() - 1]; }
  const std::uint8_t& back() const { return data()[size() - 1]; }

  void clear() { SetSize(0); }

  // Makes room for `n` bytes in all; never shrinks.
  void reserve(std::size_t n) {
    if (n > capacity()) Reallocate(n);
  }

  void resize(std::size_t n, std::uint8_t value = 0) {
    const std::size_t old = size();
    if (n > old) {
      Grow(n);
      std::memset(data() + old, value, n - old);
    }
    SetSize(n);
  }

  void push_back(std::uint8_t value) {
    const std::size_t n = size();
    Grow(n + 1);
    data()[n] = value;
    SetSize(n + 1);
  }

  // Appends `n` bytes (which may lie inside these bytes); the short path
  // for a region that continues with a record.
  void append(const std::uint8_t* bytes, std::size_t n) {
    if (OnHeap()) {
      const std::uint32_t size = Field(kSizeAt);
      if (n <= Field(kCapacityAt) - size) {
        if (n != 0) std::memcpy(HeapPointer() + size, bytes, n);  // beyond the bytes: never overlaps
        SetField(kSizeAt, size + n);
        return;
      }
    }
    insert(end(), bytes, bytes + n);
  }

  template <typename It>
  void assign(It first, It last) {
    const std::vector<std::uint8_t> copy = CopyIfInside(first, last);
    if (!copy.empty()) {
      assign(copy.begin(), copy.end());
      return;
    }
    const std::size_t n = static_cast<std::size_t>(std::distance(first, last));
    SetSize(0);
    reserve(n);
    std::copy(first, last, data());
    SetSize(n);
  }

  // Inserts [first, last) before `pos`; returns where the first one went.
  template <typename It>
  iterator insert(const_iterator pos, It first, It last) {
    const std::size_t at = static_cast<std::size_t>(pos - begin());
    const std::vector<std::uint8_t> copy = CopyIfInside(first, last);
    if (!copy.empty()) return insert(begin() + at, copy.begin(), copy.end());
    const std::size_t n = static_cast<std::size_t>(std::distance(first, last));
    const std::size_t old = size();
    if (n == 0) return begin() + at;
    Grow(old + n);
    std::uint8_t* d = data();
    std::memmove(d + at + n, d + at, old - at);
    std::copy(first, last, d + at);
    SetSize(old + n);
    return d + at;
  }

  friend bool operator==(const RegionBytes& a, const RegionBytes& b) { return Equal(a, b.data(), b.size()); }
  friend bool operator==(const RegionBytes& a, const std::vector<std::uint8_t>& b) {
    return Equal(a, b.data(), b.size());
  }

 private:
  // `tag_` is the number of bytes kept in place (0 to 16), or kOnHeap; on the
  // heap, `raw_` holds the block's address, then the size and the capacity
  // (32 bits each: a region never exceeds the 32-bit address space).
  static constexpr std::uint8_t kOnHeap = 0xFF;
  static constexpr std::size_t kSizeAt = sizeof(std::uint8_t*);
  static constexpr std::size_t kCapacityAt = kSizeAt + sizeof(std::uint32_t);
  static_assert(kCapacityAt + sizeof(std::uint32_t) <= kInlineCapacity);

  bool OnHeap() const { return tag_ == kOnHeap; }
  std::uint8_t* HeapPointer() const {
    std::uint8_t* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  std::uint32_t Field(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, raw_ + at, sizeof v);
    return v;
  }
  void SetField(std::size_t at, std::size_t v) {
    const auto v32 = static_cast<std::uint32_t>(v);
    std::memcpy(raw_ + at, &v32, sizeof v32);
  }
  void SetSize(std::size_t n) {
    if (OnHeap()) {
      SetField(kSizeAt, n);
    } else {
      tag_ = static_cast<std::uint8_t>(n);
    }
  }

  // Room for `n` bytes, growing at least by doubling so that appending a
  // byte at a time stays linear.
  void Grow(std::size_t n) {
    const std::size_t cap = capacity();
    if (n <= cap) return;
    Reallocate(std::max(n, cap <= max_size() / 2 ? cap * 2 : max_size()));
  }

  void Reallocate(std::size_t n) {
    if (n > max_size()) throw std::length_error("RegionBytes");
    const std::size_t keep = size();
    auto* block = new std::uint8_t[n];
    std::memcpy(block, data(), keep);
    Release();
    std::memcpy(raw_, &block, sizeof block);
    tag_ = kOnHeap;
    SetField(kSizeAt, keep);
    SetField(kCapacityAt, n);
  }

  void Release() {
    if (OnHeap()) delete[] HeapPointer();
    tag_ = 0;
  }

  // A copy of [first, last) when it lies inside these bytes (which an insert
  // or assign may move), else nothing.
  template <typename It>
  std::vector<std::uint8_t> CopyIfInside(It first, It last) const {
    if constexpr (std::is_pointer_v<It>) {
      const std::uint8_t* d = data();
      if (first != last && std::less_equal<const void*>()(d, first) && std::less<const void*>()(first, d + size())) {
        return std::vector<std::uint8_t>(first, last);
      }
    }
    return {};
  }

  static bool Equal(const RegionBytes& a, const std::uint8_t* b, std::size_t n) {
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n) == 0);
  }

  std::uint8_t raw_[kInlineCapacity] = {};
  std::uint8_t tag_ = 0;
};

static_assert(sizeof(RegionBytes) == RegionBytes::kInlineCapacity + 1);
static_assert(alignof(RegionBytes) == 1);

}  // namespace gleam
