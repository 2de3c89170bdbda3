// The system's records: log appends, folders, svk.xml reading and the
// per-machine value (the registry on Windows, a file under registry/ in the
// state folder on POSIX systems).
#include "platform/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fake/temp_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_alarm.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <future>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

namespace platform {
namespace {

// A key of the tests' own, so the inventory key is left to the program.
constexpr const char* kTestKey = "SOFTWARE\\Norvale\\ServiceKit\\GleamRecordsTest\\Version";

// The bound the tests read svk.xml with.
constexpr std::size_t kBound = 1 << 20;

class RecordsTest : public ::testing::Test {
 protected:
  std::string Sep() const { return std::string(1, records_->FolderSeparator()); }

  TempFolder folder_;
  std::unique_ptr<Records> records_ = CreateSystemRecords(folder_.path(), folder_.PathOf("state"));
};

TEST_F(RecordsTest, AppendWritesBytesUnchangedAndTellsAMissingFolder) {
  const std::string path = folder_.path() + Sep() + "run.log";
  EXPECT_EQ(records_->Append(path, "a\r\n"), AppendResult::kWritten);
  EXPECT_EQ(records_->Append(path, std::string("b\n\0c", 4)), AppendResult::kWritten);
  std::string content;
  ASSERT_TRUE(folder_.ReadFile("run.log", &content));
  EXPECT_EQ(content, std::string("a\r\nb\n\0c", 7));

  const std::string deep = folder_.path() + Sep() + "new" + Sep() + "deeper" + Sep() + "run.log";
  EXPECT_EQ(records_->Append(deep, "x"), AppendResult::kMissingFolder);
  EXPECT_TRUE(records_->CreateFolder(folder_.path() + Sep() + "new"));
  EXPECT_FALSE(records_->CreateFolder(folder_.path() + Sep() + "new"));  // exists already
  EXPECT_TRUE(records_->CreateFolder(folder_.path() + Sep() + "new" + Sep() + "deeper"));
  EXPECT_EQ(records_->Append(deep, "x"), AppendResult::kWritten);
  ASSERT_TRUE(folder_.ReadFile("new" + Sep() + "deeper" + Sep() + "run.log", &content));
  EXPECT_EQ(content, "x");

  // A folder where the file should be is no missing folder: it is no
  // regular file, and refused.
  EXPECT_EQ(records_->Append(folder_.path() + Sep() + "new", "x"), AppendResult::kRefused);
}

TEST_F(RecordsTest, ReadWholeFile) {
  std::vector<std::uint8_t> data{1};
  EXPECT_FALSE(records_->ReadWholeFile("svk.xml", kBound, &data));
  ASSERT_TRUE(folder_.WriteFile("svk.xml", ""));
  EXPECT_TRUE(records_->ReadWholeFile("svk.xml", kBound, &data));
  EXPECT_TRUE(data.empty());
  const std::string content = std::string("<packageinformation>\0\xFF", 22) + std::string(70000, 'v');
  ASSERT_TRUE(folder_.WriteFile("svk.xml", content));
  ASSERT_TRUE(records_->ReadWholeFile("svk.xml", kBound, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), content);
}

// A file larger than the bound is refused; one of the bound's size is read
// whole. A huge file (holes: no disk is used) is refused from its size, so
// it costs neither the time nor the memory of reading it.
TEST_F(RecordsTest, ReadWholeFileRefusesAFileLargerThanTheBound) {
  const struct {
    const char* label;
    std::uintmax_t size;
    bool read;
  } cases[] = {
      {"one byte under the bound", kBound - 1, true},
      {"the bound", kBound, true},
      {"one byte over the bound", kBound + 1, false},
      {"100 MiB", std::uintmax_t{100} << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(folder_.WriteFile("svk.xml", "<packageinformation>"));
    std::filesystem::resize_file(folder_.PathOf("svk.xml"), c.size);
    std::vector<std::uint8_t> data{1};
    EXPECT_EQ(records_->ReadWholeFile("svk.xml", kBound, &data), c.read);
    EXPECT_EQ(data.size(), c.read ? c.size : 0u);
    if (c.read) {
      EXPECT_EQ(std::string(data.begin(), data.begin() + 20), "<packageinformation>");
    }
  }
}

#if defined(__linux__)
// Nothing of a refused file is read at all: the bytes this process read
// (rchar of /proc/self/io) grow by less than the file.
TEST_F(RecordsTest, LinuxReadWholeFileReadsNothingOfAFileOverTheBound) {
  const auto bytesRead = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
    return ~0ull;
  };
  ASSERT_TRUE(folder_.WriteFile("svk.xml", ""));
  std::filesystem::resize_file(folder_.PathOf("svk.xml"), std::uintmax_t{100} << 20);
  const unsigned long long before = bytesRead();
  ASSERT_NE(before, ~0ull) << "no rchar in /proc/self/io";
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(records_->ReadWholeFile("svk.xml", kBound, &data));
  EXPECT_LT(bytesRead() - before, 64u * 1024u);
}
#endif

TEST_F(RecordsTest, ReadWholeFileTakesNothingButARegularFile) {
  // A folder in the file's place is as good as no file.
  ASSERT_TRUE(folder_.WriteFile("svk.xml/inside", "x"));
  std::vector<std::uint8_t> data{1};
  EXPECT_FALSE(records_->ReadWholeFile("svk.xml", kBound, &data));
  EXPECT_TRUE(data.empty());
}

TEST_F(RecordsTest, MachineValueWrittenAndReadBack) {
  ASSERT_EQ(records_->SetMachineDefaultValue(kTestKey, "05.07 build 3"), MachineValueResult::kStored);
  std::string bytes;
  ASSERT_TRUE(records_->ReadMachineDefaultValue(kTestKey, &bytes));
  EXPECT_EQ(bytes, std::string("05.07 build 3\0", 14));
  ASSERT_EQ(records_->SetMachineDefaultValue(kTestKey, ""), MachineValueResult::kStored);
  ASSERT_TRUE(records_->ReadMachineDefaultValue(kTestKey, &bytes));
  EXPECT_EQ(bytes, std::string("\0", 1));
}

#ifdef _WIN32
// The log is appended to only when it is a file on a disk: a device, a pipe
// (which would hang the run when nobody reads it) or a folder is refused
// at once, and so is svk.xml read from none of them.
TEST_F(RecordsTest, WindowsLogIsAppendedOnlyToAFileOnADisk) {
  const std::string pipe = "\\\\.\\pipe\\gleam-records-test-" + std::to_string(GetCurrentProcessId());
  // One instance, no buffer, and nobody who reads: a write would wait.
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(folder_.WriteFile("folder\\inside", "x"));
  const struct {
    std::string path;
    const char* refusal;
  } cases[] = {
      {"NUL", "it is a device, not a regular file"},
      {folder_.PathOf("NUL"), "it is a device, not a regular file"},
      {pipe, "it is a pipe, not a regular file"},
      {folder_.PathOf("folder"), "it is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string refusal;
    auto append = std::async(std::launch::async, [&] { return records_->AppendTellingWhy(c.path, "x", &refusal); });
    if (append.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the append waits";
      CloseHandle(server);  // lets a waiting write fail
      server = INVALID_HANDLE_VALUE;
    }
    EXPECT_EQ(append.get(), AppendResult::kRefused);
    EXPECT_EQ(refusal, c.refusal);
  }
  if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  std::vector<std::uint8_t> data{1};
  std::unique_ptr<Records> inFolder = CreateSystemRecords(folder_.PathOf("folder"));
  EXPECT_FALSE(records_->ReadWholeFile("folder", kBound, &data));
  EXPECT_FALSE(inFolder->ReadWholeFile("NUL", kBound, &data));
  EXPECT_TRUE(data.empty());
}
#endif

#if defined(_WIN32) && !defined(_WIN64)

// The 32-bit build on 64-bit Windows (its tests run in a 64-bit Wine prefix,
// under WOW64): the system folder is redirected to the 32-bit one, and the
// machine's registry keys are seen through the 32-bit view.
class Wow64RecordsTest : public RecordsTest {
 protected:
  void SetUp() override {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    ASSERT_TRUE(wow64) << "the 32-bit build's tests run on 64-bit Windows (a 64-bit Wine prefix)";
    char folder[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryA(folder, MAX_PATH), 0u);
    system_ = folder;
    ASSERT_NE(GetWindowsDirectoryA(folder, MAX_PATH), 0u);
    // What a 32-bit program names the 64-bit system folder by.
    native_ = std::string(folder) + "\\Sysnative";
    ASSERT_NE(GetSystemWow64DirectoryA(folder, MAX_PATH), 0u);
    wow64_ = folder;
    name_ = "gleam-records-test-" + std::to_string(GetCurrentProcessId()) + ".log";
  }
  void TearDown() override {
    DeleteFileA((native_ + "\\" + name_).c_str());
    DeleteFileA((wow64_ + "\\" + name_).c_str());
  }

  static std::string Content(const std::string& path) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<no file>";
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
  }

  std::string system_;  // the system folder as the program names it
  std::string native_;  // the 64-bit system folder
  std::string wow64_;   // the 32-bit system folder, where the name leads
  std::string name_;
};

TEST_F(Wow64RecordsTest, AppendWithRedirectionOffReachesThe64BitSystemFolderAndRevertTurnsItBackOn) {
  const std::string path = system_ + "\\" + name_;
  void* state = nullptr;
  ASSERT_TRUE(records_->DisableFsRedirection(&state));
  EXPECT_EQ(records_->Append(path, "64-bit\r\n"), AppendResult::kWritten);
  records_->RevertFsRedirection(state);
  // The same name again, with the redirection back on.
  EXPECT_EQ(records_->Append(path, "32-bit\r\n"), AppendResult::kWritten);

  EXPECT_EQ(Content(native_ + "\\" + name_), "64-bit\r\n");
  EXPECT_EQ(Content(wow64_ + "\\" + name_), "32-bit\r\n");
}

TEST_F(Wow64RecordsTest, MachineValueIsStoredInThe64BitRegistryView) {
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kTestKey, view, 0);
  ASSERT_EQ(records_->SetMachineDefaultValue(kTestKey, "05.07 wow64"), MachineValueResult::kStored);

