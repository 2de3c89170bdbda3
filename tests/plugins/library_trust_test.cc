// The system's loader with real plug-in files: which files it loads, which
// it leaves aside before any of their code runs, and that the file it
// checked is the file it loads, also while another process swaps the name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/fake/temp_folder.h"
#include "platform/libraries.h"
#include "tests/support/child_process.h"
#include "tests/support/test_plugins.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

using platform::LoadRefusal;
using testplugins::PluginFileName;

// What one load gave: the variant the loaded library says it is, or the
// refusal and its words.
struct Loaded {
  std::string variant;  // empty: nothing was loaded
  LoadRefusal refusal = LoadRefusal::kNone;
  std::string reason;
};

Loaded LoadOnce(platform::Libraries& libraries, const std::string& path) {
  Loaded result;
  platform::LibraryHandle library = libraries.Load(path, &result.refusal, &result.reason);
  if (library != nullptr) {
    result.variant = testplugins::VariantOf(libraries, library);
    if (result.variant.empty()) result.variant = "(no variant)";
    libraries.Unload(library);
  }
  return result;
}

bool Copy(const char* variant, const platform::TempFolder& folder, const std::string& name) {
  return testplugins::CopyPlugin(variant, folder.path(), name);
}

TEST(LibraryTrustTest, FilesTheLoaderLoadsAndFilesItCannotLoad) {
  const std::string name = PluginFileName("cand");
  const struct {
    const char* label;
    std::function<bool(const platform::TempFolder&)> make;
    std::string variant;  // loaded; else refused with `refusal`
    LoadRefusal refusal;
  } cases[] = {
      {"the running user's own plug-in",
       [&](const platform::TempFolder& f) { return Copy(testplugins::kValid, f, name); }, testplugins::kValid,
       LoadRefusal::kNone},
      {"no library", [&](const platform::TempFolder& f) { return f.WriteFile(name, "not a library\n"); }, "",
       LoadRefusal::kCannotLoad},
      {"nothing of that name", [](const platform::TempFolder&) { return true; }, "", LoadRefusal::kCannotLoad},
      {"a folder", [&](const platform::TempFolder& f) { return f.WriteFile(name + "/inside", ""); }, "",
       LoadRefusal::kNotRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::TempFolder folder;
    ASSERT_TRUE(c.make(folder));
    const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries();
    const Loaded loaded = LoadOnce(*libraries, folder.PathOf(name));
    EXPECT_EQ(loaded.variant, c.variant);
    EXPECT_EQ(loaded.refusal, c.refusal) << loaded.reason;
    EXPECT_EQ(loaded.reason.empty(), c.refusal == LoadRefusal::kNone) << loaded.reason;
  }
}

#ifdef _WIN32

// The file is held shared for reading only from its check to its load: a
// file another program has open for writing is not loaded, and loads once
// that program has closed it.
TEST(LibraryTrustTest, AFileOpenForWritingElsewhereIsNotLoaded) {
  platform::TempFolder folder;
  const std::string name = PluginFileName("cand");
  ASSERT_TRUE(Copy(testplugins::kValid, folder, name));
  const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries();
  HANDLE writer = CreateFileA(folder.PathOf(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Loaded whileOpen = LoadOnce(*libraries, folder.PathOf(name));
  CloseHandle(writer);
  EXPECT_EQ(whileOpen.variant, "");
  EXPECT_EQ(whileOpen.refusal, LoadRefusal::kCannotLoad) << whileOpen.reason;
  EXPECT_EQ(LoadOnce(*libraries, folder.PathOf(name)).variant, testplugins::kValid);
}

#else

constexpr uid_t kNobody = 65534;
constexpr const char* kRanVariable = "GLEAM_TEST_PLUGIN_RAN";

// Sets (or, with null, removes) an environment variable for the life of
// the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The variant whose constructor ran since the last call, or "".
std::string RanSinceLastAsked() {
  const char* ran = std::getenv(kRanVariable);
  const std::string variant = ran != nullptr ? ran : "";
  unsetenv(kRanVariable);
  return variant;
}

// A load on a thread of its own, so that a loader that blocks fails the
// test instead of hanging it; `unblock` then frees the loader.
Loaded LoadWithin(platform::Libraries& libraries, const std::string& path, const std::function<void()>& unblock) {
  std::packaged_task<Loaded()> task([&] { return LoadOnce(libraries, path); });
  std::future<Loaded> result = task.get_future();
  std::thread loader(std::move(task));
  const bool done = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!done) unblock();
  loader.join();
  EXPECT_TRUE(done) << "the loader blocked on " << path;
  return result.get();
}

// Each file as the trust rule sees it, as root sees it: root owns every file
// the test makes unless a case gives it away.
TEST(LibraryTrustTest, OnlyRegularFilesOfTrustedOwnersThatNoOtherUserMayWriteAreLoaded) {
  const bool root = geteuid() == 0;
  const std::string name = PluginFileName("cand");
  // No elevation in the environment unless a case sets one.
  const ScopedEnv noSudo("SUDO_UID", nullptr);
  const ScopedEnv noPkexec("PKEXEC_UID", nullptr);
  const ScopedEnv noDoas("DOAS_USER", nullptr);
  const auto copyValid = [&](const platform::TempFolder& f) { return Copy(testplugins::kValid, f, name); };
  const struct {
    const char* label;
    bool needsRoot;
    std::function<bool(const platform::TempFolder&)> make;
    const char* sudoUid;  // SUDO_UID during the load, or null
    std::string variant;  // loaded; else refused with `refusal` and `reason`
    LoadRefusal refusal;
    std::string reason;
  } cases[] = {
      {"root's plug-in, 0644", false,
       [&](const platform::TempFolder& f) { return copyValid(f) && chmod(f.PathOf(name).c_str(), 0644) == 0; }, nullptr,
       testplugins::kValid, LoadRefusal::kNone, ""},
      {"group-writable, root's group", true,
       [&](const platform::TempFolder& f) {
         return copyValid(f) && chown(f.PathOf(name).c_str(), geteuid(), 0) == 0 &&
                chmod(f.PathOf(name).c_str(), 0664) == 0;
       },
       nullptr, testplugins::kValid, LoadRefusal::kNone, ""},
      {"writable by others", false,
       [&](const platform::TempFolder& f) { return copyValid(f) && chmod(f.PathOf(name).c_str(), 0666) == 0; }, nullptr,
       "", LoadRefusal::kUntrusted, "other users may write it"},
      {"group-writable by a foreign group", true,
       [&](const platform::TempFolder& f) {
         return copyValid(f) && chown(f.PathOf(name).c_str(), 0, kNobody) == 0 &&
                chmod(f.PathOf(name).c_str(), 0664) == 0;
       },
       nullptr, "", LoadRefusal::kUntrusted, "its group may write it"},
      {"another user's", true,
       [&](const platform::TempFolder& f) {
         return copyValid(f) && chown(f.PathOf(name).c_str(), kNobody, kNobody) == 0 &&
                chmod(f.PathOf(name).c_str(), 0644) == 0;
       },
       nullptr, "", LoadRefusal::kUntrusted, "it belongs to another user (uid 65534)"},
      {"another user's, who asked for the elevation", true,
       [&](const platform::TempFolder& f) {
         return copyValid(f) && chown(f.PathOf(name).c_str(), kNobody, kNobody) == 0 &&
                chmod(f.PathOf(name).c_str(), 0644) == 0;
       },
       "65534", testplugins::kValid, LoadRefusal::kNone, ""},
      {"another user's, while someone else asked for the elevation", true,
       [&](const platform::TempFolder& f) {
         return copyValid(f) && chown(f.PathOf(name).c_str(), kNobody, kNobody) == 0 &&
                chmod(f.PathOf(name).c_str(), 0644) == 0;
       },
       "1000", "", LoadRefusal::kUntrusted, "it belongs to another user (uid 65534)"},
      {"writable by others, of the user who asked for the elevation", true,
       [&](const platform::TempFolder& f) {
         return copyValid(f) && chown(f.PathOf(name).c_str(), kNobody, kNobody) == 0 &&
                chmod(f.PathOf(name).c_str(), 0666) == 0;
       },
       "65534", "", LoadRefusal::kUntrusted, "other users may write it"},
      {"a symbolic link to a valid plug-in", false,
       [&](const platform::TempFolder& f) {
         return Copy(testplugins::kValid, f, "target.so") && symlink("target.so", f.PathOf(name).c_str()) == 0;
       },
       nullptr, "", LoadRefusal::kNotRegularFile, "it is a symbolic link, which is not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && !root) {
      std::cout << "skipped without root: " << c.label << std::endl;
      continue;
    }
    platform::TempFolder folder;
    ASSERT_TRUE(c.make(folder));
    const ScopedEnv sudo("SUDO_UID", c.sudoUid);
    const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries();
    RanSinceLastAsked();
    const Loaded loaded = LoadOnce(*libraries, folder.PathOf(name));
    EXPECT_EQ(loaded.variant, c.variant);
    EXPECT_EQ(loaded.refusal, c.refusal);
    EXPECT_EQ(loaded.reason, c.reason);
    // A refused file never ran: its constructors would have run inside the
    // system's loader.
    EXPECT_EQ(RanSinceLastAsked(), c.variant);
  }
}

TEST(LibraryTrustTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  platform::TempFolder folder;
  const std::string path = folder.PathOf(PluginFileName("fifo"));
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries();
  const Loaded loaded = LoadWithin(*libraries, path, [&] {
    // A writer frees an open that waits for one.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  EXPECT_EQ(loaded.variant, "");
  EXPECT_EQ(loaded.refusal, LoadRefusal::kNotRegularFile);
  EXPECT_EQ(loaded.reason, "it is a FIFO, not a regular file");
}

// Without /proc the descriptor that was checked has no name to load it by:
// nothing is loaded, not even by the file's own name.
TEST(LibraryTrustTest, WithoutProcNothingIsLoaded) {
  platform::TempFolder folder;
  const std::string name = PluginFileName("cand");
  ASSERT_TRUE(Copy(testplugins::kValid, folder, name));
  const std::string noProc = folder.PathOf("no-proc/self/fd");
  const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries(noProc);
  RanSinceLastAsked();
  const Loaded loaded = LoadOnce(*libraries, folder.PathOf(name));
  EXPECT_EQ(loaded.variant, "");
  EXPECT_EQ(loaded.refusal, LoadRefusal::kCannotVerify);
  EXPECT_EQ(loaded.reason, noProc +
                               " is not there: without /proc a plug-in cannot be loaded as the very file that was "
                               "checked (mount /proc)");
  EXPECT_EQ(RanSinceLastAsked(), "");
}

// A folder standing in for /proc/self/fd whose entries are other files than
// the descriptors: the name does not lead to the file checked, so nothing
// is loaded.
TEST(LibraryTrustTest, ADescriptorNameThatLeadsElsewhereIsNotLoaded) {
  platform::TempFolder folder;
  const std::string name = PluginFileName("cand");
  ASSERT_TRUE(Copy(testplugins::kValid, folder, name));
  ASSERT_EQ(mkdir(folder.PathOf("fake-fd").c_str(), 0755), 0);
  for (int fd = 0; fd < 64; ++fd) {
    ASSERT_TRUE(Copy(testplugins::kMoreIds, folder, "fake-fd/" + std::to_string(fd)));
  }
  const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries(folder.PathOf("fake-fd"));
  RanSinceLastAsked();
  const Loaded loaded = LoadOnce(*libraries, folder.PathOf(name));
  EXPECT_EQ(loaded.variant, "");
  EXPECT_EQ(loaded.refusal, LoadRefusal::kCannotVerify);
  EXPECT_NE(loaded.reason.find("is not the file that was checked"), std::string::npos) << loaded.reason;
  EXPECT_EQ(RanSinceLastAsked(), "");
}

// The system knows a loaded library by the name it was loaded as. A plug-in
// that stays loaded after it was unloaded keeps its descriptor's name, so a
// later plug-in is never answered by the earlier one.
TEST(LibraryTrustTest, APluginThatStaysLoadedDoesNotStandInForTheNextOne) {
  platform::TempFolder folder;
  ASSERT_TRUE(Copy(testplugins::kResident, folder, PluginFileName("1resident")));
  ASSERT_TRUE(Copy(testplugins::kValid, folder, PluginFileName("2valid")));
  ASSERT_TRUE(Copy(testplugins::kMoreIds, folder, PluginFileName("3more")));
  const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries();
  EXPECT_EQ(LoadOnce(*libraries, folder.PathOf(PluginFileName("1resident"))).variant, testplugins::kResident);
  EXPECT_EQ(LoadOnce(*libraries, folder.PathOf(PluginFileName("2valid"))).variant, testplugins::kValid);
  EXPECT_EQ(LoadOnce(*libraries, folder.PathOf(PluginFileName("3more"))).variant, testplugins::kMoreIds);
  // Another loader of the same process, as a second run would make.
  const std::unique_ptr<platform::Libraries> second = platform::CreateSystemLibraries();
  EXPECT_EQ(LoadOnce(*second, folder.PathOf(PluginFileName("2valid"))).variant, testplugins::kValid);
}

// As root and as nobody, the running user's own plug-ins and root's load;
// another user's do not, and the elevation variables count only for root.
TEST(LibraryTrustTest, TheRunningUsersAndRootsPluginsLoadForAUserOtherThanRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and to switch to nobody";
  platform::TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string own = folder.PathOf(PluginFileName("own"));
  const std::string roots = folder.PathOf(PluginFileName("root"));
  const std::string others = folder.PathOf(PluginFileName("other"));
  ASSERT_TRUE(Copy(testplugins::kValid, folder, PluginFileName("own")));
  ASSERT_TRUE(Copy(testplugins::kMoreIds, folder, PluginFileName("root")));
  ASSERT_TRUE(Copy(testplugins::kFewerIds, folder, PluginFileName("other")));
  for (const std::string* path : {&own, &roots, &others}) ASSERT_EQ(chmod(path->c_str(), 0644), 0);
  ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(others.c_str(), 1234, 1234), 0);
  const ScopedEnv sudo("SUDO_UID", "1234");
  const testsupport::AsNobody result = testsupport::RunAsNobody([&] {
    const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries();
    const Loaded other = LoadOnce(*libraries, others);
    return LoadOnce(*libraries, own).variant == testplugins::kValid &&
           LoadOnce(*libraries, roots).variant == testplugins::kMoreIds && other.variant.empty() &&
           other.refusal == LoadRefusal::kUntrusted && other.reason == "it belongs to another user (uid 1234)";
  });
  EXPECT_EQ(result, testsupport::AsNobody::kPassed);
}

std::uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// While a child process swaps the plug-in's name between a valid plug-in
// and a symbolic link to another library, the library loaded is always the
// valid one, and the other one's code never runs.
TEST(LibraryTrustTest, ASwapOfTheNameWhileLoadingNeverLoadsAnotherFile) {
  platform::TempFolder folder;
  const std::string name = PluginFileName("cand");
  ASSERT_TRUE(Copy(testplugins::kValid, folder, "valid.so"));
  ASSERT_TRUE(Copy(testplugins::kMoreIds, folder, "other.so"));
  ASSERT_EQ(symlink("other.so", folder.PathOf(name).c_str()), 0);
  const std::string valid = folder.PathOf("valid.so");
  const std::string candidate = folder.PathOf(name);
  const std::string staged = folder.PathOf("staged");
  constexpr std::uint64_t kSwapMs = 5000;
  constexpr int kMaxSwaps = 200000;

  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // Each rename puts the other one in place atomically: the name is
    // always there, as the one or the other.
    const std::uint64_t until = NowMs() + kSwapMs;
    for (int i = 0; i < kMaxSwaps && NowMs() < until; ++i) {
      if (i % 2 == 0) {
        if (link(valid.c_str(), staged.c_str()) != 0) _exit(2);
      } else if (symlink("other.so", staged.c_str()) != 0) {
        _exit(3);
      }
      if (rename(staged.c_str(), candidate.c_str()) != 0) _exit(4);
    }
    _exit(0);
  }

  const std::unique_ptr<platform::Libraries> libraries = platform::CreateSystemLibraries();
  int loads = 0;
  int refusals = 0;
  int attempts = 0;
  const std::uint64_t until = NowMs() + kSwapMs;
  RanSinceLastAsked();
  // Until both sides of the swap have been met often enough.
  while (NowMs() < until && (attempts < 2000 || loads < 50 || refusals < 50)) {
    ++attempts;
    const Loaded loaded = LoadOnce(*libraries, candidate);
    const std::string ran = RanSinceLastAsked();
    if (!loaded.variant.empty()) {
      ++loads;
      ASSERT_EQ(loaded.variant, testplugins::kValid) << "attempt " << attempts;
      ASSERT_EQ(ran, testplugins::kValid) << "attempt " << attempts;
    } else {
      ++refusals;
      ASSERT_EQ(loaded.refusal, LoadRefusal::kNotRegularFile) << loaded.reason << ", attempt " << attempts;
      ASSERT_EQ(ran, "") << "attempt " << attempts;
    }
  }
  kill(swapper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
  // Killed, or ended its swaps in time; never failed one.
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  // Both names were met: the race was run, not only one side of it.
  EXPECT_GE(loads, 50);
  EXPECT_GE(refusals, 50);
  std::cout << attempts << " loads tried while swapping: " << loads << " loaded, " << refusals << " refused"
            << std::endl;
}

#endif

}  // namespace
