// A fresh, uniquely named folder under the system's temporary folder, removed
// with everything in it when the object goes away (never following a link or
// crossing into a file system mounted inside it). The one temporary-folder
// helper of the tests.
#pragma once

#include <string>

namespace platform {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's absolute path, without a trailing separator.
  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string PathOf(const std::string& name) const;
  // Creates (or replaces) the file `name` inside the folder with `content`.
  // False when it could not be written. Subfolders in `name` ('/') are created.
  bool WriteFile(const std::string& name, const std::string& content) const;
  // Reads the whole file `name` inside the folder. False when unreadable.
  bool ReadFile(const std::string& name, std::string* content) const;

 private:
  std::string path_;
};

}  // namespace platform