  // Read back from each view on its own, past the records' own reading.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
  char value[64] = {};
  DWORD type = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(value, size), std::string("05.07 wow64\0", 12));
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key),
            ERROR_FILE_NOT_FOUND);

  std::string bytes;
  ASSERT_TRUE(records_->ReadMachineDefaultValue(kTestKey, &bytes));
  EXPECT_EQ(bytes, std::string("05.07 wow64\0", 12));
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kTestKey, KEY_WOW64_64KEY, 0);
}

#endif

#ifndef _WIN32

TEST_F(RecordsTest, PosixReadWholeFileNeverWaitsOnAFifo) {
  // Nobody ever writes into it: a blocking open would wait for ever.
  ASSERT_EQ(mkfifo(folder_.PathOf("svk.xml").c_str(), 0600), 0);
  std::vector<std::uint8_t> data{1};
  EXPECT_FALSE(records_->ReadWholeFile("svk.xml", kBound, &data));
  EXPECT_TRUE(data.empty());
}

using testsupport::HangAlarm;

// What a test puts at the name of the run log or svk.xml.
enum class Planted {
  kFile,             // a regular file
  kFifo,             // a FIFO that nobody reads
  kFifoWithReader,   // a FIFO that the test holds open for reading
  kFolder,           // a folder
  kOwnLink,          // this user's link to a regular file
  kOwnDanglingLink,  // this user's link to nothing
  kOwnDeviceLink,    // this user's link to /dev/null
  kNobodysLink,      // the user nobody's link to a file only root may write
  kNobodysDanglingLink,
  kNobodysDeviceLink,
};

