/*
 * Builds the table of services a test run works on, mixing scripted doubles with real files,
 * records and libraries. The table holds references, so a substitution copies it with one entry
 * changed and constructs the result in the same optional. Code that kept the reference from
 * services() therefore sees the change.
 */
#include "platform/fake/fake_services.h"

#include "platform/state_folder.h"

namespace platform {

// Members are initialised in the order the class declares them, so folder_ must stay declared
// before files_ and records_, and stateFolder_ before stateFiles_.
FakeServices::FakeServices()
    : folder_(std::make_unique<TempFolder>()),
      files_(CreateSystemFiles(folder_->path())),
      stateFiles_(CreateStateFolderFiles(stateFolder_.path())),
      records_(CreateSystemRecords(folder_->path(), folder_->PathOf("state"))),
      libraries_(CreateSystemLibraries()) {
  services_.emplace(Services{.clock = clock,
                             .power = power,
                             .instanceLock = instanceLock,
                             .keepAwake = keepAwake,
                             .console = console,
                             .dialogs = dialogs,
                             .files = *files_,
                             .stateFiles = stateFiles_.get(),
                             .ownVersion = ownVersion,
                             .records = *records_,
                             .libraries = *libraries_});
}

namespace {

// The same services with one of them replaced.
Services With(const Services& s, Files& files, Records& records, Libraries& libraries, Power& power) {
  return Services{.clock = s.clock,
                  .power = power,
                  .instanceLock = s.instanceLock,
                  .keepAwake = s.keepAwake,
                  .console = s.console,
                  .dialogs = s.dialogs,
                  .files = files,
                  .stateFiles = s.stateFiles,
                  .ownVersion = s.ownVersion,
                  .records = records,
                  .libraries = libraries};
}

}  // namespace

void FakeServices::UseFiles(Files& files) {
  const Services s = *services_;
  services_.emplace(With(s, files, s.records, s.libraries, s.power));
}

void FakeServices::UseRecords(Records& records) {
  const Services s = *services_;
  services_.emplace(With(s, s.files, records, s.libraries, s.power));
}

void FakeServices::UseLibraries(Libraries& libraries) {
  const Services s = *services_;
  services_.emplace(With(s, s.files, s.records, libraries, s.power));
}

void FakeServices::UsePower(Power& power) {
  const Services s = *services_;
  services_.emplace(With(s, s.files, s.records, s.libraries, power));
}

void FakeServices::UseStateFiles(Files* stateFiles) {
  Services s = With(*services_, services_->files, services_->records, services_->libraries, services_->power);
  // This entry is a pointer, unlike the references, so it can be assigned after the copy, null
  // included.
  s.stateFiles = stateFiles;
  services_.emplace(s);
}

void FakeServices::MoveToNewWorkFolder() {
  // Destroying a TempFolder deletes its contents, so the old one is parked here instead.
  oldFolders_.push_back(std::move(folder_));
  folder_ = std::make_unique<TempFolder>();
  files_ = CreateSystemFiles(folder_->path());
  // The previous Files object is gone after the assignment above, so the table is repointed at
  // once; this also drops a substitute set earlier through UseFiles.
  UseFiles(*files_);
}

}  // namespace platform
