// make-sample-firmware OUTDIR: writes the bundled sample firmware images for
// Veltor touchpads (USB and I2C, an older and a newer version) as Intel HEX.
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "sim/sample_firmware.h"

namespace {

int Run(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: make-sample-firmware OUTDIR\n"
                 "Writes the sample firmware images veltor-usb-05.02.hex, veltor-usb-05.03.hex,\n"
                 "veltor-i2c-05.02.hex and veltor-i2c-05.03.hex into the existing folder OUTDIR.\n");
    return argc == 2 ? 0 : 2;
  }
  std::string error;
  if (!sim::WriteBundledSampleImages(argv[1], &error)) {
    std::fprintf(stderr, "make-sample-firmware: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// What runs out of memory ends the program with one line and status 1,
// never by a signal.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fputs("make-sample-firmware: out of memory\n", stderr);
  return 1;
}
