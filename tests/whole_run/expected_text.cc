/*
 * Builds the text a whole run is expected to print, and the bytes it is expected to leave in the
 * touchpad's factory area. Small functions return one fragment of the transcript each; larger ones
 * such as StartToCompatibility, CleanUpdate and CleanVerification join them in the order a run
 * prints them, and a test concatenates the pieces it needs. Nothing is kept between calls, so a
 * result depends on the arguments alone, and line ends belong to the fragments: some begin with
 * one, some leave their line open for the next piece. At the end, SavedFactoryBlock computes the
 * block a run saves, and RestoredFactoryArea replays the flash writes that put it back over the
 * new image.
 */
#include "tests/whole_run/expected_text.h"

#include <algorithm>
#include <cstdio>

#include "build_config.h"

namespace wholerun {
namespace {

// A region with exactly this start address is reported as SKIPPING by both FormatRegions and
// WriteData, and none of its bytes count as written.
constexpr std::uint32_t kSkippedRegionStart = 0x08000000;
constexpr std::uint32_t kFactoryArea = 0x0800FC00;
// This is kFactoryArea + 0x1E0, the place right behind a compensation table of 480 bytes. It stays
// fixed whatever table size a caller passes.
constexpr std::uint32_t kImageConfigAddress = 0x0800FDE0;
// This lies 0x44 bytes into the configuration at kImageConfigAddress, the same field
// SavedFactoryBlock fills at T + 0x44.
constexpr std::uint32_t kOffsetCopyAddress = 0x0800FE24;
constexpr std::size_t kBlockSize = 1024;
// One write report carries at most this many data bytes. WriteData's progress step of 52000 is
// this number times 100, so the two must change together.
constexpr std::uint32_t kChunk = 520;

std::string Stars() { return std::string(76, '*'); }

// The code is the index into the table, and the bound 13 has to follow the number of names: 12 is
// the last one with a name, 13 and above give a question mark.
const char* ErrorName(std::uint8_t code) {
  static const char* const kNames[] = {"NV_err_none",
                                       "NV_err_not_initialized",
                                       "NV_err_sector_out_of_range",
                                       "NV_err_offset_out_of_range",
                                       "NV_err_null_ptr",
                                       "NV_err_timeout",
                                       "NV_err_unknown",
                                       "NV_err_no_recent_image",
                                       "NV_err_access_violation",
                                       "NV_err_protection_violation",
                                       "NV_err_misaligned_address",
                                       "NV_err_cmd_unknown",
                                       "NV_err_chksum_mismatch"};
  return code < 13 ? kNames[code] : "?";
}

std::string TrueFalse(bool on) { return on ? "True" : "False"; }

// Two different byte pairs end a configuration, AC F1 and FC DE. The order within a pair matters.
bool IsEndMarker(std::uint8_t a, std::uint8_t b) { return (a == 0xAC && b == 0xF1) || (a == 0xFC && b == 0xDE); }

}  // namespace

// The width is a minimum: shorter values are padded with zeros, longer ones are not cut. Digits
// are upper case without a prefix, so 0xE000 with width 4 gives E000 and 7 with width 2 gives 07.
std::string Hex(std::uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

std::string Dec(std::uint64_t value) { return std::to_string(value); }

// The count must not be negative, because the cast would turn it into a huge length.
std::string Spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::string Banner(const std::string& version) {
  return Stars() + "\n" + "Firmware Flash Utility - v" + version + "\n\n" +
         "This program updates the touchpad Firmware,  if appropriate.\n\n" +
         "Please don't unplug power and don't unplug the device.\n\n" +
         "If any errors are encountered, the touchpad could be disabled.\n" + Stars() + "\n\n";
}

std::string FileLoad(const std::string& path) {
  return "\nUsing the following file: " + path + "\n" + "Loading and parsing file... \n" +
         "\nExtracting Firmware image from file: " + path + "\n\n" + "Done\n";
}

std::string ConnectingToDevice() { return "\nConnecting to the device...\n"; }

std::string VendorPrompt(std::uint16_t vendorId) {
  return "\nEnter Vendor ID (hex, default:0x" + Hex(vendorId, 4) + "): ";
}
std::string ProductPrompt(std::uint16_t productId) {
  return "Enter Product ID (hex, default:0x" + Hex(productId, 4) + "): ";
}
std::string UsbPrompts(std::uint16_t vendorId, std::uint16_t productId) {
  return VendorPrompt(vendorId) + ProductPrompt(productId);
}
std::string InvalidEntry() { return "\nInvalid entry. Try again\n"; }

// Each attempt looks for the device first and for the bootloader second, and only the last attempt
// can succeed. All earlier ones therefore print both searches in full, and the found value decides
// where the last one stops. With kNothing the loop runs out and the two error lines follow.
std::string ConnectLoop(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t bootloaderVendorId,
                        std::uint16_t bootloaderProductId, int attempts, Found found) {
  std::string s = "Connecting .";
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const bool last = attempt == attempts - 1;
    // The attempt number comes out in the base the channel is in: hexadecimal.
    s += "\n\nUsing the following IDs -  Vendor: 0x" + Hex(vendorId, 4) + " Attempt: " + Hex(attempt) + "\n";
    s += Spaces(26) + "Product: 0x" + Hex(productId, 4) + "\n";
    // A device that is found ends the text before the bootloader search of the same attempt is
    // printed.
    if (last && found == Found::kDevice) return s + " Device found\n";
    s += " .";
    s += "\n  Looking for Bootloader\n";
    s += "     Trying the following Bootloader IDs -  Vendor: 0x" + Hex(bootloaderVendorId, 4) + "\n";
    s += Spaces(44) + "Product: 0x" + Hex(bootloaderProductId, 4) + "\n";
    if (last && found == Found::kBootloader) return s + " Bootloader connected\n";
    s += " .";
  }
  s += "\nERROR unable to connect to device - device not present in Device Manager\n";
  // The total is hexadecimal like the attempt number, so 20 attempts come out as 14.
  s += " - Initial connect could not find Device or Bootloader after " + Hex(attempts) + " attempts\n";
  return s;
}

// Decodes the status fields the way the program prints them. Flags of 0x10, for example, give a
// Single layout, active image 0, Busy False, Image Valid True and Force False.
std::string StatusPrint(std::uint16_t sentinel, std::uint8_t version, std::uint8_t lastError, std::uint8_t flags) {
  std::string s = "\nGetting Bootloader status. . Done\n";
  s += "Status...\n";
  s += "Sentinel: " + Hex(sentinel, 4) + " ";
  // The two valid sentinels hold the same bytes in opposite order and tell who answered: 0x5AC3
  // the bootloader, 0xC35A the running firmware.
  if (sentinel == 0x5AC3) {
    s += "(Valid - Aquired via Bootloader Access)\n";
  } else if (sentinel == 0xC35A) {
    s += "(Valid - Aquired via Image Access)\n";
  } else {
    s += "(INVALID SENTINEL VALUE)\n";
  }
  s += "Version: 0x" + Hex(version, 2) + "\n";
  s += "LastError: 0x" + Hex(lastError, 2) + "(" + ErrorName(lastError) + ")\n";
  s += "Flags: 0x" + Hex(flags, 2) + "\n";
  s += std::string("  Image Layout: ") + ((flags & 0x01) ? "Dual" : "Single") + "\n";
  // Either of the bits 0x02 and 0x04 is enough to report that no image is active.
  s += std::string("  Active Image: ") + ((flags & 0x06) ? "None" : "0") + "\n";
  s += "  Busy: " + TrueFalse(flags & 0x08) + "\n";
  s += "  Image Valid: " + TrueFalse(flags & 0x10) + "\n";
  s += "  Force: " + TrueFalse(flags & 0x20) + "\n";
  return s;
}

std::string LastErrorRead() { return ". Done\n"; }

std::string I2cAddressPrompt(std::uint8_t i2cAddress) {
  return "\nEnter Image Compatible I2C Address (hex, default:0x" + Hex(i2cAddress, 2) + "): ";
}
std::string HidDescriptorPrompt(std::uint16_t hidDescriptorAddress) {
  return "Enter Image Compatible HID Descriptor Address (hex, default:0x" + Hex(hidDescriptorAddress, 4) + "): ";
}
std::string ReportIdPrompt(std::uint8_t reportId) {
  return "Enter Image Compatible FW Update Report ID (hex, default:0x" + Hex(reportId) + "): ";
}
std::string I2cPrompts(std::uint8_t i2cAddress, std::uint16_t hidDescriptorAddress, std::uint8_t reportId) {
  return I2cAddressPrompt(i2cAddress) + HidDescriptorPrompt(hidDescriptorAddress) + ReportIdPrompt(reportId);
}

std::string IdentityLines(std::uint8_t i2cAddress, std::uint16_t hidDescriptorAddress, std::uint8_t reportId) {
  return "\n\nUsing the following IDs -  I2CAdd: 0x" + Hex(i2cAddress, 2) + "\n" + Spaces(26) + "HIDDesc: 0x" +
         Hex(hidDescriptorAddress, 4) + "\n" + Spaces(26) + "ReportID: 0x" + Hex(reportId, 2) + "\n";
}

std::string ReadMemoryStart() { return "\nReading Memory Addresses...\n"; }
std::string WriteMemoryDone() { return "\nWriting Memory Addresses...\nDone\n"; }
std::string AccessOffsetRead() { return "Getting Access Offset Address..." + ReadMemoryStart(); }
// Both values are printed with eight digits. A run that found its data in a personality file shows
// offset 0, while one that read the touchpad shows the address behind the table.
std::string AccessOffsetLines(std::uint32_t offset, std::uint32_t tableSize) {
  return "\n  Access Address Offset: 0x" + Hex(offset, 8) + "\n" + "\n  Factory Comp Table Size: 0x" +
         Hex(tableSize, 8) + "\n";
}
std::string DeviceInfoRead() { return "Getting Device Info from Image...\n" + ReadMemoryStart(); }

std::string OutdatedBootloader() {
  // One preparation pass whose seven accesses all succeed: read, write, read
  // at 0xC2D1; read, write, read at 0xC2D2; write at 0xC2DF.
  std::string s = "\nOutdated Bootloader Version\n";
  s += ReadMemoryStart() + WriteMemoryDone() + ReadMemoryStart();
  s += ReadMemoryStart() + WriteMemoryDone() + ReadMemoryStart();
  s += WriteMemoryDone();
  s += "\nYour device has been prepared to receive the Bootloader update.\n";
  s += "\nUpdate the Bootloader with Tamarack.exe then run this Firmware update again.\n";
  return s;
}

// The line is left open: a warning begins with its own line end, whereas CompatibilityConfirmed
// continues on the same line.
std::string CompatibilityStart() { return "Checking Firmware Compatibility..."; }

std::string CompatibilityWarning(Warning warning) {
  switch (warning) {
    case Warning::kOlder: return "\nWARNING - Attempting to load an older version of Firmware\n";
    case Warning::kSame: return "\nWARNING - Firmware version is the same\n";
    // Leaves the switch for the return below it, so that every path returns a text.
    case Warning::kNotInList: break;
  }
  return "\nWARNING - Firmware ID is NOT in compatibilty list\n";
}

// Each entry is one round of the question, in the order typed. A negative entry stands for the end
// of input and echoes nothing. The keys q and -1 give the question with q, then the question again
// with an empty answer and the extra blank line of a refusal. An empty list gives no text.
std::string CompatibilityQuestion(const std::vector<int>& keys) {
  std::string s;
  for (int key : keys) {
    s += "\nDo you wish to continue (y/n)? ";
    if (key >= 0) s += static_cast<char>(key);
    s += "\n";
    // Only a refusal adds this blank line; after y or an unlisted key the next text follows
    // directly.
    if (key < 0 || key == 'n' || key == 'N') s += "\n";
  }
  return s;
}

std::string CompatibilityConfirmed() { return "Compatibility confirmed\n\n"; }

// Version numbers are printed as two hexadecimal digits each, so 5 and 2 read 05.02. The device
// line is left out when the touchpad was found in its bootloader, and the device numbers are then
// ignored.
std::string VersionLines(std::uint8_t deviceMajor, std::uint8_t deviceMinor, std::uint8_t packageMajor,
                         std::uint8_t packageMinor, bool deviceLine) {
  std::string s;
  if (deviceLine) s += "Device has Firmware version: " + Hex(deviceMajor, 2) + "." + Hex(deviceMinor, 2) + "\n";
  s += "Attempting to install Firmware version: " + Hex(packageMajor, 2) + "." + Hex(packageMinor, 2) + "\n";
  return s;
}

std::string FoundPersonalityFile(const std::string& name) { return "Found Personality File: " + name + "\n"; }
std::string NoCalibrationWarning() {
  return "WARNING - No saved factory configuration found: the touchpad's factory calibration cannot be restored\n";
}

std::string Confirmation(bool silent) {
  return (silent ? std::string("\nProceeding with the update...\n")
                 : std::string("\nPress any key to proceed with the update...\n\n")) +
         "Beginning Update: \n";
}

std::string PreservationFromTouchpad(const std::string& savedName) {
  return "Getting current FeedConfig1..." + ReadMemoryStart() + "Done\n" + "Getting Device Factory Settings..." +
         ReadMemoryStart() + "Done\n" + "Saving Factory Config TempFile..." + "\n" +
         "Saved config to file : " + savedName + "\n";
}

std::string PreservationFromFile(const std::string& name) { return "Opened Factory File: " + name + "\n"; }

std::string Restoration() {
  return std::string("\nRestoring Factory config...") + "Using Factory Instructions\n" + "   Done\n\n" +
         "Restoring factory settings ... " + "Done\n";
}

namespace {

// Common text of both public variants below. A pass tries the device IDs and then the bootloader
// IDs; only the last pass may succeed, and byDeviceIds says at which of the two. Without success
// all passes are printed in full and the error lines end the text.
std::string InvokePasses(std::uint16_t vendorId, std::uint16_t productId, int passes, bool found, bool byDeviceIds) {
  std::string s = "\nInvoking Bootloader... ";
  s += "Disconnecting from device to reconnect as bootloader\n";
  s += "\nInvoking Bootloader .";
  for (int pass = 0; pass < passes; ++pass) {
    const bool last = pass == passes - 1;
    s += "     Trying the following Device IDs -  Vendor: 0x" + Hex(vendorId, 4) + "\n";
    s += Spaces(40) + "Product: 0x" + Hex(productId, 4) + "\n";
    // Success under the device IDs cuts the pass short, before the bootloader IDs are named.
    if (found && last && byDeviceIds) break;
    s += " .";
    s += "     Trying the following Bootloader IDs -  Vendor: 0x" + Hex(gleam::build::kVeltorVendorId, 4) + "\n";
    s += Spaces(44) + "Product: 0xD0C0\n";
    if (found && last) break;
    s += " .";
  }
  if (!found) {
    s += "\nERROR connecting to device while invoking Bootloader\n";
    s += " - Could not find Bootloader\n";
    s += "\nERROR Invoking the bootloader\n";
    return s;
  }
  s += " Connected\n\n";
  // The wait with its twenty dots is printed only if the bootloader was not there on the first
  // pass.
  if (passes > 1) {
    s += "Waiting on device . ";
    for (int i = 0; i < 20; ++i) s += ". ";
    s += "\n\n";
  }
  s += "\nChecking InBootloader. . Done\n";
  s += "Done\n";  // the bootloader answers
  s += "Done\n";  // bootloader entry done
  return s;
}

}  // namespace

// Success here means the first pass, by the bootloader IDs; failure means all twenty passes were
// used up.
std::string InvokeBootloader(std::uint16_t vendorId, std::uint16_t productId, bool found) {
  return InvokePasses(vendorId, productId, found ? 1 : 20, found, false);
}

std::string InvokeBootloaderInPass(std::uint16_t vendorId, std::uint16_t productId, int passes, bool byDeviceIds) {
  return InvokePasses(vendorId, productId, passes, true, byDeviceIds);
}

std::string FormatImage() { return "\nFormatting Image ... Done\n" + LastErrorRead(); }

std::string FormatRegions(const std::vector<sim::ImageRegion>& regions) {
  std::string s = "\nFormatting Regions... ";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // A skipped region keeps its number, since the index counts positions in the image: if region
    // 0 is skipped, the next one is still region 1.
    if (regions[i].start == kSkippedRegionStart) {
      s += "\nRegion:" + Dec(i) + "  SKIPPING\n";
      continue;
    }
    s += LastErrorRead();
  }
  return s + "Done\n";
}

