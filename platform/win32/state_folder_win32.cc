// Where the state folder lives on Windows: under the common application-data
// folder, shared by every user of the machine, like the touchpad.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <aclapi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/state_folder.h"
#include "platform/win32/system_library.h"
#include "platform/win32/win32_trust.h"

namespace platform {

std::string StateFolderPath() {
  const char* override = std::getenv("GLEAM_STATE_DIR");
  if (override != nullptr && *override != '\0') return override;
  // From the system folder at the first use (see system_library.h).
  static const auto folderPath =
      SystemFunction<decltype(&SHGetFolderPathA)>(LoadSystemLibrary(L"shell32.dll"), "SHGetFolderPathA");
  char path[MAX_PATH];
  if (folderPath == nullptr || folderPath(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
    return "";
  }
  return std::string(path) + "\\Gleam";
}

namespace {

// The string form of the running user's SID; empty when it cannot be had.
std::string OwnSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size != 0 ? size : 1);
  std::string sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    char* text = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string PrivateFolderSddl(const std::string& userSid) {
  // P: protected, nothing inherited from the parent; OICI: files and
  // folders inside inherit the entries.
  return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + userSid + ")(A;OICI;FRFX;;;BU)";
}

bool CreatePrivateFolder(const std::string& given) {
  std::string path = given;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  // Parents as the system makes them (the common application-data folder
  // normally exists).
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '\\' && path[i] != '/') continue;
    const std::string parent = path.substr(0, i);
    if (parent.size() <= 2 || parent.back() == ':' || IsFolder(parent)) continue;
    if (!CreateDirectoryA(parent.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  // A protected access list of its own, inherited by the files in it: SYSTEM,
  // the Administrators and the creating user may change it, every user may
  // read it. Without it the folder would inherit the common application-data
  // folder's list, under which any user may add files.
  const std::string sid = OwnSid();
  if (sid.empty()) return false;
  const std::string sddl = PrivateFolderSddl(sid);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr)) {
    return false;
  }
  const bool made = CreateDirectoryA(path.c_str(), &attributes) != 0;
  const DWORD error = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  if (!made) return error == ERROR_ALREADY_EXISTS && IsFolder(path);
  return true;
}

namespace {

// Why a folder with this owner and access list is not the machine's own:
// another owner, or a list that lets ordinary users write, add files or
// delete what is in it. Empty when it is to be trusted.
std::string UntrustedOwnerOrList(PSID owner, PACL dacl) {
  if (!TrustedOwner(owner)) return "it belongs to another user";
  if (dacl == nullptr) return "it has no access list: everyone may write it";
  const DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL |
                        WRITE_DAC | WRITE_OWNER | DELETE;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const bool everybody = IsWellKnownSid(sid, WinBuiltinUsersSid) || IsWellKnownSid(sid, WinAuthenticatedUserSid) ||
                           IsWellKnownSid(sid, WinWorldSid);
    if (everybody && (allowed->Mask & writing) != 0) return "other users may write in it";
  }
  return "";
}

// The same for the opened folder `h`.
std::string UntrustedFolder(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its access list cannot be read";
  }
  const std::string why = UntrustedOwnerOrList(owner, dacl);
  LocalFree(descriptor);
  return why;
}

// The state folder's files. The folder is opened once, when first needed,
// as itself (a reparse point is refused) and without letting anyone delete
// or rename it while the run holds it, so every path below it stays the
// folder that was checked; its owner and access list are checked on that
// handle.
class Win32StateFolder : public Files {
 public:
  explicit Win32StateFolder(std::string path) : path_(std::move(path)), inner_(CreatePrivateFiles(path_)) {}
  ~Win32StateFolder() override {
    if (folder_ != INVALID_HANDLE_VALUE) CloseHandle(folder_);
  }

  FolderListing List(const std::string& pattern) override {
    if (!Ready(false)) {
      FolderListing listing;
      if (!missing_) {
        listing.failed = true;
        listing.reason = Problem();
      }
      return listing;
    }
    return inner_->List(pattern);
  }
  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    // No copy goes where the reader would refuse it.
    return Ready(true) && unsafe_.empty() && inner_->CreateNew(name, data, size);
  }
  bool Delete(const std::string& name) override { return Ready(false) && inner_->Delete(name); }
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    if (!Ready(true) || !unsafe_.empty()) {
      if (err != nullptr) *err = "cannot replace " + PathOf(path) + ": " + Problem();
      return false;
    }
    return inner_->ReplaceFile(path, contents, err);
  }
  using Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data, ReadRefusal* refusal,
            std::string* reason) override {
    data->clear();
    const auto refuse = [&](ReadRefusal why, const std::string& words) {
      return RefuseRead(why, words, refusal, reason);
    };
    if (!Ready(false)) {
      if (missing_) return refuse(ReadRefusal::kMissing, "the state folder does not exist");
      return refuse(ReadRefusal::kCannotOpen, Problem());
    }
    if (!unsafe_.empty()) return refuse(ReadRefusal::kFolderWritableByOthers, unsafe_);
    return inner_->Read(name, maxBytes, data, refusal, reason);
  }
  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     ReadRefusal* refusal, std::string* reason) override {
    return inner_->ReadNamedFile(path, maxBytes, data, refusal, reason);
  }
  bool CanOpenForReading(const std::string& path) override { return inner_->CanOpenForReading(path); }
  std::string PathOf(const std::string& name) override { return inner_->PathOf(name); }

 private:
  bool Ready(bool create) {
    if (folder_ != INVALID_HANDLE_VALUE) return true;
    if (create) CreatePrivateFolder(path_);
    // No FILE_SHARE_DELETE: while the run holds the folder, nobody renames
    // it, deletes it or puts something else under its name.
    HANDLE h = CreateFileA(path_.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      missing_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
      error_ = "cannot open the state folder " + path_ + " (error " + std::to_string(code) + ")";
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      unsafe_ = path_ + " is a link (a reparse point) or no folder";
    } else {
      const std::string why = UntrustedFolder(h);
      if (!why.empty()) unsafe_ = path_ + ": " + why;
    }
    missing_ = false;
    folder_ = h;
    return true;
  }
  std::string Problem() const {
    if (!unsafe_.empty()) return "the state folder cannot be trusted: " + unsafe_;
    if (!error_.empty()) return error_;
    return "the state folder does not exist";
  }

  std::string path_;
  std::unique_ptr<Files> inner_;
  HANDLE folder_ = INVALID_HANDLE_VALUE;
  bool missing_ = false;
  std::string unsafe_;
  std::string error_;
};

}  // namespace

std::string UntrustedStateFolderSddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return "not a security descriptor";
  }
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const std::string why = UntrustedOwnerOrList(owner, present ? dacl : nullptr);
  LocalFree(descriptor);
  return why;
}

std::unique_ptr<Files> CreateStateFolderFiles(const std::string& path) {
  if (path.empty()) return nullptr;
  return std::make_unique<Win32StateFolder>(path);
}

}  // namespace platform
