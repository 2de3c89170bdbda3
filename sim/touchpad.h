// The emulated Veltor touchpad: a model of the device that the flasher talks
// to, driven only through its 531-byte feature report (set = command,
// get = answer), with time taken from a platform::Clock.
//
// Identities
//   Running firmware: vendor ID kVeltorVendorId, product ID 0xE000 (both
//   settable), sentinel bytes 0xC3 0x5A. Bootloader: vendor ID kVeltorVendorId,
//   product ID 0xD0C0 (settable; optionally it keeps the firmware's IDs),
//   sentinel bytes 0x5A 0xC3. The bus is USB or I2C (the variant) in both
//   modes. Both present the same report descriptor: a mouse and a touchpad
//   collection, then the vendor collection (usage page 0xFF01, usage 0x0002,
//   feature report ID 7 of 530 payload bytes). Any other report ID, or a
//   shorter report, is refused like a real HID device refuses it (-EPIPE).
//
// Answer (get feature): byte 0 report ID 7; bytes 1-2 sentinel; byte 3 the
// bootloader version (in both modes); byte 4 the last error (NV_err_*); byte 5
// flags: bit 0 layout dual, bits 1-2 active image (always 0 here), bit 3 busy
// (while a region erase runs: ((length / 1024) + 1) x 20 ms after format
// region), bit 4 image valid, bit 5 force. Nothing is sent before a read: a
// get returns the state as the device last left it. Bytes 6 to 530 hold the
// memory answer of the last command when that was a read-memory request
// (address LE32, length LE16, data, Fletcher-16 over bytes 6..11+n), and
// zeros after any other command. Repeated gets return the same answer.
//
// Memory map (device addresses, as read-memory and write-memory see them)
//   0xFFFFFFFC-0xFFFFFFFF  access-offset word, LE32, read-only:
//                          0x1FFF3D54 + factoryTableSize (T).
//   0x0000C2C0-0x0000C33F  RAM information block (128 bytes), writable:
//                          FeedConfig1 at 0xC2C4 (byte 4), I2C address 0x11,
//                          HID descriptor address 0x12-0x13, vendor ID 0x14,
//                          product ID 0x16, setting byte 0x1F.
//   flash window           64 KiB of flash, image addresses 0x08000000 to
//                          0x0800FFFF, at device address = image address -
//                          access offset (mod 2^32); read-only for memory
//                          commands (NV_err_protection_violation).
//   A request must lie wholly inside one of them; where they overlap (a
//   strange T) the word comes first, then the RAM block, then flash. Anything
//   else: NV_err_access_violation. A read longer than 500 bytes:
//   NV_err_offset_out_of_range.
//   A refused read still answers, with bytes 6..530 all zero: address 0,
//   length 0 and checksum 0x0000. A Fletcher-16 can never be 0x0000 (its
//   first sum starts at 0xFF and the reductions never bring it to 0), so a
//   host that checks the answer rejects it whatever it asked for.
//   A write-memory request carries a Fletcher-16 over bytes 1..7+n in bytes
//   8+n (first sum) and 9+n; a mismatch leaves NV_err_chksum_mismatch and
//   changes nothing.
//
// Flash (image addresses)
//   0x08000000-0x080017FF  the bootloader's own area: refuses format and
//                          writes with NV_err_protection_violation.
//   0x08001800-            the application. Its information block lies at
//                          0x080019C0 (I2C variant) or 0x080029C0 (USB).
//   0x0800FC00-0x0800FFFF  factory area: compensation table of T bytes
//                          (touchpad-specific calibration data derived from
//                          the serial number, never zero), then the factory
//                          configuration in the information-block layout at
//                          offset T: firmware ID at T+0, I2C address T+0x11,
//                          HID descriptor address T+0x12, vendor/product ID
//                          T+0x14/T+0x16, access offset LE32 at T+0x44,
//                          non-zero bytes at T+0x48/T+0x49, end marker 0xFC
//                          0xDE at T+0x80 and none before it, whatever the
//                          serial number (the saved configuration is 0x260
//                          bytes long with T = 480). What does not fit into
//                          the 1 KiB area (T > 894) is left out.
//   The factory-default flash is the older sample image of the variant (see
//   sample_firmware.h) with this touchpad's own factory area, and a valid
//   image mark.
//
// Boot rule: when the firmware boots, the RAM information block becomes a
// copy of the 128 flash bytes at the variant's information-block address
// (0x080019C0 for I2C, 0x080029C0 for USB), whatever the flashed image put
// there. Only the power-on boot then applies settings.feedConfig1 (when set)
// to byte 4: the user's setting the touchpad held before anyone touched it.
// The firmware boots only when the image-valid mark is set (the factory image,
// or an image the bootloader validated); otherwise the device comes up as the
// bootloader. The bootloader keeps the RAM block as it was.
//
// Commands (byte 1 of a set feature). Every command that reaches the device
// sets the last error; the firmware knows only 0x06, 0x07 and 0x08, the
// bootloader 0x00 to 0x08 (invoke is a no-op there). Others: NV_err_cmd_unknown.
//   0x04 format image   forgets the region table and staged data, clears the
//                       image-valid mark, remembers the region count (byte 3),
//                       bytes 4-7, the HID descriptor address (8-9) and the
//                       I2C address (10).
//   0x05 format region  index (2), start (3-6), length (7-10), Fletcher-32
//                       (11-14): erases the range to 0xFF, clears the
//                       image-valid mark and remembers the region (a second
//                       format of an index replaces it). Needs a format image
//                       first (NV_err_not_initialized); refuses an index not
//                       below the region count (0 counts as 256) and ranges
//                       outside flash (NV_err_sector_out_of_range), and the
//                       bootloader area (protection violation).
//   0x00 write data     address (2-5), length n (6-9, 1..520), data: staged
//                       only when it lies wholly inside one formatted region
//                       (else NV_err_offset_out_of_range; the bootloader area
//                       gives NV_err_protection_violation).
//   0x01 flush          programs the staged bytes into flash (NOR flash: a
//                       programmed byte is the AND of the old and the new);
//                       programming any byte clears the image-valid mark.
//                       Data never flushed is lost on reset.
//   0x02 validate       with argument 1 (byte 2): compares the flash of every
//                       formatted region with its Fletcher-32; all equal sets
//                       the image-valid mark, else NV_err_chksum_mismatch. No
//                       format image: NV_err_not_initialized; no region, or
//                       fewer than the region count - 1 (only the region in
//                       the bootloader's area goes unsent):
//                       NV_err_no_recent_image; another argument: cmd_unknown.
//   0x03 reset          leaves the bus; after resetDelayMs it boots the
//                       firmware when the image is valid, else the bootloader.
//   0x06 invoke         (firmware) leaves the bus and returns as the
//                       bootloader after invokeDelayMs.
//   0x07 write memory, 0x08 read memory: see the memory map.
//
// Time: the device holds no thread. Every call (Present, transfers,
// identity) first brings its state up to the clock's MonotonicMs(): a device
// that left the bus comes back once its delay has passed.
//
// Thread safety: none. One caller at a time (a multi-threaded front end holds
// its own lock around every call).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/hid_device.h"
#include "sim/report_descriptor.h"

