// The console form of the Linux dialogs (no graphical session).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "platform/fake/temp_folder.h"
#include "platform/posix/posix_services.h"
#include "tests/support/memory_limit.h"

namespace platform {
namespace {

// Runs the dialogs in their text form and, with DISPLAY set, through a script named zenity, and
// checks what is printed, passed on and returned. Both display variables are cleared before each
// test, so a test gets the console form unless it sets DISPLAY itself. A test puts its input
// behind stdin first, then makes the dialog call, capturing stdout where the text matters. The
// dialogs and the fixture share one console input, so a test can read on from where a dialog
// stopped.
class PosixDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      // Only variables that were set are saved; TearDown leaves the others unset.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Stdin lets go of the file in the temporary folder before the folder goes away with the
    // fixture.
    EXPECT_NE(std::freopen("/dev/null", "rb", stdin), nullptr);
    std::cin.clear();
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  void FeedStdin(const std::string& content) {
    ASSERT_TRUE(folder_.WriteFile("stdin.txt", content));
    ASSERT_NE(std::freopen(folder_.PathOf("stdin.txt").c_str(), "rb", stdin), nullptr);
    // A stream that has met end of input keeps that state and would refuse to read the new
    // content.
    std::cin.clear();
  }

  TempFolder folder_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::unique_ptr<ConsoleInput> console_ = CreatePosixConsoleInput();
  // Declared after console_, which it is built from and must not outlive. Both exist before SetUp
  // clears the variables, so the form is chosen at the call, not at creation.
  std::unique_ptr<Dialogs> dialogs_ = CreatePosixDialogs(*console_);
};

TEST_F(PosixDialogsTest, ConsolePromptAsksAgainUntilAnExistingFile) {
  ASSERT_TRUE(folder_.WriteFile("fw.hex", ":00000001FF\n"));
  const std::string missing = folder_.PathOf("missing.hex");
  // Three answers in turn: a missing file, a folder and a real file. The fourth line must stay
  // unread.
  FeedStdin(missing + "\n" + folder_.path() + "\n" + folder_.PathOf("fw.hex") + "\nleft over\n");
  ::testing::internal::CaptureStdout();
  std::string path;
  const bool chosen = dialogs_->OpenFirmwareFile(&path);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(path, folder_.PathOf("fw.hex"));
  // A folder is turned down with the same words as a missing file, so the prompt shows three
  // times.
  EXPECT_EQ(shown, "Firmware file path: No such file: " + missing +
                       "\nFirmware file path: No such file: " + folder_.path() + "\nFirmware file path: ");
  std::string rest;
  ASSERT_TRUE(console_->ReadLine(&rest));  // nothing beyond the answer was taken
  EXPECT_EQ(rest, "left over");
}

TEST_F(PosixDialogsTest, EmptyLineOrEndOfInputChoosesNothing) {
  // A lone newline is an empty answer; the empty string is end of input at once.
  for (const char* input : {"\n", ""}) {
    FeedStdin(input);
    ::testing::internal::CaptureStdout();
    std::string path = "unchanged";
    EXPECT_FALSE(dialogs_->OpenFirmwareFile(&path));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(path, "unchanged");
  }
}

TEST_F(PosixDialogsTest, MessageBoxOnTheConsole) {
  // After "k", "maybe" is no answer and brings the second box's prompt up again, "Y" then counts
  // as yes, and "no" answers the third box. The fourth box meets end of input, which counts as No.
  FeedStdin("kmaybe\nY\nno\n");  // the OK box takes the first key
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(dialogs_->ShowMessageBox("Completed. \r\n\tPress OK to Exit", "FW Update", MessageBoxButtons::kOk),
            MessageBoxAnswer::kOk);
  EXPECT_EQ(dialogs_->ShowMessageBox("Continue?", "FW Update", MessageBoxButtons::kYesNo), MessageBoxAnswer::kYes);
  EXPECT_EQ(dialogs_->ShowMessageBox("Again?", "", MessageBoxButtons::kYesNo), MessageBoxAnswer::kNo);
  EXPECT_EQ(dialogs_->ShowMessageBox("At the end?", "", MessageBoxButtons::kYesNo), MessageBoxAnswer::kNo);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  // The carriage return is dropped, and an empty title leaves out the brackets.
  EXPECT_EQ(shown,
            "[FW Update] Completed. \n\tPress OK to Exit\n"
            "[FW Update] Continue?\n(y/n) (y/n) "
            "Again?\n(y/n) "
            "At the end?\n(y/n) ");
}

// In a graphical session the message box is the desktop's: a zenity on PATH
// that records its arguments and answers with its exit status.
TEST_F(PosixDialogsTest, MessageBoxInAGraphicalSessionIsZenity) {
  const std::string log = folder_.PathOf("zenity.args");
  // Each argument ends in "|" and each call in a newline, so the log shows where arguments begin
  // and end even when the text itself holds a line break.
  const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> " + log + "; done\necho >> " + log +
                             "\nread answer < " + folder_.PathOf("answer") + "\nexit $answer\n";
  ASSERT_TRUE(folder_.WriteFile("bin/zenity", script));
  ASSERT_EQ(chmod(folder_.PathOf("bin/zenity").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  // Copied, because setenv may invalidate the pointer getenv returned.
  const std::string savedPath = path != nullptr ? path : "";
  // The script's own folder is enough here: printf, echo and read are built into the shell.
  setenv("PATH", folder_.PathOf("bin").c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  FeedStdin("");  // nothing is read from the console

  ASSERT_TRUE(folder_.WriteFile("answer", "0"));
  EXPECT_EQ(dialogs_->ShowMessageBox("The FW Version is the same or an older version. \r\n\tDo you want to continue?",
                                     "FW Downgrade", MessageBoxButtons::kYesNo),
            MessageBoxAnswer::kYes);
  ASSERT_TRUE(folder_.WriteFile("answer", "1"));
  EXPECT_EQ(dialogs_->ShowMessageBox("Again?", "FW Downgrade", MessageBoxButtons::kYesNo), MessageBoxAnswer::kNo);
  // The answer file still says 1, yet the OK box returns kOk: its exit status does not matter.
  EXPECT_EQ(dialogs_->ShowMessageBox("Completed. \r\n\tPress OK to Exit", "FW Update", MessageBoxButtons::kOk),
            MessageBoxAnswer::kOk);
  setenv("PATH", savedPath.c_str(), 1);
  // TearDown puts back only saved values, so a DISPLAY set here has to be removed here.
  unsetenv("DISPLAY");

  std::string args;
  ASSERT_TRUE(folder_.ReadFile("zenity.args", &args));
  EXPECT_EQ(args,
            "--question|--no-markup|--title=FW Downgrade|--text=The FW Version is the same or an older version. "
            "\n\tDo you want to continue?|\n"
            "--question|--no-markup|--title=FW Downgrade|--text=Again?|\n"
            "--info|--no-markup|--title=FW Update|--text=Completed. \n\tPress OK to Exit|\n");
}

// The chooser's answer is a path: what it prints is kept only up to a size
// no path comes near, so that a chooser gone mad (here: 200 MB of output)
// gives no file instead of more memory than there is.
TEST_F(PosixDialogsTest, FileChooserInAGraphicalSession) {
  ASSERT_TRUE(folder_.WriteFile("fw.hex", ":00000001FF\n"));
  // While a file named flood exists, 200,000,000 letters come before the path, with no newline
  // between them.
  const std::string script = "#!/bin/sh\nif [ -f " + folder_.PathOf("flood") +
                             " ]; then head -c 200000000 /dev/zero | tr '\\0' a; fi\necho " + folder_.PathOf("fw.hex") +
                             "\n";
  ASSERT_TRUE(folder_.WriteFile("bin/zenity", script));
  ASSERT_EQ(chmod(folder_.PathOf("bin/zenity").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  const std::string savedPath = path != nullptr ? path : "";
  // The script's folder comes first so that its zenity is found; the system folders supply head
  // and tr.
  setenv("PATH", (folder_.PathOf("bin") + ":/usr/bin:/bin").c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  FeedStdin("");  // nothing is read from the console

  std::string chosen;
  EXPECT_TRUE(dialogs_->OpenFirmwareFile(&chosen));
  EXPECT_EQ(chosen, folder_.PathOf("fw.hex"));

  if (testsupport::kMemoryLimitSupported) {
    ASSERT_TRUE(folder_.WriteFile("flood", ""));
    // The limit is 64 MiB, about a third of the flood, so keeping all the output could not
    // succeed. Status 0 means no file was chosen, 1 that one was.
    const std::optional<int> status = testsupport::ExitStatusWithMemoryLimit(64u << 20, [&] {
      std::string none;
      return dialogs_->OpenFirmwareFile(&none) ? 1 : 0;
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << "-1: the chooser's output ended the process";
  }
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace platform
