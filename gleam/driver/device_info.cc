#include "gleam/driver/device_info.h"

#include <array>
#include <ostream>

#include "gleam/core/device_profile.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/phases.h"
#include "gleam/image/info_block.h"
#include "gleam/protocol/memory.h"
#include "gleam/records/run_log.h"

namespace gleam {

std::int32_t FillProfileFromDevice(DriverRun& run, DeviceProfile& profile) {
  ReportLink* link = run.link.get();
  if (link == nullptr) return -1;
  std::ostream& verbose = run.out.verbose();
  verbose << "Getting Device Info from Image..." << std::endl;

  InfoBlock block{};
  if (BL_ReadMemory(Device{link, profile.reportId, *run.sys.clock, run.out}, kDeviceInfoBlockAddress,
                    static_cast<std::uint16_t>(block.size()), block.data()) != 0) {
    run.Record(UPD_err_cannot_read_memory);
    run.log().ResultMessage(UPD_err_cannot_read_memory);
    verbose << "\nERROR - Cannot read memory location" << std::endl;
    return -1;
  }

  const InfoBlockFields fields = DecodeInfoBlock(block);
  profile.firmwareId = fields.firmwareId;
  profile.versionMajor = fields.firmwareId[0];
  profile.versionMinor = fields.firmwareId[1];
  profile.i2cAddress = fields.i2cAddress;
  profile.infoI2cAddress = fields.i2cAddress;
  profile.hidDescriptorAddress = fields.hidDescriptorAddress;
  profile.infoHidDescriptorAddress = fields.hidDescriptorAddress;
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
