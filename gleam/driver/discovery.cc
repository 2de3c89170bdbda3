// Device identity, discovery and connection: from the freshly loaded image to
// a connected touchpad whose identity, access offset and compatibility are
// known.
#include <array>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <string>

#include "build_config.h"
#include "gleam/core/byte_order.h"
#include "gleam/core/hex_digit.h"
#include "gleam/driver/access_hint.h"
#include "gleam/driver/compatibility.h"
#include "gleam/driver/device_info.h"
#include "gleam/driver/discovery.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/factory_preservation.h"
#include "gleam/driver/hex_prompt.h"
#include "gleam/driver/messages.h"
#include "gleam/driver/startup.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/info_block.h"
#include "gleam/image/personality_file.h"
#include "gleam/protocol/memory.h"
#include "gleam/protocol/status.h"
#include "gleam/records/run_log.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

constexpr int kConnectAttempts = 20;
constexpr std::uint32_t kConnectWaitMs = 1000;
constexpr int kPreparationPasses = 10;
constexpr std::uint32_t kPreparationWaitMs = 1000;
constexpr std::uint32_t kAccessOffsetAddress = 0xFFFFFFFCu;
constexpr std::uint32_t kAccessOffsetBase = 0x1FFF3D54u;

// Information-block bytes that the preparation of an outdated bootloader sets.
constexpr std::uint32_t kInfoI2cAddress = kDeviceInfoBlockAddress + 0x11;
constexpr std::uint32_t kInfoHidDescriptorAddress = kDeviceInfoBlockAddress + 0x12;
constexpr std::uint32_t kInfoBootloaderSetting = kDeviceInfoBlockAddress + 0x1F;

unsigned Num(std::uint8_t v) { return v; }

std::string VersionText(const DeviceProfile& profile) {
  return HexText(profile.versionMajor, 2) + "." + HexText(profile.versionMinor, 2);
}

// The IDs the connection looked for.
std::string SearchedIds(const DeviceProfile& dev) {
  return HexText(dev.vendorId, 4) + ":" + HexText(dev.productId, 4) + " (or its bootloader's, " +
         HexText(dev.bootloaderVendorId, 4) + ":" + HexText(dev.bootloaderProductId, 4) + ")";
}

// Why the compatibility check refused the package, in the user's words.
// `bus` is the touchpad's as the platform tells it (reportlink::kBus*).
Reason IncompatibilityReason(const DeviceProfile& device, const DeviceProfile& package, std::uint32_t bus) {
  switch (ClassifyCompatibility(device, package)) {
    case CompatibilityVerdict::kVendorIdDiffers:
      return {Cause::kNotForThisTouchpad, "it is for vendor ID " + HexText(package.vendorId, 4) +
                                              ", the touchpad has " + HexText(device.vendorId, 4)};
    case CompatibilityVerdict::kProductIdDiffers:
      return {Cause::kNotForThisTouchpad, "it is for product ID " + HexText(package.productId, 4) +
                                              ", the touchpad has " + HexText(device.productId, 4)};
    case CompatibilityVerdict::kI2cIdentityDiffers:
      // On USB by the platform's word, or, where it cannot tell, by the
      // touchpad's own information block, which names no I2C identity.
      if (bus == reportlink::kBusUsb ||
          (bus != reportlink::kBusI2c && device.infoI2cAddress == 0 && device.infoHidDescriptorAddress == 0)) {
        return {Cause::kI2cImageOnUsb, {}};
      }
      return {Cause::kNotForThisTouchpad, "its I2C address or HID descriptor address differs from the touchpad's"};
    case CompatibilityVerdict::kMajorVersionDiffers:
      return {Cause::kNotForThisTouchpad, "it is firmware " + VersionText(package) + " and the touchpad runs " +
                                              VersionText(device) + ", of another major version"};
    case CompatibilityVerdict::kListed: break;
    case CompatibilityVerdict::kOlderVersion:
    case CompatibilityVerdict::kSameVersion:
    case CompatibilityVerdict::kNotInList:
      return {Cause::kVersionDeclined,
              "the touchpad runs " + VersionText(device) + ", the image is " + VersionText(package)};
  }
  return {};
}

bool Asking(const DriverRun& run) { return !run.settings.forceMode && !run.idsFromPlugin && !run.settings.silent; }

