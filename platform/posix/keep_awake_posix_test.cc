// The logind inhibitor lock against a stand-in logind on a private D-Bus
// daemon that the test makes the system bus.
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_services.h"
#include "tests/support/child_process.h"

namespace platform {
namespace {

struct Inhibition {
  std::string what, who, why, mode;
  int readEnd = -1;  // logind's side of the lock: EOF once the holder closes it
};

// Serves org.freedesktop.login1.Manager.Inhibit like logind: the caller gets
// the write end of a pipe and holds the lock while it stays open.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      return;
    }
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kVtable,
                                 this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 50 * 1000);
      }
    });
  }
  ~FakeLogind() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
    for (const Inhibition& i : inhibitions_) close(i.readEnd);
  }
  bool ready() const { return ready_; }
  std::vector<Inhibition> inhibitions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inhibitions_;
  }
  // True when the holder of inhibition `index` has let go of it. The bus
  // daemon that passed the descriptor on drops its own copy a moment after
  // delivering it, so a release may take up to `waitMs` to show.
  bool Released(std::size_t index, int waitMs = 0) {
    const int fd = inhibitions().at(index).readEnd;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return false;
    char c;
    return read(fd, &c, 1) == 0;
  }

 private:
  static int Inhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* logind = static_cast<FakeLogind*>(self);
    const char *what, *who, *why, *mode;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard<std::mutex> lock(logind->mutex_);
      logind->inhibitions_.push_back({what, who, why, mode, fds[0]});
    }
    r = sd_bus_reply_method_return(m, "h", fds[1]);  // sends a copy
    close(fds[1]);
    return r;
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Inhibition> inhibitions_;
};

class PosixKeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (saved != nullptr) saved_ = saved;
    hadSaved_ = saved != nullptr;
  }
  void TearDown() override {
    if (hadSaved_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_.c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  std::string saved_;
  bool hadSaved_ = false;
};

TEST_F(PosixKeepAwakeTest, TakesSwapsAndLiftsTheInhibitorLock) {
  const char* daemon = "/usr/bin/dbus-daemon";
  if (access(daemon, X_OK) != 0) GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";
  auto bus = testsupport::ChildProcess::Start(
      daemon, {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--nopidfile", "--print-address=1"},
      /*quietErrors=*/true);
  ASSERT_TRUE(bus);
  const std::string address = bus->ReadLine();
  ASSERT_FALSE(address.empty());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

  FakeLogind logind(address);
  ASSERT_TRUE(logind.ready());
  auto keepAwake = CreatePosixKeepAwake();

  ASSERT_TRUE(keepAwake->Request(0x80000043u));
  std::vector<Inhibition> taken = logind.inhibitions();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].what, "sleep:idle");
  EXPECT_EQ(taken[0].who, "Gleam");
  EXPECT_EQ(taken[0].why, "Updating touchpad firmware");
  EXPECT_EQ(taken[0].mode, "block");
  EXPECT_FALSE(logind.Released(0));

  // A new request replaces the old lock, without a gap.
  ASSERT_TRUE(keepAwake->Request(0x80000003u));
  taken = logind.inhibitions();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].what, "sleep");
  EXPECT_TRUE(logind.Released(0, 5000));
  EXPECT_FALSE(logind.Released(1));

  EXPECT_TRUE(keepAwake->Request(0x80000000u));
  EXPECT_TRUE(logind.Released(1, 5000));
  EXPECT_EQ(logind.inhibitions().size(), 2u);  // lifting asks logind for nothing
}

TEST_F(PosixKeepAwakeTest, NoLogindOnTheBusIsARefusal) {
  const char* daemon = "/usr/bin/dbus-daemon";
  if (access(daemon, X_OK) != 0) GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";
  auto bus = testsupport::ChildProcess::Start(
      daemon, {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--nopidfile", "--print-address=1"},
      /*quietErrors=*/true);
  ASSERT_TRUE(bus);
  const std::string address = bus->ReadLine();
  ASSERT_FALSE(address.empty());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  auto keepAwake = CreatePosixKeepAwake();
  EXPECT_FALSE(keepAwake->Request(0x80000043u));
  EXPECT_TRUE(keepAwake->Request(0x80000000u));
}

TEST_F(PosixKeepAwakeTest, NoBusIsARefusal) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/gleam-test-bus", 1);
  auto keepAwake = CreatePosixKeepAwake();
  EXPECT_FALSE(keepAwake->Request(0x80000043u));
  EXPECT_FALSE(keepAwake->Request(0x80000003u));
  EXPECT_TRUE(keepAwake->Request(0x80000000u));
}

}  // namespace
}  // namespace platform