struct PlantedCase {
  const char* label;
  Planted planted;
  AppendResult append;
  const char* refusal;  // the words of a refused append
  bool read;            // ReadWholeFile takes it
};

constexpr const char* kNobodysLinkWords = "it is a symbolic link of another user (uid 65534), which is not followed";

const PlantedCase kPlantedCases[] = {
    {"a regular file", Planted::kFile, AppendResult::kWritten, "", true},
    {"a FIFO nobody reads", Planted::kFifo, AppendResult::kRefused, "it is a FIFO, not a regular file", false},
    {"a FIFO with a reader", Planted::kFifoWithReader, AppendResult::kRefused, "it is a FIFO, not a regular file",
     false},
    {"a folder", Planted::kFolder, AppendResult::kRefused, "it is a folder, not a regular file", false},
    // The log's path is the user's: their own link is followed. svk.xml
    // comes from outside: no link is followed.
    {"the user's link to a file", Planted::kOwnLink, AppendResult::kWritten, "", false},
    {"the user's dangling link", Planted::kOwnDanglingLink, AppendResult::kWritten, "", false},
    {"the user's link to /dev/null", Planted::kOwnDeviceLink, AppendResult::kRefused,
     "it is a device, not a regular file", false},
    {"nobody's link to a root-only file", Planted::kNobodysLink, AppendResult::kRefused, kNobodysLinkWords, false},
    {"nobody's dangling link", Planted::kNobodysDanglingLink, AppendResult::kRefused, kNobodysLinkWords, false},
    {"nobody's link to /dev/null", Planted::kNobodysDeviceLink, AppendResult::kRefused, kNobodysLinkWords, false},
};