namespace platform {
class Clock;
}

namespace sim {

class StateFile;

inline constexpr std::size_t kReportLength = 531;
inline constexpr std::uint8_t kReportId = 7;

inline constexpr std::uint32_t kInfoBlockAddress = 0xC2C0;
inline constexpr std::uint32_t kInfoBlockSize = 128;
inline constexpr std::uint32_t kFeedConfig1Address = 0xC2C4;
inline constexpr std::uint32_t kAccessOffsetAddress = 0xFFFFFFFC;
inline constexpr std::uint32_t kAccessOffsetBase = 0x1FFF3D54;
inline constexpr std::uint32_t kDefaultFactoryTableSize = 480;

inline constexpr std::uint32_t kFlashStart = 0x08000000;
inline constexpr std::uint32_t kFlashSize = 0x10000;
inline constexpr std::uint32_t kApplicationStart = 0x08001800;  // end of the bootloader area
inline constexpr std::uint32_t kFactoryAreaStart = 0x0800FC00;
inline constexpr std::uint32_t kFactoryAreaSize = 1024;
inline constexpr std::uint32_t kI2cInfoBlockImageAddress = 0x080019C0;
inline constexpr std::uint32_t kUsbInfoBlockImageAddress = 0x080029C0;

inline constexpr std::uint16_t kDefaultFirmwareProductId = 0xE000;
inline constexpr std::uint16_t kDefaultBootloaderProductId = 0xD0C0;
inline constexpr std::uint8_t kDefaultBootloaderVersion = 4;
inline constexpr std::uint8_t kDefaultI2cAddress = 0x2A;
inline constexpr std::uint16_t kDefaultHidDescriptorAddress = 0x0001;

inline constexpr std::size_t kMaxMemoryChunk = 500;
inline constexpr std::size_t kMaxWriteDataLength = 520;

// Device error codes (the last error of the status block).
namespace nv {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kNotInitialized = 1;
inline constexpr std::uint8_t kSectorOutOfRange = 2;
inline constexpr std::uint8_t kOffsetOutOfRange = 3;
inline constexpr std::uint8_t kNullPtr = 4;
inline constexpr std::uint8_t kTimeout = 5;
inline constexpr std::uint8_t kUnknown = 6;
inline constexpr std::uint8_t kNoRecentImage = 7;
inline constexpr std::uint8_t kAccessViolation = 8;
inline constexpr std::uint8_t kProtectionViolation = 9;
inline constexpr std::uint8_t kMisalignedAddress = 10;
inline constexpr std::uint8_t kCmdUnknown = 11;
inline constexpr std::uint8_t kChksumMismatch = 12;
}  // namespace nv

// Command codes (byte 1 of a command report).
namespace cmd {
inline constexpr std::uint8_t kWriteData = 0x00;
inline constexpr std::uint8_t kFlush = 0x01;
inline constexpr std::uint8_t kValidate = 0x02;
inline constexpr std::uint8_t kReset = 0x03;
inline constexpr std::uint8_t kFormatImage = 0x04;
inline constexpr std::uint8_t kFormatRegion = 0x05;
inline constexpr std::uint8_t kInvokeBootloader = 0x06;
inline constexpr std::uint8_t kWriteMemory = 0x07;
inline constexpr std::uint8_t kReadMemory = 0x08;
}  // namespace cmd

// "NV_err_none" ... "NV_err_chksum_mismatch"; "NV_err_?" above 12.
const char* ErrorName(std::uint8_t code);
// "write_data" ... "read_memory"; "unknown" for other codes.
const char* CommandName(std::uint8_t code);

inline constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

enum class Variant : std::uint8_t { kUsb = 0, kI2c = 1 };

enum class Mode : std::uint8_t {
  kFirmware = 0,    // the running firmware answers
  kBootloader = 1,  // the bootloader answers
  kAbsent = 2,      // off the bus while re-enumerating; comes back by itself
  kGone = 3,        // vanished for good
};

// Counts events numbered 1, 2, 3, ...: hits the events first .. first+count-1.
// first == 0 switches the fault off.
struct FaultWindow {
  std::uint64_t first = 0;
  std::uint64_t count = 1;
  bool Hits(std::uint64_t eventNumber) const {
    return first != 0 && eventNumber >= first && eventNumber - first < count;
  }
};

// A chosen command leaves a chosen last error instead of being carried out.
struct CommandFault {
  std::uint8_t command = 0;
  std::uint8_t lastError = nv::kUnknown;
  // Which occurrences of that command (counting those that reached the
  // device, from 1) fail; first == 0 here means every occurrence.
  FaultWindow occurrences{0, 1};
};

struct Faults {
  // The Nth set or get feature on the present device fails with -EIO; a
  // failed set never reaches the device. Counted over every transfer of the
  // kind, failed ones included.
  FaultWindow failSetFeature;
  FaultWindow failGetFeature;
  // The Nth read-memory answer (counting read-memory requests the device
  // answered, refused ones included) carries a wrong checksum, address or
  // length.
  FaultWindow badChecksumAnswer;
  FaultWindow wrongAddressAnswer;
  FaultWindow wrongLengthAnswer;
  std::vector<CommandFault> commandErrors;
  // The device leaves the bus for good right after the Nth exchange (set or
  // get, failed or not). 0: never.
  std::uint64_t vanishAfterExchange = 0;
  // The firmware takes the invoke command (last error 0) but stays.
  bool ignoreInvoke = false;
};

struct TouchpadSettings {
  Variant variant = Variant::kUsb;
  std::uint16_t firmwareVendorId;  // kVeltorVendorId (set by the constructor)
  std::uint16_t firmwareProductId = kDefaultFirmwareProductId;
  std::uint16_t bootloaderVendorId;  // kVeltorVendorId
  std::uint16_t bootloaderProductId = kDefaultBootloaderProductId;
  // The bootloader shows the firmware's vendor and product ID instead of its own.
  bool bootloaderKeepsFirmwareIds = false;
  std::uint8_t bootloaderVersion = kDefaultBootloaderVersion;
  // Length of the touchpad-specific compensation table (any 32-bit value).
  std::uint32_t factoryTableSize = kDefaultFactoryTableSize;
  // FeedConfig1 the firmware holds at power-on; unset: the image's byte 4.
  std::optional<std::uint8_t> feedConfig1;
  // Seed of the factory calibration data (compensation table).
  std::uint32_t serialNumber = 0x00C0FFEE;
  bool startInBootloader = false;
  // Time off the bus after invoke and after reset; kNever: never comes back.
  std::uint64_t invokeDelayMs = 1500;
  std::uint64_t resetDelayMs = 1500;
  // Flag bits 0 (layout dual) and 5 (force) of the status block.
  bool dualLayout = false;
  bool force = false;
  Faults faults;

