#include "gleam/driver/factory_preservation.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gleam/core/byte_order.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/messages.h"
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

void PrintLine(std::ostream& out, const char* text) { out << text << std::endl; }

const char* SkipReason(platform::ReadRefusal why) {
  switch (why) {
    case platform::ReadRefusal::kNotRegularFile: return "not a regular file";
    case platform::ReadRefusal::kUntrustedOwner: return "owned by another user";
    case platform::ReadRefusal::kWritableByOthers: return "writable by other users";
    case platform::ReadRefusal::kFolderWritableByOthers: return "the state folder is writable by other users";
    case platform::ReadRefusal::kNone:
    case platform::ReadRefusal::kMissing:
    case platform::ReadRefusal::kCannotOpen:
    case platform::ReadRefusal::kReadError:
    case platform::ReadRefusal::kTooLarge: break;
  }
  return "cannot be read";
}

// The factory table size comes from a word the touchpad reports. Discovery
// refuses one that does not fit, but these steps index both 1024-byte
// buffers with it, so they refuse it too rather than reach past them.
Status TableSizeFits(DriverRun& run, const Discovery& found) {
  if (found.factoryTableSize <= kMaxFactoryTableSize) return kDone;
  // Formatted apart from the channel so that its number base stays as it is.
  char line[80];
  std::snprintf(line, sizeof line, "\nERROR - Factory table size 0x%08X is out of range",
                static_cast<unsigned>(found.factoryTableSize));
  PrintLine(run.out.verbose(), line);
  return Because(UPD_err_cannot_read_memory, Cause::kUnknown, "the touchpad reports a factory table size out of range");
}

// The touchpad's address of an image address in its flash.
std::uint32_t DeviceAddress(const AccessOffset& offset, std::uint32_t imageAddress) {
  return imageAddress - offset.value;  // modulo 2^32
}

// The preservation's working state: what discovery found, and what is
// being taken for the update.
struct Taking {
  DriverRun& run;
  const Discovery& found;
  Preserved kept;
};

// Makes a factory area read from the touchpad what a personality file keeps:
// the new image's identity and the run's access offset in its
// configuration. Returns how many bytes of the block the file keeps: up to
// the configuration's first end marker, 1024 when there is none; 0 when the
// image lacks one of the identity bytes. The configuration's fixed header
// (T to T + 0x49, check bytes included) is data, whatever its bytes: the end
// marker is looked for behind it, so that a factory byte pair that happens to
// read AC F1 or FC DE there can neither cut the check bytes off the saved
// file nor the restoration short.
std::size_t PrepareForSaving(const Taking& taking, std::span<std::uint8_t, kFactoryBlockSize> block) {
  const DriverRun& run = taking.run;
  const std::uint32_t t = taking.found.factoryTableSize;
  if (!run.image.has_value() || !MergeImageIdentity(*run.image, ImageInfoBlockAddress(run.packageProfile), t, block)) {
    return 0;
  }
  const std::array<std::uint8_t, 4>& offset = taking.kept.accessOffset.bytes;
  std::memcpy(block.data() + t + kAccessOffsetOffset, offset.data(), offset.size());
  return FindEndMarker(block.data(), t + kFactoryConfigHeaderLength, kFactoryBlockSize);
}

