// Shared libraries for tests without files: each "library" is a table of
// symbols registered under a path. Records every load and unload.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/libraries.h"

namespace platform {

class FakeLibraries : public Libraries {
 public:
  // Registers (or replaces) the library at `path` with its exports.
  void Add(const std::string& path, std::map<std::string, void*> symbols);
  // Makes every load of `path` fail with `why` and `reason`, as the
  // system's loader refuses a file it does not trust or cannot load.
  void Refuse(const std::string& path, LoadRefusal why, const std::string& reason);

  LibraryHandle Load(const std::string& path, LoadRefusal* refusal, std::string* reason) override;
  void* Find(LibraryHandle library, const char* name) override;
  void Unload(LibraryHandle library) override;

  // Paths in the order they were loaded (also loads that failed or were refused).
  std::vector<std::string> loadAttempts;
  // Libraries loaded and not yet unloaded.
  int openCount = 0;
  // Symbols looked up, in order.
  std::vector<std::string> lookups;

 private:
  struct Library {
    std::map<std::string, void*> symbols;
  };
  struct Refusal {
    LoadRefusal why = LoadRefusal::kNone;
    std::string reason;
  };
  std::map<std::string, Library> libraries_;
  std::map<std::string, Refusal> refusals_;
};

}  // namespace platform
