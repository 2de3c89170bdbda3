/*
 * Serves symbol lookups from registered tables and logs the calls for tests to check.
 */
#include "platform/fake/fake_libraries.h"

namespace platform {

void FakeLibraries::Add(const std::string& path, std::map<std::string, void*> symbols) {
  libraries_[path].symbols = std::move(symbols);
}

LibraryHandle FakeLibraries::Load(const std::string& path) {
  loadAttempts.push_back(path);
  auto it = libraries_.find(path);
  if (it == libraries_.end()) return nullptr;
  ++openCount;
  // The handle is the address of the map entry. Adding other libraries leaves it valid, while
  // adding the same path again changes the symbols behind it.
  return &it->second;
}

void* FakeLibraries::Find(LibraryHandle library, const char* name) {
  lookups.push_back(name);
  auto& symbols = static_cast<Library*>(library)->symbols;
  auto it = symbols.find(name);
  return it == symbols.end() ? nullptr : it->second;
}

void FakeLibraries::Unload(LibraryHandle library) {
  if (library != nullptr) --openCount;
}

}  // namespace platform
