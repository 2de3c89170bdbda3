// The run log: what reaches the file, byte for byte, and when nothing does.
#include "gleam/records/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include "gleam/core/channels.h"
#include "gleam/core/run_context.h"
#include "platform/fake/fake_services.h"
#include "tests/support/forwarding_records.h"
#include "tests/support/hang_alarm.h"

namespace gleam {
namespace {

// Passes everything to the real records and notes the folder and
// redirection calls; its separator and lead bytes can be set.
class RecordingRecords : public testsupport::ForwardingRecords {
 public:
  explicit RecordingRecords(platform::Records& inner) : ForwardingRecords(inner) {}

  char FolderSeparator() const override { return separator; }
  bool IsLeadByte(unsigned char c) const override { return c == leadByte; }
  // Notes the call before deciding on it, so a refused request still shows as "disable". On
  // success the caller gets the address of `token_`, which can be recognised when it comes back.
  bool DisableFsRedirection(void** state) override {
    calls.push_back("disable");
    if (!redirectionAvailable) return false;
    *state = &token_;
    return true;
  }
  // Any pointer other than the one handed out above leaves "revert(wrong state)" in `calls`, so
  // comparing the list also checks that the log passed the state through.
  void RevertFsRedirection(void* state) override {
    calls.push_back(state == &token_ ? "revert" : "revert(wrong state)");
  }
  // `missingFolderOnce` comes first and clears itself, so that the retry gets past it. After that
  // `real` decides between a true append and kFailed with nothing written.
  platform::AppendResult Append(const std::string& path, const std::string& bytes) override {
    calls.push_back("append " + path);
    if (missingFolderOnce) {
      missingFolderOnce = false;
      return platform::AppendResult::kMissingFolder;
    }
    return real ? ForwardingRecords::Append(path, bytes) : platform::AppendResult::kFailed;
  }
  // Creates nothing and reports failure. The folder walk tests still expect the next level to be
  // tried and the append to be repeated, so a failed level must not end the walk.
  bool CreateFolder(const std::string& path) override {
    calls.push_back("mkdir " + path);
    return false;
  }

  char separator = '\\';
  // An int, so that -1 can stand for no lead byte: no unsigned char compares equal to it.
  int leadByte = -1;
  bool redirectionAvailable = true;
  bool missingFolderOnce = false;
  bool real = true;
  std::vector<std::string> calls;

 private:
  int token_ = 0;
};

class RunLogTest : public ::testing::Test {
 protected:
  // Starts each test with package mode, log switch and path all set, so that entries do reach the
  // file. The clock is fixed to make the time stamps comparable, and both channel buffers are
  // `out_`.
  RunLogTest() : channels_(&out_, &out_), run_(fake_.services(), channels_) {
    fake_.clock.SetUtc({2026, 3, 12, 23, 5, 9});
    run_.settings.packageMode = true;
    run_.settings.runLogEnabled = true;
    run_.settings.runLogPath = LogPath({"run.log"});
  }

  // The log on the records the services hold now.
  RunLog Log() { return RunLog(run_.settings, fake_.services().records, fake_.clock); }
  // The same, telling a refused file through `notice`.
  RunLog Log(RunLogNotice& notice) { return RunLog(run_.settings, fake_.services().records, fake_.clock, &notice); }

  // `parts` joined into a path inside the working folder with the system's
  // folder separator.
  std::string LogPath(const std::vector<std::string>& parts) {
    std::string path = fake_.folder();
    for (const std::string& p : parts) path += std::string(1, fake_.records().FolderSeparator()) + p;
    return path;
  }
  std::string LogFile(const std::string& relative = "run.log") {
    std::string content;
    if (!fake_.workFolder().ReadFile(relative, &content)) return "<no file>";
    return content;
  }

