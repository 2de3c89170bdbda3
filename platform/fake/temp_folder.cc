/*
 * Gives a test its own folder, created under the system's temporary folder by the constructor and
 * removed with its content by the destructor. Creation throws on failure, while removal reports
 * nothing. The file helpers join names to the folder's path and return false on failure.
 */
#include "platform/fake/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
std::string MakeUniqueFolder() {
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  std::string root(base, n);
  // The candidate name brings its own separator.
  if (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The process id keeps parallel test programs apart, and the counter keeps folders of one
    // process apart.
    std::string candidate = root + "\\gleam-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64() & 0xFFFFFF) + "-" + std::to_string(++counter);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) return candidate;
    // Only a name already taken is worth another try; other errors would just repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}
#else
// The walk is depth-first, so a folder arrives as FTW_DP after its content, when rmdir can
// succeed.
int RemoveEntry(const char* path, const struct stat*, int type, FTW*) {
  // Best effort: whatever cannot be removed stays behind.
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  // Any other value would stop the walk and leave the rest behind.
  return 0;
}

std::string MakeUniqueFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/gleam-test-XXXXXX";
  // mkdtemp creates the folder and overwrites the six X in place, so pattern then holds the real
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}
#endif

}  // namespace

TempFolder::TempFolder() : path_(MakeUniqueFolder()) {}

TempFolder::~TempFolder() {
#ifdef _WIN32
  // The overload taking an error code returns errors instead of throwing them out of the
  // destructor.
  std::error_code ec;  // removal is best effort; symbolic links are removed, not followed
  std::filesystem::remove_all(std::filesystem::path(path_), ec);
#else
  // Symbolic links are removed, not followed (FTW_PHYS), and a file system
  // still mounted inside the folder (an emulated touchpad's FUSE mount) is
  // left alone (FTW_MOUNT) rather than emptied.
  ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
#endif
}

std::string TempFolder::PathOf(const std::string& name) const {
#ifdef _WIN32
  return path_ + "\\" + name;
#else
  return path_ + "/" + name;
#endif
}

bool TempFolder::WriteFile(const std::string& name, const std::string& content) const {
  // The name must be relative: joining an absolute path would drop path_.
  std::filesystem::path p = std::filesystem::path(path_) / std::filesystem::path(name);
  std::error_code ec;
  // Lets a name such as "a/b.txt" work before "a" exists. The error is ignored, since a missing
  // folder makes the open fail.
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a write that fails only then still counts in the result.
  out.close();
  return static_cast<bool>(out);
}

bool TempFolder::ReadFile(const std::string& name, std::string* content) const {
  std::ifstream in(std::filesystem::path(path_) / std::filesystem::path(name), std::ios::binary);
  // Leaves the caller's content untouched when the file cannot be opened.
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace platform
