// Shared pieces of the tests that run ReportLink's Windows backend and the
// real Gleam.exe against the test doubles of hid.dll and setupapi.dll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace doubles {

// A fresh folder under %TEMP%, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
// The names of the files in `folder` that match `pattern` ("sf*.mem"), sorted.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern = "*");
// Windows line ends as the program writes them to a file, made plain.
std::string WithoutCarriageReturns(const std::string& text);

}  // namespace doubles