bool ByNobody(Planted p) {
  return p == Planted::kNobodysLink || p == Planted::kNobodysDanglingLink || p == Planted::kNobodysDeviceLink;
}

// The run log and svk.xml under every kind of thing at their names, in a
// folder that the user nobody may write into (another local user, who may
// plant links there). Nothing blocks, nothing is written through a refused
// name, and only the log follows a link, only the user's own, only to a
// regular file.
class PlantedNameTest : public RecordsTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    shared_ = folder_.PathOf("shared");
    ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared_.c_str(), 0777), 0);  // whatever the umask
    // A file only root (or this user) may write, and a name that nothing
    // is at: where the links lead.
    ASSERT_TRUE(folder_.WriteFile("root-only", "root's own\n"));
    ASSERT_EQ(chmod(folder_.PathOf("root-only").c_str(), 0600), 0);
    shared_records_ = CreateSystemRecords(shared_, folder_.PathOf("state"));
  }
  void TearDown() override { Clear("run.log"); }

  // Takes away what a case planted at `name`, and what its links led to.
  void Clear(const std::string& name) {
    if (reader_ >= 0) close(reader_);
    reader_ = -1;
    std::error_code ignored;
    std::filesystem::remove_all(shared_ + "/" + name, ignored);
    std::filesystem::remove(folder_.PathOf("own-target"), ignored);
    std::filesystem::remove(folder_.PathOf("never"), ignored);
  }

  // Puts `p` at `name` in the shared folder; false when it cannot (the
  // user nobody cannot be had: not root).
  bool Plant(Planted p, const std::string& name) {
    const std::string at = shared_ + "/" + name;
    std::string target;
    switch (p) {
      case Planted::kFile: return WriteFile(at, "earlier\n");
      case Planted::kFifo: return mkfifo(at.c_str(), 0666) == 0;
      case Planted::kFifoWithReader:
        if (mkfifo(at.c_str(), 0666) != 0) return false;
        reader_ = open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return reader_ >= 0;
      case Planted::kFolder: return mkdir(at.c_str(), 0755) == 0;
      case Planted::kOwnLink:
        return WriteFile(folder_.PathOf("own-target"), "earlier\n") &&
               symlink(folder_.PathOf("own-target").c_str(), at.c_str()) == 0;
      case Planted::kOwnDanglingLink: return symlink(folder_.PathOf("never").c_str(), at.c_str()) == 0;
      case Planted::kOwnDeviceLink: return symlink("/dev/null", at.c_str()) == 0;
      case Planted::kNobodysLink: target = folder_.PathOf("root-only"); break;
      case Planted::kNobodysDanglingLink: target = folder_.PathOf("never"); break;
      case Planted::kNobodysDeviceLink: target = "/dev/null"; break;
    }
    return testsupport::RunAsNobody([&] { return symlink(target.c_str(), at.c_str()) == 0; }) ==
           testsupport::AsNobody::kPassed;
  }

  static bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out.flush());
  }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<no file>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // What the targets hold now.
  void ExpectTargets(const PlantedCase& c, bool appended) {
    EXPECT_EQ(Content(folder_.PathOf("root-only")), "root's own\n");
    if (c.planted == Planted::kOwnLink) {
      EXPECT_EQ(Content(folder_.PathOf("own-target")), appended ? "earlier\nentry\r\n" : "earlier\n");
    }
    EXPECT_EQ(Content(folder_.PathOf("never")),
              appended && c.planted == Planted::kOwnDanglingLink ? "entry\r\n" : "<no file>");
    if (reader_ >= 0) {
      char byte;
      EXPECT_LE(read(reader_, &byte, 1), 0) << "something reached the FIFO";
    }
  }

  std::string shared_;
  std::unique_ptr<Records> shared_records_;
  int reader_ = -1;
};

