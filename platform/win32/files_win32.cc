// File operations on Windows.
#include <windows.h>

#include <utility>

#include "platform/files.h"

namespace platform {

namespace {

// Whether a listed entry that is no folder is a regular file. A folder
// holds no pipes, so an entry that is no reparse point is a file unless it
// carries the device attribute. A reparse point (a symbolic link) counts
// for what it leads to, as on POSIX systems: it is opened for no access at
// all (opening a pipe never waits: a busy one fails at once) and must lead
// to a file on disk that is no folder; a dangling link leads to nothing.
bool IsRegularFile(const std::string& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(h);
  return regular;
}

class Win32Files : public Files {
 public:
  explicit Win32Files(std::string folder) : folder_(std::move(folder)) {}

  std::vector<FolderEntry> List(const std::string& pattern) override {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(PathOf(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
      const std::string name = data.cFileName;
      // "." and ".." are not entries of interest to anyone.
      if (name == "." || name == "..") continue;
      FolderEntry entry;
      entry.name = name;
      entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.isRegularFile = !entry.isFolder && IsRegularFile(PathOf(name), data.dwFileAttributes);
      entries.push_back(std::move(entry));
    } while (FindNextFileA(find, &data));
    const DWORD saved = GetLastError();
    FindClose(find);
    SetLastError(saved);
    return entries;
  }

  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    const std::string path = PathOf(name);
    // CREATE_NEW fails for any existing name, a symbolic link included.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    std::size_t done = 0;
    while (done < size) {
      std::size_t chunk = size - done;
      if (chunk > 0x10000000u) chunk = 0x10000000u;
      DWORD written = 0;
      if (!WriteFile(h, data + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
        ok = false;
        break;
      }
      done += written;
    }
    // The file may hold the touchpad's factory configuration while its flash
    // is being rewritten: make sure it reached the disk before reporting it.
    if (ok && !FlushFileBuffers(h)) ok = false;
    if (!CloseHandle(h)) ok = false;
    if (!ok) {
      // The file is ours (CREATE_NEW); a partial copy must not pass for a saved one.
      const DWORD saved = GetLastError();
      DeleteFileA(path.c_str());
      SetLastError(saved);
    }
    return ok;
  }

  bool Delete(const std::string& name) override { return DeleteFileA(PathOf(name).c_str()) != 0; }

  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) override {
    data->clear();
    HANDLE h = CreateFileA(PathOf(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    std::uint8_t buffer[8192];
    while (data->size() < maxBytes) {
      std::size_t want = maxBytes - data->size();
      if (want > sizeof buffer) want = sizeof buffer;
      DWORD got = 0;
      if (!ReadFile(h, buffer, static_cast<DWORD>(want), &got, nullptr)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      data->insert(data->end(), buffer, buffer + got);
    }
    const DWORD saved = GetLastError();
    CloseHandle(h);
    SetLastError(saved);
    return ok;
  }

  bool CanOpenForReading(const std::string& path) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }

  std::string PathOf(const std::string& name) override { return folder_.empty() ? name : folder_ + "\\" + name; }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<Files> CreateSystemFiles(const std::string& workingFolder) {
  return std::make_unique<Win32Files>(workingFolder);
}

}  // namespace platform
