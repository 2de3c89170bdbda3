// Verification after the bootloader's reset: find the new firmware again and
// read its identifiers back.
#include <array>
#include <cstdint>
#include <iomanip>
#include <ostream>

#include "gleam/core/byte_order.h"
#include "gleam/driver/access_hint.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/messages.h"
#include "gleam/driver/verification.h"
#include "gleam/image/info_block.h"
#include "gleam/protocol/memory.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

constexpr std::uint32_t kAccessOffsetAddress = 0xFFFFFFFCu;
constexpr std::uint32_t kFlashFirmwareIdAddress = 0x0800FDE0u;

// Reads a two-byte firmware ID (first byte high). False when the read failed.
bool ReadFirmwareId(DriverRun& run, std::uint32_t address, std::uint32_t* id) {
  std::array<std::uint8_t, 2> bytes{};
  if (BL_ReadMemory(run.device(), address, 2, bytes.data()) != 0) {
    return false;
  }
  *id = static_cast<std::uint32_t>(bytes[0]) * 256u + bytes[1];
  return true;
}

// Ends verification after a failed read: the closing steps still run.
Failure ReadFailed(DriverRun& run, const char* line, ResultCode code, const char* what) {
  run.out.verbose() << "\n" << line << std::endl;
  return Because(code, Cause::kReadBackFailed, what);
}

}  // namespace

Expected<Verification> RunVerification(DriverRun& run, const Discovery& found, const AccessOffset& accessOffset) {
  DeviceProfile& dev = run.deviceProfile;
  std::ostream& console = run.out.console();
  std::ostream& verbose = run.out.verbose();

  console << std::endl << "Verifying update . . ." << std::endl;
  ReportTouchpadAfter& after = run.report.after.emplace();
  verbose << "\n\nReconnect Using the following IDs -  Vendor: 0x" << std::hex << std::setw(4) << dev.vendorId
          << std::endl;
  verbose << "                                        Product: 0x" << std::hex << std::setw(4) << dev.productId
          << std::endl;

  Verification verified;
  std::uint32_t offset = accessOffset.value;
  bool inBootloader = found.inBootloader;
  if (run.link->Reconnect(dev.vendorId, dev.productId) != 0) {
    console << "\n  Unable to reconnect to touchpad device\n";
    HintAtDeniedAccess(run);
    verified.leftInBootloader = true;
    inBootloader = true;
  } else {
    verbose << "ReConnect successful" << std::endl;
    if (!inBootloader) {
      verbose << "Getting Access Offset Address...";
      std::array<std::uint8_t, 4> bytes{};
      if (BL_ReadMemory(run.device(), kAccessOffsetAddress, 4, bytes.data()) != 0) {
        return ReadFailed(run, kCannotReadMemoryLine, UPD_err_cannot_read_memory, "its access offset");
      }
      // The new firmware's own offset addresses its flash; the table size
      // found at discovery stays: the factory area was laid out with it.
      offset = GetLe32(bytes.data());
    }
  }
  verbose << "\n  Access Address Offset: 0x" << std::hex << std::setw(8) << offset << std::endl;

  if (!inBootloader) {
    std::uint32_t id = 0;
    verbose << "Getting New Firmware ID...";
    if (!ReadFirmwareId(run, kDeviceInfoBlockAddress, &id)) {
      return ReadFailed(run, "ERROR - Cannot read RAM memory location", UPD_err_cannot_read_ram, "its firmware ID");
    }
    after.ramFirmwareId = static_cast<std::uint16_t>(id);
    verbose << "\n  New Firmware ID: 0x" << std::hex << std::setw(4) << id << std::endl;

    const std::uint32_t imageBlock = dev.i2cDevice != 0 ? kImageInfoBlockAddressI2c : kImageInfoBlockAddressUsb;
    if (!ReadFirmwareId(run, imageBlock - offset, &id)) {
      return ReadFailed(run, "ERROR - Cannot read Image memory location", UPD_err_cannot_read_image,
                        "the image's firmware ID");
    }
    after.imageFirmwareId = static_cast<std::uint16_t>(id);
    verbose << "\n  New Image Firmware ID: 0x" << std::hex << std::setw(4) << id << std::endl;

    if (!ReadFirmwareId(run, kFlashFirmwareIdAddress - offset, &id)) {
      return ReadFailed(run, "ERROR - Cannot read Flash memory location", UPD_err_cannot_read_flash,
                        "the flash's firmware ID");
    }
    after.flashFirmwareId = static_cast<std::uint16_t>(id);
    verbose << "\n  New Flash Firmware ID: 0x" << std::hex << std::setw(4) << id << std::endl;
  }

  // Also when the touchpad stayed in (or started in) its bootloader: its
  // validation of the written image is then the proof.
  return verified;
}

}  // namespace gleam