TEST_F(PlantedNameTest, PosixRunLogIsAppendedOnlyToARegularFileReachedTheUsersWay) {
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(c.label);
    const std::string name = "run.log";
    if (!Plant(c.planted, name)) {
      ASSERT_TRUE(ByNobody(c.planted)) << "cannot plant it";
      if (geteuid() == 0) ADD_FAILURE() << "root could not plant nobody's link";
      continue;  // another user's link needs root to switch to nobody
    }
    const std::string path = shared_ + "/" + name;
    std::string refusal = "not cleared";
    AppendResult result;
    {
      HangAlarm alarm(c.label);
      result = records_->AppendTellingWhy(path, "entry\r\n", &refusal);
    }
    EXPECT_EQ(result, c.append);
    EXPECT_EQ(refusal, c.refusal);
    // Append answers alike, without the words.
    if (c.append == AppendResult::kRefused) {
      HangAlarm alarm(c.label);
      EXPECT_EQ(records_->Append(path, "entry\r\n"), AppendResult::kRefused);
    }
    ExpectTargets(c, c.append == AppendResult::kWritten);
    if (c.planted == Planted::kFile) {
      EXPECT_EQ(Content(path), "earlier\nentry\r\n");
    }
    Clear(name);
  }
  if (geteuid() != 0) GTEST_SKIP() << "the cases of another user's links need root";
}

TEST_F(PlantedNameTest, PosixSvkXmlIsReadOnlyFromARegularFileAndNeverThroughALink) {
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(c.label);
    if (!Plant(c.planted, "svk.xml")) {
      ASSERT_TRUE(ByNobody(c.planted)) << "cannot plant it";
      if (geteuid() == 0) ADD_FAILURE() << "root could not plant nobody's link";
      continue;
    }
    std::vector<std::uint8_t> data{1};
    {
      HangAlarm alarm(c.label);
      EXPECT_EQ(shared_records_->ReadWholeFile("svk.xml", kBound, &data), c.read);
    }
    EXPECT_EQ(std::string(data.begin(), data.end()), c.read ? "earlier\n" : "");
    ExpectTargets(c, false);
    Clear("svk.xml");
  }
  if (geteuid() != 0) GTEST_SKIP() << "the cases of another user's links need root";
}

