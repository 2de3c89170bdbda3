// File operations on Windows.
#include <windows.h>

#include "platform/files.h"

namespace platform {

namespace {

class Win32Files : public Files {
 public:
  Win32Files(std::string folder, bool privateFolder) : folder_(std::move(folder)), private_(privateFolder) {}

  std::vector<FolderEntry> List(const std::string& pattern) override {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(PathOf(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
      const std::string name = data.cFileName;
      // "." and ".." are not entries of interest to anyone.
      if (name == "." || name == "..") continue;
      entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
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

  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
            ReadRefusal* refusal) override {
    data->clear();
    const auto refuse = [refusal](ReadRefusal why) {
      if (refusal != nullptr) *refusal = why;
      return false;
    };
    // FILE_FLAG_OPEN_REPARSE_POINT in the machine's own folder: a link there
    // is opened as itself and so refused below; the program never puts one
    // there. A folder cannot be opened without backup semantics.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (private_ ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileA(PathOf(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refuse(ReadRefusal::kCannotOpen);
    const auto closeAndRefuse = [&](ReadRefusal why) {
      const DWORD saved = GetLastError();
      CloseHandle(h);
      SetLastError(saved);
      return refuse(why);
    };
    // Only a file on a disk: no device, pipe or console under a file's name.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) !=
            0) {
      return closeAndRefuse(ReadRefusal::kNotRegularFile);
    }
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
    if (!ok) {
      data->clear();
      return refuse(ReadRefusal::kCannotOpen);
    }
    if (refusal != nullptr) *refusal = ReadRefusal::kNone;
    return true;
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
  // The machine's own folder. Who may write there is settled by the access
  // list the folder is created with (platform/state_folder.h); what is
  // checked here is that a copy is a plain file.
  bool private_;
};

}  // namespace

std::unique_ptr<Files> CreateSystemFiles(const std::string& workingFolder) {
  return std::make_unique<Win32Files>(workingFolder, false);
}

std::unique_ptr<Files> CreatePrivateFiles(const std::string& folder) {
  return std::make_unique<Win32Files>(folder, true);
}

}  // namespace platform