  TouchpadSettings();
};

struct Counters {
  // Set features that reached the device, by command byte.
  std::array<std::uint64_t, 256> commands{};
  std::uint64_t setFeatures = 0;  // attempted on the present device
  std::uint64_t getFeatures = 0;
  std::uint64_t failedSetFeatures = 0;  // refused or injected failures
  std::uint64_t failedGetFeatures = 0;
  std::uint64_t exchanges = 0;         // setFeatures + getFeatures
  std::uint64_t memoryAnswers = 0;     // read-memory requests answered
  std::uint64_t firmwareBoots = 0;     // power-on boot included
  std::uint64_t bootloaderStarts = 0;  // power-on start included
  std::uint64_t commandsSeen(std::uint8_t code) const { return commands[code]; }
};

class Touchpad : public HidDevice {
 public:
  // Powers on at once: boots the firmware (or starts the bootloader when
  // asked to or when the image is not valid). The clock must outlive it.
  Touchpad(platform::Clock& clock, TouchpadSettings settings = TouchpadSettings());
  ~Touchpad() override;

  // HidDevice.
  std::string Name() const override;
  bool Present() override;
  std::uint64_t Instance() override;
  std::uint16_t VendorId() override;
  std::uint16_t ProductId() override;
  BusType Bus() override;
  std::vector<std::uint8_t> ReportDescriptor() override;
  std::vector<CollectionInfo> Collections() override;
  long SetFeature(const std::uint8_t* report, std::size_t length) override;
  long GetFeature(std::uint8_t* report, std::size_t length) override;

