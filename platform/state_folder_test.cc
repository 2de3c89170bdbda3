#include "platform/state_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#include <sddl.h>
#endif

namespace platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before Set runs, because the pointer from getenv may not survive a change of the
    // variable. A variable that was not set leaves old_ empty, so the destructor removes it again.
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
#ifdef _WIN32
    // An empty value removes the variable on Windows, so null and "" have the same effect here.
    _putenv_s(name_, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StateFolderPath, TheOverrideWinsWhenNotEmpty) {
  ScopedEnv env("GLEAM_STATE_DIR", "/srv/touchpads/state");
  EXPECT_EQ(StateFolderPath(), "/srv/touchpads/state");
}

TEST(StateFolderPath, AnEmptyOverrideCountsAsNone) {
  ScopedEnv env("GLEAM_STATE_DIR", "");
  const std::string path = StateFolderPath();
  EXPECT_FALSE(path.empty());
#ifdef _WIN32
  // Six characters are the backslash and the five letters of the folder name; what stands before
  // them depends on the machine.
  EXPECT_EQ(path.substr(path.size() - 6), "\\Gleam");
#endif
}

#ifndef _WIN32
TEST(StateFolderPath, RootUsesVarLibOthersTheirStateHome) {
  // An override inherited from the caller's environment would win over the variables tested below.
  ScopedEnv none("GLEAM_STATE_DIR", nullptr);
  ScopedEnv home("HOME", "/home/ada");
  {
    ScopedEnv xdg("XDG_STATE_HOME", "/home/ada/state");
    // The test may run under either kind of account: root gets the fixed path even though both
    // HOME and XDG_STATE_HOME are set.
    EXPECT_EQ(StateFolderPath(), geteuid() == 0 ? "/var/lib/gleam" : "/home/ada/state/gleam");
  }
  {
    // A relative XDG_STATE_HOME is ignored, as the base directory rules say.
    ScopedEnv xdg("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(StateFolderPath(), geteuid() == 0 ? "/var/lib/gleam" : "/home/ada/.local/state/gleam");
  }
}
#endif

TEST(StateFolderFiles, TheFolderIsMadeByTheFirstFile) {
  TempFolder base;
  const std::string path = base.PathOf("a/b/gleam");
  std::unique_ptr<Files> files = CreateStateFolderFiles(path);
  ASSERT_NE(files, nullptr);
  EXPECT_TRUE(files->List("sf*.mem").entries.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(files->CreateNew("sf20260312_101530.mem", bytes.data(), bytes.size()));
  ASSERT_EQ(files->List("sf*.mem").entries.size(), 1u);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(files->Read("sf20260312_101530.mem", 1024, &back));
  EXPECT_EQ(back, bytes);
  // Exclusive creation, as in the working folder.
  EXPECT_FALSE(files->CreateNew("sf20260312_101530.mem", bytes.data(), bytes.size()));
  EXPECT_TRUE(files->Delete("sf20260312_101530.mem"));
  EXPECT_TRUE(files->List("sf*.mem").entries.empty());
}

TEST(StateFolderFiles, NoPathNoFolder) { EXPECT_EQ(CreateStateFolderFiles(""), nullptr); }

#ifndef _WIN32
// Whatever the umask, the state folder is its owner's alone and the folders
// made on the way to it are not writable by others: nobody else can plant a
// calibration there.
TEST(StateFolderFiles, TheFolderIsPrivateWhateverTheUmask) {
  // Mask 000 would let through any group or other write bits asked for. Mask 0277 also takes the
  // owner's write bit: 0700 becomes 0500, and a folder left like that would take no file from an
  // ordinary user.
  for (const mode_t mask : {mode_t{000}, mode_t{022}, mode_t{0277}}) {
    TempFolder base;
    const std::string path = base.PathOf("var/lib/gleam");
    std::unique_ptr<Files> files = CreateStateFolderFiles(path);
    const mode_t old = umask(mask);
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const bool created = files->CreateNew("sf20260312_101530.mem", bytes.data(), bytes.size());
    // The umask belongs to the whole process, so it is restored before the first ASSERT, which
    // could leave the test early.
    umask(old);
    ASSERT_TRUE(created) << std::oct << mask;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << mask;
    for (const char* parent : {"var", "var/lib"}) {
      ASSERT_EQ(stat(base.PathOf(parent).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u) << parent << " " << std::oct << mask;
    }
    ASSERT_EQ(stat((path + "/sf20260312_101530.mem").c_str(), &st), 0);
    // 022 covers the write bits of group and others; whether they may read the file is not
    // checked.
    EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << mask;
  }
}

// The folder is reached through each of its parents, never through a
// symbolic link: a parent swapped for a link (by a user who owns a parent)
// leads nowhere, and nothing is made, read or deleted through it.
TEST(StateFolderFiles, AParentSwappedForALinkIsNeverFollowed) {
  TempFolder base;
  ASSERT_TRUE(base.WriteFile("real/gleam/sf20260312_101530.mem", "abc"));
  ASSERT_EQ(chmod(base.PathOf("real/gleam").c_str(), 0700), 0);
  ASSERT_EQ(symlink(base.PathOf("real").c_str(), base.PathOf("link").c_str()), 0);
  std::unique_ptr<Files> files = CreateStateFolderFiles(base.PathOf("link/gleam"));
  const FolderListing listing = files->List("sf*.mem");
  EXPECT_TRUE(listing.failed);
  EXPECT_NE(listing.reason.find("symbolic link"), std::string::npos) << listing.reason;
  std::vector<std::uint8_t> got;
  ReadRefusal why = ReadRefusal::kNone;
  EXPECT_FALSE(files->Read("sf20260312_101530.mem", 1024, &got, &why));
  EXPECT_FALSE(files->Delete("sf20260312_101530.mem"));
  const std::uint8_t bytes[] = {1};
  EXPECT_FALSE(files->CreateNew("sf20260312_101531.mem", bytes, sizeof bytes));
  EXPECT_FALSE(std::filesystem::exists(base.PathOf("real/gleam/sf20260312_101531.mem")));
  EXPECT_TRUE(std::filesystem::exists(base.PathOf("real/gleam/sf20260312_101530.mem")));
  // Nor is a folder made, or its rights changed, through the link.
  ASSERT_EQ(chmod(base.PathOf("real").c_str(), 0700), 0);
  EXPECT_FALSE(CreatePrivateFolder(base.PathOf("link/new")));
  EXPECT_FALSE(std::filesystem::exists(base.PathOf("real/new")));
  struct stat st;
  ASSERT_EQ(stat(base.PathOf("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Once reached, the folder is kept open: swapping it for a link to another
// folder afterwards changes nothing for the run.
TEST(StateFolderFiles, TheFolderOpenedFirstIsTheOneUsed) {
  TempFolder base;
  ASSERT_TRUE(base.WriteFile("gleam/sf20260312_101530.mem", "own"));
  ASSERT_TRUE(base.WriteFile("other/sf20260312_101530.mem", "foreign"));
  ASSERT_EQ(chmod(base.PathOf("gleam").c_str(), 0700), 0);
  ASSERT_EQ(chmod(base.PathOf("other").c_str(), 0700), 0);
  std::unique_ptr<Files> files = CreateStateFolderFiles(base.PathOf("gleam"));
  ASSERT_EQ(files->List("sf*.mem").entries.size(), 1u);
  ASSERT_EQ(rename(base.PathOf("gleam").c_str(), base.PathOf("gleam.old").c_str()), 0);
  ASSERT_EQ(symlink(base.PathOf("other").c_str(), base.PathOf("gleam").c_str()), 0);
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(files->Read("sf20260312_101530.mem", 1024, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "own");
  EXPECT_TRUE(files->Delete("sf20260312_101530.mem"));
  EXPECT_TRUE(std::filesystem::exists(base.PathOf("other/sf20260312_101530.mem")));
}

// No copy is saved where the reader would refuse it.
TEST(StateFolderFiles, NoCopyGoesIntoAFolderOthersMayWrite) {
  TempFolder base;
  ASSERT_EQ(mkdir(base.PathOf("gleam").c_str(), 0700), 0);
  ASSERT_EQ(chmod(base.PathOf("gleam").c_str(), 0777), 0);
  std::unique_ptr<Files> files = CreateStateFolderFiles(base.PathOf("gleam"));
  const std::uint8_t bytes[] = {1};
  EXPECT_FALSE(files->CreateNew("sf20260312_101530.mem", bytes, sizeof bytes));
  EXPECT_FALSE(std::filesystem::exists(base.PathOf("gleam/sf20260312_101530.mem")));
  ASSERT_EQ(chmod(base.PathOf("gleam").c_str(), 0700), 0);
}

TEST(StateFolderFiles, AnExistingFolderIsLeftAsItIs) {
  TempFolder base;
  const std::string path = base.PathOf("gleam");
  ASSERT_EQ(mkdir(path.c_str(), 0750), 0);
  ASSERT_EQ(chmod(path.c_str(), 0750), 0);
  EXPECT_TRUE(CreatePrivateFolder(path + "/"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}
#endif

#ifdef _WIN32
// A state folder is trusted only when it belongs to the machine's
// administrators or the running user and ordinary users may not write in it
// (a folder another user made first under the common application-data
// folder is theirs to fill).
TEST(StateFolderFiles, OnlyAPrivateAccessListIsTrusted) {
  const struct {
    const char* sddl;
    bool trusted;
  } cases[] = {
      {"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", true},
      {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)", false},
      {"O:BAD:P(A;OICI;FA;;;SY)(A;CI;0x116;;;BU)", false},  // ProgramData's "add files" for Users
      {"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;GW;;;AU)", false},
      {"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)", false},
      {"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)", false},  // another user's folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UntrustedStateFolderSddl(c.sddl).empty(), c.trusted)
        << c.sddl << ": " << UntrustedStateFolderSddl(c.sddl);
  }
}

// The state folder gets an access list of its own, not the common
// application-data folder's (under which every user may add files): only
// SYSTEM, the Administrators and the creating user may write in it. Wine
// keeps no access lists on files, so the list asked for is what is checked.
TEST(StateFolderFiles, TheFolderLetsOnlyAdministratorsAndItsCreatorWrite) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  const PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  char* selfText = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(self, &selfText));
  const std::string sddl = PrivateFolderSddl(selfText);
  LocalFree(selfText);

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder would inherit its parent's list";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  int writers = 0;
  bool othersRead = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    const PSID sid = &ace->SidStart;
    const bool writes = (ace->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | GENERIC_WRITE |
                                      GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE)) != 0;
    if (!writes) {
      othersRead = othersRead || IsWellKnownSid(sid, WinBuiltinUsersSid);
      continue;
    }
    ++writers;
    EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                EqualSid(sid, self))
        << "entry " << i << " lets another account write";
  }
  EXPECT_EQ(writers, 3);
  EXPECT_TRUE(othersRead);
  LocalFree(descriptor);

  TempFolder base;
  EXPECT_TRUE(CreatePrivateFolder(base.PathOf("Gleam")));
  EXPECT_TRUE(std::filesystem::is_directory(base.PathOf("Gleam")));
}
#endif

}  // namespace
}  // namespace platform
