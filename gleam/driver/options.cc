#include "gleam/driver/options.h"

#include <cstddef>
#include <ostream>

#include "gleam/core/channels.h"
#include "gleam/core/settings.h"
#include "gleam/driver/startup.h"

namespace gleam {

namespace {

// The argument after position `i`, or null at the end of the command line.
const std::string* NextArgument(const std::vector<std::string>& args, std::size_t i) {
  // The pointer refers into `args`, so it holds only while the vector is left unchanged. Adding to
  // `i` instead of subtracting from size() also keeps the test right for an empty vector.
  return i + 1 < args.size() ? &args[i + 1] : nullptr;
}

// "/f": both ID sets. True when `value` was one of "qq", "qs", "aq", "as".
bool ApplyForceValue(const std::string& value, Settings& settings, std::ostream& trace) {
  struct Choice {
    const char* value;
    HidIdSet hid;
    I2cIdSet i2c;
    const char* traceLine;
  };
  // The first letter picks the HID set and the second the I2C set: "aq" gives Kestan HID with
  // Veltor I2C. A new pair needs only a row here, but the usage text lists the values separately.
  static constexpr Choice kChoices[] = {
      {"qq", HidIdSet::kVeltor, I2cIdSet::kVeltor, "    Cmd FORCE Arg - Veltor HID, Veltor I2C"},
      {"qs", HidIdSet::kVeltor, I2cIdSet::kDevoz, "    Cmd FORCE Arg - Veltor HID, D-evoz I2C"},
      {"aq", HidIdSet::kKestan, I2cIdSet::kVeltor, "    Cmd FORCE Arg - Kestan HID, Veltor I2C"},
      {"as", HidIdSet::kKestan, I2cIdSet::kDevoz, "    Cmd FORCE Arg - Kestan HID, D-evoz I2C"},
  };
  for (const Choice& c : kChoices) {
    // Compares the contents exactly, so "AS" matches no row.
    if (value == c.value) {
      settings.hidIdSet = c.hid;
      settings.i2cIdSet = c.i2c;
      trace << c.traceLine << std::endl;
      return true;
    }
  }
  // On a refusal neither the settings nor the trace has been touched, which lets the caller
  // examine the same argument again as an option or a file name.
  return false;
}

// Same contract as ApplyForceValue, but only the I2C set changes, so a HID set chosen by an
// earlier "/f" or "/h" stays.
bool ApplyI2cValue(const std::string& value, Settings& settings, std::ostream& trace) {
  if (value == "q") {
    settings.i2cIdSet = I2cIdSet::kVeltor;
    trace << "    Cmd I2C Arg - Veltor" << std::endl;
    return true;
  }
  if (value == "s") {
    settings.i2cIdSet = I2cIdSet::kDevoz;
    trace << "    Cmd I2C Arg - D-evoz" << std::endl;
    return true;
  }
  return false;
}

// The letters differ from those of "/i": "a" is a value here and "s" is not, so "/h s" leaves the
// HID set alone and "s" becomes the file name.
bool ApplyHidValue(const std::string& value, Settings& settings, std::ostream& trace) {
  if (value == "q") {
    settings.hidIdSet = HidIdSet::kVeltor;
    trace << "    Cmd HID Arg - Veltor" << std::endl;
    return true;
  }
  if (value == "a") {
    settings.hidIdSet = HidIdSet::kKestan;
    trace << "    Cmd HID Arg - Kestan" << std::endl;
    return true;
  }
  return false;
}

// `text` begins with `prefix`, compared without regard to case (ASCII).
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
  // Matching starts at offset `at` of `text` and ends at the prefix's terminator.
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    // Tested before the character is read: a text that ends inside the prefix does not match. For
    // "/v" with `at` 2 the first step already gives false.
    if (at + i >= text.size()) return false;
    // Folds A to Z by hand, so the result does not depend on the locale and bytes outside ASCII
    // must be equal as they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[at + i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// Each argument stands alone here, with no look at the next one. If the log is named twice, the
// later path replaces the earlier one. After false, `settings` may be partly filled.
bool ParsePackageOptions(const std::vector<std::string>& args, Settings& settings) {
  for (const std::string& arg : args) {
    // The size test makes this an exact match: "/silent" also starts with "/s" but ends at the
    // final return false.
    if (arg.size() == 2 && StartsWithNoCase(arg, 0, "/s")) {
      settings.silent = true;  // FORCE_MODE stays off
      continue;
    }
    // The second comparison starts behind the two characters of "/v", so "/vlogfile=run.log" is
    // accepted while a bare "/v" is invalid.
    if (StartsWithNoCase(arg, 0, "/v") && StartsWithNoCase(arg, 2, "LOGFILE=")) {
      // 10 is 2 characters of "/v" plus 8 of "LOGFILE=". Both matches prove the argument is at
      // least that long, so substr cannot throw; exactly 10 characters give an empty path.
      std::string path = arg.substr(10);
      // A path the log could not hold makes the command line invalid; it is
      // not cut, so no entry can land in a file nobody named.
      if (path.size() > kMaxRunLogPathLength) return false;
      // Set only after the length check, so a path that is too long leaves both log fields as
      // earlier arguments set them.
      settings.runLogEnabled = true;
      settings.runLogPath = std::move(path);
      continue;
    }
    return false;
  }
  return true;
}

OptionsOutcome ParseStandardOptions(const std::vector<std::string>& args, Settings& settings, std::ostream& trace) {
  using ValueParser = bool (*)(const std::string&, Settings&, std::ostream&);
  // An index rather than a range loop, because a consumed value moves `i` on and the trace prints
  // the position.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Positions count from the first argument after the program name.
    trace << "Cmd Arg #" << std::dec << (i + 1) << "  " << arg << std::endl;

    // Both are reset for each argument and set together; a null `parseValue` marks an option
    // without a value.
    const char* valueLabel = nullptr;
    ValueParser parseValue = nullptr;
    // The three information options return at once: their own "Cmd Arg" line is already traced,
    // but no matching line follows and later arguments are not looked at.
    if (arg == "/?") {
      return OptionsOutcome::kHelp;
    } else if (arg == "--help") {
      return OptionsOutcome::kUsage;
    } else if (arg == "--version") {
      return OptionsOutcome::kVersion;
    } else if (arg == "/f") {
      trace << "   Cmd arg - FORCE" << std::endl;
      valueLabel = "  Cmd FORCE Arg - ";
      // Only remembers the parser. The ID sets change below if the next argument is accepted, so
      // "/f" at the end of the line changes nothing.
      parseValue = ApplyForceValue;
    } else if (arg == "/i") {
      trace << "   Cmd arg - I2C" << std::endl;
      valueLabel = "  Cmd I2C Arg - ";
      parseValue = ApplyI2cValue;
    } else if (arg == "/h") {
      trace << "   Cmd arg - HID" << std::endl;
      valueLabel = "  Cmd HID Arg - ";
      parseValue = ApplyHidValue;
    } else if (arg == "/o") {
      trace << "   Cmd arg - OVERRIDE" << std::endl;
      settings.override = true;
    } else if (arg == "/r") {
      trace << "   Cmd arg - Don't save Flash Config" << std::endl;
      // The flag has the opposite sense of the option: it is cleared here, and no option sets it
      // again.
      settings.preserveFactoryConfig = false;
    } else if (arg == "/d") {
      trace << "   Cmd arg - Don't use DLL for info and files" << std::endl;
      settings.pluginsEnabled = false;
    } else if (arg == "/s") {
      trace << "   Cmd arg - SILENT" << std::endl;
      settings.silent = true;
      // Unlike "/s" of the package command line, which sets `silent` alone, this one also forces
      // the ID sets.
      settings.forceMode = true;
    } else if (arg == "/a") {
      trace << "   Cmd arg - ASK MODE" << std::endl;
      // Clears only the forcing, so order counts: "/s /a" ends silent but not forced, "/a /s" ends
      // silent and forced.
      settings.forceMode = false;
    } else if (arg == "/v") {
      trace << "   Cmd arg - VERBOSE" << std::endl;
      settings.verbose = true;
    } else {
      trace << "   Cmd arg - FileName" << std::endl;
      // There is no error for an unknown option: a misspelt or wrongly cased one, such as "/V",
      // lands here and replaces a file name given earlier.
      settings.firmwareFileName = arg;
    }

    // An option with a value looks at the next argument and takes it only
    // when it is one of its values; otherwise that argument is examined next.
    if (parseValue != nullptr) {
      if (const std::string* value = NextArgument(args, i)) {
        // Traced before the value is judged, so a refused value shows up twice: after this label
        // and again under its own "Cmd Arg" number.
        trace << valueLabel << *value << std::endl;
        // Together with the loop's own increment this steps over the value. The numbering then has
        // a gap: "/i s fw.hex" traces #1 and #3.
        if (parseValue(*value, settings, trace)) ++i;
      }
    }
  }
  return OptionsOutcome::kRun;
}

// The short help; PrintUsage prints the full list. The HelpText test compares the whole output, so
// any change in wording or line ends needs the expected text changed too.
void PrintHelp(std::ostream& console) {
  console << "\nGleam.exe [/f] [/a] [/v] [filepath]" << std::endl;
  console << "  [filepath]   Specifies path to the firmware file" << std::endl;
  console << "\n  /a           Takes application out of FORCE_MODE mode by default. Will ask user for HID and I2C "
             "addresses."
          << std::endl;
  console << "\n  /?           Displays help and exits" << std::endl;
  console << std::endl;
}

namespace {

// The usage in parts: the first line names the program as its system calls
// it; the environment and the exit statuses are those of that system's build.
#ifdef _WIN32
constexpr const char kUsageLine[] = "Usage: Gleam.exe [option ...] [firmware.hex]\n";
#else
constexpr const char kUsageLine[] = "Usage: gleam [option ...] [firmware.hex]\n";
#endif

// The line break right after the opening delimiter belongs to the text and makes the blank line
// between sections. The list is kept in step with ParseStandardOptions by hand, and
// UsageNamesEveryOption looks for entries at the start of a line, indented by two spaces.
constexpr const char kUsageOptions[] = R"text(
Updates the touchpad's firmware from an Intel HEX file. Without a file name,
or when the named file cannot be opened, it asks for one.

Options are compared exactly (case-sensitive). An option with a value takes
the next argument only when it is one of its values. Any other argument is
the firmware file name; the last one wins.

