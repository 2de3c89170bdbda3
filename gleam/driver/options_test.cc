// The standard command line: what each argument list leaves in the settings,
// and the trace lines option parsing writes.
#include "gleam/driver/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/driver/driver_run.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/help_text.h"

namespace gleam {
namespace {

// The expected settings start as what an empty command line leaves, so a case sets just the fields
// its arguments change. preserve and plugins start true because /r and /d switch them off. label
// has no default and must be filled in, which Case does.
struct GrammarCase {
  const char* label;
  std::vector<std::string> args;
  OptionsOutcome outcome = OptionsOutcome::kRun;
  std::string fileName;
  HidIdSet hid = HidIdSet::kVeltor;
  I2cIdSet i2c = I2cIdSet::kVeltor;
  bool silent = false;
  bool forceMode = false;
  bool verbose = false;
  bool override = false;
  bool preserve = true;
  bool plugins = true;
};

// Builds a case from its label and arguments and leaves every expectation at its default; the
// caller then changes the fields that should differ.
GrammarCase Case(const char* label, std::vector<std::string> args) {
  GrammarCase c;
  c.label = label;
  c.args = std::move(args);
  return c;
}

std::vector<GrammarCase> GrammarCases() {
  std::vector<GrammarCase> cases;
  cases.push_back(Case("no arguments: the defaults", {}));
  {
    // The first /f takes "as" and moves both sets away from Veltor; the second takes "qq" and
    // moves both back. That is why only the file name differs from the defaults.
    GrammarCase c = Case("/f qq file: both Veltor sets, the file used", {"/f", "as", "/f", "qq", "fw.hex"});
    c.fileName = "fw.hex";
    cases.push_back(c);
  }
  {
    // "fw.hex" is not a value of /f, so the second /f consumes nothing and changes nothing, and
    // the name is then read as an argument of its own. The sets from the earlier "as" remain: a
    // selects Kestan for HID, s selects D-evoz for I2C.
    GrammarCase c = Case("/f then a file name: the sets stay, the name is the file", {"/f", "as", "/f", "fw.hex"});
    c.fileName = "fw.hex";
    c.hid = HidIdSet::kKestan;
    c.i2c = I2cIdSet::kDevoz;
    cases.push_back(c);
  }
  {
    // The first letter of the value is the HID set and the second the I2C set: q keeps HID at
    // Veltor, s moves I2C to D-evoz.
    GrammarCase c = Case("/f qs", {"/f", "qs"});
    c.i2c = I2cIdSet::kDevoz;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("/f aq", {"/f", "aq"});
    c.hid = HidIdSet::kKestan;
    cases.push_back(c);
  }
  {
    // "AS" does not equal "as", so it is left for the next step, which takes it as the file name
    // while both sets stay at Veltor.
    GrammarCase c = Case("/f values are case-sensitive", {"/f", "AS"});
    c.fileName = "AS";
    cases.push_back(c);
  }
  // With nothing after it, /f has no value to look at; parsing must end normally with the defaults
  // untouched.
  cases.push_back(Case("/f as the last argument", {"/f"}));
  {
    // This case and the next give the same two options in both orders, because the later one
    // decides forceMode. /a after /s leaves silent on but the run not forced; /s after /a leaves
    // it both silent and forced.
    GrammarCase c = Case("/s then /a: silent, not forced", {"/s", "/a"});
    c.silent = true;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("/a then /s: silent and forced", {"/a", "/s"});
    c.silent = true;
    c.forceMode = true;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("/V is a file name, not verbose", {"/V"});
    c.fileName = "/V";
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("two file names: the later one", {"first.hex", "second.hex"});
    c.fileName = "second.hex";
    cases.push_back(c);
  }
  {
    // /o and "/i s" stand before the stop and count. /r and late.hex stand after it, so preserve
    // stays true and the file name stays empty.
    GrammarCase c = Case("/? stops parsing; earlier arguments count", {"/o", "/i", "s", "/?", "/r", "late.hex"});
    c.outcome = OptionsOutcome::kHelp;
    c.override = true;
    c.i2c = I2cIdSet::kDevoz;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("/i s and /h a", {"/i", "s", "/h", "a"});
    c.i2c = I2cIdSet::kDevoz;
    c.hid = HidIdSet::kKestan;
    cases.push_back(c);
  }
  {
    // Each set is changed and then changed back by q, so the case expects plain defaults; a later
    // value replaces an earlier one.
    GrammarCase c = Case("/i and /h back to Veltor", {"/i", "s", "/h", "a", "/i", "q", "/h", "q"});
    cases.push_back(c);
  }
  {
    // /i accepts q or s, while a belongs to /h. The I2C set therefore stays at Veltor and "a"
    // becomes the file name.
    GrammarCase c = Case("a value of another option is not consumed", {"/i", "a"});
    c.fileName = "a";
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("/h s: s is the file name", {"/h", "s"});
    c.fileName = "s";
    cases.push_back(c);
  }
  {
    // The first s is used up as the value of /i, so the second one is a new argument and, matching
    // no option, the file name.
    GrammarCase c = Case("a value is consumed once", {"/i", "s", "s"});
    c.i2c = I2cIdSet::kDevoz;
    c.fileName = "s";
    cases.push_back(c);
  }
  {
    // /h finds no q or a after it and must leave /v in place; if it swallowed the argument,
    // verbose would stay off.
    GrammarCase c = Case("an option after an option with a value", {"/h", "/v"});
    c.verbose = true;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("the flags", {"/r", "/d", "/o", "/v"});
    c.preserve = false;
    c.plugins = false;
    c.override = true;
    c.verbose = true;
    cases.push_back(c);
  }
  {
    // Without /f in front, "qq" has no special meaning and is a file name like any other.
    GrammarCase c = Case("a name that looks like a value", {"qq"});
    c.fileName = "qq";
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("--help alone", {"--help"});
    c.outcome = OptionsOutcome::kUsage;
    cases.push_back(c);
  }
  {
    // The file name given before --help is kept, and late.hex after it must not replace it.
    GrammarCase c = Case("--help stops parsing; earlier arguments count", {"/o", "fw.hex", "--help", "/r", "late.hex"});
    c.outcome = OptionsOutcome::kUsage;
    c.override = true;
    c.fileName = "fw.hex";
    cases.push_back(c);
  }
  {
    // /f does not take --version as its value, so parsing stops there and fw.hex is never reached:
    // the file name stays empty.
    GrammarCase c = Case("--version after an option with a value is no value", {"/f", "--version", "fw.hex"});
    c.outcome = OptionsOutcome::kVersion;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("--version as the last argument", {"/i", "s", "fw.hex", "--version"});
    c.outcome = OptionsOutcome::kVersion;
    c.i2c = I2cIdSet::kDevoz;
    c.fileName = "fw.hex";
    cases.push_back(c);
  }
  {
    // This pair of options is tried in both orders, as are --help and /? further down, so a parser
    // that looked for one of them first, instead of going left to right, would fail one case of
    // each pair.
    GrammarCase c = Case("the first of --version and --help counts", {"--version", "--help"});
    c.outcome = OptionsOutcome::kVersion;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("the first of --help and --version counts", {"--help", "--version"});
    c.outcome = OptionsOutcome::kUsage;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("/? before --help", {"/?", "--help"});
    c.outcome = OptionsOutcome::kHelp;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("--help before /?", {"--help", "/?"});
    c.outcome = OptionsOutcome::kUsage;
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("--HELP is a file name", {"--HELP"});
    c.fileName = "--HELP";
    cases.push_back(c);
  }
  {
    // The whole argument has to match; one that merely begins with an option's text is a file
    // name.
    GrammarCase c = Case("--version=1 is a file name", {"--version=1"});
    c.fileName = "--version=1";
    cases.push_back(c);
  }
  {
    GrammarCase c = Case("-h is a file name", {"-h"});
    c.fileName = "-h";
    cases.push_back(c);
  }
  {
    // The way to name a file that would otherwise be read as the option, since "./--help" no
    // longer equals "--help".
    GrammarCase c = Case("./--help is a file name", {"./--help"});
    c.fileName = "./--help";
    cases.push_back(c);
  }
  return cases;
}

// Every case starts with fresh settings, so nothing carries over from the one before. All the
// fields are checked each time, which also catches an option that changes a setting it should not.
TEST(OptionsTest, ArgumentListsGiveTheirSettings) {
  for (const GrammarCase& c : GrammarCases()) {
    SCOPED_TRACE(c.label);
    Settings s;
    std::ostringstream trace;
    EXPECT_EQ(ParseStandardOptions(c.args, s, trace), c.outcome);
    EXPECT_EQ(s.firmwareFileName, c.fileName);
    EXPECT_EQ(s.hidIdSet, c.hid);
    EXPECT_EQ(s.i2cIdSet, c.i2c);
    EXPECT_EQ(s.silent, c.silent);
    EXPECT_EQ(s.forceMode, c.forceMode);
    EXPECT_EQ(s.verbose, c.verbose);
    EXPECT_EQ(s.override, c.override);
    EXPECT_EQ(s.preserveFactoryConfig, c.preserve);
    EXPECT_EQ(s.pluginsEnabled, c.plugins);
    // Package mode has no expectation field in the table: it must stay off for all of these
    // command lines.
    EXPECT_FALSE(s.packageMode);
  }
}

// Numbers count positions on the command line. "xx" is shown twice, first as the candidate value
// of /f and then as argument 2, because /f did not take it. "s" is taken by /i and gets no line of
// its own, so the numbers go from 3 to 5.
TEST(OptionsTest, TraceNamesEachArgumentAndWhatItMatched) {
  Settings s;
  std::ostringstream trace;
  ParseStandardOptions({"/f", "xx", "/i", "s", "fw.hex"}, s, trace);
  EXPECT_EQ(trace.str(),
            "Cmd Arg #1  /f\n"
            "   Cmd arg - FORCE\n"
            "  Cmd FORCE Arg - xx\n"
            "Cmd Arg #2  xx\n"
            "   Cmd arg - FileName\n"
            "Cmd Arg #3  /i\n"
            "   Cmd arg - I2C\n"
            "  Cmd I2C Arg - s\n"
            "    Cmd I2C Arg - D-evoz\n"
            "Cmd Arg #5  fw.hex\n"
            "   Cmd arg - FileName\n");
}

// Each value that is taken uses up a number: the three pairs at the front fill positions 1 to 6,
// so /s is number 7. The flags then run on singly to 12, and the /f pairs start at 13.
TEST(OptionsTest, TraceLinesOfEveryOption) {
  Settings s;
  std::ostringstream trace;
  ParseStandardOptions({"/h", "a",  "/h", "q",  "/i", "q",  "/s", "/a", "/v", "/o",
                        "/r", "/d", "/f", "qq", "/f", "qs", "/f", "aq", "/f", "as"},
                       s, trace);
  EXPECT_EQ(trace.str(),
            "Cmd Arg #1  /h\n   Cmd arg - HID\n  Cmd HID Arg - a\n    Cmd HID Arg - Kestan\n"
            "Cmd Arg #3  /h\n   Cmd arg - HID\n  Cmd HID Arg - q\n    Cmd HID Arg - Veltor\n"
            "Cmd Arg #5  /i\n   Cmd arg - I2C\n  Cmd I2C Arg - q\n    Cmd I2C Arg - Veltor\n"
            "Cmd Arg #7  /s\n   Cmd arg - SILENT\n"
            "Cmd Arg #8  /a\n   Cmd arg - ASK MODE\n"
            "Cmd Arg #9  /v\n   Cmd arg - VERBOSE\n"
            "Cmd Arg #10  /o\n   Cmd arg - OVERRIDE\n"
            "Cmd Arg #11  /r\n   Cmd arg - Don't save Flash Config\n"
            "Cmd Arg #12  /d\n   Cmd arg - Don't use DLL for info and files\n"
            "Cmd Arg #13  /f\n   Cmd arg - FORCE\n  Cmd FORCE Arg - qq\n    Cmd FORCE Arg - Veltor HID, Veltor I2C\n"
            "Cmd Arg #15  /f\n   Cmd arg - FORCE\n  Cmd FORCE Arg - qs\n    Cmd FORCE Arg - Veltor HID, D-evoz I2C\n"
            "Cmd Arg #17  /f\n   Cmd arg - FORCE\n  Cmd FORCE Arg - aq\n    Cmd FORCE Arg - Kestan HID, Veltor I2C\n"
            "Cmd Arg #19  /f\n   Cmd arg - FORCE\n  Cmd FORCE Arg - as\n    Cmd FORCE Arg - Kestan HID, D-evoz I2C\n");
}

// The stopping argument still gets its numbered line but no line saying what it matched, and the
// /r behind it is not traced at all.
TEST(OptionsTest, TraceStopsAtHelp) {
  Settings s;
  std::ostringstream trace;
  EXPECT_EQ(ParseStandardOptions({"/o", "/?", "/r"}, s, trace), OptionsOutcome::kHelp);
  EXPECT_EQ(trace.str(), "Cmd Arg #1  /o\n   Cmd arg - OVERRIDE\nCmd Arg #2  /?\n");
}

TEST(OptionsTest, HelpText) {
  std::ostringstream out;
  PrintHelp(out);
  EXPECT_EQ(out.str(), testsupport::kExpectedHelp);
}

TEST(OptionsTest, TraceStopsAtUsageAndVersion) {
  Settings s;
  std::ostringstream trace;
  EXPECT_EQ(ParseStandardOptions({"/d", "--version", "/r"}, s, trace), OptionsOutcome::kVersion);
  EXPECT_EQ(trace.str(), "Cmd Arg #1  /d\n   Cmd arg - Don't use DLL for info and files\nCmd Arg #2  --version\n");
}

// The program's name as its system knows it, in the version line.
#ifdef _WIN32
constexpr const char kName[] = "Gleam ";
#else
// The trailing space separates the name from the version text appended in the cases below. The
// name is spelled out instead of taken from kVersionName, so a change to that constant makes the
// test fail.
constexpr const char kName[] = "gleam ";
#endif

// Which command lines are answered before the run, and with what text.
TEST(OptionsTest, InformationOptionsAreAnsweredWithTheirText) {
  const std::string usage = testsupport::kExpectedUsage;
  const struct {
    const char* label;
    std::vector<std::string> args;
    bool readable;
    bool answered;
    std::string output;
  } cases[] = {
      {"--help", {"--help"}, true, true, usage},
      {"--help after options and a file", {"/s", "/v", "fw.hex", "--help"}, true, true, usage},
      {"--version", {"--version"}, true, true, std::string(kName) + "2.10.300.4000\n"},
      {"--version after /f", {"/f", "--version"}, true, true, std::string(kName) + "2.10.300.4000\n"},
      {"--version, version unreadable", {"--version"}, false, true, std::string(kName) + "0.0.0.0\n"},
      {"--version before --help", {"--version", "--help"}, true, true, std::string(kName) + "2.10.300.4000\n"},
      {"/? first: left to the start-up", {"/?", "--version"}, true, false, ""},
      {"no arguments", {}, true, false, ""},
      {"a run", {"/s", "fw.hex"}, true, false, ""},
      {"--Help is a file name", {"--Help"}, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::FakeOwnVersion version;
    version.parts = {2, 10, 300, 4000};
    version.readable = c.readable;
    std::ostringstream console;
    EXPECT_EQ(AnswerInformationOption(c.args, version, console), c.answered);
    // Checked for the unanswered cases as well: when the function gives false, the console must
    // still be empty, since the run that follows prints there.
    EXPECT_EQ(console.str(), c.output);
  }
}

// The usage names every option the grammar takes and every variable the
// program reads on this system (the man page's list is checked against the
// sources in dist/man_page_test.cc).
TEST(OptionsTest, UsageNamesEveryOption) {
  std::ostringstream out;
  PrintUsage(out);
  const std::string usage = out.str();
  for (const char* option : {"/f qq|qs|aq|as", "/h q|a", "/i q|s", "/o ", "/r ", "/d ", "/s ", "/a ", "/v ", "/? ",
                             "--help ", "--version ", "firmware.hex "}) {
    // The line break and two spaces in front tie each option to the start of its own usage line,
    // so a mention inside another description is not enough. The space ending most entries keeps a
    // longer word from matching.
    EXPECT_NE(usage.find("\n  " + std::string(option)), std::string::npos) << option;
  }
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  -1 ", "\n  1603 ", "\n  3010 "}) {
    EXPECT_NE(usage.find(status), std::string::npos) << status;
  }
  EXPECT_EQ(usage.find("1608"), std::string::npos);  // the package build's alone
  // Only the text from this heading on is searched for variables. If the heading were missing,
  // find would give npos and substr would throw std::out_of_range, which fails the test.
  const std::string environment = usage.substr(usage.find("\nEnvironment:\n"));
#ifdef _WIN32
  const std::vector<std::string> read = {"GLEAM_STATE_DIR", "GLEAM_REPORT", "REPORTLINK_CAPTURE"};
  const std::vector<std::string> notRead = {"XDG_STATE_HOME",        "HOME",    "GLEAM_POWER_SUPPLY_DIR",
                                            "REPORTLINK_HIDRAW_DIR", "DISPLAY", "PATH"};
#else
  const std::vector<std::string> read = {"GLEAM_STATE_DIR",
                                         "XDG_STATE_HOME",
                                         "HOME",
                                         "GLEAM_POWER_SUPPLY_DIR",
                                         "GLEAM_REPORT",
                                         "REPORTLINK_CAPTURE",
                                         "DISPLAY",
                                         "WAYLAND_DISPLAY",
                                         "REPORTLINK_HIDRAW_DIR",
                                         "PATH"};
  // Empty on this side, so the last loop checks nothing.
  const std::vector<std::string> notRead;
#endif
  // Looks for the name as a whole word. Capitals and underscores may not touch it on either side,
  // so HOME is not found inside XDG_STATE_HOME, nor DISPLAY inside WAYLAND_DISPLAY.
  const auto names = [&environment](const std::string& name) {
    return std::regex_search(environment, std::regex("[^A-Z_]" + name + "[^A-Z_]"));
  };
  for (const std::string& name : read) EXPECT_TRUE(names(name)) << name;
  for (const std::string& name : notRead) EXPECT_FALSE(names(name)) << name;
}

}  // namespace
}  // namespace gleam
