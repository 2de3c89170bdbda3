// Keeping the machine awake on Linux: a logind inhibitor lock, taken over the
// system D-Bus. logind holds the lock for as long as the descriptor it
// returns stays open, and drops it when the process ends.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_services.h"

namespace platform {

namespace {

// How long to wait for logind's answer; a bus without logind answers at once.
constexpr std::uint64_t kCallTimeoutUs = 5u * 1000u * 1000u;

class PosixKeepAwake : public KeepAwake {
 public:
  ~PosixKeepAwake() override { Release(); }

  bool Request(std::uint32_t flags) override {
    if ((flags & ~kEsContinuous) == 0) {
      // Continuous alone lifts the earlier request.
      Release();
      return true;
    }
    // The system must not sleep; away mode (keep running as if awake, the
    // screen may go dark) also asks that idleness be ignored.
    const char* what = (flags & kEsAwayModeRequired) != 0 ? "sleep:idle" : "sleep";
    const int fd = Inhibit(what);
    if (fd < 0) return false;  // an earlier lock, if any, stays in force
    Release();
    fd_ = fd;
    return true;
  }

 private:
  void Release() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  // A descriptor holding the inhibitor lock, or -1.
  static int Inhibit(const char* what) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return -1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = -1;
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit") >= 0 &&
        sd_bus_message_append(call, "ssss", what, "Gleam", "Updating touchpad firmware", "block") >= 0 &&
        sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply) >= 0) {
      int fd = -1;
      // The descriptor belongs to the reply; keep a copy of our own.
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) result = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result;
  }

  int fd_ = -1;
};

}  // namespace

std::unique_ptr<KeepAwake> CreatePosixKeepAwake() { return std::make_unique<PosixKeepAwake>(); }

}  // namespace platform