// Replays the chunk loop of the data phase, including the two ways the plan can disturb it. A
// failed report ends its region only, and the following regions are still written. A last error
// after a chunk ends the whole phase, with a status print and without the final Done.
std::string WriteData(const std::vector<sim::ImageRegion>& regions, const WriteDataPlan& plan) {
  std::string s = "\nWriting Data... \n\n";
  std::uint64_t total = 0;
  // Skipped regions are part of the total although their bytes are never written, so with a
  // skipped region that holds data the percentage ends below 100.
  for (const sim::ImageRegion& r : regions) total += r.data.size();
  std::uint64_t written = 0;
  bool aborted = false;
  for (std::size_t i = 0; i < regions.size() && !aborted; ++i) {
    const sim::ImageRegion& r = regions[i];
    const std::uint64_t length = r.data.size();
    if (r.start == kSkippedRegionStart) {
      s += "Region:" + Dec(i) + "  SKIPPING\n";
      continue;
    }
    std::uint64_t remaining = length;
    // Progress is kept in bytes times 100, so that dividing by the total gives whole percent. In
    // an image of one region with 1300 bytes the three chunks show 0%, 40% and 80%, and the line
    // after the loop shows 100%.
    std::uint64_t progress = written * 100;
    for (int chunk = 0; remaining > 0; ++chunk) {
      // The carriage return without a line feed lets the next progress text overwrite this one.
      // The count shown is that before the current chunk.
      s += "Region:" + Dec(i) + "  Length:" + Dec(length) + "  Bytes Written:" + Dec(length - remaining) + "    \r";
      s += "Update in progress: " + Dec(progress / total) + "%    \r";
      if (static_cast<int>(i) == plan.failedReportRegion && chunk == plan.failedReportChunk) {
        s += "\nReportLink1.WriteFeatureReport Error";
        // Leaves before the last-error text and before the chunk is counted, so the region's
        // closing line below shows only the bytes that went through earlier.
        break;
      }
      s += LastErrorRead();
      if (static_cast<int>(i) == plan.lastErrorRegion && chunk == plan.lastErrorChunk) {
        s += "\nERROR...\n" + StatusPrint(0x5AC3, plan.bootloaderVersion, plan.lastError, plan.flags);
        aborted = true;
        break;
      }
      // A remainder of exactly 520 bytes takes the other branch and finishes the region, so no
      // empty chunk follows. A region without data skips the loop and prints its closing line
      // only.
      if (remaining > kChunk) {
        progress += 52000;
        remaining -= kChunk;
        written += kChunk;
      } else {
        written += remaining;
        remaining = 0;
      }
    }
    if (aborted) break;
    s += "Region:" + Dec(i) + "  Length:" + Dec(length) + "  Bytes Written:" + Dec(length - remaining) + "\n";
    char percent[32];
    // The percentage is computed anew from the bytes written, because the last chunk does not
    // advance progress. Here it is padded to three digits, 040 for 40, unlike inside the loop.
    std::snprintf(percent, sizeof percent, "%03llu", static_cast<unsigned long long>(written * 100 / total));
    s += std::string("Update in progress: ") + percent + "%    \r";
  }
  s += "\n";
  if (!aborted) s += "\nDone\n";
  return s;
}

