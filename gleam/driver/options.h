// The command line of the standard build: the options, their trace lines on
// the trace channel, and the help text.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace gleam {

struct Settings;

enum class OptionsOutcome {
  kRun,   // go on with the run
  kHelp,  // "/?" was given: print the help and end with status 0
};

// Examines `args` (the arguments after the program name) left to right and
// sets `settings`. Options are compared exactly and case-sensitively; an
// option value is consumed only when it is one of the option's values;
// anything else becomes the firmware file name (the last one wins).
// Parsing stops at "/?"; what earlier arguments set stays in `settings`.
// Every argument and the option it matched is traced on `trace`.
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

}  // namespace gleam
