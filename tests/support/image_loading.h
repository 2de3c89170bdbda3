// Loading a test's firmware image the way the program does: the Intel HEX
// text goes into a file, and the program's own loader reads, parses and
// checks it and fills the package profile from its information block.
#pragma once

#include <string>

namespace gleam {
struct DriverRun;
}

namespace gleam::testing {

// Loads `intelHex` into `run` through LoadFirmwareImage, from a file in a
// temporary folder of its own (so that no folder a test looks at gains a
// file). The verbose channel is off while loading, so the loader's lines do
// not show in the test's output. False when the loader refused the image.
bool LoadImageAsProgram(DriverRun& run, const std::string& intelHex);

}  // namespace gleam::testing
