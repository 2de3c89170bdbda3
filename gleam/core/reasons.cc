/*
 * Turns a Reason or a Notice into the sentences a user reads. A reason becomes two lines, what
 * happened and what to do next, chosen by its cause and adapted to the RunSituation. A notice
 * becomes one line that starts with a fixed opening, and the same openings later tell whether a
 * given line is a notice. The code keeps no state: text depends only on the arguments, and the
 * Tell functions write it to the stream they are given.
 */
#include "gleam/core/reasons.h"

#include <ostream>
#include <string>

namespace gleam {

namespace {

// What to do when the touchpad may be left in its bootloader: get it back,
// then run again where its calibration is kept.
std::string AgainFromTheBootloader(const RunSituation& s) {
  // The text starts in lower case and has no full stop because LinesOf also appends it to phrases
  // such as "connect the charger, then ".
  std::string text = s.i2c ? "restart the computer (the touchpad is built in)"
                           : "unplug the touchpad and plug it in again (or restart the computer if it is built in)";
  text += ", then run the same command again in this folder";
  if (!s.calibrationFile.empty()) {
    text += ": the touchpad's calibration is kept in " + s.calibrationFile;
    if (s.stateFolderCopy) text += " and in the machine's state folder";
  } else if (s.stateFolderCopy) {
    text += ": the touchpad's calibration is kept in the machine's state folder";
  }
  return text;
}

// The next step for a touchpad that stopped answering: the run again, or,
// when it may be in its bootloader, how to get it back first.
std::string AnswerAgain(const RunSituation& s) {
  if (s.touchpadMayBeInBootloader) return AgainFromTheBootloader(s);
  return "check that the touchpad is connected, then run the same command again";
}

// The two sentences without program name or line end, which TellReason adds.
struct Lines {
  std::string what;
  std::string next;
};

// What `detail` holds depends on the cause: a file name, the IDs looked for, the phase that ran
// out of memory, or an explanation. `what` is built from the cause and the detail alone; the
// situation only shapes `next`, and ReasonText relies on that.
Lines LinesOf(const Reason& r, const RunSituation& s) {
  const std::string& d = r.detail;
  switch (r.cause) {
    case Cause::kFirmwareFileUnreadable:
      return {"cannot read the firmware file " + d, "name a readable Intel HEX file (.hex)"};
    case Cause::kFirmwareFileMissing:
      return {d.empty() ? std::string("no firmware file was given") : "the firmware file " + d + " is not there",
              "check that the update package is complete"};
    case Cause::kNoFileChosen:
      // An empty detail means no file was named at all; otherwise it is the name that could not be
      // opened.
      if (!d.empty())
        return {"the firmware file " + d + " cannot be opened, and no other was chosen",
                "name a readable Intel HEX file (.hex)"};
      return {"no firmware file was named or chosen", "name the Intel HEX file (.hex) on the command line"};
    case Cause::kNotIntelHex:
      return {"the firmware file is not an Intel HEX image (" + d + ")",
              "name the touchpad's firmware image, a .hex file of \":\" records"};
    case Cause::kImageRefused:
      return {"the touchpad's bootloader could never take this image: " + d,
              "ask the firmware's supplier for a corrected image"};
    case Cause::kImageWithoutIdentity:
      return {"the image lacks the information block that names its touchpad",
              "check that the image is this touchpad's firmware"};
    case Cause::kNoTouchpad:
      return {"no touchpad with the IDs " + d + " was found",
              "check that the touchpad is connected and enabled, choose its ID set with /h, /i or /f, and run the "
              "same command again"};
    case Cause::kBootloaderNoAnswer: return {"the touchpad's bootloader did not answer", AnswerAgain(s)};
    case Cause::kBootloaderOutdated:
      return {"the touchpad's bootloader is too old for this update (" + d + ")",
              "update the bootloader first, then run this update again"};
    // This text states that nothing was written, so the cause fits only a read made before writing
    // starts; kReadBackFailed is the one for reads after the update.
    case Cause::kTouchpadNoAnswer:
      return {"the touchpad did not answer when " + d + " was read; nothing was written to it", AnswerAgain(s)};
    case Cause::kNotForThisTouchpad:
      return {"the image is not for this touchpad: " + d, "use the firmware image made for this touchpad"};
    case Cause::kI2cImageOnUsb:
      return {"the image is for an I2C touchpad and this one is on USB",
              "use the USB image of this touchpad's firmware"};
    case Cause::kVersionDeclined:
      return {"the update was not confirmed after the version warning (" + d + ")",
              s.packageMode ? std::string("confirm the warning to install this version")
                            : std::string("add /o to install this version without asking (use /s /o in scripts)")};
    case Cause::kCalibrationUnreadable:
      return {"cannot read the saved factory calibration (" + d +
                  "); nothing was written to the touchpad and every saved file is kept",
              "fix the file or the disk and run the same command again in this folder (/r updates without "
              "restoring the calibration)"};
    case Cause::kCalibrationNotSaved:
      return {"the touchpad's calibration could not be saved to a file in this folder; nothing was written to it",
              "run the update from a folder you may write to"};
    case Cause::kImageNotPatched:
      return {"the touchpad's calibration could not be written into the image; nothing was written to the touchpad",
              "check that the image is this touchpad's firmware"};
    case Cause::kBootloaderNotEntered: return {"the touchpad did not enter its bootloader", AnswerAgain(s)};
    case Cause::kLowBattery:
      return {"the battery is too low for the update", s.touchpadMayBeInBootloader
                                                           ? "connect the charger, then " + AgainFromTheBootloader(s)
                                                           : "connect the charger and run the same command again"};
    // Goes straight to the bootloader advice without looking at touchpadMayBeInBootloader, as does
    // kImageNotValidated: once writing has begun, simply running again is not offered.
    case Cause::kWritingFailed: return {"the touchpad stopped answering during the writing", AgainFromTheBootloader(s)};
    case Cause::kImageNotValidated:
      return {"the touchpad's bootloader did not accept the written image", AgainFromTheBootloader(s)};
    case Cause::kReadBackFailed:
      return {"the updated touchpad did not answer when " + d + " was read back", AnswerAgain(s)};
    case Cause::kOutOfMemory:
      return {"out of memory in the " + d + " phase; the update was stopped",
              s.touchpadMayBeInBootloader ? "close other programs, then " + AgainFromTheBootloader(s)
                                          : "close other programs and run the same command again"};
    case Cause::kInvalidCommandLine:
      // The conditional yields a std::string because one of its arms is one, so an empty detail
      // adds nothing and "/q" adds " (/q)".
      return {"the command line holds an argument this program does not take" + (d.empty() ? "" : " (" + d + ")"),
              "run it with its documented options only (see its manual page or the README)"};
    case Cause::kAnotherInstance:
      return {"another instance of this program is running", "wait until it has finished, then run this one again"};
    // Unlike kLowBattery, this one says that nothing was done, so it needs no bootloader advice
    // and ignores the situation.
    case Cause::kLowBatteryAtStart:
      return {"the battery is too low for the update; nothing was done",
              "connect the charger and run the same command again"};
    // Leaves the switch for the general text below, which a value without a case of its own would
    // reach too.
    case Cause::kUnknown: break;
  }
  return {"the update did not complete" + (d.empty() ? std::string() : ": " + d),
          s.touchpadMayBeInBootloader ? AgainFromTheBootloader(s) : "run the same command again with /v to see why"};
}

}  // namespace

// Writes two lines, each with the program name in front, so each can be understood alone. Here the
// name is written even when empty, unlike in TellNotice.
void TellReason(std::ostream& errors, const std::string& program, const Reason& reason, const RunSituation& situation) {
  const Lines lines = LinesOf(reason, situation);
  errors << program << ": " << lines.what << std::endl;
  errors << program << ": " << lines.next << std::endl;
}

// A default situation is enough because only `what` is kept, and no cause lets the situation
// change it.
std::string ReasonText(const Reason& reason) { return LinesOf(reason, RunSituation{}).what; }

namespace {

// Each notice's fixed opening, by which a line is known as one.
const char* NoticeOpening(Notice notice) {
  // Openings must not be empty for any notice that IsNoticeLine tests: an empty string is found in
  // every line, so every line would count as a notice. Three plug-in notices share one opening and
  // differ only in what follows the name.
  switch (notice) {
    case Notice::kPluginsNotListed: return "cannot list the firmware plug-ins of the working folder: ";
    case Notice::kPluginNotLoaded:
    case Notice::kPluginUntrusted:
    case Notice::kPluginNotRegularFile: return "not loading the plug-in ";
    case Notice::kPluginSupersedesFile: return "the firmware plug-in ";
    case Notice::kNamedFileNotOpened: return "cannot open the firmware file ";
    case Notice::kArgumentTakenAsFileName: return "there is no option ";
    case Notice::kPersonalityFileUntrusted: return "not using the personality file ";
    case Notice::kNoSavedCalibration: return "no saved factory configuration found: ";
    case Notice::kRunLogRefused: return "not writing the run log ";
    case Notice::kRunReportNotWritten: return "cannot write the run report ";
    case Notice::kInventorySkipped: return "not recording the installed version in the inventory: ";
  }
  return "";
}

}  // namespace

// Puts the opening first in every case, which is what lets IsNoticeLine recognise the result.
// Notices that need no explanation beyond their detail leave the switch and get just opening plus
// detail.
std::string NoticeText(Notice notice, const std::string& detail) {
  std::string text = NoticeOpening(notice);
  switch (notice) {
    case Notice::kPluginSupersedesFile: {
      // The detail carries two names split at the first '|': "a|b.hex" gives plug-in "a" and file
      // "b.hex". Without a bar the whole detail is the plug-in and the file name is empty.
      const std::size_t bar = detail.find('|');
      const std::string plugin = detail.substr(0, bar);
      const std::string file = bar == std::string::npos ? std::string() : detail.substr(bar + 1);
      return text + plugin + " in the working folder supplies the image that is written; the named file " + file +
             " is not used (remove the plug-in, or run with /d, to write the named file)";
    }
    case Notice::kNamedFileNotOpened: return text + detail + "; choose the file instead";
    // Here the detail is the plug-in's name, '|', and the cause of the refusal. The name is used
    // three times, since the suggested chown and chmod commands repeat it.
    case Notice::kPluginUntrusted: {
      const std::size_t bar = detail.find('|');
      const std::string name = detail.substr(0, bar);
      const std::string why = bar == std::string::npos ? std::string() : detail.substr(bar + 1);
      return text + name + ": " + why +
             ": only plug-ins of root or of the running user that no other user may write are loaded (chown root " +
             name + ", chmod go-w " + name + ")";
    }
    case Notice::kPluginNotRegularFile:
      return text + detail + ": only a regular file is loaded as a plug-in, never what a link points to";
    case Notice::kArgumentTakenAsFileName:
      return text + "\"" + detail + "\": it is taken as the firmware file name (--help lists the options)";
    case Notice::kPersonalityFileUntrusted:
      return text + detail +
             "; only files of root, of the running user or of the folder's owner, that no other user may write, are "
             "used (chown, chmod go-w)";
    case Notice::kNoSavedCalibration: return text + "the touchpad's factory calibration cannot be restored";
    case Notice::kInventorySkipped: return text + detail + " (it needs administrator rights)";
    case Notice::kPluginsNotListed:
    case Notice::kPluginNotLoaded:
    case Notice::kRunLogRefused:
    case Notice::kRunReportNotWritten: break;
  }
  return text + detail;
}

// An empty program name leaves out the prefix together with its colon, so the line begins with the
// notice's opening.
void TellNotice(std::ostream& errors, const std::string& program, Notice notice, const std::string& detail) {
  if (!program.empty()) errors << program << ": ";
  errors << NoticeText(notice, detail) << std::endl;
}

// Searches the whole line and not just its start, because TellNotice may have put the program name
// in front. Any line that contains an opening therefore counts, whoever wrote it.
bool IsNoticeLine(const std::string& line) {
  // kPluginUntrusted and kPluginNotRegularFile are absent because their opening is that of
  // kPluginNotLoaded, which finds them as well. A new notice with an opening of its own has to be
  // added to this list, or its lines are not recognised.
  for (Notice notice :
       {Notice::kPluginsNotListed, Notice::kPluginNotLoaded, Notice::kPluginSupersedesFile, Notice::kNamedFileNotOpened,
        Notice::kArgumentTakenAsFileName, Notice::kPersonalityFileUntrusted, Notice::kNoSavedCalibration,
        Notice::kRunLogRefused, Notice::kRunReportNotWritten, Notice::kInventorySkipped}) {
    if (line.find(NoticeOpening(notice)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace gleam