  // Reading the state (also brings it up to the clock).
  Mode mode();
  // When an absent device comes back (kNever for a device that will not).
  std::uint64_t returnAtMs() const { return returnAtMs_; }
  bool imageValid() const { return imageValid_; }
  std::uint8_t lastError() const { return lastError_; }
  std::uint8_t Flags() const;
  std::uint32_t AccessOffset() const;
  // Device address of an image address.
  std::uint32_t DeviceAddressOf(std::uint32_t imageAddress) const;
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  // Flash bytes at image addresses [address, address + length); bytes outside
  // flash read as 0xFF.
  std::vector<std::uint8_t> ReadFlash(std::uint32_t imageAddress, std::size_t length) const;
  const std::array<std::uint8_t, kInfoBlockSize>& ram() const { return ram_; }
  // The variant's information-block address in flash.
  std::uint32_t InfoBlockImageAddress() const;
  // What format image told the bootloader (zeros before one).
  struct FormatImageInfo {
    bool done = false;
    std::uint8_t regionCount = 0;
    std::array<std::uint8_t, 4> firstRegionBytes{};
    std::uint16_t hidDescriptorAddress = 0;
    std::uint8_t i2cAddress = 0;
  };
  const FormatImageInfo& formatImageInfo() const { return formatImage_; }

  const Counters& counters() const { return counters_; }
  void ResetCounters() { counters_ = Counters(); }
  // Settings may be changed at any time (faults, delays, identity); flash and
  // RAM follow them only at the next boot.
  TouchpadSettings& settings() { return settings_; }
  const TouchpadSettings& settings() const { return settings_; }

  // One line per feature report (direction, command, address, length, last
  // error) to `log`; nullptr stops logging. The stream must outlive its use.
  void SetExchangeLog(std::ostream* log) { log_ = log; }

