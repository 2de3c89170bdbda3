#include "platform/fake/fake_services.h"

#include "platform/state_folder.h"

namespace platform {

FakeServices::FakeServices()
    : folder_(std::make_unique<TempFolder>()),
      files_(CreateSystemFiles(folder_->path())),
      stateFiles_(CreateStateFolderFiles(stateFolder_.path())),
      records_(CreateSystemRecords(folder_->path(), folder_->PathOf("state"))),
      libraries_(CreateSystemLibraries()) {
  services_.clock = &clock;
  services_.power = &power;
  services_.instanceLock = &instanceLock;
  services_.keepAwake = &keepAwake;
  services_.console = &console;
  services_.dialogs = &dialogs;
  services_.files = files_.get();
  services_.stateFiles = stateFiles_.get();
  services_.ownVersion = &ownVersion;
  services_.records = records_.get();
  services_.libraries = libraries_.get();
}

void FakeServices::MoveToNewWorkFolder() {
  oldFolders_.push_back(std::move(folder_));
  folder_ = std::make_unique<TempFolder>();
  files_ = CreateSystemFiles(folder_->path());
  services_.files = files_.get();
}

}  // namespace platform
