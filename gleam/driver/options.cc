#include "gleam/driver/options.h"

#include <cstddef>
#include <ostream>

#include "gleam/driver/driver_run.h"

namespace gleam {

namespace {

// The argument after position `i`, or null at the end of the command line.
const std::string* NextArgument(const std::vector<std::string>& args, std::size_t i) {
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
  static constexpr Choice kChoices[] = {
      {"qq", HidIdSet::kVeltor, I2cIdSet::kVeltor, "    Cmd FORCE Arg - Veltor HID, Veltor I2C"},
      {"qs", HidIdSet::kVeltor, I2cIdSet::kDevoz, "    Cmd FORCE Arg - Veltor HID, D-evoz I2C"},
      {"aq", HidIdSet::kKestan, I2cIdSet::kVeltor, "    Cmd FORCE Arg - Kestan HID, Veltor I2C"},
      {"as", HidIdSet::kKestan, I2cIdSet::kDevoz, "    Cmd FORCE Arg - Kestan HID, D-evoz I2C"},
  };
  for (const Choice& c : kChoices) {
    if (value == c.value) {
      settings.hidIdSet = c.hid;
      settings.i2cIdSet = c.i2c;
      trace << c.traceLine << std::endl;
      return true;
    }
  }
  return false;
}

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
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (at + i >= text.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[at + i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool ParsePackageOptions(const std::vector<std::string>& args, Settings& settings) {
  for (const std::string& arg : args) {
    if (arg.size() == 2 && StartsWithNoCase(arg, 0, "/s")) {
      settings.silent = true;  // FORCE_MODE stays off
      continue;
    }
    if (StartsWithNoCase(arg, 0, "/v") && StartsWithNoCase(arg, 2, "LOGFILE=")) {
      std::string path = arg.substr(10);
      // A path the log could not hold makes the command line invalid; it is
      // not cut, so no entry can land in a file nobody named.
      if (path.size() > kMaxRunLogPathLength) return false;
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
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Positions count from the first argument after the program name.
    trace << "Cmd Arg #" << std::dec << (i + 1) << "  " << arg << std::endl;

    const char* valueLabel = nullptr;
    ValueParser parseValue = nullptr;
    if (arg == "/?") {
      return OptionsOutcome::kHelp;
    } else if (arg == "/f") {
      trace << "   Cmd arg - FORCE" << std::endl;
      valueLabel = "  Cmd FORCE Arg - ";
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
      settings.preserveFactoryConfig = false;
    } else if (arg == "/d") {
      trace << "   Cmd arg - Don't use DLL for info and files" << std::endl;
      settings.pluginsEnabled = false;
    } else if (arg == "/s") {
      trace << "   Cmd arg - SILENT" << std::endl;
      settings.silent = true;
      settings.forceMode = true;
    } else if (arg == "/a") {
      trace << "   Cmd arg - ASK MODE" << std::endl;
      settings.forceMode = false;
    } else if (arg == "/v") {
      trace << "   Cmd arg - VERBOSE" << std::endl;
      settings.verbose = true;
    } else {
      trace << "   Cmd arg - FileName" << std::endl;
      settings.firmwareFileName = arg;
    }

    // An option with a value looks at the next argument and takes it only
    // when it is one of its values; otherwise that argument is examined next.
    if (parseValue != nullptr) {
      if (const std::string* value = NextArgument(args, i)) {
        trace << valueLabel << *value << std::endl;
        if (parseValue(*value, settings, trace)) ++i;
      }
    }
  }
  return OptionsOutcome::kRun;
}

void PrintHelp(std::ostream& console) {
  console << "\nGleam.exe [/f] [/a] [/v] [filepath]" << std::endl;
  console << "  [filepath]   Specifies path to the firmware file" << std::endl;
  console << "\n  /a           Takes application out of FORCE_MODE mode by default. Will ask user for HID and I2C "
             "addresses."
          << std::endl;
  console << "\n  /?           Displays help and exits" << std::endl;
  console << std::endl;
}

}  // namespace gleam