// Path 1: the touchpad is running its firmware and nothing has been saved
// yet. Reads FeedConfig1 and the factory area, merges the new image's
// identity into the block and saves it to a new personality file.
Status FromTouchpad(Taking& taking) {
  DriverRun& run = taking.run;
  Preserved& kept = taking.kept;
  FactoryCopy& factory = kept.factory;
  std::ostream& verbose = run.out.verbose();
  const std::uint32_t t = taking.found.factoryTableSize;
  std::uint8_t* block = factory.block.data();

  verbose << "Getting current FeedConfig1...";
  std::uint8_t feedConfig1 = 0;
  if (BL_ReadMemory(run.device(), kFeedConfig1Address, 1, &feedConfig1) != 0) {
    verbose << "\n" << kCannotReadMemoryLine << std::endl;
    return Because(UPD_err_cannot_read_memory, Cause::kTouchpadNoAnswer, "its FeedConfig1 byte");
  }
  kept.feedConfig1 = feedConfig1;
  verbose << "Done\n";

  verbose << "Getting Device Factory Settings...";
  if (BL_ReadMemory(run.device(), DeviceAddress(kept.accessOffset, kFactoryAreaAddress),
                    static_cast<std::uint16_t>(kFactoryBlockSize), block) != 0) {
    verbose << "\n" << kCannotReadMemoryLine << std::endl;
    return Because(UPD_err_cannot_read_memory, Cause::kTouchpadNoAnswer, "its factory calibration");
  }
  verbose << "Done\n";
  // The table part of the block is as read: saving changes only the
  // configuration behind it.
  run.report.calibration.tableReadFletcher32 = Fletcher32(block, t);

  const std::size_t length = PrepareForSaving(taking, factory.block);
  if (length == 0) {
    verbose << "\n" << kCannotReadFileLocationLine << std::endl;
    return Because(UPD_err_cannot_read_file, Cause::kImageWithoutIdentity);
  }
  if (length == kFactoryBlockSize) {
    verbose << std::endl;
    PrintLine(verbose, "it appears we got to the end of the FactoryConfig and didn't find any Sentinals: DEFC");
  }

  verbose << "Saving Factory Config TempFile...";
  RunPersonalityFile& file = kept.file;
  if (SavePersonalityFile(run.sys.files, run.sys.clock, &file.name, block, length, t) != 0) {
    verbose << std::endl;
    PrintLine(verbose, "ERROR - Could not save temp factory config file");
    verbose << std::endl;
    PrintLine(verbose, "ERROR - attempted output file is all zeros");
    return Because(UPD_err_factory_file_save, Cause::kCalibrationNotSaved);
  }
  verbose << std::endl;
  verbose << "Saved config to file : " << file.name << std::endl;
  run.report.calibration.NoteCreated(file.name, false);
  // The same file in the machine's state folder, for a run that starts
  // elsewhere while the touchpad is left in its bootloader. The update does
  // not depend on it: the working folder's file is saved.
  if (run.sys.stateFiles != nullptr) {
    if (SavePersonalityCopy(*run.sys.stateFiles, file.name, block, length, t) != 0) {
      PrintLine(verbose, "WARNING - Could not keep a copy of the temp factory config file in the state folder");
    } else {
      run.report.calibration.NoteCreated(file.name, true);
      file.stateCopyIsRuns = true;
    }
  }
  factory.length = static_cast<std::uint32_t>(length);
  kept.restore = true;
  run.report.calibration.source = CalibrationSource::kTouchpad;
  run.report.calibration.file.clear();
  return kDone;
}

// What one folder holds for the run: its personality files as looked at,
// newest first, and which was taken.
struct FolderLook {
  bool listingFailed = false;
  std::string listingError;
  struct Look {
    std::string name;
    CandidateState state = CandidateState::kMissing;
    platform::ReadRefusal refusal = platform::ReadRefusal::kNone;
    std::string reason;
    std::int32_t length = -1;
    std::array<std::uint8_t, kFactoryBlockSize> block{};  // kAcceptable: the file's bytes
  };
  std::vector<Look> looks;
  int chosen = -1;  // the first acceptable look

  // Something might hold a calibration that could not be taken: the folder
  // could not be listed, or a file could not be read or was passed over.
  bool Unsure() const {
    if (listingFailed) return true;
    for (const Look& look : looks) {
      if (look.state == CandidateState::kCouldNotTell || look.state == CandidateState::kPassedOver) return true;
    }
    return false;
  }
  const Look* Chosen() const { return chosen >= 0 ? &looks[static_cast<std::size_t>(chosen)] : nullptr; }
};