// A touchpad in its bootloader cannot give its factory area back: nothing is
// restored unless a saved file is found.
void MarkInBootloader(Discovery& found) {
  found.inBootloader = true;
  found.factory = FactorySource::kNone;
}

void CreateLink(DriverRun& run) {
  if (!run.link) {
    run.link.reset(run.linkBackend != nullptr ? new ReportLink(*run.linkBackend, run.linkClock)
                                              : new ReportLink(reportlink::SystemHidBackend(), run.linkClock));
  }
}

void PromptUsbIds(DriverRun& run) {
  DeviceProfile& dev = run.deviceProfile;
  std::ostream& console = run.out.console();
  platform::ConsoleInput& input = run.sys.console;
  dev.vendorId = static_cast<std::uint16_t>(PromptHex(
      console, input, HexPromptText("\nEnter Vendor ID (hex, default:0x", dev.vendorId, 4, "): "), dev.vendorId));
  dev.productId = static_cast<std::uint16_t>(PromptHex(
      console, input, HexPromptText("Enter Product ID (hex, default:0x", dev.productId, 4, "): "), dev.productId));
}

// The touchpad answered under these IDs: the report's view of it before
// the update starts.
void NoteFound(DriverRun& run, const Discovery& found, std::uint16_t vendorId, std::uint16_t productId) {
  ReportTouchpadBefore& before = run.report.before.emplace();
  before.vendorId = vendorId;
  before.productId = productId;
  before.inBootloader = found.inBootloader;
  // The bus takes the platform one more look at the open device (no
  // exchange with the touchpad), made only for a report.
  if (!run.settings.reportRequested) return;
  switch (run.link->ConnectedBus()) {
    case reportlink::kBusUsb: before.bus = "usb"; break;
    case reportlink::kBusI2c: before.bus = "i2c"; break;
    case reportlink::kBusBluetooth: before.bus = "bluetooth"; break;
    default: before.bus = "unknown"; break;
  }
}

// Twenty attempts, each trying the touchpad's own IDs and then the
// bootloader's, one second before each try. False when nothing answered.
bool ConnectLoop(DriverRun& run, Discovery& found) {
  DeviceProfile& dev = run.deviceProfile;
  std::ostream& console = run.out.console();
  std::ostream& verbose = run.out.verbose();
  console << "Connecting .";
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    run.sys.clock.SleepMs(kConnectWaitMs);
    // The attempt number follows the vendor ID in the channel's base, which
    // is hexadecimal by then.
    verbose << "\n\nUsing the following IDs -  Vendor: 0x" << std::hex << std::setw(4) << dev.vendorId
            << " Attempt: " << attempt << std::endl;
    verbose << "                          Product: 0x" << std::hex << std::setw(4) << dev.productId << std::endl;
    if (run.link->ConnectToDevice(dev.vendorId, dev.productId) == 0) {
      console << " Device found" << std::endl;
      NoteFound(run, found, dev.vendorId, dev.productId);
      return true;
    }
    // Every node with the wanted IDs refused access: the user is told how
    // to get it now, not after all the attempts.
    HintAtDeniedAccess(run);
    console << " .";
    verbose << "\n  Looking for Bootloader\n";
    verbose << "     Trying the following Bootloader IDs -  Vendor: 0x" << std::hex << std::setw(4)
            << dev.bootloaderVendorId << std::endl;
    verbose << "                                            Product: 0x" << std::hex << std::setw(4)
            << dev.bootloaderProductId << std::endl;
    run.sys.clock.SleepMs(kConnectWaitMs);
    if (run.link->ConnectToDevice(dev.bootloaderVendorId, dev.bootloaderProductId) == 0) {
      console << " Bootloader connected" << std::endl;
      MarkInBootloader(found);
      NoteFound(run, found, dev.bootloaderVendorId, dev.bootloaderProductId);
      return true;
    }
    HintAtDeniedAccess(run);
    console << " .";
  }
  console << "\nERROR unable to connect to device - device not present in Device Manager" << std::endl;
  // Printed in the verbose channel's current base (hexadecimal), so the
  // count reads 14.
  verbose << " - Initial connect could not find Device or Bootloader after " << kConnectAttempts << " attempts"
          << std::endl;
  HintAtDeniedAccess(run);
  return false;
}