  /f qq|qs|aq|as  both ID sets: the first letter the HID set (q Veltor,
                  a Kestan), the second the I2C set (q Veltor, s D-evoz)
  /h q|a          HID ID set: Veltor or Kestan
  /i q|s          I2C ID set: Veltor or D-evoz
  /o              override: install without asking after a version warning
                  (older, the same, or not in the compatible list)
  /r              do not preserve the touchpad's factory configuration
  /d              do not use firmware plug-in libraries
  /s              silent: no prompts, no key presses; forces the ID sets
  /a              ask for the ID sets (clears the forcing of an earlier /s)
  /v              verbose: show the detailed progress lines
  /?              print the short help and exit with status 0
  --help          print this help and exit with status 0
  --version       print the program's version and exit with status 0
  firmware.hex    the firmware image to write

Unattended (scripts, deployment tools): give /s /o. /s alone still asks
after a version warning. The exit status is 0 also when the update was not
made: set GLEAM_REPORT=FILE and trust the report's outcome.verified, which is
true only for a verified update.
)text";

#ifdef _WIN32
constexpr const char kUsageEnvironment[] = R"text(
Environment:
  GLEAM_STATE_DIR          the machine's state folder (the copies of the
                           personality files) instead of Gleam in the common
                           application-data folder
  GLEAM_REPORT=FILE        write a JSON report of the run to FILE when the run
                           ends (replaced through a temporary file)
  REPORTLINK_CAPTURE=FILE  append every exchange with the touchpad to FILE
)text";

