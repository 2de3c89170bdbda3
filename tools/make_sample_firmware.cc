// make-sample-firmware OUTDIR: writes the bundled sample firmware images for
// Veltor touchpads (USB and I2C, an older and a newer version) as Intel HEX.
#include <cstdio>
#include <string>

#include "sim/sample_firmware.h"

int main(int argc, char** argv) {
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
