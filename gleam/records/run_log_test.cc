// The run log: what reaches the file, byte for byte, and when nothing does.
#include "gleam/records/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/core/run_context.h"
#include "platform/fake/fake_services.h"
#include "tests/support/forwarding_records.h"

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

// A file stands where the first folder would have to be, so the log cannot be made. The entries
// are lost, but the result code, the console and the blocking file stay as they were.
TEST_F(RunLogTest, PathThatCannotBeCreatedLogsNothingAndFailsNothing) {
  ASSERT_TRUE(fake_.workFolder().WriteFile("blocker", "a file, not a folder"));
  run_.settings.runLogPath = LogPath({"blocker", "sub", "run.log"});
  Log().Line("lost");
  Log().EarlyEnding(UPD_err_unknown_option);
  std::string content;
  ASSERT_TRUE(fake_.workFolder().ReadFile("blocker", &content));
  EXPECT_EQ(content, "a file, not a folder");
  EXPECT_EQ(run_.code, UPD_err_none);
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

}  // namespace
}  // namespace gleam
