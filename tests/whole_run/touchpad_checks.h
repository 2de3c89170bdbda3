// What the emulated touchpad should hold after a run, and how long a clean
// run waits, derived from the documented update steps.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sample_firmware.h"
#include "sim/touchpad.h"

namespace wholerun {

inline std::uint32_t InfoBlockAddress(bool i2c) { return i2c ? 0x080019C0 : 0x080029C0; }

// The virtual time a clean update of a touchpad running its firmware waits,
// from the first connect attempt to the exit prompt.
std::uint64_t CleanUpdateWaitsMs(const std::vector<sim::ImageRegion>& regions, bool silent, bool verbose);

// The touchpad runs `image`, with the factory area restored from what it held
// before (`factoryBefore`, read from the touchpad by this run) with a
// compensation table of `tableSize` bytes.
void ExpectUpdatedFromTouchpad(sim::Touchpad& touchpad, const sim::SampleImage& image,
                               const std::vector<std::uint8_t>& factoryBefore, std::uint32_t tableSize, bool i2c);

// The touchpad runs `image`, with the factory area restored from a personality
// file holding `fileContent`: the touchpad was in its bootloader, or (with
// `fromRunningFirmware`) it ran its firmware and the access offset came from
// the file.
void ExpectUpdatedFromFile(sim::Touchpad& touchpad, const sim::SampleImage& image,
                           const std::vector<std::uint8_t>& fileContent, std::uint32_t tableSize, bool i2c,
                           bool fromRunningFirmware = false);

// The image's regions (the skipped bootloader region excepted) are in flash.
void ExpectFlashHoldsImage(sim::Touchpad& touchpad, const sim::SampleImage& image, bool includingFactoryArea);
// The touchpad runs a validated image with the image's firmware ID in RAM.
void ExpectRunning(sim::Touchpad& touchpad, const sim::SampleImage& image);
// Both of the above, factory area included.
void ExpectImageInFlash(sim::Touchpad& touchpad, const sim::SampleImage& image, bool includingFactoryArea);
// The factory area restored from the touchpad's own `factoryBefore` (read by the run).
void ExpectFactoryAreaFromTouchpad(sim::Touchpad& touchpad, const sim::SampleImage& image,
                                   const std::vector<std::uint8_t>& factoryBefore, std::uint32_t tableSize, bool i2c);

// The personality file a run saved from a touchpad whose factory area was
// `factoryBefore`, for the new `image`.
void ExpectPersonalityFile(const std::vector<std::uint8_t>& content, const std::vector<std::uint8_t>& factoryBefore,
                           const sim::SampleImage& image, std::uint32_t tableSize, bool i2c);

}  // namespace wholerun
