// The help the standard program prints for "/?", as the tests expect it,
// byte for byte: written out here once, never taken from the program.
#pragma once

namespace testsupport {

inline constexpr char kExpectedHelp[] =
    "\nGleam.exe [/f] [/a] [/v] [filepath]\n"
    "  [filepath]   Specifies path to the firmware file\n"
    "\n  /a           Takes application out of FORCE_MODE mode by default. Will ask user for HID and I2C addresses.\n"
    "\n  /?           Displays help and exits\n"
    "\n";

}  // namespace testsupport