TEST_F(RecordsTest, PosixLogFoldersAreNeverWritableByOthers) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{0000, 0755}, {0022, 0755}, {0077, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string path = folder_.PathOf("logs" + std::to_string(c.umask));
    const mode_t saved = umask(c.umask);
    const bool created = records_->CreateFolder(path);
    umask(saved);
    ASSERT_TRUE(created);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST_F(RecordsTest, PosixValueIsAFileUnderTheStateFolderWithNothingLeftBeside) {
  ASSERT_EQ(records_->SetMachineDefaultValue(kTestKey, "1.0"), MachineValueResult::kStored);
  const std::string key = "state/registry/SOFTWARE/Norvale/ServiceKit/GleamRecordsTest/Version";
  std::string content;
  ASSERT_TRUE(folder_.ReadFile(key + "/(default)", &content));
  EXPECT_EQ(content, std::string("1.0\0", 4));
  // The temporary file is gone after the rename.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder_.PathOf(key))) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"(default)"});
}

// The inventory's folders are made as the state folder is: readable by all
// (detection tools read the value) but writable by no one else, whatever
// the umask, and never through a link.
TEST_F(RecordsTest, PosixInventoryFoldersAreMadeSafelyAndNeverThroughALink) {
  const mode_t saved = umask(0000);
  const MachineValueResult stored = records_->SetMachineDefaultValue(kTestKey, "1.0");
  umask(saved);
  ASSERT_EQ(stored, MachineValueResult::kStored);
  for (const char* folder : {"state", "state/registry", "state/registry/SOFTWARE",
                             "state/registry/SOFTWARE/Norvale/ServiceKit/GleamRecordsTest/Version"}) {
    struct stat st;
    ASSERT_EQ(stat(folder_.PathOf(folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  ASSERT_TRUE(folder_.WriteFile("elsewhere/keep", "x"));
  ASSERT_EQ(symlink(folder_.PathOf("elsewhere").c_str(), folder_.PathOf("linked").c_str()), 0);
  std::unique_ptr<Records> throughLink = CreateSystemRecords(folder_.path(), folder_.PathOf("linked/state"));
  EXPECT_EQ(throughLink->SetMachineDefaultValue(kTestKey, "2.0"), MachineValueResult::kKeyFailed);
  EXPECT_FALSE(std::filesystem::exists(folder_.PathOf("elsewhere/state")));
}

TEST_F(RecordsTest, PosixStateFolderFromTheEnvironment) {
  const char* saved = std::getenv("GLEAM_STATE_DIR");
  const std::string old = saved != nullptr ? saved : "";
  ASSERT_EQ(setenv("GLEAM_STATE_DIR", folder_.PathOf("elsewhere").c_str(), 1), 0);
  std::unique_ptr<Records> fromEnv = CreateSystemRecords(folder_.path());
  EXPECT_EQ(fromEnv->SetMachineDefaultValue(kTestKey, "2.0"), MachineValueResult::kStored);
  if (saved != nullptr) {
    setenv("GLEAM_STATE_DIR", old.c_str(), 1);
  } else {
    unsetenv("GLEAM_STATE_DIR");
  }
  std::string content;
  ASSERT_TRUE(
      folder_.ReadFile("elsewhere/registry/SOFTWARE/Norvale/ServiceKit/GleamRecordsTest/Version/(default)", &content));
  EXPECT_EQ(content, std::string("2.0\0", 4));
}

TEST_F(RecordsTest, PosixKeyThatCannotBeCreatedAndValueThatCannotBeWritten) {
  // A file where the state folder should be: the key cannot be created.
  ASSERT_TRUE(folder_.WriteFile("blocked", "x"));
  std::unique_ptr<Records> blocked = CreateSystemRecords(folder_.path(), folder_.PathOf("blocked"));
  EXPECT_EQ(blocked->SetMachineDefaultValue(kTestKey, "1.0"), MachineValueResult::kKeyFailed);

  // A folder in the value's place: the key opens, the value is not written,
  // and nothing of the attempt stays behind.
  const std::string key = "state/registry/SOFTWARE/Norvale/ServiceKit/GleamRecordsTest/Version";
  ASSERT_TRUE(folder_.WriteFile(key + "/(default)/inside", "x"));
  EXPECT_EQ(records_->SetMachineDefaultValue(kTestKey, "1.0"), MachineValueResult::kValueFailed);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder_.PathOf(key))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// SetMachineDefaultValue as a user without special rights gives `expected`:
// root may write anywhere, so a root test process asks from a child that has
// switched to the user nobody.
::testing::AssertionResult SetAsUnprivilegedGives(Records& records, const std::string& text,
                                                  MachineValueResult expected) {
  if (geteuid() != 0) {
    const MachineValueResult result = records.SetMachineDefaultValue(kTestKey, text);
    if (result == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the value write gave " << static_cast<int>(result) << ", not "
                                         << static_cast<int>(expected);
  }
  const auto gives = [&records, &text, expected] { return records.SetMachineDefaultValue(kTestKey, text) == expected; };
  switch (testsupport::RunAsNobody(gives)) {
    case testsupport::AsNobody::kPassed: return ::testing::AssertionSuccess();
    case testsupport::AsNobody::kFailed:
      return ::testing::AssertionFailure() << "as nobody, the value write did not give " << static_cast<int>(expected);
    case testsupport::AsNobody::kCannotSwitch: break;
  }
  return ::testing::AssertionFailure() << "the child could not switch to the user nobody";
}

TEST_F(RecordsTest, PosixStateFolderWithoutWriteRightsIsRefused) {
  // Everybody may look into the test's folder, nobody but its owner write.
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder_.PathOf("readonly").c_str(), 0555), 0);
  std::unique_ptr<Records> readOnly = CreateSystemRecords(folder_.path(), folder_.PathOf("readonly"));
  EXPECT_TRUE(SetAsUnprivilegedGives(*readOnly, "1.0", MachineValueResult::kKeyFailed));

  // A key that exists already (made by an administrator) but takes no
  // values from this user.
  ASSERT_EQ(records_->SetMachineDefaultValue(kTestKey, "0.9"), MachineValueResult::kStored);
  EXPECT_TRUE(SetAsUnprivilegedGives(*records_, "1.0", MachineValueResult::kKeyFailed));
  std::string bytes;
  ASSERT_TRUE(records_->ReadMachineDefaultValue(kTestKey, &bytes));
  EXPECT_EQ(bytes, std::string("0.9\0", 4));
  chmod(folder_.PathOf("readonly").c_str(), 0755);
}

TEST(OwnCommandLineTest, ArgumentsJoinedWithBlanksQuotedWhereNeeded) {
  char a0[] = "gleam-package";
  char a1[] = "/s";
  char a2[] = "/vLOGFILE=/tmp/my logs/run.log";
  char a3[] = "";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  EXPECT_EQ(OwnCommandLine(4, argv), "gleam-package /s \"/vLOGFILE=/tmp/my logs/run.log\" \"\"");
}

#endif

}  // namespace
}  // namespace platform
