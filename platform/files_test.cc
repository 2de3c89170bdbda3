#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fake/temp_folder.h"
#include "platform/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder and may
// reuse file names.
class FilesTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Must stay declared after folder_: members are initialised in order of declaration, and this
  // one needs the folder's path.
  std::unique_ptr<Files> files_ = CreateSystemFiles(folder_.path());
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The second term shifts each block of 256 bytes by one, so neighbouring blocks differ: v[0] is
  // 0, while v[256] is 1792 + 1, which is 1 as a byte. A block written twice or in the wrong place
  // therefore shows up, which a plain repeating run would hide. The pattern itself repeats after
  // 65536 bytes.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return v;
}

TEST_F(FilesTest, CreateNewWritesEveryByteAndRefusesAnExistingName) {
  // 3145745 bytes: large enough to need several rounds if the writer works in chunks, and the odd
  // 17 bytes leave a short last one.
  const std::vector<std::uint8_t> data = Pattern(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(files_->CreateNew("FW_cfg.bin", data.data(), data.size()));
  std::string content;
  ASSERT_TRUE(folder_.ReadFile("FW_cfg.bin", &content));
  EXPECT_EQ(std::vector<std::uint8_t>(content.begin(), content.end()), data);

  const std::uint8_t other[] = {1, 2, 3};
  EXPECT_FALSE(files_->CreateNew("FW_cfg.bin", other, sizeof other));
  ASSERT_TRUE(folder_.ReadFile("FW_cfg.bin", &content));
  EXPECT_EQ(content.size(), data.size());  // untouched

  // A null pointer is allowed when the size is 0, and the file must still come into being.
  EXPECT_TRUE(files_->CreateNew("empty.bin", nullptr, 0));
  ASSERT_TRUE(folder_.ReadFile("empty.bin", &content));
  EXPECT_EQ(content, "");
}

TEST_F(FilesTest, ReadTakesAtMostMaxBytes) {
  ASSERT_TRUE(folder_.WriteFile("a.bin", "0123456789"));
  // The two stale bytes show that Read replaces the vector's contents; appending would give 9, 9
  // and then the text.
  std::vector<std::uint8_t> got{9, 9};
  // Stopping at the limit counts as success, so a caller cannot tell from the result that six of
  // the ten bytes were left unread.
  ASSERT_TRUE(files_->Read("a.bin", 4, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "0123");
  ASSERT_TRUE(files_->Read("a.bin", 100, &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789");
  EXPECT_FALSE(files_->Read("missing.bin", 100, &got));
}

TEST_F(FilesTest, ListMatchesThePatternOnly) {
  for (const char* name : {"FW_1.cfg", "FW_22.cfg", "fw_x.txt", "other.cfg"}) ASSERT_TRUE(folder_.WriteFile(name, "x"));
  ASSERT_TRUE(folder_.WriteFile("FW_dir.cfg/inner", "x"));
  std::vector<FolderEntry> entries = files_->List("FW_*.cfg").entries;
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "FW_1.cfg");
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, "FW_22.cfg");
  EXPECT_EQ(entries[2].name, "FW_dir.cfg");
  EXPECT_TRUE(entries[2].isFolder);

  entries = files_->List("FW_?.cfg").entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "FW_1.cfg");
  EXPECT_TRUE(files_->List("*.none").entries.empty());
  // "." and ".." are never listed.
  EXPECT_EQ(files_->List("*").entries.size(), 5u);
}

TEST_F(FilesTest, ListTellsRegularFilesFromFolders) {
  ASSERT_TRUE(folder_.WriteFile("QUILLfile.so", "x"));
  ASSERT_TRUE(folder_.WriteFile("QUILLdir.so/inner", "x"));
  std::vector<FolderEntry> entries = files_->List("QUILL*.so").entries;
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "QUILLdir.so");
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_FALSE(entries[0].isRegularFile);
  EXPECT_EQ(entries[1].name, "QUILLfile.so");
  EXPECT_FALSE(entries[1].isFolder);
  EXPECT_TRUE(entries[1].isRegularFile);
}

TEST_F(FilesTest, DeleteAndCanOpenForReading) {
  ASSERT_TRUE(folder_.WriteFile("gone.bin", "x"));
  ASSERT_TRUE(folder_.WriteFile("sub/keep", "x"));
  EXPECT_TRUE(files_->CanOpenForReading(files_->PathOf("gone.bin")));
  EXPECT_FALSE(files_->CanOpenForReading(files_->PathOf("sub")));  // a folder is no file
  EXPECT_TRUE(files_->Delete("gone.bin"));
  EXPECT_FALSE(files_->CanOpenForReading(files_->PathOf("gone.bin")));
  EXPECT_FALSE(files_->Delete("gone.bin"));
  EXPECT_EQ(files_->PathOf("x.bin"), folder_.PathOf("x.bin"));
}