std::string Flush() { return "Flushing... Done\n" + LastErrorRead(); }

std::string Validate(std::uint8_t bootloaderVersion, std::uint8_t flags) {
  return "\nValidating... Done\n" + LastErrorRead() + StatusPrint(0x5AC3, bootloaderVersion, 0, flags);
}

// Differs from Validate in the word ERROR, placed directly before the status print, and in a last
// error that the caller chooses.
std::string ValidateFails(std::uint8_t bootloaderVersion, std::uint8_t lastError, std::uint8_t flags) {
  return "\nValidating... Done\n" + LastErrorRead() + "ERROR..." +
         StatusPrint(0x5AC3, bootloaderVersion, lastError, flags);
}

std::string Reset() { return "\nResetting... Done\n"; }

std::string VerifyingReconnect(std::uint16_t vendorId, std::uint16_t productId) {
  return "\nVerifying update . . .\n" + std::string("\n\nReconnect Using the following IDs -  Vendor: 0x") +
         Hex(vendorId, 4) + "\n" + Spaces(40) + "Product: 0x" + Hex(productId, 4) + "\n";
}
std::string ReconnectSuccessful() { return "ReConnect successful\n"; }
std::string UnableToReconnect() { return "\n  Unable to reconnect to touchpad device\n"; }
std::string VerifyingOffset(std::uint32_t offset) { return "\n  Access Address Offset: 0x" + Hex(offset, 8) + "\n"; }
// Three separate memory reads, each with its own heading, in the fixed order RAM, image, flash.
std::string NewFirmwareIds(std::uint16_t ram, std::uint16_t image, std::uint16_t flash) {
  return "Getting New Firmware ID..." + ReadMemoryStart() + "\n  New Firmware ID: 0x" + Hex(ram, 4) + "\n" +
         ReadMemoryStart() + "\n  New Image Firmware ID: 0x" + Hex(image, 4) + "\n" + ReadMemoryStart() +
         "\n  New Flash Firmware ID: 0x" + Hex(flash, 4) + "\n";
}