  // Members are constructed in this order: `channels_` takes the address of `out_`, and `run_` is
  // built from `fake_` and `channels_`, so it must stay last.
  platform::FakeServices fake_;
  std::stringbuf out_;
  Channels channels_;
  RunContext run_;
};

// Line feeds reach the file as CR LF, inside an entry as well as at its end, while the tab stays.
// %.2X pads to two upper-case digits, so 5 and 0xa give 05.0A. Text adds no "[QUILL] ".
TEST_F(RunLogTest, EntriesByteForByte) {
  Log().Line("Running program\n\t %s", "gleam-package /s");
  Log().Executed();
  Log().Line("Device has Firmware version %.2X.%.2X", 5, 0xa);
  Log().Text("\n");
  Log().ResultMessage(UPD_err_cannot_connect);
  Log().Completed();
  EXPECT_EQ(LogFile(),
            "[QUILL] Running program\r\n\t gleam-package /s\r\n"
            "[QUILL] Executed 2026/03/12 23:05:09\r\n"
            "[QUILL] Device has Firmware version 05.0A\r\n"
            "\r\n"
            "[QUILL] ERROR: Cannot connect to device.\r\n"
            "[QUILL] Completed 2026/03/12 23:05:09\r\n");
}

TEST_F(RunLogTest, EarlyEndingOfAnotherInstance) {
  Log().EarlyEnding(UPD_err_another_instance);
  EXPECT_EQ(LogFile(),
            "[QUILL] WARNING: Another instance of this program is already running.\r\n"
            "[QUILL] Completed 2026/03/12 23:05:09\r\n"
            "[QUILL] Firmware update failed.\r\n"
            "[QUILL] Please close the other instance of this program and rerun it.\r\n"
            "\r\n");
}

TEST_F(RunLogTest, EntriesOfEarlierRunsStay) {
  ASSERT_TRUE(fake_.workFolder().WriteFile("run.log", "earlier run\r\n"));
  Log().Line("%s", "next");
  EXPECT_EQ(LogFile(), "earlier run\r\n[QUILL] next\r\n");
}

// Each case breaks just one of the conditions for logging, so a lost check fails under its own
// name. The cases can share a fixture because none may leave a file behind.
TEST_F(RunLogTest, NothingWithoutPackageModeOrLogPath) {
  struct Case {
    const char* name;
    bool packageMode;
    bool enabled;
    bool emptyPath;
  };
  for (const Case& c : {Case{"standard build", false, true, false}, Case{"no LOGFILE= option", true, false, false},
                        Case{"empty LOGFILE= value", true, true, true}}) {
    SCOPED_TRACE(c.name);
    run_.settings.packageMode = c.packageMode;
    run_.settings.runLogEnabled = c.enabled;
    run_.settings.runLogPath = c.emptyPath ? "" : LogPath({"run.log"});
    Log().Line("x");
    Log().Text("\n");
    Log().Executed();
    Log().EarlyEnding(UPD_err_low_battery);
    EXPECT_EQ(LogFile(), "<no file>");
  }
}

TEST_F(RunLogTest, MissingFoldersAreCreatedOneLevelAfterTheOther) {
  run_.settings.runLogPath = LogPath({"logs", "2026", "run.log"});
  Log().Line("first");
  Log().Line("second");
  const char sep = fake_.records().FolderSeparator();
  EXPECT_EQ(LogFile(std::string("logs") + sep + "2026" + sep + "run.log"), "[QUILL] first\r\n[QUILL] second\r\n");
}

TEST_F(RunLogTest, PathThatCannotBeCreatedLogsNothingAndFailsNothing) {
  ASSERT_TRUE(fake_.workFolder().WriteFile("blocker", "a file, not a folder"));
  run_.settings.runLogPath = LogPath({"blocker", "sub", "run.log"});
  Log().Line("lost");
  Log().EarlyEnding(UPD_err_unknown_option);
  std::string content;
  ASSERT_TRUE(fake_.workFolder().ReadFile("blocker", &content));
  EXPECT_EQ(content, "a file, not a folder");
  EXPECT_EQ(run_.outcome.code, UPD_err_none);
  EXPECT_EQ(out_.str(), "");  // and not a word on the console
}

// Backslashes sit at positions 0, 1, 5 and 12. The one at 0 is skipped, as nothing stands before
// it; the others end the three prefixes passed to CreateFolder. The forward slash at 10 ends no
// folder. The append is then tried once more.
TEST_F(RunLogTest, FolderWalkUsesOnlyTheSeparatorFromTheSecondCharacter) {
  RecordingRecords rec(fake_.records());
  fake_.UseRecords(rec);
  rec.real = false;
  rec.missingFolderOnce = true;
  run_.settings.runLogPath = "\\\\srv\\logs/a\\run.log";
  Log().Line("x");
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"disable", "append \\\\srv\\logs/a\\run.log", "mkdir \\", "mkdir \\\\srv",
                                      "mkdir \\\\srv\\logs/a", "append \\\\srv\\logs/a\\run.log", "revert"}));
}

// The byte 0x5C stands at positions 2, 4 and 6, but the one at 4 follows the lead byte and belongs
// to its character. So folders end at 2 and 6 only; a bytewise search would also ask for one
// ending in half a character.
TEST_F(RunLogTest, SecondByteOfADoubleByteCharacterIsNoSeparator) {
  RecordingRecords rec(fake_.records());
  fake_.UseRecords(rec);
  rec.real = false;
  rec.missingFolderOnce = true;
  rec.leadByte = 0x95;
  // 0x95 0x5C is one character in a double-byte code page, not a folder end.
  run_.settings.runLogPath = "C:\\\x95\\x\\run.log";
  Log().Line("x");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"disable", "append C:\\\x95\\x\\run.log", "mkdir C:",
                                                 "mkdir C:\\\x95\\x", "append C:\\\x95\\x\\run.log", "revert"}));
}

