// Ends the test program when what it guards hangs (a blocking open of a FIFO
// would wait for ever): the test fails, with a line naming what hung,
// instead of hanging the test run. POSIX systems only.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace testsupport {

class HangAlarm {
 public:
  explicit HangAlarm(const char* what, unsigned seconds = 10) {
    what_ = what;
    std::signal(SIGALRM, [](int) {
      const char prefix[] = "\nhung: ";
      (void)!write(2, prefix, sizeof prefix - 1);
      (void)!write(2, what_, std::strlen(what_));
      (void)!write(2, "\n", 1);
      _exit(124);
    });
    alarm(seconds);
  }
  ~HangAlarm() { alarm(0); }
  HangAlarm(const HangAlarm&) = delete;
  HangAlarm& operator=(const HangAlarm&) = delete;

 private:
  static inline const char* what_ = "";
};

}  // namespace testsupport
#endif
