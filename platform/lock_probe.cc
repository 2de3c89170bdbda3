// platform_lock_probe NAME try|hold
// Takes the single-instance lock NAME and prints "acquired", "exists" or
// "failed". "try" then exits with status 0, 1 or 2; "hold" keeps the lock
// until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/services.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: platform_lock_probe NAME try|hold\n";
    return 3;
  }
  const std::string mode = argv[2];
  auto system = platform::CreateSystemServices();
  const platform::InstanceLockResult r = system->services().instanceLock.Acquire(argv[1]);
  const int code = r == platform::InstanceLockResult::kAcquired        ? 0
                   : r == platform::InstanceLockResult::kAlreadyExists ? 1
                                                                       : 2;
  std::cout << (code == 0 ? "acquired" : code == 1 ? "exists" : "failed") << std::endl;
  if (mode == "hold") {
    while (std::cin.get() != std::char_traits<char>::eof()) {
    }
  }
  return code;
}