#ifndef _WIN32
TEST_F(FilesTest, CreateNewNeverFollowsASymbolicLink) {
  // The target is missing on purpose: an open that followed the link would create it, and the last
  // check would then find it.
  ASSERT_EQ(symlink(folder_.PathOf("target.bin").c_str(), folder_.PathOf("link.bin").c_str()), 0);
  const std::uint8_t data[] = {1};
  EXPECT_FALSE(files_->CreateNew("link.bin", data, sizeof data));
  std::string content;
  EXPECT_FALSE(folder_.ReadFile("target.bin", &content));  // the dangling link's target was not created
}

TEST_F(FilesTest, ASymbolicLinkToAFolderIsListedAsAFolder) {
  // As on Windows, where a link to a folder carries the folder attribute:
  // the plug-in search then skips it silently like any other folder.
  ASSERT_TRUE(folder_.WriteFile("real/inner", "x"));
  ASSERT_TRUE(folder_.WriteFile("file.bin", "x"));
  ASSERT_EQ(symlink(folder_.PathOf("real").c_str(), folder_.PathOf("QUILLdir.so").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("file.bin").c_str(), folder_.PathOf("QUILLfile.so").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("nothing").c_str(), folder_.PathOf("QUILLdangling.so").c_str()), 0);
  std::vector<FolderEntry> entries = files_->List("QUILL*.so").entries;
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "QUILLdangling.so");
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, "QUILLdir.so");
  EXPECT_TRUE(entries[1].isFolder);
  EXPECT_EQ(entries[2].name, "QUILLfile.so");
  EXPECT_FALSE(entries[2].isFolder);
}

