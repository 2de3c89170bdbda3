// A sample firmware plug-in: the newer bundled sample firmware for a Veltor
// touchpad on USB (05.03), which may replace 05.02, with the instructions
// that keep the touchpad's factory calibration and configuration.
//
// Built as QUILLsample.so (QUILLsample.dll on Windows). Copied into the
// folder that Gleam runs in, it makes Gleam flash this firmware without a
// file and without asking for IDs.
#define GLEAM_PLUGIN_BUILD
#include "gleam_plugin.h"

#include <cstring>
#include <string>

#include "sim/sample_firmware.h"

namespace {

const sim::SampleImage& Image() {
  static const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  return image;
}

#ifndef SAMPLE_PLUGIN_NO_FIRMWARE
const std::string& FirmwareText() {
  static const std::string text = Image().IntelHex();
  return text;
}
#endif

const char kInstructions[] =
    "# destination, source, kind (c copy, s set), length or byte\r\n"
    "0x0800FC00,0x0800FC00,c,480   # compensation table\r\n"
    "0x0800FDE0,0x0800FDE0,c,512   # factory configuration\r\n"
#ifdef SAMPLE_PLUGIN_EXTRA_INSTRUCTION
    SAMPLE_PLUGIN_EXTRA_INSTRUCTION "\r\n"
#endif
    ;

// The two-call text protocol: the size with its terminating zero first,
// then the text into a buffer of that size.
void GiveText(const char* text, std::size_t length, int32_t* size, char* buffer) {
  if (buffer == nullptr) {
    *size = static_cast<int32_t>(length + 1);
    return;
  }
  if (*size < static_cast<int32_t>(length + 1)) return;
  std::memcpy(buffer, text, length + 1);
}

const uint16_t kCompatibleIds[] = {sim::kOlderSampleMinor};

}  // namespace

int quilldll_fnGetHIDDeviceInfo(uint16_t* vendorId, uint16_t* productId) {
  *vendorId = Image().recipe.vendorId;
  *productId = Image().recipe.productId;
  return 0;
}

int quilldll_fnGetI2CDeviceInfo(uint8_t* i2cDevice, uint8_t* i2cAddress, uint16_t* hidDescriptorAddress,
                                uint8_t* reportId) {
  *i2cDevice = 0;  // reached over USB
  *i2cAddress = 0;
  *hidDescriptorAddress = 0;
  *reportId = 7;
  return 0;
}

int quilldll_fnGetFirmwareInfo(uint8_t* versionMajor, uint8_t* versionMinor) {
  *versionMajor = Image().recipe.versionMajor;
  *versionMinor = Image().recipe.versionMinor;
  return 0;
}

int quilldll_fnGetCompatibleFirmIDs(int32_t* count, uint16_t* ids) {
  const int32_t all = static_cast<int32_t>(sizeof kCompatibleIds / sizeof kCompatibleIds[0]);
  if (ids == nullptr) {
    *count = all;
    return 0;
  }
  const int32_t give = *count < all ? *count : all;
  for (int32_t i = 0; i < give; ++i) ids[i] = kCompatibleIds[i];
  *count = give;
  return 0;
}

int quilldll_fnGetFirmware(int32_t* size, char* buffer, GleamModuleHandle /*module*/) {
#ifdef SAMPLE_PLUGIN_NO_FIRMWARE
  // Names the touchpad and the version but leaves the image to a file.
  (void)buffer;
  *size = 0;
#else
  GiveText(FirmwareText().c_str(), FirmwareText().size(), size, buffer);
#endif
  return 0;
}

int quilldll_fnGetConfigInstructions(int32_t* size, char* buffer, GleamModuleHandle /*module*/) {
  GiveText(kInstructions, sizeof kInstructions - 1, size, buffer);
  return 0;
}
