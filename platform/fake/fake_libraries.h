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

  LibraryHandle Load(const std::string& path) override;
  void* Find(LibraryHandle library, const char* name) override;
  void Unload(LibraryHandle library) override;

  // Paths in the order they were loaded (also loads that failed).
  std::vector<std::string> loadAttempts;
  // Libraries loaded and not yet unloaded.
  int openCount = 0;
  // Symbols looked up, in order.
  std::vector<std::string> lookups;

 private:
  struct Library {
    std::map<std::string, void*> symbols;
  };
  std::map<std::string, Library> libraries_;
};

}  // namespace platform
