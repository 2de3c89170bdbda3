// Running a piece of a test where memory runs out: in a child process whose
// address space may grow only a little beyond what it holds when it starts,
// so that a large allocation fails there as it would on a machine without
// the memory, and nothing else of the test is affected.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>

// The sanitizer's allocator reports an exhausted address space instead of
// failing the allocation, so there is nothing to observe under it.
#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_UNDER_ASAN 1
#endif
#endif
#if defined(__linux__) && !defined(TESTSUPPORT_UNDER_ASAN)
#define TESTSUPPORT_MEMORY_LIMIT 1
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace testsupport {

#if defined(TESTSUPPORT_MEMORY_LIMIT)
inline constexpr bool kMemoryLimitSupported = true;
#else
inline constexpr bool kMemoryLimitSupported = false;
#endif

// Runs `body` in a child whose address space may grow by `headroom` bytes
// and gives its exit status: `body`'s result (0 to 254), or -1 when an
// exception escaped `body` or the child did not exit. Nothing where this
// cannot be done (see kMemoryLimitSupported); `body` must not use the test
// framework.
inline std::optional<int> ExitStatusWithMemoryLimit(std::size_t headroom, const std::function<int()>& body) {
#if defined(TESTSUPPORT_MEMORY_LIMIT)
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    unsigned long long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%llu", &pages) != 1) _exit(100);
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + headroom);
    const rlimit address{limit, limit};
    if (setrlimit(RLIMIT_AS, &address) != 0) _exit(101);
    int code = 255;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
#else
  (void)headroom;
  (void)body;
  return std::nullopt;
#endif
}

}  // namespace testsupport