// Looks at the personality files of `files` newest first, up to the first
// acceptable one, or at all of them with `every`. Nothing is printed or
// deleted here.
FolderLook LookInFolder(platform::Files* files, std::uint32_t t, bool every) {
  FolderLook folder;
  if (files == nullptr) return folder;
  std::vector<std::string> names;
  if (!ListPersonalityFiles(*files, &names, &folder.listingError)) {
    folder.listingFailed = true;
    return folder;
  }
  for (const std::string& name : names) {
    FolderLook::Look look;
    look.name = name;
    look.state =
        ReadPersonalityCandidate(*files, name, look.block.data(), t, &look.length, &look.refusal, &look.reason);
    folder.looks.push_back(std::move(look));
    if (folder.looks.back().state == CandidateState::kAcceptable && folder.chosen < 0) {
      folder.chosen = static_cast<int>(folder.looks.size() - 1);
      if (!every) break;
    }
  }
  return folder;
}

// A working-folder file that another user could have written or planted.
bool RefusedAsUntrusted(platform::ReadRefusal why) {
  return why == platform::ReadRefusal::kUntrustedOwner || why == platform::ReadRefusal::kWritableByOthers;
}

// The user hears of such a file whatever /v says, with the way to make it
// usable if it is theirs.
void TellUntrusted(DriverRun& run, const FolderLook::Look& look) {
  TellNotice(run.out.errors(), run.program(), Notice::kPersonalityFileUntrusted, look.name + ": " + look.reason);
}

// The lines for the working folder's files that were not taken, in the
// order they were looked at. The newest is the file the search at discovery
// found: when its bytes were read and found unusable it is deleted as
// corrupt, as it always was; anything that could not be read, and every
// older file, stays where it is (an older file may be a valid one of a
// touchpad with another table size).
void TellWorkingFolderLooks(DriverRun& run, const FolderLook& folder) {
  std::ostream& verbose = run.out.verbose();
  const std::size_t until = folder.chosen >= 0 ? static_cast<std::size_t>(folder.chosen) : folder.looks.size();
  for (std::size_t i = 0; i < until; ++i) {
    const FolderLook::Look& look = folder.looks[i];
    if (i == 0) {
      verbose << std::endl;
      PrintLine(verbose, kInvalidPersonalityFileLine);
      verbose << std::endl;
      switch (look.state) {
        case CandidateState::kUnacceptable:
        case CandidateState::kMissing:
          verbose << kDeletingCorruptFileText << look.name << std::endl;
          if (look.state == CandidateState::kUnacceptable && DeletePersonalityFile(run.sys.files, look.name)) {
            run.report.calibration.NoteDeleted(look.name, false);
          }
          break;
        case CandidateState::kPassedOver:
          if (RefusedAsUntrusted(look.refusal)) {
            verbose << "Not to be trusted, left in place: " << look.name << ": " << look.reason << std::endl;
            TellUntrusted(run, look);
          } else {
            // A FIFO, a device, a link or a folder under a personality
            // file's name is no file of ours: it is left where it is, and
            // never the run's file.
            verbose << "Not a regular file, left in place: " << look.name << std::endl;
          }
          run.report.calibration.NoteLeft(look.name, false);
          break;
        case CandidateState::kCouldNotTell:
          verbose << "Cannot read it, left in place: " << look.name << ": " << look.reason << std::endl;
          run.report.calibration.NoteLeft(look.name, false);
          break;
        case CandidateState::kAcceptable: break;
      }
      continue;
    }
    if (look.state == CandidateState::kMissing) continue;
    verbose << "Passing over Personality File " << look.name << ": " << look.reason << std::endl;
    if (look.state == CandidateState::kPassedOver && RefusedAsUntrusted(look.refusal)) TellUntrusted(run, look);
    if (look.state != CandidateState::kUnacceptable) run.report.calibration.NoteLeft(look.name, false);
  }
}

// The state folder's copies that could not be trusted or read, as the
// verbose channel names them.
void TellStateFolderLooks(DriverRun& run, const FolderLook& folder) {
  const std::size_t until = folder.chosen >= 0 ? static_cast<std::size_t>(folder.chosen) : folder.looks.size();
  for (std::size_t i = 0; i < until; ++i) {
    const FolderLook::Look& look = folder.looks[i];
    if (look.state == CandidateState::kPassedOver) {
      run.out.verbose() << "WARNING - Skipping the state folder's copy " << look.name << ": "
                        << SkipReason(look.refusal) << std::endl;
    } else if (look.state == CandidateState::kCouldNotTell) {
      run.out.verbose() << "WARNING - Cannot read the state folder's copy " << look.name << ": " << look.reason
                        << std::endl;
    }
  }
}

