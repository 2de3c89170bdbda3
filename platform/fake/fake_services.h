// Every platform service for a test run: a virtual clock, scripted console
// input, settable power status, lock, keep-awake, dialogs and version, and the
// real file operations rooted in a fresh temporary working folder, with a
// fresh temporary state folder beside it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console_input.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/temp_folder.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/services.h"

namespace platform {

class FakeServices : public SystemServices {
 public:
  FakeServices();
  Services& services() override { return *services_; }

  // Substitutes one service for the runs on these services, also for a run
  // already made on them (it holds services(), which stays the same object).
  // The substitute must outlive the runs.
  void UseFiles(Files& files);
  void UseRecords(Records& records);
  void UseLibraries(Libraries& libraries);
  void UsePower(Power& power);
  // The state folder's files (null: a machine without a state folder).
  void UseStateFiles(Files* stateFiles);

  // The working folder (personality files and plug-ins are looked for here).
  const std::string& folder() const { return folder_->path(); }

  TempFolder& workFolder() { return *folder_; }

  // The per-machine state folder (platform/state_folder.h).
  TempFolder& stateFolder() { return stateFolder_; }

  // Later runs start in a fresh, empty working folder, as from another
  // folder of the same machine: the state folder stays. The old folder is
  // kept until the end.
  void MoveToNewWorkFolder();

  FakeClock clock;
  FakeConsoleInput console;
  FakePower power;
  FakeInstanceLock instanceLock;
  FakeKeepAwake keepAwake;
  FakeDialogs dialogs;
  FakeOwnVersion ownVersion;

  Files& files() { return *files_; }
  Files& stateFiles() { return *stateFiles_; }
  // The real records: svk.xml is read from the working folder and, on POSIX
  // systems, inventory values land under state/ in it.
  Records& records() { return *records_; }
  // The system's loader, as the files are real: plug-ins are real libraries
  // copied into the working folder.
  Libraries& libraries() { return *libraries_; }

 private:
  std::vector<std::unique_ptr<TempFolder>> oldFolders_;
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<Files> files_;
  TempFolder stateFolder_;
  std::unique_ptr<Files> stateFiles_;
  std::unique_ptr<Records> records_;
  std::unique_ptr<Libraries> libraries_;
  // Remade in place whenever a service is substituted: the references in
  // it cannot be reseated.
  std::optional<Services> services_;
};

}  // namespace platform
