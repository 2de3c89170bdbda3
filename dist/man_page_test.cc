// The man pages say what the programs do: touchpad-sim's page documents
// every option its parser takes, gleam's page every environment variable the
// programs read, and gleam-package has a page of its own with its grammar,
// exit statuses (as Linux shows them) and records. The library's page,
// reportlink(3), documents what its installed header declares. Every page
// renders as man shows it, without a warning and without scdoc markup left
// in the text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/driver/final_report.h"
#include "gleam/records/package_inventory.h"
#include "sim/touchpad_sim_options.h"
#include "tests/support/child_process.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of one section (".SH NAME" up to the next ".SH") of a page.
std::string Section(const std::string& page, const std::string& name) {
  const std::string heading = "\n.SH " + name + "\n";
  const std::size_t start = page.find(heading);
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.SH ", start + heading.size());
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Bold(const std::string& text) { return "\\fB" + text + "\\fR"; }

// The built pages (GLEAM_MAN_PAGE_FILES, '|'-separated).
std::vector<std::string> PageFiles() {
  std::vector<std::string> pages;
  std::stringstream list(GLEAM_MAN_PAGE_FILES);
  for (std::string page; std::getline(list, page, '|');) {
    if (!page.empty()) pages.push_back(page);
  }
  return pages;
}

struct Rendering {
  int status = -1;
  std::string text;
  std::string warnings;
};

// A page as man renders it for a terminal, in plain ASCII (no bold or
// underline sequences), with groff's warnings (-ww: every kind).
Rendering Render(const std::string& page) {
  Rendering r;
  // In the test's working folder (the build's), which this test alone uses.
  const std::filesystem::path folder = std::filesystem::current_path() / "man_page_test.render";
  std::filesystem::create_directories(folder);
  testsupport::ChildProcess::Files files;
  files.stdoutPath = (folder / "text").string();
  files.stderrPath = (folder / "warnings").string();
  std::string error;
  const auto child = testsupport::ChildProcess::Start(
      GLEAM_GROFF, {"-ww", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", page}, files, &error);
  EXPECT_NE(child, nullptr) << error;
  if (child != nullptr) {
    r.status = child->Wait();
    r.text = ReadFile(files.stdoutPath);
    r.warnings = ReadFile(files.stderrPath);
  }
  std::filesystem::remove_all(folder);
  return r;
}

// The places where rendered text still shows scdoc's markup: an underscore
// or asterisk that opens a word (as in "N+_COUNT_-1", which scdoc leaves
// alone). Inside a word they are text: GLEAM_STATE_DIR, sf*.mem.
std::vector<std::string> MarkupLeaks(const std::string& text) {
  static const std::regex opening(R"re((^|[^A-Za-z0-9_*\\])[_*][^\s_*][^\s]*)re");
  std::vector<std::string> leaks;
  for (std::sregex_iterator m(text.begin(), text.end(), opening), end; m != end; ++m) leaks.push_back(m->str());
  return leaks;
}

TEST(ManPageTest, MarkupLeaksAreFoundAndWordsAreNot) {
  EXPECT_EQ(MarkupLeaks("to N+_COUNT_-1, counted").size(), 1u);
  EXPECT_EQ(MarkupLeaks("the *--state* file").size(), 1u);
  EXPECT_EQ(MarkupLeaks("_sf*.mem_ here").size(), 1u);
  EXPECT_EQ(MarkupLeaks("(_/dev/hidraw*_)").size(), 1u);
  EXPECT_TRUE(MarkupLeaks("GLEAM_STATE_DIR, sf*.mem, /dev/hidraw* and QUILL*.so; 3 * 4").empty());
}

// The page's source without its literal blocks (.nf to .fi), where an
// asterisk or an underscore is the text itself (a C++ example's pointers).
std::string WithoutLiteralBlocks(const std::string& source) {
  std::string kept;
  bool literal = false;
  std::size_t at = 0;
  while (at < source.size()) {
    std::size_t end = source.find('\n', at);
    end = end == std::string::npos ? source.size() : end + 1;
    const std::string line = source.substr(at, end - at);
    if (line.rfind(".nf", 0) == 0) literal = true;
    if (!literal) kept += line;
    if (line.rfind(".fi", 0) == 0) literal = false;
    at = end;
  }
  return kept;
}

TEST(ManPageTest, EveryPageRendersCleanly) {
  ASSERT_STRNE(GLEAM_GROFF, "") << "groff is needed to render the pages (Debian: groff-base)";
  const std::vector<std::string> pages = PageFiles();
  std::set<std::string> names;
  for (const std::string& page : pages) names.insert(std::filesystem::path(page).filename().string());
  for (const char* name : {"gleam.1", "gleam-package.1", "gleam-inspect.1", "touchpad-sim.1", "touchpad-show.1"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const Rendering r = Render(page);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.warnings, "");
    ASSERT_NE(r.text.find("NAME"), std::string::npos) << r.text;
    // Markup is looked for outside the literal blocks.
    const std::filesystem::path prose = std::filesystem::current_path() / "man_page_test.prose";
    {
      std::ofstream out(prose, std::ios::binary);
      out << WithoutLiteralBlocks(ReadFile(page));
    }
    for (const std::string& leak : MarkupLeaks(Render(prose.string()).text)) {
      ADD_FAILURE() << "markup in the text: " << leak;
    }
    std::filesystem::remove(prose);
    // A tab in the page's source is a line of an indented block that
    // scdoc did not indent (a continuation after "++"): it shows out of
    // line with the rest of its block.
    const std::string source = ReadFile(page);
    const std::size_t tab = source.find('\t');
    EXPECT_EQ(tab, std::string::npos) << "a tab in: " << source.substr(tab == std::string::npos ? 0 : tab, 60);
  }
}

TEST(ManPageTest, TouchpadSimPageNamesEveryOption) {
  const std::string text = ReadFile(TOUCHPAD_SIM_MAN_PAGE);
  const std::vector<std::string> names = sim::TouchpadSimOptionNames();
  ASSERT_GT(names.size(), 20u);
  for (const std::string& name : names) {
    // Each option is set in bold where the page explains it.
    EXPECT_NE(text.find(Bold("--" + name)), std::string::npos) << "--" << name;
  }
}

// Every variable that the programs' sources read with getenv is explained
// in the ENVIRONMENT section of the program's page: touchpad-sim's for sim/,
// gleam's for the rest (the library, the platform code, the tools).
TEST(ManPageTest, EveryEnvironmentVariableReadIsDocumented) {
  const std::string gleamPage = Section(ReadFile(GLEAM_MAN_PAGE), "ENVIRONMENT");
  const std::string simPage = Section(ReadFile(TOUCHPAD_SIM_MAN_PAGE), "ENVIRONMENT");
  ASSERT_FALSE(gleamPage.empty());
  ASSERT_FALSE(simPage.empty());
  // Files that read variables through a name held elsewhere, with those names.
  const std::map<std::string, std::set<std::string>> indirect = {
      {"platform/posix/dialogs_posix.cc", {"DISPLAY", "WAYLAND_DISPLAY"}},
  };
  const std::regex literal(R"re(getenv\("([A-Za-z0-9_]+)"\))re");
  const std::regex anyCall(R"re(getenv\()re");
  const std::filesystem::path root = GLEAM_SOURCE_DIR;
  std::set<std::string> seen;
  for (const char* folder : {"gleam", "platform", "reportlink", "sim", "tools"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string relative = entry.path().lexically_relative(root).generic_string();
      const std::string name = entry.path().filename().string();
      // Tests and the test doubles read variables of their own.
      if (!entry.is_regular_file() || entry.path().extension() != ".cc" || name.ends_with("_test.cc") ||
          relative.find("/fake/") != std::string::npos) {
        continue;
      }
      const std::string source = ReadFile(entry.path().string());
      std::set<std::string> names;
      for (std::sregex_iterator m(source.begin(), source.end(), literal), end; m != end; ++m) names.insert((*m)[1]);
      const std::size_t calls =
          std::distance(std::sregex_iterator(source.begin(), source.end(), anyCall), std::sregex_iterator());
      const std::size_t literalCalls =
          std::distance(std::sregex_iterator(source.begin(), source.end(), literal), std::sregex_iterator());
      if (calls != literalCalls) {
        const auto known = indirect.find(relative);
        ASSERT_NE(known, indirect.end()) << relative << " reads a variable whose name the test cannot see";
        names.insert(known->second.begin(), known->second.end());
      }
      const std::string& page = relative.starts_with("sim/") ? simPage : gleamPage;
      for (const std::string& variable : names) {
        seen.insert(variable);
        EXPECT_NE(page.find(Bold(variable)), std::string::npos)
            << variable << " (read in " << relative << ") is not in the ENVIRONMENT section of its page";
      }
    }
  }
  // The scan found what it must: the program's own variables.
  for (const char* variable : {"GLEAM_STATE_DIR", "GLEAM_POWER_SUPPLY_DIR", "REPORTLINK_HIDRAW_DIR",
                               "REPORTLINK_CAPTURE", "XDG_STATE_HOME", "HOME", "DISPLAY"}) {
    EXPECT_TRUE(seen.count(variable)) << variable;
  }
}

TEST(ManPageTest, GleamPackageHasAPageOfItsOwn) {
  const std::string page = ReadFile(GLEAM_PACKAGE_MAN_PAGE);
  // Not a ".so" include, which "man -l" and compressed pages cannot follow.
  ASSERT_EQ(page.find(".so "), std::string::npos);
  EXPECT_NE(page.find("\n.TH \"gleam-package\" \"1\""), std::string::npos);
  EXPECT_NE(Section(page, "SYNOPSIS")
                .find(Bold("gleam-package") + " [" + Bold("/s") + "] [" + Bold("/vLOGFILE=") + "\\fIpath\\fR]"),
            std::string::npos);
  for (const char* section : {"OPTIONS", "RUN LOG", "MESSAGE BOXES", "PACKAGE INVENTORY"}) {
    EXPECT_FALSE(Section(page, section).empty()) << section;
  }

  // Each status with the low 8 bits that a Linux exit status keeps.
  const std::string statuses = Section(page, "EXIT STATUS");
  EXPECT_NE(statuses.find(Bold("0") + "\n"), std::string::npos);
  for (int status : {gleam::kExitInstallFailure, gleam::kExitInvalidCommandLine, gleam::kExitRestartRequired}) {
    const std::string entry = Bold(std::to_string(status)) + " (" + std::to_string(status & 0xFF) + ")";
    EXPECT_NE(statuses.find(entry), std::string::npos) << entry;
  }

  // The inventory's file under the state folder is the key's path.
  std::string keyPath = gleam::kInventoryKey;
  for (char& c : keyPath) {
    if (c == '\\') c = '/';
  }
  EXPECT_NE(Section(page, "PACKAGE INVENTORY").find("registry/" + keyPath + "/(default)"), std::string::npos)
      << keyPath;
}

// Each operation and public field that report_link.h declares is explained
// in reportlink(3), set in bold where it is; so is every environment
// variable the library reads, and the report's 531 bytes.
TEST(ManPageTest, ReportLinkPageDocumentsItsInstalledHeader) {
  const std::string page = ReadFile(REPORTLINK_MAN_PAGE);
  ASSERT_EQ(page.find(".so "), std::string::npos);
  EXPECT_NE(page.find("\n.TH \"reportlink\" \"3\""), std::string::npos);

  const std::string header = ReadFile(std::string(GLEAM_SOURCE_DIR) + "/reportlink/report_link.h");
  const std::size_t begin = header.find("class REPORTLINK_API ReportLink {");
  const std::size_t end = header.find("\n private:", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string declarations = header.substr(begin, end - begin);
  // "  std::int32_t ConnectToDevice(...);", "  ReportLink();" and the fields
  // "  reportlink::Handle deviceHandle;": one declaration a line.
  const std::regex operation(R"re(\n  (?:[A-Za-z0-9_:]+&? )?([A-Za-z0-9_]+)\()re");
  const std::regex field(R"re(\n  [A-Za-z0-9_:]+\*? ([A-Za-z0-9_]+);)re");
  std::set<std::string> operations, fields;
  for (std::sregex_iterator m(declarations.begin(), declarations.end(), operation), e; m != e; ++m) {
    operations.insert((*m)[1]);
  }
  for (std::sregex_iterator m(declarations.begin(), declarations.end(), field), e; m != e; ++m) fields.insert((*m)[1]);
  EXPECT_EQ(operations.size(), 8u);  // ReportLink, ConnectToDevice ... ConnectedBus
  EXPECT_EQ(fields.size(), 6u);
  const std::string explained = Section(page, "OPERATIONS");
  for (const std::string& name : operations) {
    EXPECT_NE(explained.find("\\fB" + name + "("), std::string::npos) << name << " is not in OPERATIONS";
  }
  const std::string fieldSection = Section(page, "FIELDS");
  for (const std::string& name : fields) {
    EXPECT_NE(fieldSection.find("\\fB" + name + "\\fR"), std::string::npos) << name << " is not in FIELDS";
  }
  EXPECT_NE(Section(page, "REPORTS").find("531 bytes"), std::string::npos);

  const std::string environment = Section(page, "ENVIRONMENT");
  const std::regex literal(R"re(getenv\("([A-Za-z0-9_]+)"\))re");
  std::set<std::string> variables;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(GLEAM_SOURCE_DIR) / "reportlink")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cc" || name.ends_with("_test.cc")) continue;
    const std::string source = ReadFile(entry.path().string());
    for (std::sregex_iterator m(source.begin(), source.end(), literal), e; m != e; ++m) variables.insert((*m)[1]);
  }
  EXPECT_TRUE(variables.count("REPORTLINK_CAPTURE"));
  EXPECT_TRUE(variables.count("REPORTLINK_HIDRAW_DIR"));
  for (const std::string& variable : variables) {
    EXPECT_NE(environment.find(Bold(variable)), std::string::npos) << variable << " is not in ENVIRONMENT";
  }
}

}  // namespace
