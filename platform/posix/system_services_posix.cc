// The operating system's services on POSIX systems.
#include "platform/posix/posix_services.h"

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
        ownVersion_(CreatePosixOwnVersion()),
        records_(CreateSystemRecords("")),
        libraries_(CreateSystemLibraries()) {
    services_.clock = &SystemClock();
    services_.power = power_.get();
    services_.instanceLock = instanceLock_.get();
    services_.keepAwake = keepAwake_.get();
    services_.console = console_.get();
    services_.dialogs = dialogs_.get();
    services_.files = files_.get();
    services_.ownVersion = ownVersion_.get();
    services_.records = records_.get();
    services_.libraries = libraries_.get();
  }
  Services& services() override { return services_; }

 private:
  std::unique_ptr<InstanceLock> instanceLock_;
  std::unique_ptr<Power> power_;
  std::unique_ptr<KeepAwake> keepAwake_;
  std::unique_ptr<ConsoleInput> console_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<OwnVersion> ownVersion_;
  std::unique_ptr<Records> records_;
  std::unique_ptr<Libraries> libraries_;
  Services services_;
};

}  // namespace

std::unique_ptr<SystemServices> CreateSystemServices() { return std::make_unique<PosixSystemServices>(); }

}  // namespace platform