TEST_F(RunLogTest, RedirectionIsTurnedOffAndBackAroundEveryEntry) {
  RecordingRecords rec(fake_.records());
  rec.separator = fake_.records().FolderSeparator();
  fake_.UseRecords(rec);
  Log().Line("a");
  Log().Text("\n");
  const std::string append = "append " + run_.settings.runLogPath;
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"disable", append, "revert", "disable", append, "revert"}));
  EXPECT_EQ(LogFile(), "[QUILL] a\r\n\r\n");

  // Where the system has no redirection (32-bit Windows, POSIX) the entry is
  // written all the same and nothing is reverted.
  rec.calls.clear();
  rec.redirectionAvailable = false;
  Log().Line("b");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"disable", append}));
  EXPECT_EQ(LogFile(), "[QUILL] a\r\n\r\n[QUILL] b\r\n");
}

#ifdef _WIN32
TEST_F(RunLogTest, ForwardSlashesNameNoFolderToCreate) {
  // Windows opens a/b as a\b, but only backslashes separate the folders
  // that the log creates: the missing folder stays missing and the entry is
  // dropped.
  run_.settings.runLogPath = LogPath({"logs/today/run.log"});
  Log().Line("lost");
  EXPECT_EQ(LogFile("logs\\today\\run.log"), "<no file>");
  EXPECT_FALSE(std::filesystem::exists(fake_.workFolder().PathOf("logs")));
}
#endif

// The carriage return takes no room in the buffer. For Line, 16,384 less the zero, the line feed
// and the 8 characters of "[QUILL] " leaves 16,374; for Text only the zero comes off, which leaves
// 16,383.
TEST_F(RunLogTest, TextBeyondTheFormattingBufferIsCut) {
  const std::string longText(20000, 'x');
  Log().Line("%s", longText.c_str());
  std::string file = LogFile();
  // "[QUILL] " + the text cut to fit 16,384 bytes with the line feed and the
  // terminating zero, then CR LF.
  EXPECT_EQ(file, "[QUILL] " + std::string(16374, 'x') + "\r\n");

  ASSERT_TRUE(fake_.workFolder().WriteFile("run.log", ""));
  Log().Text("%s", longText.c_str());
  EXPECT_EQ(LogFile(), std::string(16383, 'x'));
}

TEST_F(RunLogTest, ARefusalIsToldOnceOnTheNoticesStream) {
  // Records that refuse every entry, with or without words.
  class Refusing : public testsupport::ForwardingRecords {
   public:
    using ForwardingRecords::ForwardingRecords;
    platform::AppendResult Append(const std::string&, const std::string&) override {
      ++appends;
      return platform::AppendResult::kRefused;
    }
    platform::AppendResult AppendTellingWhy(const std::string& path, const std::string& bytes,
                                            std::string* refusal) override {
      if (words) *refusal = "it is a FIFO, not a regular file";
      return Append(path, bytes);
    }
    bool words = true;
    int appends = 0;
  };
  Refusing refusing(fake_.records());
  fake_.UseRecords(refusing);
  std::ostringstream errors;
  RunLogNotice notice{&errors, "gleam-package"};
  Log(notice).Line("Running program");
  Log(notice).Executed();
  Log(notice).EarlyEnding(UPD_err_low_battery);
  EXPECT_EQ(refusing.appends, 7);  // every entry was tried, none was retried
  EXPECT_EQ(errors.str(), "gleam-package: not writing the run log " + run_.settings.runLogPath +
                              ": it is a FIFO, not a regular file\n");
  EXPECT_TRUE(notice.told);
  EXPECT_EQ(out_.str(), "");  // nothing on the console

  // Records that only pass calls on give no words; the refusal is told all
  // the same, in general words. A view without a notice tells nothing.
  refusing.words = false;
  std::ostringstream second;
  RunLogNotice other{&second, ""};
  Log(other).Line("x");
  Log(other).Line("y");
  Log().Line("z");
  EXPECT_EQ(second.str(), "not writing the run log " + run_.settings.runLogPath +
                              ": it is no regular file, or a symbolic link that is not followed\n");
}

#ifndef _WIN32
using testsupport::HangAlarm;