std::string EndReset() { return Reset(); }
std::string EndReconnectFailed() { return "\nERROR reconnecting to bootloaderdevice\n"; }
std::string RestoringFeedConfig1() { return "Restoring FeedConfig1..."; }
std::string FeedConfig1Reads(std::uint8_t value) { return "FeedConfig1 reads:0x" + Hex(value) + "\n"; }
std::string DeletingTempFile() { return "\nDeleting temp config file..Done\n"; }
std::string Disconnecting() { return "\nDisconnecting from device... Done\n"; }

// The attempts run together on one line, as no line end stands between them. They are counted in
// decimal from 0, so the last is attempt9.
std::string MemoryWriteFailsTenTimes() {
  std::string s = "\nWriting Memory Addresses...\n";
  for (int attempt = 0; attempt < 10; ++attempt) s += "ReportLink1.WriteFeatureReport Error attempt" + Dec(attempt);
  return s;
}

// The heading appears once for all ten attempts. The flag selects which half of a read fails:
// sending the request report or fetching the answer. Each error here has its own line, unlike in
// MemoryWriteFailsTenTimes.
std::string MemoryReadFailsTenTimes(bool writeFails) {
  std::string s = ReadMemoryStart();
  for (int attempt = 0; attempt < 10; ++attempt) {
    s += writeFails ? "\nReportLink1.WriteFeatureReport Error attempt" + Dec(attempt) + "\n"
                    : "\nReportLink1.ReadFeatureReport Error attempt" + Dec(attempt) + "\n";
  }
  return s;
}

