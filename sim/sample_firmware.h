// The bundled sample firmware images for Veltor touchpads, made from scratch:
// the emulator boots the older one by default, and tools/make-sample-firmware
// writes all of them as Intel HEX.
//
// Layout of an image (regions in this order, none touching another):
//   0x08000000  bootloader region, 4 KiB of code-like bytes (inside the
//               bootloader's own area: the update skips it).
//   application region, code-like bytes around the information block:
//     I2C: 0x08001800-0x08003FFF, information block at 0x080019C0;
//     USB: 0x08002800-0x08004FFF, information block at 0x080029C0 (so the
//          128 bytes at 0x080019C0 are not in a USB image).
//     The block: firmware ID (major, minor) at 0x00-0x01, FeedConfig1 at
//     0x04, I2C address 0x11 (0x2A for I2C, 0 for USB), HID descriptor
//     address 0x12 (0x0001 for I2C, 0 for USB), vendor ID 0x14 (Veltor),
//     product ID 0x16 (0xE000), byte 0x1F 0; followed by the rest of the
//     configuration block, which ends with the end marker 0xFC 0xDE at
//     offset kSampleConfigLength - 2 from the block start.
//   0x0800FC00  factory area, 1024 bytes: a placeholder compensation table
//               (480 bytes), the factory configuration at 0x0800FDE0 with the
//               image's identity, the access offset for a 480-byte table at
//               +0x44, non-zero bytes at +0x48/+0x49, the end marker at +0x80,
//               then 0xFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/intel_hex.h"
#include "sim/touchpad.h"

namespace sim {

inline constexpr std::uint32_t kSampleBootloaderRegionLength = 0x1000;
// Length of the image's configuration block from the start of its
// information block, end marker included (within 1024 - 480 bytes).
inline constexpr std::uint32_t kSampleConfigLength = 0x1A0;
inline constexpr std::uint8_t kSampleFeedConfig1 = 0x11;

struct SampleImageRecipe {
  Variant variant = Variant::kUsb;
  std::uint8_t versionMajor = 0x05;
  std::uint8_t versionMinor = 0x02;
  std::uint16_t vendorId;  // kVeltorVendorId
  std::uint16_t productId = kDefaultFirmwareProductId;
  SampleImageRecipe();
  SampleImageRecipe(Variant variant, std::uint8_t major, std::uint8_t minor);
};

struct SampleImage {
  SampleImageRecipe recipe;
  std::vector<ImageRegion> regions;
  // "veltor-usb-05.02.hex", "veltor-i2c-05.03.hex", ...
  std::string FileName() const;
  std::string IntelHex() const { return ToIntelHex(regions); }
};

SampleImage MakeSampleImage(const SampleImageRecipe& recipe);

// The older and the newer version.
inline constexpr std::uint8_t kOlderSampleMinor = 0x02;
inline constexpr std::uint8_t kNewerSampleMinor = 0x03;
inline constexpr std::uint8_t kSampleMajor = 0x05;

// The four bundled images: USB 05.02, USB 05.03, I2C 05.02, I2C 05.03.
std::vector<SampleImage> BundledSampleImages();
SampleImage OlderSampleImage(Variant variant);
SampleImage NewerSampleImage(Variant variant);

// Writes every bundled image into `folder` (which must exist). False, with
// `error` set, when a file cannot be written.
bool WriteBundledSampleImages(const std::string& folder, std::string* error);

}  // namespace sim
