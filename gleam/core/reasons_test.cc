#include "gleam/core/reasons.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace gleam {
namespace {

std::string Told(const Reason& reason, const RunSituation& situation = {}) {
  std::ostringstream errors;
  TellReason(errors, "gleam", reason, situation);
  return errors.str();
}

// Two lines, each with the program's name; the second says what to do.
TEST(ReasonsTest, EveryCauseGivesTwoLinesWithTheProgramsName) {
  for (int c = static_cast<int>(Cause::kUnknown); c <= static_cast<int>(Cause::kLowBatteryAtStart); ++c) {
    SCOPED_TRACE(c);
    const std::string text = Told({static_cast<Cause>(c), "DETAIL"});
    const std::size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.rfind("gleam: ", 0), 0u) << text;
    EXPECT_EQ(text.compare(first + 1, 7, "gleam: "), 0) << text;
    EXPECT_EQ(text.find('\n', first + 1), text.size() - 1) << text;
    EXPECT_GT(text.size() - first, 20u) << text;  // a next step, not an empty line
  }
}

// Where the touchpad may be left in its bootloader, the next step gets it
// back and names where its calibration is kept; otherwise it does not.
TEST(ReasonsTest, TheNextStepFollowsWhereTheRunLeftTheTouchpad) {
  struct Case {
    const char* label;
    RunSituation situation;
    std::string next;
  };
  RunSituation usb;
  usb.touchpadMayBeInBootloader = true;
  usb.calibrationFile = "sf20260312_101531.mem";
  usb.stateFolderCopy = true;
  RunSituation i2c = usb;
  i2c.i2c = true;
  i2c.stateFolderCopy = false;
  RunSituation copyOnly;
  copyOnly.touchpadMayBeInBootloader = true;
  copyOnly.stateFolderCopy = true;
  const Case cases[] = {
      {"USB, file and copy", usb,
       "gleam: unplug the touchpad and plug it in again (or restart the computer if it is built in), then run the "
       "same command again in this folder: the touchpad's calibration is kept in sf20260312_101531.mem and in the "
       "machine's state folder\n"},
      {"I2C, file only", i2c,
       "gleam: restart the computer (the touchpad is built in), then run the same command again in this folder: the "
       "touchpad's calibration is kept in sf20260312_101531.mem\n"},
      {"the state folder's copy only", copyOnly,
       "gleam: unplug the touchpad and plug it in again (or restart the computer if it is built in), then run the "
       "same command again in this folder: the touchpad's calibration is kept in the machine's state folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Told({Cause::kWritingFailed, {}}, c.situation),
              "gleam: the touchpad stopped answering during the writing\n" + c.next);
  }
  // Before bootloader entry nothing was written: no word of a bootloader.
  EXPECT_EQ(Told({Cause::kTouchpadNoAnswer, "its access offset"}),
            "gleam: the touchpad did not answer when its access offset was read; nothing was written to it\n"
            "gleam: check that the touchpad is connected, then run the same command again\n");
}

TEST(ReasonsTest, NoticesAreKnownByTheirTextWhereverTheyStand) {
  const std::string notice = "gleam: " + NoticeText(Notice::kPluginSupersedesFile, "QUILLsample.so|fw.hex");
  EXPECT_EQ(notice,
            "gleam: the firmware plug-in QUILLsample.so in the working folder supplies the image that is written; the "
            "named file fw.hex is not used (remove the plug-in, or run with /d, to write the named file)");
  EXPECT_TRUE(IsNoticeLine(notice));
  EXPECT_TRUE(IsNoticeLine(NoticeText(Notice::kRunLogRefused, "/x/run.log: it is a FIFO")));
  EXPECT_FALSE(IsNoticeLine("gleam: " + ReasonText({Cause::kNoTouchpad, "FEED:E000"})));
  EXPECT_FALSE(IsNoticeLine("gleam: close other programs and run the same command again"));

  std::ostringstream errors;
  TellNotice(errors, "", Notice::kNoSavedCalibration);
  EXPECT_EQ(errors.str(),
            "no saved factory configuration found: the touchpad's factory calibration cannot be restored\n");
}

}  // namespace
}  // namespace gleam