  // Test and tooling hooks that bypass the protocol.
  // Replaces flash bytes at an image address (no erase rules apply).
  void PokeFlash(std::uint32_t imageAddress, const std::uint8_t* data, std::size_t length);
  void SetImageValid(bool valid) { imageValid_ = valid; }
  // Power cycle: off the bus for `offMs` (0: back at once), staged data and
  // bootloader session lost, then boots as after a reset.
  void PowerCycle(std::uint64_t offMs = 0);

  // The whole state (settings, mode and pending return time relative to now,
  // flash, RAM, bootloader session, counters, fault progress) as a versioned
  // text file. Load replaces this device's state; on failure the state is
  // unchanged and `error` says why.
  bool SaveState(const std::string& path, std::string* error) const;
  bool LoadState(const std::string& path, std::string* error);
  std::string SerializeState() const;
  bool DeserializeState(const std::string& text, std::string* error);

  // The 64 KiB of flash as Intel HEX: type-04 records, 16-byte data records,
  // every byte (erased ones included), ending with :00000001FF.
  std::string FlashAsIntelHex() const;
  bool WriteFlashHex(const std::string& path, std::string* error) const;

  // The factory area this touchpad was made with (T, serial number, identity).
  static std::vector<std::uint8_t> MakeFactoryArea(const TouchpadSettings& settings);

 private:
  // The state file and the flash export (touchpad_state.cc) read and write
  // the state below.
  friend class StateFile;

  struct Region {
    std::uint8_t index = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t checksum = 0;
  };
  enum class ReturnKind : std::uint8_t { kAfterReset, kAfterInvoke };
  // Event numbers the faults count against; unlike the counters, tests do
  // not reset them.
  struct Progress {
    std::uint64_t sets = 0;
    std::uint64_t gets = 0;
    std::uint64_t exchanges = 0;
    std::uint64_t memoryAnswers = 0;
    std::array<std::uint64_t, 256> commands{};
  };

  void Advance();
  void ClearSession();
  void BootFirmware();
  void StartBootloader();
  void LeaveBus(std::uint64_t delayMs, ReturnKind kind);
  bool ShowsBootloaderIds() const;
  void CountExchange();
  void AfterExchange();
  void Execute(const std::uint8_t* report);
  bool InjectedCommandError(std::uint8_t command, std::uint8_t* error);
  std::uint8_t ReadMapped(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const;
  void ExecuteReadMemory(const std::uint8_t* report);
  std::uint8_t WriteMemory(const std::uint8_t* report);
  unsigned DeclaredRegionCount() const;
  std::uint8_t FormatImage(const std::uint8_t* report);
  std::uint8_t FormatRegion(const std::uint8_t* report);
  std::uint8_t WriteData(const std::uint8_t* report);
  std::uint8_t Flush();
  std::uint8_t Validate(const std::uint8_t* report);
  void LogLine(const char* direction, const std::string& text);
  void LogSet(const std::uint8_t* report);
  void LogGet();
  std::uint64_t Now() const;

  platform::Clock& clock_;
  TouchpadSettings settings_;
  DescriptorWithCollections descriptor_;
  std::ostream* log_ = nullptr;

  Mode mode_ = Mode::kFirmware;
  ReturnKind returnKind_ = ReturnKind::kAfterReset;  // how an absent device comes back
  std::uint64_t returnAtMs_ = 0;
  std::uint64_t instance_ = 1;

  std::vector<std::uint8_t> flash_;  // kFlashSize bytes from kFlashStart
  bool imageValid_ = true;
  std::array<std::uint8_t, kInfoBlockSize> ram_{};

  std::uint8_t lastError_ = nv::kNone;
  std::uint64_t busyUntilMs_ = 0;
  // Bytes 6..530 of every answer.
  std::array<std::uint8_t, kReportLength - 6> answer_{};
  // The last command that reached the device, for the log.
  int lastCommand_ = -1;
  std::uint32_t lastAnswerAddress_ = 0;
  std::uint32_t lastAnswerLength_ = 0;
  bool injectedLast_ = false;

  FormatImageInfo formatImage_;
  std::vector<Region> regions_;
  std::vector<std::uint8_t> staged_;      // kFlashSize bytes
  std::vector<std::uint8_t> stagedMask_;  // 1 where staged_ holds a byte to program

  Counters counters_;
  Progress progress_;
};

}  // namespace sim
