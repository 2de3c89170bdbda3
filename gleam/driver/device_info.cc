/*
 * Reads the touchpad's information block in one transfer, decodes it and copies the firmware
 * version and I2C identity into the profile, which is first written to after the read has
 * succeeded.
 */
#include "gleam/driver/device_info.h"

#include <array>
#include <ostream>

#include "gleam/core/channels.h"
#include "gleam/core/device_profile.h"
#include "gleam/image/info_block.h"
#include "gleam/protocol/device.h"
#include "gleam/protocol/memory.h"

namespace gleam {

std::int32_t FillProfileFromDevice(ReportLink* link, platform::Clock& clock, Channels& out, DeviceProfile& profile) {
  if (link == nullptr) return -1;
  out.verbose() << "Getting Device Info from Image..." << std::endl;

  InfoBlock block{};
  if (BL_ReadMemory(Device{link, profile.reportId, clock, out}, kDeviceInfoBlockAddress,
                    static_cast<std::uint16_t>(block.size()), block.data()) != 0) {
    return -2;
  }

  const InfoBlockFields fields = DecodeInfoBlock(block);
  profile.firmwareId = fields.firmwareId;
  // The version is the firmware ID itself, major byte first: an ID of 05 02 gives major 5, minor
  // 2.
  profile.versionMajor = fields.firmwareId[0];
  profile.versionMinor = fields.firmwareId[1];
  profile.i2cAddress = fields.i2cAddress;
  profile.infoI2cAddress = fields.i2cAddress;
  profile.hidDescriptorAddress = fields.hidDescriptorAddress;
  profile.infoHidDescriptorAddress = fields.hidDescriptorAddress;
  // Either value alone is enough: address 0 with descriptor address 0x0020 still gives 1, and two
  // zeros give 0.
  profile.i2cDevice = (fields.i2cAddress != 0 || fields.hidDescriptorAddress != 0) ? 1 : 0;
  profile.ResetBootloaderIds();
  profile.filledByPlugin = 0;
  profile.filledFromImage = 0;
  profile.filledFromDevice = 1;
  // vendorId and productId stay as they are: the touchpad is reached
  // through the IDs the profile already holds.
  return 0;
}

}  // namespace gleam