// Takes the chosen look as the run's factory copy.
Status TakeCopy(Taking& taking, const FolderLook::Look& look, bool inStateFolder) {
  DriverRun& run = taking.run;
  Preserved& kept = taking.kept;
  FactoryCopy& factory = kept.factory;
  RunPersonalityFile& file = kept.file;
  const std::uint32_t t = taking.found.factoryTableSize;
  file.name = look.name;
  file.inStateFolder = inStateFolder;
  factory.block = look.block;
  run.out.verbose() << "Opened Factory File: " << file.name << std::endl;
  if (!taking.found.inBootloader) {
    // The firmware addresses its flash through the offset it was saved
    // with; the table size stays as discovery found it.
    const std::uint8_t* saved = factory.block.data() + t + kAccessOffsetOffset;
    std::memcpy(kept.accessOffset.bytes.data(), saved, kept.accessOffset.bytes.size());
    kept.accessOffset.value = GetLe32(saved);
  }
  factory.length = static_cast<std::uint32_t>(look.length);
  kept.restore = true;
  ReportCalibration& calibration = run.report.calibration;
  calibration.source = inStateFolder ? CalibrationSource::kStateCopy : CalibrationSource::kPersonalityFile;
  calibration.file = file.name;
  calibration.tableReadFletcher32 = Fletcher32(factory.block.data(), t);
  calibration.NoteLeft(file.name, inStateFolder);
  // The end of a verified update deletes the state folder's copy of the
  // file used too, but only a copy seen to hold the same bytes: one that
  // could not be read may be another's.
  file.stateCopyIsRuns = inStateFolder;
  if (!inStateFolder && run.sys.stateFiles != nullptr) {
    std::array<std::uint8_t, kFactoryBlockSize> copy{};
    std::int32_t copyLength = -1;
    file.stateCopyIsRuns = ReadPersonalityCandidate(*run.sys.stateFiles, look.name, copy.data(), t, &copyLength,
                                                    nullptr, nullptr) == CandidateState::kAcceptable &&
                           copyLength == look.length && copy == look.block;
  }
  return kDone;
}

bool TouchpadHoldsAnotherCalibration(const Taking& taking, const std::array<std::uint8_t, kFactoryBlockSize>& file,
                                     std::int32_t fileLength);

// Path 2: a personality file from an earlier run (or preservation is off).
// Every working-folder file is tried, newest first; the first acceptable
// one is used. While the touchpad runs its firmware (and preservation is
// on) its own factory area is the one to trust: a file that differs from it
// is left as it is, and so is the case where no file can be used; the area
// is then read from the touchpad and saved anew.
Status FromFile(Taking& taking) {
  DriverRun& run = taking.run;
  Preserved& kept = taking.kept;
  const bool touchpadReadable = !taking.found.inBootloader && run.settings.preserveFactoryConfig;
  const FolderLook folder = LookInFolder(&run.sys.files, taking.found.factoryTableSize, false);
  TellWorkingFolderLooks(run, folder);
  if (const FolderLook::Look* chosen = folder.Chosen()) {
    if (touchpadReadable && TouchpadHoldsAnotherCalibration(taking, chosen->block, chosen->length)) {
      run.out.verbose() << "WARNING - Personality File " << chosen->name
                        << " does not hold this touchpad's factory configuration: saving the touchpad's own, and "
                           "leaving the file as it is"
                        << std::endl;
      run.report.calibration.NoteLeft(chosen->name, false);
      // The found file is not this run's: whatever happens, the run must
      // never delete it (it may be the only copy another touchpad has).
      kept.file.name.clear();
      return FromTouchpad(taking);
    }
    return TakeCopy(taking, *chosen, false);
  }
  if (folder.looks.empty()) {
    // No file at all (preservation off, or gone since discovery): the lines
    // of an invalid file, and the name buffer as it was; the deletion of
    // that name simply fails.
    std::ostream& verbose = run.out.verbose();
    verbose << std::endl;
    PrintLine(verbose, kInvalidPersonalityFileLine);
    verbose << std::endl;
    verbose << kDeletingCorruptFileText << kept.file.name << std::endl;
  } else {
    // The found name is the run's no more: a file left in place is not this
    // run's to delete, and a deleted one is gone.
    kept.file.name.clear();
  }
  kept.factory.length = 0;
  // An unusable personality file must not cost the touchpad its
  // calibration: going on without restoration would flash the image's
  // placeholder factory area over the touchpad's own.
  if (touchpadReadable) {
    run.out.verbose() << "Reading the factory configuration from the touchpad instead" << std::endl;
    return FromTouchpad(taking);
  }
  return kDone;  // nothing restored
}

