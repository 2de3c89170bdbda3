// Heap accounting for the image benchmark: heap_count.cc replaces the
// global operator new and delete of the program it is linked into and keeps
// the bytes allocated now and the most allocated at once (single thread).
#pragma once

#include <cstddef>

namespace bench {
extern std::size_t g_heapLive;
extern std::size_t g_heapPeak;
}  // namespace bench
