// One touchpad firmware target: how the touchpad is reached and which
// firmware it carries. A run holds two: the package profile and the device
// profile. Copies are full value copies; `image` is a reference, never owned.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "build_config.h"

namespace gleam {

class HexFile;

struct ConfigInstruction {
  std::uint32_t destinationAddress = 0;  // image address
  std::uint32_t sourceAddress = 0;       // factory-area address (based at 0x0800FC00)
  char kind = 0;                         // 'c' copy, 's' set one byte
  std::uint16_t value = 0;               // length for 'c', byte for 's'
};

inline constexpr std::uint16_t kBootloaderProductId = 0xD0C0;

struct DeviceProfile {
  std::string pluginFile;
  std::array<std::uint8_t, 2> firmwareId{0, 0};  // high byte first
  std::uint8_t versionMajor = 0;
  std::uint8_t versionMinor = 0;
  std::uint8_t reportId = 7;
  std::uint8_t i2cDevice = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint8_t i2cAddress = 0;
  std::uint16_t hidDescriptorAddress = 0;
  std::uint16_t bootloaderVendorId = build::kVeltorVendorId;
  std::uint16_t bootloaderProductId = kBootloaderProductId;
  std::uint8_t infoI2cAddress = 0;
  std::uint16_t infoHidDescriptorAddress = 0;
  std::vector<std::uint16_t> compatibleFirmwareIds;
  std::vector<std::string> firmwareLines;
  std::vector<std::string> configInstructionLines;
  std::vector<ConfigInstruction> configInstructions;
  const HexFile* image = nullptr;  // not owned
  std::uint8_t filledByPlugin = 0;
  std::uint8_t filledFromImage = 0;
  std::uint8_t filledFromDevice = 0;

  void ResetBootloaderIds() {
    bootloaderVendorId = build::kVeltorVendorId;
    bootloaderProductId = kBootloaderProductId;
  }
};

// The factory instructions built into the program: the compensation table
// and the factory configuration, both with their special lengths.
inline std::vector<ConfigInstruction> BuiltInFactoryInstructions() {
  return {{0x0800FC00u, 0x0800FC00u, 'c', 480}, {0x0800FDE0u, 0x0800FDE0u, 'c', 512}};
}

}  // namespace gleam
