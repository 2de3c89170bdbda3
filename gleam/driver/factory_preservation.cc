#include "gleam/driver/factory_preservation.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "gleam/core/run_context.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "gleam/image/personality_file.h"
#include "gleam/protocol/memory.h"

namespace gleam {
namespace {

// Offsets in the factory block and in the image's information block.
constexpr std::uint32_t kIdentityOffset = 0x00;       // firmware ID, 2 bytes
constexpr std::uint32_t kIdentityExtraOffset = 0x02;  // 2 bytes
constexpr std::uint32_t kAddressesOffset = 0x11;      // I2C address .. two bytes after the product ID
constexpr std::uint32_t kAddressesLength = 9;
constexpr std::uint32_t kSettingOffset = 0x1C;       // 1 byte
constexpr std::uint32_t kAccessOffsetOffset = 0x44;  // 4 bytes, little-endian

constexpr char kNoCalibration[] =
    "WARNING - No saved factory configuration found: the touchpad's factory calibration cannot be restored";

// In the bootloader the factory area cannot be read; T is what discovery
// will settle on there.
std::uint32_t TableSizeInBootloader(const RunContext& run) {
  return run.factoryTableSize != 0 ? run.factoryTableSize : 480;
}

void PrintLine(std::ostream& out, const char* text) { out << text << std::endl; }

PreserveOutcome EndPreserve(RunContext& run, ResultCode code) {
  run.Fail(code);
  return PreserveOutcome::kEndRun;
}

bool EndRestore(RunContext& run, ResultCode code) {
  run.Fail(code);
  return false;
}

// The factory table size comes from a word the touchpad reports. Discovery
// refuses one that does not fit, but these steps index both 1024-byte
// buffers with it, so they refuse it too rather than reach past them.
bool TableSizeFits(RunContext& run) {
  if (run.factoryTableSize <= kMaxFactoryTableSize) return true;
  // Formatted apart from the channel so that its number base stays as it is.
  char line[80];
  std::snprintf(line, sizeof line, "\nERROR - Factory table size 0x%08X is out of range",
                static_cast<unsigned>(run.factoryTableSize));
  PrintLine(run.out.verbose(), line);
  return false;
}

// The touchpad's address of an image address in its flash.
std::uint32_t DeviceAddress(const RunContext& run, std::uint32_t imageAddress) {
  return imageAddress - run.accessOffset;  // modulo 2^32
}

// Path 1: the touchpad is running its firmware and nothing has been saved
// yet. Reads FeedConfig1 and the factory area, merges the new image's
// identity into the block and saves it to a new personality file.
PreserveOutcome FromTouchpad(RunContext& run, FactoryCopy& factory) {
  std::ostream& verbose = run.out.verbose();
  const std::uint32_t t = run.factoryTableSize;
  std::uint8_t* block = factory.block.data();

  verbose << "Getting current FeedConfig1...";
  std::uint8_t feedConfig1 = 0;
  if (BL_ReadMemory(run.Protocol(), run.link.get(), run.deviceProfile.reportId, kFeedConfig1Address, 1, &feedConfig1) !=
      0) {
    PrintLine(verbose, "\nERROR - Cannot read memory location");
    return EndPreserve(run, UPD_err_cannot_read_memory);
  }
  run.feedConfig1 = feedConfig1;
  run.feedConfig1Read = true;
  verbose << "Done\n";

  verbose << "Getting Device Factory Settings...";
  if (BL_ReadMemory(run.Protocol(), run.link.get(), run.deviceProfile.reportId, DeviceAddress(run, kFactoryAreaAddress),
                    static_cast<std::uint16_t>(kFactoryBlockSize), block) != 0) {
    PrintLine(verbose, "\nERROR - Cannot read memory location");
    return EndPreserve(run, UPD_err_cannot_read_memory);
  }
  verbose << "Done\n";

  // The new image's identity goes into the saved configuration. Read into
  // one buffer first, so that a failed read leaves the block as read.
  const std::uint32_t a = ImageInfoBlockAddress(run.packageProfile);
  std::array<std::uint8_t, kInfoBlockSize> info{};
  const bool read = run.image != nullptr &&
                    run.image->ReadAt(a + kIdentityOffset, info.data() + kIdentityOffset, 2) == 0 &&
                    run.image->ReadAt(a + kIdentityExtraOffset, info.data() + kIdentityExtraOffset, 2) == 0 &&
                    run.image->ReadAt(a + kAddressesOffset, info.data() + kAddressesOffset, kAddressesLength) == 0 &&
                    run.image->ReadAt(a + kSettingOffset, info.data() + kSettingOffset, 1) == 0;
  if (!read) {
    PrintLine(verbose, "\nERROR - Cannot read file location");
    return EndPreserve(run, UPD_err_cannot_read_file);
  }
  std::memcpy(block + t + kIdentityOffset, info.data() + kIdentityOffset, 2);
  std::memcpy(block + t + kIdentityExtraOffset, info.data() + kIdentityExtraOffset, 2);
  std::memcpy(block + t + kAddressesOffset, info.data() + kAddressesOffset, kAddressesLength);
  block[t + kSettingOffset] = info[kSettingOffset];

  // The configuration's fixed header (T to T + 0x49, check bytes included)
  // is data, whatever its bytes: the end marker is looked for behind it, so
  // that a factory byte pair that happens to read AC F1 or FC DE there can
  // neither cut the check bytes off the saved file nor the restoration short.
  std::size_t length = FindEndMarker(block, t + kFactoryConfigHeaderLength, kFactoryBlockSize);
  if (length == kFactoryBlockSize) {
    verbose << std::endl;
    PrintLine(verbose, "it appears we got to the end of the FactoryConfig and didn't find any Sentinals: DEFC");
  }

  std::memcpy(block + t + kAccessOffsetOffset, run.accessOffsetBytes.data(), run.accessOffsetBytes.size());

  verbose << "Saving Factory Config TempFile...";
  if (SavePersonalityFile(*run.sys.files, *run.sys.clock, &run.personalityFileName, block, length, t) != 0) {
    verbose << std::endl;
    PrintLine(verbose, "ERROR - Could not save temp factory config file");
    verbose << std::endl;
    PrintLine(verbose, "ERROR - attempted output file is all zeros");
    return EndPreserve(run, UPD_err_factory_file_save);
  }
  verbose << std::endl;
  verbose << "Saved config to file : " << run.personalityFileName << std::endl;
  // The same file in the machine's state folder, for a run that starts
  // elsewhere while the touchpad is left in its bootloader. The update does
  // not depend on it: the working folder's file is saved.
  if (run.sys.stateFiles != nullptr &&
      SavePersonalityCopy(*run.sys.stateFiles, run.personalityFileName, block, length, t) != 0) {
    PrintLine(verbose, "WARNING - Could not keep a copy of the temp factory config file in the state folder");
  }
  factory.length = static_cast<std::uint32_t>(length);
  return PreserveOutcome::kRestore;
}

// Path 2: a personality file from an earlier run (or preservation is off).
PreserveOutcome FromFile(RunContext& run, FactoryCopy& factory) {
  std::ostream& verbose = run.out.verbose();
  const std::uint32_t t = run.factoryTableSize;
  const std::int32_t length =
      run.personalityInStateFolder
          ? ReadNewestUsablePersonalityFile(*run.sys.stateFiles, &run.personalityFileName, factory.block.data(), t)
          : ReadPersonalityFile(*run.sys.files, &run.personalityFileName, factory.block.data(), t);
  if (length <= 0) {
    verbose << std::endl;
    PrintLine(verbose, "Invalid Personality File");
    verbose << std::endl;
    verbose << "Deleting corrupt Personality File.." << run.personalityFileName << std::endl;
    // Without a file the name is still empty and nothing is deleted. The
    // state folder's copies are never deleted as corrupt: a damaged one is
    // passed over.
    if (!run.personalityInStateFolder) DeletePersonalityFile(*run.sys.files, run.personalityFileName);
    factory.length = 0;
    return PreserveOutcome::kSkipRestore;
  }
  verbose << "Opened Factory File: " << run.personalityFileName << std::endl;
  if (!run.inBootloader) {
    // The firmware addresses its flash through the offset it was saved
    // with; the table size stays as discovery found it.
    const std::uint8_t* saved = factory.block.data() + t + kAccessOffsetOffset;
    std::memcpy(run.accessOffsetBytes.data(), saved, run.accessOffsetBytes.size());
    run.accessOffset = static_cast<std::uint32_t>(saved[0]) | (static_cast<std::uint32_t>(saved[1]) << 8) |
                       (static_cast<std::uint32_t>(saved[2]) << 16) | (static_cast<std::uint32_t>(saved[3]) << 24);
  }
  factory.length = static_cast<std::uint32_t>(length);
  return PreserveOutcome::kRestore;
}

}  // namespace

PreserveOutcome PreserveFactoryConfig(RunContext& run, FactoryCopy& factory) {
  if (!TableSizeFits(run)) return EndPreserve(run, UPD_err_cannot_read_memory);
  if (run.readConfigFromDevice && run.settings.preserveFactoryConfig) return FromTouchpad(run, factory);
  const PreserveOutcome outcome = FromFile(run, factory);
  // An unusable personality file must not cost the touchpad its calibration:
  // going on without restoration would flash the image's placeholder factory
  // area over the touchpad's own. While the touchpad runs its firmware (and
  // preservation is on) its factory area can still be read, so it is saved
  // and restored from the touchpad instead. In the bootloader there is no
  // such source and the update goes on without restoration.
  if (outcome == PreserveOutcome::kSkipRestore && !run.inBootloader && run.settings.preserveFactoryConfig) {
    run.out.verbose() << "Reading the factory configuration from the touchpad instead" << std::endl;
    run.readConfigFromDevice = true;
    return FromTouchpad(run, factory);
  }
  // In the bootloader the only other copy is the state folder's.
  if (outcome == PreserveOutcome::kSkipRestore && run.inBootloader && run.settings.preserveFactoryConfig &&
      !run.personalityInStateFolder && FindStateFolderCopy(run)) {
    return FromFile(run, factory);
  }
  return outcome;
}

bool FindStateFolderCopy(RunContext& run) {
  std::array<std::uint8_t, kFactoryBlockSize> block{};
  std::string name;
  if (run.sys.stateFiles == nullptr ||
      ReadNewestUsablePersonalityFile(*run.sys.stateFiles, &name, block.data(), TableSizeInBootloader(run)) <= 0) {
    PrintLine(run.out.verbose(), kNoCalibration);
    return false;
  }
  run.personalityFileName = name;
  run.personalityInStateFolder = true;
  return true;
}

bool RestoreFactoryConfig(RunContext& run, const FactoryCopy& factory) {
  std::ostream& verbose = run.out.verbose();
  if (!TableSizeFits(run)) return EndRestore(run, UPD_err_cannot_read_memory);
  const std::uint32_t t = run.factoryTableSize;
  // The saved configuration can never be longer than the block.
  const std::uint32_t savedLength =
      factory.length <= kFactoryBlockSize ? factory.length : static_cast<std::uint32_t>(kFactoryBlockSize);

  verbose << "\nRestoring Factory config...";
  run.factoryRestored = true;

  HexFile* image = run.image.get();
  if (image == nullptr ||
      image->WriteAt(kFactoryAreaAddress, factory.block.data(), static_cast<std::int32_t>(savedLength)) != 0) {
    PrintLine(verbose, "ERROR - Could not modify File Firmware\n");
    return EndRestore(run, UPD_err_modify_file_firmware);
  }

  const std::uint32_t a = ImageInfoBlockAddress(run.packageProfile);
  const std::uint32_t configSize = static_cast<std::uint32_t>(kFactoryBlockSize) - t;
  std::array<std::uint8_t, kFactoryBlockSize> imageConfig{};  // the image's own configuration
  if (image->ReadAt(a, imageConfig.data(), static_cast<std::int32_t>(configSize)) != 0) {
    PrintLine(verbose, "\nERROR - Cannot read file location");
    return EndRestore(run, UPD_err_cannot_read_file);
  }

  // The image's configuration ends at its first end marker at or after the
  // point where the saved configuration ended; the marker is kept.
  // Never inside the saved configuration's fixed header (see FromTouchpad).
  const std::uint32_t from =
      savedLength > t + kFactoryConfigHeaderLength ? savedLength - t : kFactoryConfigHeaderLength;
  std::uint32_t configLength = configSize;
  const std::size_t marker = FindEndMarker(imageConfig.data(), from, configSize);
  if (marker < configSize) {
    configLength = static_cast<std::uint32_t>(marker) + 2;
  } else {
    PrintLine(verbose, "it appears we got to the end of the ImageConfig and didn't find any Sentinals: DEFC");
  }

  if (image->WriteAt(kImageConfigAddress, imageConfig.data(), static_cast<std::int32_t>(configLength)) != 0) {
    PrintLine(verbose, "ERROR - Could not modify File Firmware\n");
    return EndRestore(run, UPD_err_modify_file_firmware);
  }
  if (!run.inBootloader && image->WriteAt(kAccessOffsetCopyAddress, run.accessOffsetBytes.data(),
                                          static_cast<std::int32_t>(run.accessOffsetBytes.size())) != 0) {
    PrintLine(verbose, "ERROR - Could not modify File Firmware\n");
    return EndRestore(run, UPD_err_modify_file_firmware);
  }

  DeviceProfile& package = run.packageProfile;
  if (run.idsFromPlugin && !package.firmwareLines.empty()) {
    // Firmware from a plug-in brings its own instructions, even none.
    PrintLine(verbose, "\n   Using Config Instructions from DLL\n");
  } else {
    PrintLine(verbose, "Using Factory Instructions");
    package.configInstructions = BuiltInFactoryInstructions();
    PrintLine(verbose, "   Done\n");
  }

  verbose << "Restoring factory settings ... ";
  if (ApplyConfigInstructions(*image, package.configInstructions, factory.block.data(), t, configLength) !=
      package.configInstructions.size()) {
    // Includes a copy from outside the factory block and a destination that
    // no region of the image holds.
    PrintLine(verbose, "ERROR - Could not modify File Firmware\n");
    return EndRestore(run, UPD_err_hex_write);
  }
  PrintLine(verbose, "Done");
  return true;
}

}  // namespace gleam