std::string SuccessLine(std::uint8_t major, std::uint8_t minor) {
  return "\nFirmware was successfully updated to version: " + Hex(major, 2) + "." + Hex(minor, 2) + "\n";
}
std::string NotCompleted(bool restartAdvised) {
  return std::string("\nThe Firmware update was NOT completed\n") + (restartAdvised ? "Please try again\n" : "");
}
std::string ExitPrompt(bool silent) { return silent ? "\nExiting...\n" : "\nPress any key to exit..."; }

FirmwareRun::FirmwareRun() : vendorId(gleam::build::kVeltorVendorId) {}

// Covers a run whose device answers on the first attempt. The prompts show the built-in default
// IDs, while the connect text shows those in the run description, which may differ. A silent run
// is not asked and has no prompts.
std::string StartToStatus(const FirmwareRun& run) {
  const std::uint16_t veltor = gleam::build::kVeltorVendorId;
  return Banner(kProgramVersion) + FileLoad(run.path) + ConnectingToDevice() +
         (run.silent ? "" : UsbPrompts(veltor, 0xE000)) +
         ConnectLoop(run.vendorId, run.productId, veltor, 0xD0C0, 1, Found::kDevice) +
         StatusPrint(0xC35A, run.bootloaderVersion, 0, 0x10);
}