// A personality file in the working folder may be another touchpad's: one
// left in a shared folder by a run on another machine. While this touchpad
// runs its firmware its own factory area is the one to trust. It is read
// without a word on the channels and prepared as a save would prepare it;
// true when it is acceptable and differs from the acceptable file found.
// An unreadable or unacceptable area, or an unusable file, gives false: the
// run then goes on with the file as it always has.
bool TouchpadHoldsAnotherCalibration(const Taking& taking, const std::array<std::uint8_t, kFactoryBlockSize>& file,
                                     std::int32_t fileLength) {
  const DriverRun& run = taking.run;
  const std::uint32_t t = taking.found.factoryTableSize;
  if (fileLength <= 0) return false;

  NullBuffer discard;
  Channels quiet(&discard);
  const Device device = run.device();
  const Device quietDevice{device.link, device.reportId, device.clock, quiet};
  std::array<std::uint8_t, kFactoryBlockSize> own{};
  if (BL_ReadMemory(quietDevice, DeviceAddress(taking.kept.accessOffset, kFactoryAreaAddress),
                    static_cast<std::uint16_t>(kFactoryBlockSize), own.data()) != 0) {
    return false;
  }
  const std::size_t ownLength = PrepareForSaving(taking, own);
  if (ownLength == 0 || !FactoryBlockCheckBytesOk(own.data(), t)) return false;
  return ownLength != static_cast<std::size_t>(fileLength) || std::memcmp(own.data(), file.data(), ownLength) != 0;
}

