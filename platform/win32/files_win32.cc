// File operations on Windows.
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/win32/win32_trust.h"

namespace platform {

bool TrustedOwner(PSID owner) {
  if (owner == nullptr || !IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size != 0 ? size : 1);
  const bool self = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                    EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  CloseHandle(token);
  return self;
}

std::string ErrorText(DWORD code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 &&
         (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  std::string message(text, length);
  if (!message.empty()) message += " (";
  message += number;
  if (length > 0) message += ")";
  return message;
}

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

// A UTF-8 path as Windows' wide characters; false when it is no UTF-8.
bool Widen(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide->data(),
                             length) == length;
}

// Whether `path` names a place of its own rather than one in the working
// folder: a drive ("C:\", also "C:" alone), a UNC or device path, or the
// current drive's root.
bool IsAbsolute(const std::string& path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 2 && path[1] == ':';
}

class Win32Files : public Files {
 public:
  Win32Files(std::string folder, bool privateFolder) : folder_(std::move(folder)), private_(privateFolder) {}

  FolderListing List(const std::string& pattern) override {
    FolderListing listing;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(PathOf(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      // No match, or a folder that is not there: nothing is there. Any other
      // failure (no rights, a device error) says nothing about what it holds.
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_NO_MORE_FILES) {
        listing.failed = true;
        listing.reason = ErrorText(code);
      }
      return listing;
    }
    do {
      const std::string name = data.cFileName;
      // "." and ".." are not entries of interest to anyone.
      if (name == "." || name == "..") continue;
      FolderEntry entry;
      entry.name = name;
      entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.isRegularFile = !entry.isFolder && IsRegularFile(PathOf(name), data.dwFileAttributes);
      listing.entries.push_back(std::move(entry));
    } while (FindNextFileA(find, &data));
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) {
      listing.failed = true;
      listing.reason = ErrorText(code);
    }
    FindClose(find);
    SetLastError(code);
    return listing;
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

  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data, ReadRefusal* refusal,
            std::string* reason) override {
    return ReadOutsideFile(PathOf(name), private_, maxBytes, false, data, refusal, reason);
  }

  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     ReadRefusal* refusal, std::string* reason) override {
    return ReadOutsideFile(path, false, maxBytes, true, data, refusal, reason);
  }

  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    const std::string target = IsAbsolute(path) || folder_.empty() ? path : folder_ + "\\" + path;
    const auto fail = [&](const char* why, DWORD code) {
      if (err != nullptr) {
        std::string message = "cannot replace ";
        message += target;
        message += ": ";
        message += why;
        if (code != 0) {
          message += ": ";
          message += ErrorText(code);
        }
        *err = message;
      }
      return false;
    };
    if (target.empty()) return fail("no file is named", 0);
    std::wstring wide;
    if (!Widen(target, &wide)) return fail("the name is no UTF-8", 0);
    const std::size_t slash = wide.find_last_of(L"\\/");
    const std::size_t baseStart =
        slash == std::wstring::npos ? (wide.size() >= 2 && wide[1] == L':' ? 2 : 0) : slash + 1;
    const std::wstring base = wide.substr(baseStart);
    if (base.empty() || base == L"." || base == L"..") return fail("the name is one of a folder", 0);

    // Whatever stands at the name is opened as itself (no access, no link
    // followed; opening a pipe never waits) and looked at before any file is
    // made: a folder, a device (NUL, CON, COM1 in any folder), a pipe or a
    // symbolic link (which the move would cut off from what it leads to) is
    // never replaced. The look is made again just before the move.
    const auto checkTarget = [&]() {
      HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A new file (a missing folder shows when the file is made).
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        if (code == ERROR_PIPE_BUSY) return fail("it is a pipe, not a regular file", 0);
        return fail("cannot look at it", code);
      }
      const DWORD type = GetFileType(h);
      BY_HANDLE_FILE_INFORMATION info{};
      const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
      const DWORD code = GetLastError();
      CloseHandle(h);
      if (type == FILE_TYPE_CHAR) return fail("it is a device, not a regular file", 0);
      if (type == FILE_TYPE_PIPE) return fail("it is a pipe, not a regular file", 0);
      if (!known) return fail("cannot look at it", type == FILE_TYPE_DISK ? code : 0);
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("it is a folder, not a regular file", 0);
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fail("it is a symbolic link (or another reparse point), not a regular file", 0);
      }
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return fail("it is a device, not a regular file", 0);
      return true;
    };
    if (!checkTarget()) return false;

    // The new file beside the old one, so that the move stays on one volume,
    // named after it so that a left-over (a crash) says whose it was.
    // CREATE_NEW: never an existing file, nor through a link planted under
    // the name. Normal attributes, which the move carries over; its access
    // list is the folder's to give, as for any new file.
    const std::wstring prefix = wide.substr(0, baseStart);
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
      LARGE_INTEGER now{};
      QueryPerformanceCounter(&now);
      wchar_t unique[64];
      std::swprintf(unique, 64, L".%08lx%08lx%02x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                    static_cast<unsigned long>(now.LowPart), attempt);
      temp = prefix;
      temp += L'.';
      temp += base.substr(0, 64);
      temp += unique;
      h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      code = GetLastError();
      if (h == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return fail("cannot create a new file beside it", code);
      }
    }
    if (h == INVALID_HANDLE_VALUE) return fail("cannot create a new file beside it", code);
    const auto dropTemp = [&](const char* why, DWORD failure) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      DeleteFileW(temp.c_str());
      return fail(why, failure);
    };
    std::size_t done = 0;
    while (done < contents.size()) {
      std::size_t chunk = contents.size() - done;
      if (chunk > 0x10000000u) chunk = 0x10000000u;
      DWORD written = 0;
      if (!WriteFile(h, contents.data() + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
        return dropTemp("cannot write the new file", GetLastError());
      }
      done += written;
    }
    if (!FlushFileBuffers(h)) return dropTemp("cannot flush the new file to disk", GetLastError());
    const BOOL closed = CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (!closed) return dropTemp("cannot write the new file", GetLastError());
    if (!checkTarget()) {
      DeleteFileW(temp.c_str());
      return false;
    }
    if (!MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return dropTemp("cannot move the new file over it", GetLastError());
    }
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
  // A file of the machine's own folder is trusted only when the file and the
  // folder belong to SYSTEM, the Administrators or this user: a folder that
  // another user made first (the common application-data folder lets every
  // user create one) is theirs to fill. Who else may write is settled by the
  // access list the folder is created with (platform/state_folder.h), which
  // lets only those three write; the lists themselves are not read here.
  ReadRefusal CheckPrivate(HANDLE file) const {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
      return ReadRefusal::kUntrustedOwner;
    }
    const bool fileTrusted = TrustedOwner(owner);
    LocalFree(descriptor);
    if (!fileTrusted) return ReadRefusal::kUntrustedOwner;
    std::string folder = folder_.empty() ? "." : folder_;
    owner = nullptr;
    descriptor = nullptr;
    if (GetNamedSecurityInfoA(folder.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
      return ReadRefusal::kFolderWritableByOthers;
    }
    const bool folderTrusted = TrustedOwner(owner);
    LocalFree(descriptor);
    return folderTrusted ? ReadRefusal::kNone : ReadRefusal::kFolderWritableByOthers;
  }

  // Reads at most `maxBytes` bytes of `path` (the whole file, refused as
  // kTooLarge when larger, with `whole`), opened for shared reading. Every
  // outside file is read this one way. Each failure says which of the three
  // answers it is: nothing there, not a file to read, or could not tell.
  bool ReadOutsideFile(const std::string& path, bool noFollow, std::size_t maxBytes, bool whole,
                       std::vector<std::uint8_t>* data, ReadRefusal* refusal, std::string* reason) const {
    data->clear();
    const auto refuse = [&](ReadRefusal why, const std::string& words) {
      return RefuseRead(why, words, refusal, reason);
    };
    // FILE_FLAG_OPEN_REPARSE_POINT in the machine's own folder: a link there
    // is opened as itself and so refused below; the program never puts one
    // there. A folder cannot be opened without backup semantics.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return refuse(ReadRefusal::kMissing, ErrorText(code));
      }
      // A folder opened without backup semantics answers "access denied".
      const DWORD attributes = GetFileAttributesA(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return refuse(ReadRefusal::kNotRegularFile, "it is a folder, not a regular file");
      }
      if (code == ERROR_PIPE_BUSY) return refuse(ReadRefusal::kNotRegularFile, "it is a pipe, not a regular file");
      return refuse(ReadRefusal::kCannotOpen, ErrorText(code));
    }
    const auto closeAndRefuse = [&](ReadRefusal why, const std::string& words) {
      CloseHandle(h);
      return refuse(why, words);
    };
    // Only a file on a disk: no device, pipe or console under a file's name.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) !=
            0) {
      return closeAndRefuse(ReadRefusal::kNotRegularFile, "it is not a regular file");
    }
    if (private_) {
      const ReadRefusal trust = CheckPrivate(h);
      if (trust != ReadRefusal::kNone) return closeAndRefuse(trust, "it cannot be trusted");
    }
    const auto tooLarge = [&]() {
      return closeAndRefuse(ReadRefusal::kTooLarge, "it is larger than " + std::to_string(maxBytes) + " bytes");
    };
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | static_cast<std::uint64_t>(info.nFileSizeLow);
    if (whole && size > maxBytes) return tooLarge();
    // With `whole`, one byte more than the bound is asked for, so that a
    // file that grew after the look is still refused, not cut.
    const std::size_t limit = whole ? maxBytes + 1 : maxBytes;
    std::uint8_t buffer[8192];
    while (data->size() < limit) {
      std::size_t want = limit - data->size();
      if (want > sizeof buffer) want = sizeof buffer;
      DWORD got = 0;
      if (!ReadFile(h, buffer, static_cast<DWORD>(want), &got, nullptr)) {
        const DWORD code = GetLastError();
        data->clear();
        return closeAndRefuse(ReadRefusal::kReadError, ErrorText(code));
      }
      if (got == 0) break;
      data->insert(data->end(), buffer, buffer + got);
    }
    if (whole && data->size() > maxBytes) {
      data->clear();
      return tooLarge();
    }
    // A file that ends before the size it had when it was opened did not
    // read back whole: what it holds is not known.
    if (data->size() < limit && data->size() < size) {
      data->clear();
      return closeAndRefuse(ReadRefusal::kReadError, "it read back shorter than its size");
    }
    CloseHandle(h);
    if (refusal != nullptr) *refusal = ReadRefusal::kNone;
    return true;
  }

  std::string folder_;
  bool private_;  // the machine's own folder (CreatePrivateFiles)
};

}  // namespace

std::unique_ptr<Files> CreateSystemFiles(const std::string& workingFolder) {
  return std::make_unique<Win32Files>(workingFolder, false);
}

std::unique_ptr<Files> CreatePrivateFiles(const std::string& folder) {
  return std::make_unique<Win32Files>(folder, true);
}

}  // namespace platform