// Ends with the open line of the compatibility check, so a test can append a warning, a
// confirmation or the version lines. With a table of 0x1E0 bytes the access offset shown is
// 0x1FFF3F34. A silent run lists the I2C identity instead of asking for it.
std::string StartToCompatibility(const FirmwareRun& run) {
  return StartToStatus(run) + "Done\n" + (run.silent ? IdentityLines(0x2A, 0x0001, 7) : I2cPrompts(0x2A, 0x0001, 7)) +
         AccessOffsetRead() + AccessOffsetLines(0x1FFF3D54 + run.tableSize, run.tableSize) + DeviceInfoRead() +
         CompatibilityStart();
}

// The factory data is read and saved before the bootloader is invoked, and flash is formatted only
// after that. The regions must be those of the image the test installs, since their number and
// sizes shape the text.
std::string CleanUpdate(const FirmwareRun& run, const std::vector<sim::ImageRegion>& regions,
                        const std::string& savedName) {
  return Confirmation(run.silent) + PreservationFromTouchpad(savedName) + Restoration() +
         InvokeBootloader(run.vendorId, run.productId, true) + FormatImage() + FormatRegions(regions) +
         WriteData(regions) + Flush() + Validate(run.bootloaderVersion, 0x10) + Reset();
}

// After a clean update all three places report the same version, major number in the high byte:
// 0x0501 is 5.1.
std::string CleanVerification(const FirmwareRun& run, std::uint16_t version) {
  return VerifyingReconnect(run.vendorId, run.productId) + ReconnectSuccessful() + AccessOffsetRead() +
         VerifyingOffset(0x1FFF3D54 + run.tableSize) + NewFirmwareIds(version, version, version);
}