// Stores the D-evoz I2C identity in the touchpad's information block and sets
// its bootloader byte, so an updated bootloader finds them. Up to ten passes
// of seven accesses; a pass is repeated only when one of them failed.
void PrepareForBootloaderUpdate(DriverRun& run) {
  std::ostream& verbose = run.out.verbose();
  const std::uint8_t i2cAddress = 0x2C;
  const std::array<std::uint8_t, 2> hidDescriptor{0x20, 0x00};
  const std::uint8_t setting = 0x01;
  std::array<std::uint8_t, 2> scratch{};
  const Device touchpad = run.device();
  for (int pass = 0; pass < kPreparationPasses; ++pass) {
    if (pass > 0) verbose << "Set Attempt " << pass << std::endl;
    bool failed = false;
    failed |= BL_ReadMemory(touchpad, kInfoI2cAddress, 1, scratch.data()) != 0;
    failed |= BL_WriteMemory(touchpad, kInfoI2cAddress, 1, &i2cAddress) != 0;
    failed |= BL_ReadMemory(touchpad, kInfoI2cAddress, 1, scratch.data()) != 0;
    failed |= BL_ReadMemory(touchpad, kInfoHidDescriptorAddress, 2, scratch.data()) != 0;
    failed |= BL_WriteMemory(touchpad, kInfoHidDescriptorAddress, 2, hidDescriptor.data()) != 0;
    failed |= BL_ReadMemory(touchpad, kInfoHidDescriptorAddress, 2, scratch.data()) != 0;
    failed |= BL_WriteMemory(touchpad, kInfoBootloaderSetting, 1, &setting) != 0;
    run.sys.clock.SleepMs(kPreparationWaitMs);
    if (!failed) break;
  }
}

void SettleI2cIdentity(DriverRun& run) {
  DeviceProfile& dev = run.deviceProfile;
  std::ostream& console = run.out.console();
  platform::ConsoleInput& input = run.sys.console;
  const bool asking = Asking(run);
  if (asking) {
    dev.i2cAddress = static_cast<std::uint8_t>(
        PromptHex(console, input,
                  HexPromptText("\nEnter Image Compatible I2C Address (hex, default:0x", dev.i2cAddress, 2, "): "),
                  dev.i2cAddress));
    dev.hidDescriptorAddress = static_cast<std::uint16_t>(
        PromptHex(console, input,
                  HexPromptText("Enter Image Compatible HID Descriptor Address (hex, default:0x",
                                dev.hidDescriptorAddress, 4, "): "),
                  dev.hidDescriptorAddress));
    dev.reportId = static_cast<std::uint8_t>(
        PromptHex(console, input,
                  HexPromptText("Enter Image Compatible FW Update Report ID (hex, default:0x", dev.reportId, 0, "): "),
                  dev.reportId));
  }
  dev.i2cDevice = (dev.i2cAddress != 0 || dev.hidDescriptorAddress != 0) ? 1 : 0;
  if (!asking) {
    std::ostream& verbose = run.out.verbose();
    verbose << "\n\nUsing the following IDs -  I2CAdd: 0x" << std::hex << std::setw(2) << Num(dev.i2cAddress)
            << std::endl;
    verbose << "                          HIDDesc: 0x" << std::hex << std::setw(4) << dev.hidDescriptorAddress
            << std::endl;
    verbose << "                          ReportID: 0x" << std::hex << std::setw(2) << Num(dev.reportId) << std::endl;
  }
}

// Reads the access offset and derives the factory table size.
Status ReadAccessOffset(DriverRun& run, Discovery& found) {
  std::ostream& verbose = run.out.verbose();
  if (!found.inBootloader) {
    verbose << "Getting Access Offset Address...";
    std::array<std::uint8_t, 4> bytes{};
    if (BL_ReadMemory(run.device(), kAccessOffsetAddress, 4, bytes.data()) != 0) {
      verbose << "\n" << kCannotReadMemoryLine << std::endl;
      return Because(UPD_err_cannot_read_memory, Cause::kTouchpadNoAnswer, "its access offset");
    }
    found.accessOffset = AccessOffset{bytes, GetLe32(bytes.data())};
    found.factoryTableSize = found.accessOffset.value - kAccessOffsetBase;  // modulo 2^32
    // The offset word can hold any value; a table size beyond what the
    // factory and configuration buffers hold is refused here, before
    // anything is read into or written from them.
    if (found.factoryTableSize > kMaxFactoryTableSize) {
      verbose << "\nERROR - Factory table size 0x" << std::hex << std::setw(8) << found.factoryTableSize
              << " is out of range" << std::endl;
      return Because(
          UPD_err_cannot_read_memory, Cause::kUnknown,
          "the touchpad reports a factory table size out of range (" + HexText(found.factoryTableSize, 8) + ")");
    }
  }
  if (found.factoryTableSize == 0) found.factoryTableSize = kDefaultFactoryTableSize;
  verbose << "\n  Access Address Offset: 0x" << std::hex << std::setw(8) << found.accessOffset.value << std::endl;
  verbose << "\n  Factory Comp Table Size: 0x" << std::hex << std::setw(8) << found.factoryTableSize << std::endl;
  return kDone;
}

