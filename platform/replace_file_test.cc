// Files::ReplaceFile: a whole file put in place at once, and what it refuses.
#ifdef _WIN32
#include <windows.h>  // before platform/files.h, which drops its ReplaceFile macro
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake/temp_folder.h"
#include "platform/files.h"
#include "tests/support/child_process.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace platform {
namespace {

class ReplaceFileTest : public ::testing::Test {
 protected:
  // The names in the test's folder, sorted: a temporary file left behind
  // shows here.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const FolderEntry& e : files_->List("*").entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Content(const std::string& name) {
    std::string content;
    EXPECT_TRUE(folder_.ReadFile(name, &content)) << name;
    return content;
  }

  TempFolder folder_;
  std::unique_ptr<Files> files_ = CreateSystemFiles(folder_.path());
};

TEST_F(ReplaceFileTest, ReplacesTheWholeFileAndCreatesAMissingOne) {
  // A longer old file: none of its tail may survive a shorter new one.
  ASSERT_TRUE(folder_.WriteFile("report.json", std::string(100000, 'o')));
  std::string err = "untouched";
  ASSERT_TRUE(files_->ReplaceFile("report.json", "{\"new\":true}\n", &err)) << err;
  EXPECT_EQ(Content("report.json"), "{\"new\":true}\n");
  EXPECT_EQ(err, "untouched");  // err is only written on failure

  // A new file, by an absolute path; then empty contents.
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 4096);
  ASSERT_TRUE(files_->ReplaceFile(folder_.PathOf("other.json"), big, &err)) << err;
  EXPECT_EQ(Content("other.json"), big);
  ASSERT_TRUE(files_->ReplaceFile("other.json", "", &err)) << err;
  EXPECT_EQ(Content("other.json"), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.json", "report.json"}));
}

TEST_F(ReplaceFileTest, PathsAreRelativeToTheWorkingFolder) {
  ASSERT_TRUE(folder_.WriteFile("sub/keep", "x"));
  std::unique_ptr<Files> sub = CreateSystemFiles(folder_.PathOf("sub"));
  std::string err;
  ASSERT_TRUE(sub->ReplaceFile("report.json", "in sub", &err)) << err;
  EXPECT_EQ(Content("sub/report.json"), "in sub");
  std::string content;
  EXPECT_FALSE(folder_.ReadFile("report.json", &content));
}

