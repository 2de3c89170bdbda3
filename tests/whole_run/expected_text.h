// Building blocks of the expected transcripts: the lines a run prints on the
// console and the verbose channel, composed from the program's documented
// message texts and the numbers the emulated touchpad is set up with. Every
// function returns the exact text that part of a run produces, line ends
// included; a transcript is their concatenation in run order.
//
// Two wildcards stand for text the program is free to choose (decided by the
// implementation, not by the documented behaviour):
//   kAnyText  any characters up to, not including, the next line feed;
//   kAnyLines zero or more whole lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/intel_hex.h"

namespace wholerun {

inline const std::string kAnyText = "\x01";
inline const std::string kAnyLines = "\x02";

// The version the fake platform gives the program (see WholeRunTest).
inline const std::string kProgramVersion = "2.7.0.13";

// Numbers as the channels print them: upper-case hexadecimal, '0'-filled to
// `width` (0: as few digits as needed); decimal.
std::string Hex(std::uint32_t value, int width = 0);
std::string Dec(std::uint64_t value);
std::string Spaces(int n);

// ---- start-up ----
std::string Banner(const std::string& version);
// The verbose lines of loading a firmware file and filling the package
// profile from its information block.
std::string FileLoad(const std::string& path);

// ---- discovery ----
std::string ConnectingToDevice();
std::string UsbPrompts(std::uint16_t vendorId, std::uint16_t productId);
std::string VendorPrompt(std::uint16_t vendorId);
std::string ProductPrompt(std::uint16_t productId);
std::string InvalidEntry();

enum class Found { kDevice, kBootloader, kNothing };
// The connect loop: `attempts` attempts (the last one finds `found`, or all
// 20 fail with kNothing).
std::string ConnectLoop(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t bootloaderVendorId,
                        std::uint16_t bootloaderProductId, int attempts, Found found);

// One status query that is answered at the first read, and its print.
std::string StatusPrint(std::uint16_t sentinel, std::uint8_t version, std::uint8_t lastError, std::uint8_t flags);
// One last-error query answered at the first read.
std::string LastErrorRead();

std::string I2cPrompts(std::uint8_t i2cAddress, std::uint16_t hidDescriptorAddress, std::uint8_t reportId);
std::string I2cAddressPrompt(std::uint8_t i2cAddress);
std::string HidDescriptorPrompt(std::uint16_t hidDescriptorAddress);
std::string ReportIdPrompt(std::uint8_t reportId);
std::string IdentityLines(std::uint8_t i2cAddress, std::uint16_t hidDescriptorAddress, std::uint8_t reportId);

std::string ReadMemoryStart();
std::string WriteMemoryDone();
std::string AccessOffsetRead();
std::string AccessOffsetLines(std::uint32_t offset, std::uint32_t tableSize);
std::string DeviceInfoRead();
std::string OutdatedBootloader();

enum class Warning { kOlder, kSame, kNotInList };
std::string CompatibilityStart();
std::string CompatibilityWarning(Warning warning);
// The y/n question asked once per key in `keys` (each key echoed; -1 for the
// end of input, which shows nothing).
std::string CompatibilityQuestion(const std::vector<int>& keys);
std::string CompatibilityConfirmed();
std::string VersionLines(std::uint8_t deviceMajor, std::uint8_t deviceMinor, std::uint8_t packageMajor,
                         std::uint8_t packageMinor, bool deviceLine);
std::string FoundPersonalityFile(const std::string& name);
// A touchpad in its bootloader with no usable personality file anywhere.
std::string NoCalibrationWarning();

// ---- update ----
std::string Confirmation(bool silent);
std::string PreservationFromTouchpad(const std::string& savedName);
std::string PreservationFromFile(const std::string& name);
std::string Restoration();

// Bootloader entry: the touchpad returns under the bootloader IDs in pass 0
// (or never, with `found` false). Ends with the update's own "Done".
std::string InvokeBootloader(std::uint16_t vendorId, std::uint16_t productId, bool found);
// Bootloader entry that connects in pass `passes` - 1, under the device IDs
// or the bootloader IDs (with the settling wait after a failed pass).
std::string InvokeBootloaderInPass(std::uint16_t vendorId, std::uint16_t productId, int passes, bool byDeviceIds);

std::string FormatImage();
std::string FormatRegions(const std::vector<sim::ImageRegion>& regions);

struct WriteDataPlan {
  // The write-data report of this region and chunk is not written.
  int failedReportRegion = -1;
  int failedReportChunk = -1;
  // After this region and chunk the bootloader's last error is `lastError`;
  // the status then shows `flags`.
  int lastErrorRegion = -1;
  int lastErrorChunk = -1;
  std::uint8_t lastError = 0;
  std::uint8_t bootloaderVersion = 4;
  std::uint8_t flags = 0;
};
std::string WriteData(const std::vector<sim::ImageRegion>& regions, const WriteDataPlan& plan = WriteDataPlan());
std::string Flush();
std::string Validate(std::uint8_t bootloaderVersion, std::uint8_t flags);
std::string ValidateFails(std::uint8_t bootloaderVersion, std::uint8_t lastError, std::uint8_t flags);
std::string Reset();

// ---- verification and end ----
std::string VerifyingReconnect(std::uint16_t vendorId, std::uint16_t productId);
std::string ReconnectSuccessful();
std::string UnableToReconnect();
std::string VerifyingOffset(std::uint32_t offset);
std::string NewFirmwareIds(std::uint16_t ram, std::uint16_t image, std::uint16_t flash);

std::string EndReset();
std::string EndReconnectFailed();
std::string RestoringFeedConfig1();
std::string FeedConfig1Reads(std::uint8_t value);
std::string DeletingTempFile();
std::string Disconnecting();
std::string MemoryWriteFailsTenTimes();
std::string MemoryReadFailsTenTimes(bool writeFails);

std::string SuccessLine(std::uint8_t major, std::uint8_t minor);
std::string NotCompleted(bool restartAdvised);
std::string ExitPrompt(bool silent);

// ---- larger pieces: a USB or I2C touchpad running its firmware with the
// default Veltor identities, found at the first attempt ----

struct FirmwareRun {
  std::string path;  // the firmware file named on the command line
  bool silent = false;
  std::uint16_t vendorId;  // the Veltor vendor ID unless set
  std::uint16_t productId = 0xE000;
  std::uint8_t bootloaderVersion = 4;
  std::uint32_t tableSize = 480;
  FirmwareRun();
};
// From the banner to the status print of discovery.
std::string StartToStatus(const FirmwareRun& run);
// From the banner to "Checking Firmware Compatibility..." (no line end).
std::string StartToCompatibility(const FirmwareRun& run);
// From the confirmation to the reset after validation, for a clean update of
// `regions` whose personality file is saved as `savedName`.
std::string CleanUpdate(const FirmwareRun& run, const std::vector<sim::ImageRegion>& regions,
                        const std::string& savedName);
// Verification that finds the new firmware `version` (major, minor) in all three places.
std::string CleanVerification(const FirmwareRun& run, std::uint16_t version);
// The end sequence of a clean update with "/v": FeedConfig1 written back and
// read back as `feedConfig1`, the file deleted, the link disconnected.
std::string CleanEnd(std::uint8_t feedConfig1);

// ---- the expected touchpad contents ----

// The factory area (1024 bytes from 0x0800FC00) of `newImage` after the
// factory configuration in `block` (its first `length` bytes saved or read
// back) was restored into it with the built-in instructions, with a
// compensation table of `tableSize` bytes and the image's information block
// at `infoAddress`. `offsetBytes` are written at 0x0800FE24 unless the
// touchpad was in its bootloader.
std::vector<std::uint8_t> RestoredFactoryArea(const std::vector<sim::ImageRegion>& newImage,
                                              const std::vector<std::uint8_t>& block, std::size_t length,
                                              std::uint32_t tableSize, std::uint32_t infoAddress,
                                              const std::vector<std::uint8_t>& offsetBytes, bool inBootloader);

// The saved factory configuration: the touchpad's factory area with the new
// image's identity bytes and the access offset, up to its first end marker.
std::vector<std::uint8_t> SavedFactoryBlock(const std::vector<std::uint8_t>& touchpadArea,
                                            const std::vector<sim::ImageRegion>& newImage, std::uint32_t tableSize,
                                            std::uint32_t infoAddress, std::uint32_t accessOffset, std::size_t* length);

// Bytes of `regions` at [address, address + count); false when not all lie
// in one region.
bool ImageBytes(const std::vector<sim::ImageRegion>& regions, std::uint32_t address, std::size_t count,
                std::vector<std::uint8_t>* out);

}  // namespace wholerun
