#include "platform/state_folder.h"

namespace platform {

namespace {

// The system's file operations in the state folder, which is made when the
// first file goes in.
class StateFolderFiles : public Files {
 public:
  explicit StateFolderFiles(std::string path) : path_(path), inner_(CreatePrivateFiles(path)) {}

  FolderListing List(const std::string& pattern) override { return inner_->List(pattern); }
  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    CreatePrivateFolder(path_);
    return inner_->CreateNew(name, data, size);
  }
  bool Delete(const std::string& name) override { return inner_->Delete(name); }
  // As CreateNew: the folder is made first; the file gets rights no other
  // user may write through (CreatePrivateFiles), so that it is read back.
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    CreatePrivateFolder(path_);
    return inner_->ReplaceFile(path, contents, err);
  }
  using Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data, ReadRefusal* refusal,
            std::string* reason) override {
    return inner_->Read(name, maxBytes, data, refusal, reason);
  }
  bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* data,
                     ReadRefusal* refusal, std::string* reason) override {
    return inner_->ReadNamedFile(path, maxBytes, data, refusal, reason);
  }
  bool CanOpenForReading(const std::string& path) override { return inner_->CanOpenForReading(path); }
  std::string PathOf(const std::string& name) override { return inner_->PathOf(name); }

 private:
  std::string path_;
  std::unique_ptr<Files> inner_;
};

}  // namespace

std::unique_ptr<Files> CreateStateFolderFiles(const std::string& path) {
  if (path.empty()) return nullptr;
  return std::make_unique<StateFolderFiles>(path);
}

}  // namespace platform