TEST_F(ReplaceFileTest, AFolderIsNeverReplaced) {
  ASSERT_TRUE(folder_.WriteFile("report.json/inner", "kept"));
  std::string err;
  EXPECT_FALSE(files_->ReplaceFile("report.json", "new", &err));
  EXPECT_NE(err.find("report.json"), std::string::npos) << err;
  EXPECT_NE(err.find("folder"), std::string::npos) << err;
  EXPECT_EQ(Content("report.json/inner"), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.json"});
}

TEST_F(ReplaceFileTest, AMissingFolderIsAnErrorAndMakesNothing) {
  std::string err;
  EXPECT_FALSE(files_->ReplaceFile("missing/report.json", "new", &err));
  EXPECT_NE(err.find("missing"), std::string::npos) << err;
  EXPECT_TRUE(Names().empty());
}

TEST_F(ReplaceFileTest, ANameWithoutAFileIsRefused) {
  for (const char* path : {"", "sub/", "."}) {
    std::string err;
    EXPECT_FALSE(files_->ReplaceFile(path, "new", &err)) << path;
    EXPECT_FALSE(err.empty()) << path;
  }
}

TEST_F(ReplaceFileTest, TheMachinesOwnFolderReplacesToo) {
  std::unique_ptr<Files> own = CreatePrivateFiles(folder_.path());
  ASSERT_TRUE(folder_.WriteFile("sf1_1.mem", "old"));
  std::string err;
  ASSERT_TRUE(own->ReplaceFile("sf1_1.mem", "new", &err)) << err;
  // Read back through the same folder's checks: no one else may write it.
  std::vector<std::uint8_t> got;
  ReadRefusal why = ReadRefusal::kCannotOpen;
  ASSERT_TRUE(own->Read("sf1_1.mem", 100, &got, &why)) << static_cast<int>(why);
  EXPECT_EQ(std::string(got.begin(), got.end()), "new");
}

#ifdef _WIN32
// A device name stands for the device in every folder: the move could never
// put a file there, and it is refused before any file is made.
TEST_F(ReplaceFileTest, ADeviceNameIsRefused) {
  std::string err;
  EXPECT_FALSE(files_->ReplaceFile("NUL", "new", &err));
  EXPECT_NE(err.find("device"), std::string::npos) << err;
  EXPECT_TRUE(Names().empty());
}

TEST_F(ReplaceFileTest, PathsAreUtf8) {
  const std::string name = "Bericht-\xC3\xA4.json";  // a-umlaut in UTF-8
  std::string err;
  ASSERT_TRUE(files_->ReplaceFile(name, "wide", &err)) << err;
  std::wstring wide;
  for (char c : folder_.path()) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  wide += L"\\Bericht-\u00E4.json";
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(Names().size(), 1u);
}
#else
// The refusal comes before anything is made or renamed: a FIFO (as a device
// would, and /dev/null run as root must stay the device) is still the FIFO.
TEST_F(ReplaceFileTest, AFifoIsNeverReplaced) {
  ASSERT_EQ(mkfifo(folder_.PathOf("report.json").c_str(), 0644), 0);
  std::string err;
  EXPECT_FALSE(files_->ReplaceFile("report.json", "new", &err));
  EXPECT_NE(err.find("FIFO"), std::string::npos) << err;
  struct stat st;
  ASSERT_EQ(lstat(folder_.PathOf("report.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(), std::vector<std::string>{"report.json"});
}

// A device node of the test's own, a copy of /dev/null's: replacing it by
// mistake harms nothing.
TEST_F(ReplaceFileTest, ADeviceIsNeverReplaced) {
  const std::string node = folder_.PathOf("null");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  std::string err;
  EXPECT_FALSE(files_->ReplaceFile(node, "new", &err));
  EXPECT_NE(err.find("device"), std::string::npos) << err;
  struct stat st;
  ASSERT_EQ(lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Names(), std::vector<std::string>{"null"});
}

// A link at the name is refused (a rename would cut it off from what it
// leads to); neither the link nor its target changes.
TEST_F(ReplaceFileTest, ASymbolicLinkIsRefusedAndNotFollowed) {
  ASSERT_TRUE(folder_.WriteFile("target.json", "target"));
  ASSERT_EQ(symlink(folder_.PathOf("target.json").c_str(), folder_.PathOf("report.json").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("nothing").c_str(), folder_.PathOf("dangling.json").c_str()), 0);
  for (const char* name : {"report.json", "dangling.json"}) {
    std::string err;
    EXPECT_FALSE(files_->ReplaceFile(name, "new", &err)) << name;
    EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
    struct stat st;
    ASSERT_EQ(lstat(folder_.PathOf(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  EXPECT_EQ(Content("target.json"), "target");
  std::string content;
  EXPECT_FALSE(folder_.ReadFile("nothing", &content));
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.json", "report.json", "target.json"}));
}

TEST_F(ReplaceFileTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  ASSERT_TRUE(folder_.WriteFile("report.json", "old"));
  // A file-size limit stops the write part way (EFBIG; the signal is
  // ignored here).
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  const bool replaced = files_->ReplaceFile("report.json", std::string(100000, 'n'), &err);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_FALSE(replaced);
  EXPECT_NE(err.find("write"), std::string::npos) << err;
  EXPECT_EQ(Content("report.json"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.json"});
}

// Root may write anywhere: the write is tried by a child that has switched
// to the user nobody, in a folder everyone may enter but only root write.
TEST_F(ReplaceFileTest, AnUnwritableFolderChangesNothing) {
  ASSERT_TRUE(folder_.WriteFile("report.json", "old"));
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder_.PathOf("report.json").c_str(), 0666), 0);
  const auto refused = [this] {
    std::string err;
    return !files_->ReplaceFile("report.json", "new", &err) && err.find(std::strerror(EACCES)) != std::string::npos;
  };
  if (geteuid() == 0) {
    EXPECT_EQ(testsupport::RunAsNobody(refused), testsupport::AsNobody::kPassed);
  } else {
    ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
    EXPECT_TRUE(refused());
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  }
  EXPECT_EQ(Content("report.json"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.json"});
}

// The new file has the rights of any new file under the umask, whatever
// the old one had; in the machine's own folder no one else may write it.
TEST_F(ReplaceFileTest, TheNewFileTakesTheRightsOfANewFile) {
  ASSERT_TRUE(folder_.WriteFile("report.json", "old"));
  ASSERT_EQ(chmod(folder_.PathOf("report.json").c_str(), 0600), 0);
  std::unique_ptr<Files> own = CreatePrivateFiles(folder_.path());
  const struct {
    Files* files;
    mode_t umask;
    mode_t mode;
  } cases[] = {
      {files_.get(), 022, 0644}, {files_.get(), 002, 0664}, {files_.get(), 077, 0600},
      {own.get(), 0, 0644},      {own.get(), 022, 0644},    {own.get(), 077, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const mode_t saved = umask(c.umask);
    std::string err;
    const bool replaced = c.files->ReplaceFile("report.json", "new", &err);
    umask(saved);
    ASSERT_TRUE(replaced) << err;
    struct stat st;
    ASSERT_EQ(stat(folder_.PathOf("report.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST_F(ReplaceFileTest, WithoutAWorkingFolderPathsAreRelativeToTheCurrentFolder) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  std::string err;
  const bool replaced = CreateSystemFiles("")->ReplaceFile("report.json", "here", &err);
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_TRUE(replaced) << err;
  EXPECT_EQ(Content("report.json"), "here");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.json"});
}
#endif

}  // namespace
}  // namespace platform
