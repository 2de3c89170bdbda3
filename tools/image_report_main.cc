// gleam-inspect FILE.hex [--json] [--device VID:PID] [--emulated DIR]: see
// image_report.h and --help.
#include <iostream>
#include <string>
#include <vector>

#include "platform/services.h"
#include "tools/image_report.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return inspect::Run(args, std::cout, std::cerr, nullptr, platform::SystemClock());
}