std::string CleanEnd(std::uint8_t feedConfig1) {
  return RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() + FeedConfig1Reads(feedConfig1) + "Done\n" +
         DeletingTempFile() + Disconnecting();
}

// The whole range has to lie within one region; a range that crosses into a neighbouring region is
// not put together. On failure the output is left as it was.
bool ImageBytes(const std::vector<sim::ImageRegion>& regions, std::uint32_t address, std::size_t count,
                std::vector<std::uint8_t>* out) {
  for (const sim::ImageRegion& r : regions) {
    // The first comparison must come first: the subtraction is unsigned and would wrap for an
    // address below the region.
    if (address >= r.start && address - r.start + count <= r.data.size()) {
      out->assign(r.data.begin() + (address - r.start), r.data.begin() + (address - r.start + count));
      return true;
    }
  }
  return false;
}

// Computes the 1024-byte block a run saves: the touchpad's own area with some identity bytes taken
// from the new image and the access offset filled in. The length returned is the number of bytes
// before the end marker, or 1024 if there is none. The new image must hold 32 bytes at infoAddress
// within one region.
std::vector<std::uint8_t> SavedFactoryBlock(const std::vector<std::uint8_t>& touchpadArea,
                                            const std::vector<sim::ImageRegion>& newImage, std::uint32_t tableSize,
                                            std::uint32_t infoAddress, std::uint32_t accessOffset,
                                            std::size_t* length) {
  std::vector<std::uint8_t> block = touchpadArea;
  // Brings the area to the full block: a shorter one is filled up with zeros, a longer one is cut.
  block.resize(kBlockSize);
  std::vector<std::uint8_t> info;
  ImageBytes(newImage, infoAddress, 0x20, &info);
  const std::uint32_t t = tableSize;
  // These bytes and the run from 0x11 to 0x19 come from the new image; everything else in the
  // configuration stays the touchpad's.
  for (std::uint32_t i : {0u, 1u, 2u, 3u, 0x1Cu}) block[t + i] = info[i];
  for (std::uint32_t i = 0x11; i <= 0x19; ++i) block[t + i] = info[i];
  std::size_t l = kBlockSize;
  // The end marker is looked for past the configuration's fixed header,
  // whose check bytes end at T + 0x4A.
  for (std::size_t k = t + 0x4A; k + 1 < kBlockSize; ++k) {
    if (IsEndMarker(block[k], block[k + 1])) {
      l = k;
      break;
    }
  }
  // Stored low byte first, so 0x1FFF3F34 becomes 34 3F FF 1F. With a table of 480 bytes it fills
  // 548 to 551, below the start of the marker search at 554, so it cannot be mistaken for a
  // marker.
  for (int i = 0; i < 4; ++i) block[t + 0x44 + i] = static_cast<std::uint8_t>(accessOffset >> (8 * i));
  *length = l;
  return block;
}