void PrintVersion(std::ostream& console, const char* label, const DeviceProfile& profile) {
  // Leaves the console in hexadecimal, which later numbers on it rely on.
  console << label << std::hex << std::setw(2) << Num(profile.versionMajor) << "." << std::setw(2)
          << Num(profile.versionMinor) << std::endl;
}

// The two version entries of the package build's log.
void LogVersions(const DriverRun& run) {
  const DeviceProfile& dev = run.deviceProfile;
  const DeviceProfile& pkg = run.packageProfile;
  run.log().Line("Device has Firmware version %.2X.%.2X", dev.versionMajor, dev.versionMinor);
  run.log().Line("Attempting to install Firmware version %.2X.%.2X", pkg.versionMajor, pkg.versionMinor);
}

// Refreshes the device profile from the touchpad and checks the package
// against it; prints the version lines.
Status CheckVersions(DriverRun& run, const Discovery& found) {
  std::ostream& console = run.out.console();
  std::ostream& verbose = run.out.verbose();
  if (!found.inBootloader) {
    const std::int32_t filled = FillProfileFromDevice(run.link.get(), run.sys.clock, run.out, run.deviceProfile);
    if (filled != 0) {
      if (filled != -2) {
        // The touchpad's answer was told; the code stays.
        return Failure{run.outcome.code, true, {Cause::kTouchpadNoAnswer, "its firmware version"}};
      }
      run.log().ResultMessage(UPD_err_cannot_read_memory);
      verbose << "\n" << kCannotReadMemoryLine << std::endl;
      return Because(UPD_err_cannot_read_memory, Cause::kTouchpadNoAnswer, "its information block");
    }
    if (run.report.before) {
      const DeviceProfile& dev = run.deviceProfile;
      run.report.before->firmwareId = GetBe16(dev.firmwareId.data());
      run.report.before->firmwareVersion = FirmwareVersion{dev.versionMajor, dev.versionMinor};
    }
    verbose << "Checking Firmware Compatibility...";
    const DeviceProfile device = run.deviceProfile;
    const DeviceProfile package = run.packageProfile;
    if (!CheckFirmwareCompatibility(run, device, package, run.settings.override)) {
      PrintVersion(console, "Device has Firmware version: ", run.deviceProfile);
      PrintVersion(console, "Attempting to install Firmware version: ", run.packageProfile);
      LogVersions(run);
      return Failure{UPD_err_update_failed, false,
                     IncompatibilityReason(run.deviceProfile, run.packageProfile, run.link->ConnectedBus())};
    }
    verbose << "Compatibility confirmed\n" << std::endl;
  }
  if (run.deviceProfile.versionMajor != 0 && run.deviceProfile.versionMinor != 0) {
    PrintVersion(console, "Device has Firmware version: ", run.deviceProfile);
  }
  PrintVersion(console, "Attempting to install Firmware version: ", run.packageProfile);
  // Both entries, whatever the console showed.
  LogVersions(run);
  return kDone;
}

}  // namespace

void ChooseDeviceIdentity(DriverRun& run) {
  DeviceProfile& dev = run.deviceProfile;
  if (run.idsFromPlugin) {
    const DeviceProfile& pkg = run.packageProfile;
    dev.vendorId = pkg.vendorId;
    dev.productId = pkg.productId;
    dev.i2cDevice = pkg.i2cDevice;
    dev.reportId = pkg.reportId;
    dev.i2cAddress = pkg.i2cAddress;
    dev.hidDescriptorAddress = pkg.hidDescriptorAddress;
  } else {
    if (run.settings.hidIdSet == HidIdSet::kKestan) {
      dev.vendorId = build::kKestanVendorId;
      dev.productId = 0x1205;
    } else {
      dev.vendorId = build::kVeltorVendorId;
      dev.productId = 0xE000;
    }
    if (run.settings.i2cIdSet == I2cIdSet::kDevoz) {
      dev.i2cAddress = 0x2C;
      dev.hidDescriptorAddress = 0x0020;
    } else {
      dev.i2cAddress = 0x2A;
      dev.hidDescriptorAddress = 0x0001;
    }
  }
  dev.ResetBootloaderIds();
}

