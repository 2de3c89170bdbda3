/*
 * Serves loads from two tables keyed by path, with the address of a map entry as the handle that
 * Find casts back to reach the symbols.
 */
#include "platform/fake/fake_libraries.h"

namespace platform {

void FakeLibraries::Add(const std::string& path, std::map<std::string, void*> symbols) {
  // Adding a path again swaps the symbols inside the same entry, so handles already given out see
  // the new ones.
  libraries_[path].symbols = std::move(symbols);
}

void FakeLibraries::Refuse(const std::string& path, LoadRefusal why, const std::string& reason) {
  refusals_[path] = {why, reason};
}

LibraryHandle FakeLibraries::Load(const std::string& path, LoadRefusal* refusal, std::string* reason) {
  loadAttempts.push_back(path);
  const auto set = [&](LoadRefusal why, const std::string& words) {
    if (refusal != nullptr) *refusal = why;
    if (reason != nullptr) *reason = words;
  };
  // Refusals are checked first, so a path that was both added and refused does not load.
  const auto refused = refusals_.find(path);
  if (refused != refusals_.end()) {
    set(refused->second.why, refused->second.reason);
    return nullptr;
  }
  auto it = libraries_.find(path);
  if (it == libraries_.end()) {
    set(LoadRefusal::kCannotLoad, "no such library");
    return nullptr;
  }
  ++openCount;
  set(LoadRefusal::kNone, "");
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
