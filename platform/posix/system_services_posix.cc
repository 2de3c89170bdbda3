// The operating system's services on POSIX systems.
#include "platform/posix/posix_services.h"
#include "platform/state_folder.h"

namespace platform {

namespace {

class PosixSystemServices : public SystemServices {
 public:
  PosixSystemServices()
      : instanceLock_(CreatePosixInstanceLock()),
        power_(CreatePosixPower()),
        keepAwake_(CreatePosixKeepAwake()),
        console_(CreatePosixConsoleInput()),
        dialogs_(CreatePosixDialogs(*console_)),
        files_(CreateSystemFiles("")),
        stateFiles_(CreateStateFolderFiles(StateFolderPath())),
        ownVersion_(CreatePosixOwnVersion()),
        // The inventory stands for a per-machine registry value: it stays in
        // the machine's folder (or GLEAM_STATE_DIR) whoever runs the program,
        // and is refused to a user without the right to write there.
        records_(CreateSystemRecords("")),
        libraries_(CreateSystemLibraries()),
        services_{.clock = SystemClock(),
                  .power = *power_,
                  .instanceLock = *instanceLock_,
                  .keepAwake = *keepAwake_,
                  .console = *console_,
                  .dialogs = *dialogs_,
                  .files = *files_,
                  .stateFiles = stateFiles_.get(),
                  .ownVersion = *ownVersion_,
                  .records = *records_,
                  .libraries = *libraries_} {}
  Services& services() override { return services_; }

 private:
  std::unique_ptr<InstanceLock> instanceLock_;
  std::unique_ptr<Power> power_;
  std::unique_ptr<KeepAwake> keepAwake_;
  std::unique_ptr<ConsoleInput> console_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Files> stateFiles_;
  std::unique_ptr<OwnVersion> ownVersion_;
  std::unique_ptr<Records> records_;
  std::unique_ptr<Libraries> libraries_;
  Services services_;
};

}  // namespace

std::unique_ptr<SystemServices> CreateSystemServices() { return std::make_unique<PosixSystemServices>(); }

}  // namespace platform