// The touchpad is in its bootloader: its factory area cannot be read, and
// the saved files are all there is. The working folder's file (newest
// acceptable first) and this machine's own copy in the state folder are
// weighed: where both exist and differ, the machine's copy wins, unless the
// state folder holds copies of more than one touchpad (a service bench).
// When nothing acceptable is found but something could not be read or was
// passed over, the run stops rather than flash the image's placeholder.
Status FromFilesInBootloader(Taking& taking) {
  DriverRun& run = taking.run;
  const std::uint32_t t = taking.found.factoryTableSize;
  const bool tookStateCopy = taking.found.factory == FactorySource::kStateCopy;
  FolderLook working;
  if (!tookStateCopy) {
    working = LookInFolder(&run.sys.files, t, false);
    TellWorkingFolderLooks(run, working);
  }
  FolderLook state = LookInFolder(run.sys.stateFiles, t, true);
  // Discovery has named the state folder's copies it passed over when it
  // took one of them.
  if (!tookStateCopy) TellStateFolderLooks(run, state);
  const FolderLook::Look* own = working.Chosen();
  const FolderLook::Look* copy = state.Chosen();
  if (own != nullptr && copy != nullptr) {
    const bool same = own->length == copy->length &&
                      std::memcmp(own->block.data(), copy->block.data(), static_cast<std::size_t>(own->length)) == 0;
    if (same) return TakeCopy(taking, *own, false);
    for (const FolderLook::Look& other : state.looks) {
      if (other.state == CandidateState::kAcceptable && std::memcmp(other.block.data(), copy->block.data(), t) != 0) {
        run.report.calibration.NoteLeft(own->name, false);
        return StopCannotRestore(run, own->name + " and the state folder's " + copy->name,
                                 "they differ, and the state folder holds the calibrations of more than one touchpad");
      }
    }
    run.out.verbose() << "WARNING - Personality File " << own->name
                      << " differs from this machine's copy of the touchpad's factory configuration: restoring the "
                         "copy, and leaving the file as it is"
                      << std::endl;
    run.report.calibration.NoteLeft(own->name, false);
    return TakeCopy(taking, *copy, true);
  }
  if (own != nullptr) {
    // This machine's copy would win over the file: when it could not be
    // read, the file may well be another touchpad's.
    if (state.listingFailed) {
      run.report.calibration.NoteLeft(own->name, false);
      return StopCannotRestore(run, "the state folder", kCannotListText + state.listingError);
    }
    for (const FolderLook::Look& look : state.looks) {
      if (look.state == CandidateState::kCouldNotTell) {
        run.report.calibration.NoteLeft(own->name, false);
        return StopCannotRestore(run, "the state folder's " + look.name, look.reason);
      }
    }
    return TakeCopy(taking, *own, false);
  }
  if (copy != nullptr) return TakeCopy(taking, *copy, true);

  // Nothing to restore. Not knowing is no "nothing there".
  const auto unsureLook = [](const FolderLook& folder) -> const FolderLook::Look* {
    for (const FolderLook::Look& look : folder.looks) {
      if (look.state == CandidateState::kCouldNotTell || look.state == CandidateState::kPassedOver) return &look;
    }
    return nullptr;
  };
  if (working.listingFailed)
    return StopCannotRestore(run, "the working folder", kCannotListText + working.listingError);
  if (state.listingFailed) return StopCannotRestore(run, "the state folder", kCannotListText + state.listingError);
  if (const FolderLook::Look* look = unsureLook(working)) return StopCannotRestore(run, look->name, look->reason);
  if (const FolderLook::Look* look = unsureLook(state)) {
    return StopCannotRestore(run, "the state folder's " + look->name,
                             look->state == CandidateState::kPassedOver ? SkipReason(look->refusal) : look->reason);
  }
  TellNoCalibration(run);
  taking.kept.file.name.clear();
  taking.kept.factory.length = 0;
  return kDone;  // nothing restored
}

}  // namespace

Failure StopCannotRestore(DriverRun& run, const std::string& what, const std::string& reason) {
  run.out.verbose() << "\nERROR - Cannot read the saved factory configuration: " << what << ": " << reason << std::endl;
  return Because(kCannotRestoreCode, Cause::kCalibrationUnreadable, what + ": " + reason);
}

void TellNoCalibration(DriverRun& run) {
  PrintLine(run.out.verbose(), kNoCalibration);
  // Also where the verbose channel is off: the touchpad's calibration is
  // about to be replaced by the image's placeholder.
  TellNotice(run.out.errors(), run.program(), Notice::kNoSavedCalibration);
}

Expected<Preserved> PreserveFactoryConfig(DriverRun& run, const Discovery& found) {
  if (Status fits = TableSizeFits(run, found); !fits) return fits.failure();
  Taking taking{run, found, Preserved{}};
  taking.kept.accessOffset = found.accessOffset;
  taking.kept.file.name = found.personalityFileName;
  taking.kept.file.inStateFolder = found.factory == FactorySource::kStateCopy;
  const bool preserving = run.settings.preserveFactoryConfig;
  Status took = found.factory == FactorySource::kTouchpad && preserving ? FromTouchpad(taking)
                : found.inBootloader && preserving                      ? FromFilesInBootloader(taking)
                                                                        : FromFile(taking);
  if (!took) return took.failure();
  return std::move(taking.kept);
}

StateFolderSearch FindStateFolderCopy(DriverRun& run, std::uint32_t tableSize) {
  // In the bootloader the factory area cannot be read; the table has the
  // size discovery will settle on there.
  const FolderLook state =
      LookInFolder(run.sys.stateFiles, tableSize != 0 ? tableSize : kDefaultFactoryTableSize, false);
  // A copy that another user could have written or planted is never
  // restored into a touchpad; say which were passed over, and why.
  TellStateFolderLooks(run, state);
  StateFolderSearch found;
  if (const FolderLook::Look* copy = state.Chosen()) {
    found.found = true;
    found.name = copy->name;
    return found;
  }
  if (state.listingFailed) {
    found.unsure = true;
    found.what = "the state folder";
    found.reason = kCannotListText + state.listingError;
    return found;
  }
  for (const FolderLook::Look& look : state.looks) {
    if (look.state == CandidateState::kCouldNotTell || look.state == CandidateState::kPassedOver) {
      found.unsure = true;
      found.what = "the state folder's " + look.name;
      found.reason = look.state == CandidateState::kPassedOver ? SkipReason(look.refusal) : look.reason;
      break;
    }
  }
  return found;
}

