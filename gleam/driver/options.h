// The command line of the standard build: the options, their trace lines on
// the trace channel, the help text of "/?", and the usage and version that
// "--help" and "--version" print.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace platform {
class OwnVersion;
}

namespace gleam {

struct Settings;

enum class OptionsOutcome {
  kRun,      // go on with the run
  kHelp,     // "/?" was given: print the help and end with status 0
  kUsage,    // "--help" was given: print the usage and end with status 0
  kVersion,  // "--version" was given: print the version line and end with status 0
};

// Examines `args` (the arguments after the program name) left to right and
// sets `settings`. Options are compared exactly and case-sensitively; an
// option value is consumed only when it is one of the option's values;
// anything else becomes the firmware file name (the last one wins).
// Parsing stops at the first "/?", "--help" or "--version", which gives the
// outcome; what earlier arguments set stays in `settings`. None of the three
// is ever an option's value, so each is the option wherever it stands (a
// file of that name is given as "./--help"). Every argument and the option
// it matched is traced on `trace`.
OptionsOutcome ParseStandardOptions(const std::vector<std::string>& args, Settings& settings, std::ostream& trace);

// The longest run log path the package build accepts.
inline constexpr std::size_t kMaxRunLogPathLength = 259;

// The package build's command line: "/s" (any case) sets silent alone; an
// argument starting with "/v" and "LOGFILE=" (any case) names the run log,
// the rest of the argument being its path. Anything else, and a path longer
// than kMaxRunLogPathLength, makes the command line invalid: false, with
// examination stopped there and what earlier arguments set kept.
bool ParsePackageOptions(const std::vector<std::string>& args, Settings& settings);

// The help text of "/?", ending with an empty line.
void PrintHelp(std::ostream& console);

// The program's name in its "--version" line: "gleam", "Gleam" on Windows
// (the file Gleam.exe).
#ifdef _WIN32
inline constexpr const char* kVersionName = "Gleam";
#else
inline constexpr const char* kVersionName = "gleam";
#endif

// The usage "--help" prints: every option, the environment variables this
// system's build reads and the exit statuses of the standard build.
void PrintUsage(std::ostream& console);

// "--version": the program's name, its version ("a.b.c.d" as the banner
// shows it) and a line end.
void PrintVersion(std::ostream& console, const std::string& versionText);

// The standard build's "--help" and "--version", answered before the run
// starts: when the command line's first "/?", "--help" or "--version" is one
// of the latter two, its text is printed on `console` and true returned (the
// process then ends with kExitHelp). Nothing else is touched: no trace, no
// settings, no lock, power check, keep-awake request, banner or run log, so
// they answer while another instance runs too. "/?" (and every other command
// line) gives false and is left to the start-up, where it is handled after
// the single-instance and power checks as always.
bool AnswerInformationOption(const std::vector<std::string>& args, platform::OwnVersion& version,
                             std::ostream& console);

}  // namespace gleam
