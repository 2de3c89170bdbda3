// touchpad-show STATEFILE: what an emulated touchpad holds, read from the
// state file touchpad-sim writes when it stops (--state). Prints its mode,
// the firmware IDs in RAM and flash, FeedConfig1 and a checksum of its
// factory compensation table, so a demo or a person can see what an update
// changed and what it kept.
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/services.h"
#include "sim/fletcher.h"
#include "sim/touchpad.h"

namespace {

const char* ModeName(sim::Mode mode) {
  switch (mode) {
    case sim::Mode::kFirmware: return "running its firmware";
    case sim::Mode::kBootloader: return "in its bootloader";
    case sim::Mode::kAbsent: return "re-enumerating";
    case sim::Mode::kGone: return "gone";
  }
  return "unknown";
}

void PrintFirmwareId(const char* where, const std::vector<std::uint8_t>& bytes) {
  std::printf("%-46s %02X.%02X\n", where, bytes[0], bytes[1]);
}

int Run(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: touchpad-show STATEFILE\n");
    return argc == 2 ? 0 : 2;
  }
  sim::Touchpad touchpad(platform::SystemClock());
  std::string error;
  if (!touchpad.LoadState(argv[1], &error)) {
    std::fprintf(stderr, "touchpad-show: %s\n", error.c_str());
    return 1;
  }
  const std::uint32_t tableSize = touchpad.settings().factoryTableSize;
  const std::uint32_t infoAddress = touchpad.InfoBlockImageAddress();
  const auto& ram = touchpad.ram();

  std::printf("%-46s %s\n", "touchpad:", ModeName(touchpad.mode()));
  std::printf("%-46s %s\n", "image valid:", touchpad.imageValid() ? "yes" : "no");
  PrintFirmwareId("firmware ID in RAM (0xC2C0):", {ram[0], ram[1]});
  char where[64];
  std::snprintf(where, sizeof where, "firmware ID in flash (0x%08X):", static_cast<unsigned>(infoAddress));
  PrintFirmwareId(where, touchpad.ReadFlash(infoAddress, 2));
  PrintFirmwareId("firmware ID in the factory area (0x0800FDE0):", touchpad.ReadFlash(0x0800FDE0u, 2));
  std::printf("%-46s 0x%02X\n", "FeedConfig1 in RAM (0xC2C4):", ram[4]);
  if (tableSize <= sim::kFactoryAreaSize) {
    const std::vector<std::uint8_t> table = touchpad.ReadFlash(sim::kFactoryAreaStart, tableSize);
    std::printf("%-46s %u bytes, Fletcher-32 0x%08X\n",
                "factory compensation table (0x0800FC00):", static_cast<unsigned>(tableSize),
                static_cast<unsigned>(sim::Fletcher32(table.data(), table.size() & ~std::size_t{1})));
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
  std::fputs("touchpad-show: out of memory\n", stderr);
  return 1;
}
