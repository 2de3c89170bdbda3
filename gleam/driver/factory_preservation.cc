#include "gleam/driver/factory_preservation.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "gleam/driver/driver_run.h"
#include "gleam/driver/phases.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/factory_merge.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "gleam/image/personality_file.h"
#include "gleam/protocol/fletcher.h"
#include "gleam/protocol/memory.h"

namespace gleam {

const char kModifyFirmwareErrorLine[] = "ERROR - Could not modify File Firmware";

namespace {

// Offset in the factory block: the access offset, 4 bytes, little-endian.
constexpr std::uint32_t kAccessOffsetOffset = 0x44;

constexpr char kNoCalibration[] =
    "WARNING - No saved factory configuration found: the touchpad's factory calibration cannot be restored";

// In the bootloader the factory area cannot be read; T is what discovery
// will settle on there.
std::uint32_t TableSizeInBootloader(const DriverRun& run) {
  return run.factoryTableSize != 0 ? run.factoryTableSize : 480;
}

void PrintLine(std::ostream& out, const char* text) { out << text << std::endl; }

const char* SkipReason(platform::ReadRefusal why) {
  switch (why) {
    case platform::ReadRefusal::kNotRegularFile: return "not a regular file";
    case platform::ReadRefusal::kUntrustedOwner: return "owned by another user";
    case platform::ReadRefusal::kWritableByOthers: return "writable by other users";
    case platform::ReadRefusal::kFolderWritableByOthers: return "the state folder is writable by other users";
    case platform::ReadRefusal::kNone:
    case platform::ReadRefusal::kCannotOpen: break;
  }
  return "cannot be read";
}

PreserveOutcome EndPreserve(DriverRun& run, ResultCode code) {
  run.Fail(code);
  return PreserveOutcome::kEndRun;
}

bool EndRestore(DriverRun& run, ResultCode code) {
  run.Fail(code);
  return false;
}

// The factory table size comes from a word the touchpad reports. Discovery
// refuses one that does not fit, but these steps index both 1024-byte
// buffers with it, so they refuse it too rather than reach past them.
bool TableSizeFits(DriverRun& run) {
  if (run.factoryTableSize <= kMaxFactoryTableSize) return true;
  // Formatted apart from the channel so that its number base stays as it is.
  char line[80];
  std::snprintf(line, sizeof line, "\nERROR - Factory table size 0x%08X is out of range",
                static_cast<unsigned>(run.factoryTableSize));
  PrintLine(run.out.verbose(), line);
  return false;
}

// The touchpad's address of an image address in its flash.
std::uint32_t DeviceAddress(const DriverRun& run, std::uint32_t imageAddress) {
  return imageAddress - run.accessOffset;  // modulo 2^32
}

// Makes a factory area read from the touchpad what a personality file keeps:
// the new image's identity and the run's access offset in its
// configuration. Returns how many bytes of the block the file keeps: up to
// the configuration's first end marker, 1024 when there is none; 0 when the
// image lacks one of the identity bytes. The configuration's fixed header
// (T to T + 0x49, check bytes included) is data, whatever its bytes: the end
// marker is looked for behind it, so that a factory byte pair that happens to
// read AC F1 or FC DE there can neither cut the check bytes off the saved
// file nor the restoration short.
std::size_t PrepareForSaving(const DriverRun& run, std::span<std::uint8_t, kFactoryBlockSize> block) {
  const std::uint32_t t = run.factoryTableSize;
  if (!run.image.has_value() || !MergeImageIdentity(*run.image, ImageInfoBlockAddress(run.packageProfile), t, block)) {
    return 0;
  }
  std::memcpy(block.data() + t + kAccessOffsetOffset, run.accessOffsetBytes.data(), run.accessOffsetBytes.size());
  return FindEndMarker(block.data(), t + kFactoryConfigHeaderLength, kFactoryBlockSize);
}

// Path 1: the touchpad is running its firmware and nothing has been saved
// yet. Reads FeedConfig1 and the factory area, merges the new image's
// identity into the block and saves it to a new personality file.
PreserveOutcome FromTouchpad(DriverRun& run, FactoryCopy& factory) {
  std::ostream& verbose = run.out.verbose();
  const std::uint32_t t = run.factoryTableSize;
  std::uint8_t* block = factory.block.data();

  verbose << "Getting current FeedConfig1...";
  std::uint8_t feedConfig1 = 0;
  if (BL_ReadMemory(run.device(), kFeedConfig1Address, 1, &feedConfig1) != 0) {
    PrintLine(verbose, "\nERROR - Cannot read memory location");
    return EndPreserve(run, UPD_err_cannot_read_memory);
  }
  run.feedConfig1 = feedConfig1;
  run.feedConfig1Read = true;
  verbose << "Done\n";

  verbose << "Getting Device Factory Settings...";
  if (BL_ReadMemory(run.device(), DeviceAddress(run, kFactoryAreaAddress),
                    static_cast<std::uint16_t>(kFactoryBlockSize), block) != 0) {
    PrintLine(verbose, "\nERROR - Cannot read memory location");
    return EndPreserve(run, UPD_err_cannot_read_memory);
  }
  verbose << "Done\n";
  // The table part of the block is as read: saving changes only the
  // configuration behind it.
  run.report.calibration.tableReadFletcher32 = Fletcher32(block, t);

  const std::size_t length = PrepareForSaving(run, factory.block);
  if (length == 0) {
    PrintLine(verbose, "\nERROR - Cannot read file location");
    return EndPreserve(run, UPD_err_cannot_read_file);
  }
  if (length == kFactoryBlockSize) {
    verbose << std::endl;
    PrintLine(verbose, "it appears we got to the end of the FactoryConfig and didn't find any Sentinals: DEFC");
  }

  verbose << "Saving Factory Config TempFile...";
  if (SavePersonalityFile(run.sys.files, run.sys.clock, &run.personalityFileName, block, length, t) != 0) {
    verbose << std::endl;
    PrintLine(verbose, "ERROR - Could not save temp factory config file");
    verbose << std::endl;
    PrintLine(verbose, "ERROR - attempted output file is all zeros");
    return EndPreserve(run, UPD_err_factory_file_save);
  }
  verbose << std::endl;
  verbose << "Saved config to file : " << run.personalityFileName << std::endl;
  run.report.calibration.NoteCreated(run.personalityFileName, false);
  // The same file in the machine's state folder, for a run that starts
  // elsewhere while the touchpad is left in its bootloader. The update does
  // not depend on it: the working folder's file is saved.
  if (run.sys.stateFiles != nullptr) {
    if (SavePersonalityCopy(*run.sys.stateFiles, run.personalityFileName, block, length, t) != 0) {
      PrintLine(verbose, "WARNING - Could not keep a copy of the temp factory config file in the state folder");
    } else {
      run.report.calibration.NoteCreated(run.personalityFileName, true);
    }
  }
  factory.length = static_cast<std::uint32_t>(length);
  run.report.calibration.source = CalibrationSource::kTouchpad;
  run.report.calibration.file.clear();
  return PreserveOutcome::kRestore;
}

// Path 2: a personality file from an earlier run (or preservation is off).
PreserveOutcome FromFile(DriverRun& run, FactoryCopy& factory) {
  std::ostream& verbose = run.out.verbose();
  const std::uint32_t t = run.factoryTableSize;
  platform::ReadRefusal refusal = platform::ReadRefusal::kNone;
  const std::int32_t length =
      run.personalityInStateFolder
          ? ReadNewestUsablePersonalityFile(*run.sys.stateFiles, &run.personalityFileName, factory.block.data(), t)
          : ReadPersonalityFile(run.sys.files, &run.personalityFileName, factory.block.data(), t, &refusal);
  if (length <= 0) {
    verbose << std::endl;
    PrintLine(verbose, "Invalid Personality File");
    verbose << std::endl;
    if (refusal == platform::ReadRefusal::kNotRegularFile) {
      // A FIFO, a device or a folder under a personality file's name is no
      // file of ours: it is left where it is, and never the run's file.
      verbose << "Not a regular file, left in place: " << run.personalityFileName << std::endl;
      run.report.calibration.NoteLeft(run.personalityFileName, false);
      run.personalityFileName.clear();
      factory.length = 0;
      return PreserveOutcome::kSkipRestore;
    }
    verbose << "Deleting corrupt Personality File.." << run.personalityFileName << std::endl;
    // Without a file the name is still empty and nothing is deleted. The
    // state folder's copies are never deleted as corrupt: a damaged one is
    // passed over.
    if (!run.personalityInStateFolder && DeletePersonalityFile(run.sys.files, run.personalityFileName)) {
      run.report.calibration.NoteDeleted(run.personalityFileName, false);
    }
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
  ReportCalibration& calibration = run.report.calibration;
  calibration.source =
      run.personalityInStateFolder ? CalibrationSource::kStateCopy : CalibrationSource::kPersonalityFile;
  calibration.file = run.personalityFileName;
  calibration.tableReadFletcher32 = Fletcher32(factory.block.data(), t);
  calibration.NoteLeft(run.personalityFileName, run.personalityInStateFolder);
  return PreserveOutcome::kRestore;
}

// A personality file in the working folder may be another touchpad's: one
// left in a shared folder by a run on another machine. While this touchpad
// runs its firmware its own factory area is the one to trust. It is read
// without a word on the channels and prepared as a save would prepare it;
// true when it is acceptable and differs from the acceptable file found.
// An unreadable or unacceptable area, or an unusable file, gives false: the
// run then goes on with the file as it always has.
bool TouchpadHoldsAnotherCalibration(DriverRun& run) {
  const std::uint32_t t = run.factoryTableSize;
  std::array<std::uint8_t, kFactoryBlockSize> file{};
  std::string name = run.personalityFileName;
  const std::int32_t fileLength = ReadPersonalityFile(run.sys.files, &name, file.data(), t);
  if (fileLength <= 0) return false;

  NullBuffer discard;
  Channels quiet(&discard);
  const Device device = run.device();
  const Device quietDevice{device.link, device.reportId, device.clock, quiet};
  std::array<std::uint8_t, kFactoryBlockSize> own{};
  if (BL_ReadMemory(quietDevice, DeviceAddress(run, kFactoryAreaAddress), static_cast<std::uint16_t>(kFactoryBlockSize),
                    own.data()) != 0) {
    return false;
  }
  const std::size_t ownLength = PrepareForSaving(run, own);
  if (ownLength == 0 || !FactoryBlockCheckBytesOk(own.data(), t)) return false;
  return ownLength != static_cast<std::size_t>(fileLength) || std::memcmp(own.data(), file.data(), ownLength) != 0;
}

}  // namespace

PreserveOutcome PreserveFactoryConfig(DriverRun& run, FactoryCopy& factory) {
  if (!TableSizeFits(run)) return EndPreserve(run, UPD_err_cannot_read_memory);
  if (run.readConfigFromDevice && run.settings.preserveFactoryConfig) return FromTouchpad(run, factory);
  if (!run.inBootloader && run.settings.preserveFactoryConfig && !run.personalityInStateFolder &&
      TouchpadHoldsAnotherCalibration(run)) {
    run.out.verbose() << "WARNING - Personality File " << run.personalityFileName
                      << " does not hold this touchpad's factory configuration: saving the touchpad's own, and "
                         "leaving the file as it is"
                      << std::endl;
    run.report.calibration.NoteLeft(run.personalityFileName, false);
    // The found file is not this run's: whatever happens, the run must never
    // delete it (it may be the only copy another touchpad has).
    run.personalityFileName.clear();
    run.readConfigFromDevice = true;
    return FromTouchpad(run, factory);
  }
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

bool FindStateFolderCopy(DriverRun& run) {
  std::array<std::uint8_t, kFactoryBlockSize> block{};
  std::string name;
  std::vector<SkippedCopy> skipped;
  const std::int32_t length = run.sys.stateFiles == nullptr
                                  ? -1
                                  : ReadNewestUsablePersonalityFile(*run.sys.stateFiles, &name, block.data(),
                                                                    TableSizeInBootloader(run), &skipped);
  // A copy that another user could have written or planted is never
  // restored into a touchpad; say which were passed over, and why.
  for (const SkippedCopy& copy : skipped) {
    run.out.verbose() << "WARNING - Skipping the state folder's copy " << copy.name << ": " << SkipReason(copy.why)
                      << std::endl;
  }
  if (length <= 0) {
    PrintLine(run.out.verbose(), kNoCalibration);
    return false;
  }
  run.personalityFileName = name;
  run.personalityInStateFolder = true;
  return true;
}

bool RestoreFactoryConfig(DriverRun& run, const FactoryCopy& factory) {
  std::ostream& verbose = run.out.verbose();
  if (!TableSizeFits(run)) return EndRestore(run, UPD_err_cannot_read_memory);

  verbose << "\nRestoring Factory config...";
  run.factoryRestored = true;

  HexFile* image = run.image ? &*run.image : nullptr;
  if (image == nullptr) {
    verbose << kModifyFirmwareErrorLine << "\n" << std::endl;
    return EndRestore(run, UPD_err_modify_file_firmware);
  }

  // Firmware from a plug-in brings its own instructions, even none; any
  // other image gets the built-in list, which then replaces the package
  // profile's (once the restoration has come that far).
  DeviceProfile& package = run.packageProfile;
  const bool pluginInstructions = run.idsFromPlugin && !package.firmwareLines.empty();
  const std::vector<ConfigInstruction> instructions =
      pluginInstructions ? package.configInstructions : BuiltInFactoryInstructions();
  // In the bootloader the image's own access-offset bytes stay.
  const std::optional<AccessOffsetBytes> accessOffset =
      run.inBootloader ? std::nullopt : std::optional<AccessOffsetBytes>(run.accessOffsetBytes);

  const FactoryMergeResult merged = MergeFactoryArea(*image, factory.block, factory.length, run.factoryTableSize,
                                                     ImageInfoBlockAddress(package), accessOffset, instructions);

  // The merge prints nothing: its lines follow here in the order of its
  // steps, each failure's line right after the last line of the steps
  // before it.
  switch (merged.failed) {
    case FactoryMergeStep::kTableSize:
      // Not reached: TableSizeFits refused such a size above, with its line.
      return EndRestore(run, UPD_err_cannot_read_memory);
    case FactoryMergeStep::kFactoryWrite:
      verbose << kModifyFirmwareErrorLine << "\n" << std::endl;
      return EndRestore(run, UPD_err_modify_file_firmware);
    case FactoryMergeStep::kImageConfigRead:
      PrintLine(verbose, "\nERROR - Cannot read file location");
      return EndRestore(run, UPD_err_cannot_read_file);
    case FactoryMergeStep::kImageConfigWrite:
    case FactoryMergeStep::kAccessOffsetWrite:
    case FactoryMergeStep::kInstruction:
    case FactoryMergeStep::kNone: break;
  }
  if (merged.imageConfigWithoutMarker) {
    PrintLine(verbose, "it appears we got to the end of the ImageConfig and didn't find any Sentinals: DEFC");
  }
  if (merged.failed == FactoryMergeStep::kImageConfigWrite || merged.failed == FactoryMergeStep::kAccessOffsetWrite) {
    verbose << kModifyFirmwareErrorLine << "\n" << std::endl;
    return EndRestore(run, UPD_err_modify_file_firmware);
  }

  if (pluginInstructions) {
    PrintLine(verbose, "\n   Using Config Instructions from DLL\n");
  } else {
    PrintLine(verbose, "Using Factory Instructions");
    package.configInstructions = instructions;
    PrintLine(verbose, "   Done\n");
  }

  verbose << "Restoring factory settings ... ";
  if (merged.failed == FactoryMergeStep::kInstruction) {
    verbose << kModifyFirmwareErrorLine << "\n" << std::endl;
    return EndRestore(run, UPD_err_hex_write);
  }
  PrintLine(verbose, "Done");
  return true;
}

}  // namespace gleam