// What a link leads to decides, as for folders; a FIFO, a link to one and a
// dangling link are no regular files (opening one could wait for ever, or
// fail).
TEST_F(FilesTest, OnlyWhatLeadsToARegularFileIsListedAsOne) {
  ASSERT_TRUE(folder_.WriteFile("file.bin", "x"));
  ASSERT_TRUE(folder_.WriteFile("real/inner", "x"));
  ASSERT_EQ(mkfifo(folder_.PathOf("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(folder_.PathOf("QUILLfifo.so").c_str(), 0600), 0);
  ASSERT_EQ(symlink(folder_.PathOf("file.bin").c_str(), folder_.PathOf("QUILLfile.so").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("fifo").c_str(), folder_.PathOf("QUILLlinkfifo.so").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("nothing").c_str(), folder_.PathOf("QUILLdangling.so").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("real").c_str(), folder_.PathOf("QUILLlinkdir.so").c_str()), 0);
  std::vector<FolderEntry> entries = files_->List("QUILL*.so").entries;
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  const struct {
    const char* name;
    bool isFolder;
    bool isRegularFile;
  } expected[] = {
      {"QUILLdangling.so", false, false}, {"QUILLfifo.so", false, false},     {"QUILLfile.so", false, true},
      {"QUILLlinkdir.so", true, false},   {"QUILLlinkfifo.so", false, false},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].isFolder, expected[i].isFolder);
    EXPECT_EQ(entries[i].isRegularFile, expected[i].isRegularFile);
  }
}

TEST_F(FilesTest, FailedWriteLeavesNoPartialFile) {
  // A file-size limit makes the write stop part way (EFBIG instead of the
  // signal, which is ignored here).
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<std::uint8_t> data = Pattern(100000);
  const bool created = files_->CreateNew("big.bin", data.data(), data.size());
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_FALSE(created);
  std::string content;
  EXPECT_FALSE(folder_.ReadFile("big.bin", &content));
}
// Whatever sits under a file's name, only a regular file is read, and
// nothing waits: a FIFO without a writer would block a plain open for ever.
TEST_F(FilesTest, ReadTakesOnlyRegularFilesAndNeverBlocks) {
  ASSERT_TRUE(folder_.WriteFile("real.bin", "abc"));
  ASSERT_EQ(mkfifo(folder_.PathOf("fifo.bin").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder_.PathOf("folder.bin").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", folder_.PathOf("device.bin").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("real.bin").c_str(), folder_.PathOf("link.bin").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("nowhere").c_str(), folder_.PathOf("dangling.bin").c_str()), 0);
  struct Case {
    const char* name;
    bool read;
    ReadRefusal why;
  } cases[] = {
      {"real.bin", true, ReadRefusal::kNone},
      // The working folder may be another user's: a link there is never
      // followed, not even to a file.
      {"link.bin", false, ReadRefusal::kNotRegularFile},
      {"fifo.bin", false, ReadRefusal::kNotRegularFile},
      {"folder.bin", false, ReadRefusal::kNotRegularFile},
      {"device.bin", false, ReadRefusal::kNotRegularFile},
      {"missing.bin", false, ReadRefusal::kMissing},
      {"dangling.bin", false, ReadRefusal::kNotRegularFile},  // there, but leads nowhere
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> got = {9};
    ReadRefusal why = ReadRefusal::kCannotOpen;
    EXPECT_EQ(files_->Read(c.name, 1024, &got, &why), c.read) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(got.size(), c.read ? 3u : 0u) << c.name;
  }
}

// A listing answers one of three ways: what is there, nothing (also for a
// folder that does not exist), or that it could not look.
TEST_F(FilesTest, AListingThatFailsIsNoEmptyFolder) {
  ASSERT_TRUE(folder_.WriteFile("sf1_1.mem", "x"));
  FolderListing found = files_->List("sf*.mem");
  EXPECT_FALSE(found.failed);
  EXPECT_EQ(found.entries.size(), 1u);

  const FolderListing none = CreateSystemFiles(folder_.PathOf("no-such-folder"))->List("sf*.mem");
  EXPECT_FALSE(none.failed);
  EXPECT_TRUE(none.entries.empty());

  // A file where the folder should be cannot be listed (ENOTDIR): that is
  // not "nothing there".
  const FolderListing failed = CreateSystemFiles(folder_.PathOf("sf1_1.mem"))->List("sf*.mem");
  EXPECT_TRUE(failed.failed);
  EXPECT_FALSE(failed.reason.empty());
}

// A file the user names is read whole, within its bound, and the answer
// tells a missing file from one that could not be read.
TEST_F(FilesTest, ReadNamedFileReadsWithinItsBoundAndTellsWhy) {
  ASSERT_TRUE(folder_.WriteFile("fw.hex", "0123456789"));
  // Sparse: costs no disk, and must be refused from its size alone.
  const int fd = open(folder_.PathOf("big.hex").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1 << 30), 0);
  close(fd);
  ASSERT_EQ(mkfifo(folder_.PathOf("fifo.hex").c_str(), 0644), 0);
  ASSERT_EQ(symlink(folder_.PathOf("fw.hex").c_str(), folder_.PathOf("own-link.hex").c_str()), 0);
  struct Case {
    std::string path;
    std::size_t bound;
    bool read;
    ReadRefusal why;
  } cases[] = {
      {folder_.PathOf("fw.hex"), 10, true, ReadRefusal::kNone},
      {folder_.PathOf("fw.hex"), 9, false, ReadRefusal::kTooLarge},
      {folder_.PathOf("big.hex"), 64 << 20, false, ReadRefusal::kTooLarge},
      {folder_.PathOf("fifo.hex"), 100, false, ReadRefusal::kNotRegularFile},
      {folder_.PathOf("missing.hex"), 100, false, ReadRefusal::kMissing},
      // The user's own link to the file they name is followed.
      {folder_.PathOf("own-link.hex"), 10, true, ReadRefusal::kNone},
      {folder_.PathOf("fw.hex/inside"), 100, false, ReadRefusal::kMissing},
      // The kernel answers a read at its start with EIO: a read error, not
      // an empty file.
      {"/proc/self/mem", 100, false, ReadRefusal::kReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> got = {9};
    ReadRefusal why = ReadRefusal::kCannotOpen;
    std::string reason;
    EXPECT_EQ(files_->ReadNamedFile(c.path, c.bound, &got, &why, &reason), c.read);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(got.size(), c.read ? 10u : 0u);
    EXPECT_EQ(reason.empty(), c.read) << reason;
  }
}

// A personality file of the working folder, which other users may reach, is
// used only when no stranger could have written it.
TEST_F(FilesTest, AWorkingFolderFileIsReadOnlyFromATrustedWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string file = folder_.PathOf("sf1_1.mem");
  ASSERT_TRUE(folder_.WriteFile("sf1_1.mem", "abc"));
  const auto outcome = [&]() {
    std::vector<std::uint8_t> got;
    ReadRefusal why = ReadRefusal::kNone;
    files_->Read("sf1_1.mem", 1024, &got, &why);
    return why;
  };
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(outcome(), ReadRefusal::kNone);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(outcome(), ReadRefusal::kWritableByOthers);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(outcome(), ReadRefusal::kUntrustedOwner);
  {
    // The user who asked root for the elevation is trusted.
    const std::string uid = std::to_string(nobody->pw_uid);
    setenv("SUDO_UID", uid.c_str(), 1);
    EXPECT_EQ(outcome(), ReadRefusal::kNone);
    unsetenv("SUDO_UID");
  }
  // So is the folder's owner, when no one else may write the folder.
  ASSERT_EQ(chown(folder_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  EXPECT_EQ(outcome(), ReadRefusal::kNone);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0777), 0);
  EXPECT_EQ(outcome(), ReadRefusal::kUntrustedOwner);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);
  ASSERT_EQ(chown(folder_.path().c_str(), 0, 0), 0);
}

// A name swapped between a regular file and a link to a device while the
// program reads it (a bounded swap loop in a child): the device is never
// opened, and every read gives the file's bytes or a refusal.
TEST_F(FilesTest, ASwapBetweenAFileAndALinkToADeviceNeverReachesTheDevice) {
  ASSERT_TRUE(folder_.WriteFile("real.mem", "calibration"));
  ASSERT_EQ(symlink("/dev/zero", folder_.PathOf("link.mem").c_str()), 0);
  ASSERT_EQ(link(folder_.PathOf("real.mem").c_str(), folder_.PathOf("sf1_1.mem").c_str()), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // Each swap is one rename: the name is always one or the other.
    for (int i = 0; i < 20000; ++i) {
      if (i % 2 == 0) {
        symlink("/dev/zero", folder_.PathOf("next.mem").c_str());
      } else {
        link(folder_.PathOf("real.mem").c_str(), folder_.PathOf("next.mem").c_str());
      }
      rename(folder_.PathOf("next.mem").c_str(), folder_.PathOf("sf1_1.mem").c_str());
    }
    _exit(0);
  }
  int reads = 0;
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> got;
    ReadRefusal why = ReadRefusal::kNone;
    if (files_->Read("sf1_1.mem", 1024, &got, &why)) {
      ++reads;
      ASSERT_EQ(std::string(got.begin(), got.end()), "calibration");
    } else {
      ++refused;
      ASSERT_TRUE(why == ReadRefusal::kNotRegularFile || why == ReadRefusal::kMissing) << static_cast<int>(why);
    }
  }
  kill(swapper, SIGKILL);
  int status = 0;
  waitpid(swapper, &status, 0);
  EXPECT_EQ(reads + refused, 2000);
}

// The machine's own folder trusts a file only when no other user could have
// written it or put it there.
class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.WriteFile("sf1_1.mem", "abc")); }
  // Reads the fixture's file and returns the reason, checking on the way that Read's answer and
  // the reason agree: true goes with kNone and with nothing else.
  ReadRefusal ReadOutcome() {
    std::vector<std::uint8_t> got;
    ReadRefusal why = ReadRefusal::kCannotOpen;
    const bool read = files_->Read("sf1_1.mem", 1024, &got, &why);
    EXPECT_EQ(read, why == ReadRefusal::kNone);
    return why;
  }
  TempFolder folder_;
  std::unique_ptr<Files> files_ = CreatePrivateFiles(folder_.path());
};

