// Small pieces shared by the tests that run ReportLink's Windows backend and
// the real Gleam.exe against the test doubles of hid.dll and setupapi.dll.
#pragma once

#include <string>
#include <vector>

namespace doubles {

// The names of the files in `folder` that match `pattern` ("sf*.mem"), sorted.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern = "*");
// Windows line ends as the program writes them to a file, made plain.
std::string WithoutCarriageReturns(const std::string& text);

}  // namespace doubles
