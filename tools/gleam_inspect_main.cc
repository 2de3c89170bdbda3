// gleam-inspect FILE.hex [--json] [--device VID:PID] [--emulated DIR]: see
// gleam_inspect.h and --help.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "platform/services.h"
#include "tools/gleam_inspect.h"
#include "tools/gleam_inspect_model.h"

int main(int argc, char** argv) {
  // Nothing ends the program with an abort: what the run could not cope
  // with (memory above all, for a huge image) is one line and status 1.
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return inspect::Run(args, std::cout, std::cerr, nullptr, platform::SystemClock());
  } catch (const std::bad_alloc&) {
    std::cerr << "gleam-inspect: out of memory" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "gleam-inspect: " << inspect::VisibleText(e.what()) << std::endl;
  } catch (...) {
    std::cerr << "gleam-inspect: stopped by an unexpected error" << std::endl;
  }
  return 1;
}
