/*
 * Counts requested bytes, without the headers: new adds to the live total and raises the peak, and
 * delete reads the stored size back to subtract the same amount.
 */
#include "bench/heap_count.h"

#include <cstdlib>
#include <new>

namespace bench {
std::size_t g_heapLive = 0;
std::size_t g_heapPeak = 0;
}  // namespace bench

namespace {
// Each block carries its size in front of it.
constexpr std::size_t kHeader = 16;
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  bench::g_heapLive += n;
  if (bench::g_heapLive > bench::g_heapPeak) bench::g_heapPeak = bench::g_heapLive;
  // Stepping by 16 keeps the alignment malloc gave, up to 16 bytes.
  return static_cast<char*>(p) + kHeader;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kHeader;
  bench::g_heapLive -= *reinterpret_cast<std::size_t*>(base);
  std::free(base);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