namespace {

// The image could not be changed: the line, and a blank one after it.
Failure CannotModify(std::ostream& verbose, ResultCode code) {
  verbose << kModifyFirmwareErrorLine << "\n" << std::endl;
  return Because(code, Cause::kImageNotPatched);
}

}  // namespace

Status RestoreFactoryConfig(DriverRun& run, const Discovery& found, const Preserved& preserved) {
  std::ostream& verbose = run.out.verbose();
  if (Status fits = TableSizeFits(run, found); !fits) return fits;

  verbose << "\nRestoring Factory config...";

  const HexFile* image = run.image ? &*run.image : nullptr;
  if (image == nullptr) return CannotModify(verbose, UPD_err_modify_file_firmware);

  // Firmware from a plug-in brings its own instructions, even none; any
  // other image gets the built-in list.
  const DeviceProfile& package = run.packageProfile;
  const bool pluginInstructions = run.idsFromPlugin && !package.firmwareLines.empty();
  const std::vector<ConfigInstruction> instructions =
      pluginInstructions ? package.configInstructions : BuiltInFactoryInstructions();
  // In the bootloader the image's own access-offset bytes stay.
  const std::optional<AccessOffsetBytes> accessOffset =
      found.inBootloader ? std::nullopt : std::optional<AccessOffsetBytes>(preserved.accessOffset.bytes);

  const FactoryCopy& factory = preserved.factory;
  FactoryMergeResult merged = MergeFactoryArea(*image, factory.block, factory.length, found.factoryTableSize,
                                               ImageInfoBlockAddress(package), accessOffset, instructions);
  // The parsed image stays as it was; the merged copy, as far as the merge
  // came, is the one to flash.
  if (merged.image.has_value()) run.flashImage = std::move(merged.image);

  // The merge prints nothing: its lines follow here in the order of its
  // steps, each failure's line right after the last line of the steps
  // before it.
  switch (merged.failed) {
    case FactoryMergeStep::kTableSize:
      // Not reached: TableSizeFits refused such a size above, with its line.
      return Because(UPD_err_cannot_read_memory, Cause::kImageNotPatched);
    case FactoryMergeStep::kFactoryWrite: return CannotModify(verbose, UPD_err_modify_file_firmware);
    case FactoryMergeStep::kImageConfigRead:
      verbose << "\n" << kCannotReadFileLocationLine << std::endl;
      return Because(UPD_err_cannot_read_file, Cause::kImageWithoutIdentity);
    case FactoryMergeStep::kImageConfigWrite:
    case FactoryMergeStep::kAccessOffsetWrite:
    case FactoryMergeStep::kInstruction:
    case FactoryMergeStep::kNone: break;
  }
  if (merged.imageConfigWithoutMarker) {
    PrintLine(verbose, "it appears we got to the end of the ImageConfig and didn't find any Sentinals: DEFC");
  }
  if (merged.failed == FactoryMergeStep::kImageConfigWrite || merged.failed == FactoryMergeStep::kAccessOffsetWrite) {
    return CannotModify(verbose, UPD_err_modify_file_firmware);
  }

  if (pluginInstructions) {
    PrintLine(verbose, "\n   Using Config Instructions from DLL\n");
  } else {
    PrintLine(verbose, "Using Factory Instructions");
    PrintLine(verbose, "   Done\n");
  }

  verbose << "Restoring factory settings ... ";
  if (merged.failed == FactoryMergeStep::kInstruction) return CannotModify(verbose, UPD_err_hex_write);
  PrintLine(verbose, "Done");
  return kDone;
}

}  // namespace gleam
