#include "platform/fake/fake_services.h"

namespace platform {

FakeServices::FakeServices()
    : files_(CreateSystemFiles(folder_.path())), records_(CreateSystemRecords(folder_.path(), folder_.PathOf("state"))),
      libraries_(CreateSystemLibraries()) {
  services_.clock = &clock;
  services_.power = &power;
  services_.instanceLock = &instanceLock;
  services_.keepAwake = &keepAwake;
  services_.console = &console;
  services_.dialogs = &dialogs;
  services_.files = files_.get();
  services_.ownVersion = &ownVersion;
  services_.records = records_.get();
  services_.libraries = libraries_.get();
}

}  // namespace platform