// The log's name taken by something else than a regular file, or by a link
// of another user (made here by root giving a link of its own to the user
// nobody): no entry blocks, nothing is written where such a link leads, the
// refusal is told once for the whole run, and the entries are otherwise
// dropped as those of any log that cannot be written.
TEST_F(RunLogTest, PosixARefusedFileIsToldOnceAndTheRunGoesOnWithoutIt) {
  enum class What { kFifo, kNobodysLink, kNobodysDanglingLink, kOwnLink, kDeviceLink, kFileAsFolder };
  const struct {
    const char* label;
    What what;
    const char* told;  // the reason on the errors stream; null: nothing told
  } cases[] = {
      {"a FIFO", What::kFifo, "it is a FIFO, not a regular file"},
      {"nobody's link to a root-only file", What::kNobodysLink,
       "it is a symbolic link of another user (uid 65534), which is not followed"},
      {"nobody's dangling link", What::kNobodysDanglingLink,
       "it is a symbolic link of another user (uid 65534), which is not followed"},
      {"the user's own link", What::kOwnLink, nullptr},
      {"a link to /dev/null", What::kDeviceLink, "it is a device, not a regular file"},
      {"a file in the place of a folder", What::kFileAsFolder, nullptr},
  };
  const std::string folder = fake_.folder();
  ASSERT_TRUE(fake_.workFolder().WriteFile("root-only", "root's own\r\n"));
  ASSERT_EQ(chmod((folder + "/root-only").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    std::filesystem::remove(folder + "/run.log", ignored);
    std::filesystem::remove(folder + "/never", ignored);
    std::filesystem::remove(folder + "/own-target", ignored);
    const std::string log = folder + "/run.log";
    run_.settings.runLogPath = log;
    const bool nobody = c.what == What::kNobodysLink || c.what == What::kNobodysDanglingLink;
    if (nobody && geteuid() != 0) continue;  // only root can hand a link to another user
    switch (c.what) {
      case What::kFifo: ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); break;
      case What::kNobodysLink:
      case What::kNobodysDanglingLink:
        ASSERT_EQ(symlink((folder + (c.what == What::kNobodysLink ? "/root-only" : "/never")).c_str(), log.c_str()), 0);
        ASSERT_EQ(lchown(log.c_str(), 65534, 65534), 0);
        break;
      case What::kOwnLink:
        ASSERT_TRUE(fake_.workFolder().WriteFile("own-target", "earlier\r\n"));
        ASSERT_EQ(symlink((folder + "/own-target").c_str(), log.c_str()), 0);
        break;
      case What::kDeviceLink: ASSERT_EQ(symlink("/dev/null", log.c_str()), 0); break;
      case What::kFileAsFolder: run_.settings.runLogPath = folder + "/root-only/run.log"; break;
    }
    std::ostringstream errors;
    RunLogNotice notice{&errors, "gleam-package"};
    {
      HangAlarm alarm(c.label);
      Log(notice).Line("Running program\n\t %s", "gleam-package /s");
      Log(notice).Executed();
      Log(notice).EarlyEnding(UPD_err_low_battery);
    }
    EXPECT_EQ(errors.str(), c.told != nullptr ? "gleam-package: not writing the run log " + log + ": " + c.told + "\n"
                                              : std::string());
    EXPECT_EQ(LogFile("root-only"), "root's own\r\n");
    EXPECT_EQ(LogFile("never"), "<no file>");
    if (c.what == What::kOwnLink) {
      std::string own = LogFile("own-target");
      EXPECT_EQ(own.rfind("earlier\r\n[QUILL] Running program\r\n\t gleam-package /s\r\n", 0), 0u) << own;
    }
    EXPECT_EQ(run_.outcome.code, UPD_err_none);
    EXPECT_EQ(out_.str(), "");
  }
  if (geteuid() != 0) GTEST_SKIP() << "the cases of another user's links need root";
}

// A FIFO put in the log's place in the middle of a run (after the touchpad
// was flashed): the entries before it stay in the file that was moved away,
// the later ones are dropped without waiting, and the refusal is told once.
TEST_F(RunLogTest, PosixAFifoSwappedInDuringTheRunIsToldOnce) {
  std::ostringstream errors;
  RunLogNotice notice{&errors, "gleam-package"};
  const std::string log = run_.settings.runLogPath;
  Log(notice).Line("Attempting to install Firmware version 05.03");
  ASSERT_EQ(rename(log.c_str(), (fake_.folder() + "/moved.log").c_str()), 0);
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  {
    HangAlarm alarm("a FIFO swapped in");
    Log(notice).Completed();
    Log(notice).Line("Firmware was successfully updated.");
    Log(notice).Text("\n");
  }
  EXPECT_EQ(LogFile("moved.log"), "[QUILL] Attempting to install Firmware version 05.03\r\n");
  EXPECT_EQ(errors.str(), "gleam-package: not writing the run log " + log + ": it is a FIFO, not a regular file\n");
}
#endif

}  // namespace
}  // namespace gleam
