// gleam-hid-probe: see hid_probe.h.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "dist/hid_probe/hid_probe.h"

// Passes the arguments to RunProbe and reports a standard exception that escapes it on standard
// error.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return hidprobe::RunProbe(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "gleam-hid-probe: " << e.what() << '\n';
    // The status for a descriptor that could not be judged; uncaught, the exception would end the
    // process through std::terminate instead.
    return 2;
  }
}