constexpr const char kUsageExitStatus[] = R"text(
Exit status:
  0     help or version shown; the update verified; or the update not made
        while the touchpad's firmware answered (or it was never reached)
  1     the update not completed while the touchpad's bootloader answered
  -1    a closing step (reset, reconnect, configuration write-back,
        disconnect) failed, or no status could be read from the touchpad
        (other negative values too)
  1603  another instance is running, or the battery is too low at start-up
  3010  the update verified and a restart advised: the touchpad was in, or
        may be left in, its bootloader
)text";
#else
constexpr const char kUsageEnvironment[] = R"text(
Environment:
  GLEAM_STATE_DIR          the machine's state folder (the copies of the
                           personality files, the package inventory) instead
                           of /var/lib/gleam (root), $XDG_STATE_HOME/gleam or
                           ~/.local/state/gleam
  XDG_STATE_HOME, HOME     where the state folder of a user other than root
                           is, when GLEAM_STATE_DIR is not set
  GLEAM_POWER_SUPPLY_DIR   the folder read instead of /sys/class/power_supply
                           for the power status
  GLEAM_REPORT=FILE        write a JSON report of the run to FILE when the run
                           ends (replaced through a temporary file)
  REPORTLINK_HIDRAW_DIR    the folder searched for hidrawN nodes instead of
                           /dev
  REPORTLINK_CAPTURE=FILE  append every exchange with the touchpad to FILE
  DISPLAY, WAYLAND_DISPLAY
                           either set: a graphical session, where the file
                           chooser and the message boxes are zenity or kdialog
  PATH                     searched for zenity and kdialog
)text";