// Starts from the factory area of the new image and applies the writes of the restoration in
// order, each covering what earlier ones left there. The result is longer than 1024 bytes if a
// write reaches beyond the block.
std::vector<std::uint8_t> RestoredFactoryArea(const std::vector<sim::ImageRegion>& newImage,
                                              const std::vector<std::uint8_t>& block, std::size_t length,
                                              std::uint32_t tableSize, std::uint32_t infoAddress,
                                              const std::vector<std::uint8_t>& offsetBytes, bool inBootloader) {
  std::vector<std::uint8_t> area;
  ImageBytes(newImage, kFactoryArea, kBlockSize, &area);
  auto write = [&area](std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
      std::size_t at = address - kFactoryArea + j;
      // Needed for small tables: with 384 bytes the configuration can be 640 bytes long and,
      // placed at 480, reaches 1120.
      if (at >= area.size()) area.resize(at + 1);
      area[at] = bytes[j];
    }
  };
  const std::uint32_t t = tableSize;
  write(kFactoryArea, block.data(), length);
  std::vector<std::uint8_t> config;
  ImageBytes(newImage, infoAddress, kBlockSize - t, &config);
  std::size_t m = kBlockSize - t;
  // The search in the image's configuration begins where the saved one ended, but never inside the
  // fixed header. With a table of 480 and a saved length of 600 it begins at 120. A marker at 124
  // gives M = 126, marker included; without a marker M is all that remains of the block.
  for (std::size_t p = length > t + 0x4A ? length - t : 0x4A; p + 1 < kBlockSize - t; ++p) {
    if (IsEndMarker(config[p], config[p + 1])) {
      m = p + 2;
      break;
    }
  }
  write(kImageConfigAddress, config.data(), m);
  // With a 480-byte table these four bytes do not last: they lie at 548, within the final write
  // below, which puts the offset from the saved block there.
  if (!inBootloader) write(kOffsetCopyAddress, offsetBytes.data(), 4);
  // Built-in instructions: the compensation table, then the saved
  // configuration for M - 2 bytes.
  write(kFactoryArea, block.data(), t);
  // Stopping two bytes short keeps the image's end marker when the table is 480 bytes long,
  // because the saved configuration then lies exactly over the image's. For M = 126 the saved
  // bytes fill 480 to 603 and the marker stays at 604 and 605.
  write(kFactoryArea + t, block.data() + t, m - 2);
  return area;
}

}  // namespace wholerun