TEST_F(PrivateFilesTest, AFileOnlyItsOwnerCanWriteIsRead) {
  // Sets the mode outright, so the outcome does not hang on the umask the tests run under.
  ASSERT_EQ(chmod(folder_.PathOf("sf1_1.mem").c_str(), 0644), 0);
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kNone);
}

TEST_F(PrivateFilesTest, FilesAndFoldersOthersCanWriteAreRefused) {
  const std::string file = folder_.PathOf("sf1_1.mem");
  // 0664 adds write permission for the group alone, and 0646 further down for other users alone,
  // so each bit is shown to be enough for a refusal.
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kWritableByOthers);
  ASSERT_EQ(chmod(file.c_str(), 0646), 0);
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kWritableByOthers);
  // The file is made acceptable again first, so that the refusals that follow can only come from
  // the folder.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0777), 0);
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kFolderWritableByOthers);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0775), 0);
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kFolderWritableByOthers);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);
}

TEST_F(PrivateFilesTest, ALinkIsNeverFollowed) {
  ASSERT_TRUE(folder_.WriteFile("target", "abc"));
  // symlink fails when the name is taken, so the fixture's file has to go first.
  ASSERT_EQ(unlink(folder_.PathOf("sf1_1.mem").c_str()), 0);
  ASSERT_EQ(symlink(folder_.PathOf("target").c_str(), folder_.PathOf("sf1_1.mem").c_str()), 0);
  // The target is a regular file in the same folder, yet the link itself is refused and reported
  // as not regular. Files from CreateSystemFiles reads through such a link.
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kNotRegularFile);
}

TEST_F(PrivateFilesTest, AFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The folder still belongs to the running user, so the file's owner is the only thing wrong.
  ASSERT_EQ(chown(folder_.PathOf("sf1_1.mem").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kUntrustedOwner);
  // A folder of another user is one that user can write.
  ASSERT_EQ(chown(folder_.PathOf("sf1_1.mem").c_str(), 0, 0), 0);
  // The file is root's again by now, and root is the running user here, which leaves the folder's
  // owner as the only ground for refusal.
  ASSERT_EQ(chown(folder_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(ReadOutcome(), ReadRefusal::kFolderWritableByOthers);
  ASSERT_EQ(chown(folder_.path().c_str(), 0, 0), 0);
}
#endif

}  // namespace
}  // namespace platform