// The number in parentheses is the status modulo 256: 1603 - 6 * 256 = 67, 3010 - 11 * 256 = 194,
// and -1 becomes 255.
constexpr const char kUsageExitStatus[] = R"text(
Exit status (Linux keeps the low 8 bits, shown in parentheses):
  0           help or version shown; the update verified; or the update not
              made while the touchpad's firmware answered (or it was never
              reached)
  1           the update not completed while the touchpad's bootloader
              answered
  -1 (255)    a closing step (reset, reconnect, configuration write-back,
              disconnect) failed, or no status could be read from the
              touchpad (other negative values too, as 256 less their size)
  1603 (67)   another instance is running, or the battery is too low at
              start-up
  3010 (194)  the update verified and a restart advised: the touchpad was in,
              or may be left in, its bootloader
)text";
#endif

}  // namespace

// The parts carry their own line breaks, so one flush at the end is enough. The test cuts the
// output at the "Environment:" heading, which therefore has to follow the options.
void PrintUsage(std::ostream& console) {
  console << kUsageLine << kUsageOptions << kUsageEnvironment << kUsageExitStatus << std::flush;
}

void PrintVersion(std::ostream& console, const std::string& versionText) {
  console << kVersionName << ' ' << versionText << std::endl;
}

bool AnswerInformationOption(const std::vector<std::string>& args, platform::OwnVersion& version,
                             std::ostream& console) {
  // The one grammar decides, on settings and a trace nobody keeps: the run
  // that may follow parses the command line afresh.
  Settings scratch;
  NullBuffer discarded;
  std::ostream noTrace(&discarded);
  switch (ParseStandardOptions(args, scratch, noTrace)) {
    case OptionsOutcome::kUsage: PrintUsage(console); return true;
    case OptionsOutcome::kVersion: PrintVersion(console, OwnVersionText(version)); return true;
    case OptionsOutcome::kRun:
    case OptionsOutcome::kHelp: break;
  }
  return false;
}

}  // namespace gleam
