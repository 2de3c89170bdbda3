// Every platform service for a test run: a virtual clock, scripted console
// input, settable power status, lock, keep-awake, dialogs and version, and the
// real file operations rooted in a fresh temporary working folder.
#pragma once

#include <memory>
#include <string>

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
  Services& services() override { return services_; }

  // The working folder (personality files and plug-ins are looked for here).
  const std::string& folder() const { return folder_.path(); }

  TempFolder& workFolder() { return folder_; }

  FakeClock clock;
  FakeConsoleInput console;
  FakePower power;
  FakeInstanceLock instanceLock;
  FakeKeepAwake keepAwake;
  FakeDialogs dialogs;
  FakeOwnVersion ownVersion;

  Files& files() { return *files_; }
  // The real records: svk.xml is read from the working folder and, on POSIX
  // systems, inventory values land under state/ in it.
  Records& records() { return *records_; }
  // The system's loader, as the files are real: plug-ins are real libraries
  // copied into the working folder.
  Libraries& libraries() { return *libraries_; }

 private:
  TempFolder folder_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Records> records_;
  std::unique_ptr<Libraries> libraries_;
  Services services_;
};

}  // namespace platform