Status RunDiscovery(DriverRun& run, Discovery& found) {
  DeviceProfile& dev = run.deviceProfile;
  std::ostream& console = run.out.console();
  std::ostream& verbose = run.out.verbose();

  CreateLink(run);
  verbose << "\nConnecting to the device...\n";

  if (Asking(run)) PromptUsbIds(run);

  if (!ConnectLoop(run, found)) return Because(UPD_err_cannot_connect, Cause::kNoTouchpad, SearchedIds(dev));

  std::int32_t version = 0;
  const std::int32_t status = BL_GetStatus(run.device(), &version);
  found.bootloaderStatus = status;
  run.report.before->bootloaderVersion = version;
  if (status == 1) {
    console << " Bootloader connected" << std::endl;
    MarkInBootloader(found);
    run.report.before->inBootloader = true;
  } else if (status < 0) {
    console << "\nERROR connecting to Bootloader" << std::endl;
    return Because(UPD_err_cannot_connect, Cause::kBootloaderNoAnswer);
  }

  // The minimum depends on the transport as the identity choice left it; the
  // I2C identity is settled only afterwards.
  const std::int32_t minimumVersion = dev.i2cDevice != 0 ? 4 : 2;
  if (version < minimumVersion) {
    console << "\nOutdated Bootloader Version" << std::endl;
    PrepareForBootloaderUpdate(run);
    console << "\nYour device has been prepared to receive the Bootloader update." << std::endl;
    console << "\nUpdate the Bootloader with Tamarack.exe then run this Firmware update again." << std::endl;
    return Because(
        UPD_err_cannot_connect, Cause::kBootloaderOutdated,
        "version " + std::to_string(version) + ", this update needs " + std::to_string(minimumVersion) + " or later");
  }
  verbose << "Done\n";
  found.pastBootloaderCheck = true;

  SettleI2cIdentity(run);
  run.report.before->handledAsI2c = dev.i2cDevice != 0;
  run.report.before->i2cAddress = dev.i2cAddress;
  run.report.before->hidDescriptorAddress = dev.hidDescriptorAddress;

  std::string listingError;
  const std::int32_t listed = run.settings.preserveFactoryConfig
                                  ? FindPersonalityFile(run.sys.files, &found.personalityFileName, &listingError)
                                  : -1;
  if (listed == 0) {
    verbose << "Found Personality File: " << found.personalityFileName << std::endl;
    found.factory = FactorySource::kSavedFile;
  } else if (found.factory == FactorySource::kNone) {
    // A touchpad in its bootloader cannot give its factory area back: the
    // machine's state folder may hold the copy a run elsewhere saved.
    const StateFolderSearch state =
        run.settings.preserveFactoryConfig ? FindStateFolderCopy(run, found.factoryTableSize) : StateFolderSearch{};
    if (state.found) {
      found.personalityFileName = state.name;
      verbose << "Found Personality File: " << found.personalityFileName << std::endl;
      found.factory = FactorySource::kStateCopy;
    } else if (listed == -2 || state.unsure) {
      // A folder that could not be listed, or a copy that could not be
      // read, may hold the only copy of the touchpad's calibration: stop
      // before anything is asked or flashed, every file kept.
      if (listed == -2) return StopCannotRestore(run, "the working folder", kCannotListText + listingError);
      return StopCannotRestore(run, state.what, state.reason);
    } else {
      // Nothing to restore: straight on to bootloader entry.
      if (run.settings.preserveFactoryConfig) TellNoCalibration(run);
      return kDone;
    }
  } else if (listed == -2) {
    // The touchpad runs its firmware: its own factory area is read and
    // saved anew, whatever the folder holds.
    verbose << "WARNING - Cannot list the Personality Files: " << listingError << std::endl;
  }

  if (Status read = ReadAccessOffset(run, found); !read) return read;
  return CheckVersions(run, found);
}

}  // namespace gleam
