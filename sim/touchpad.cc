/*
 * Emulates a touchpad behind 531-byte feature reports, with no thread of its own: entry points
 * such as SetFeature, Present and VendorId first call Advance, which brings back a device whose
 * time off the bus has passed. SetFeature hands an accepted report to Execute, which carries out
 * the command and leaves its outcome in lastError_ and answer_; GetFeature only packs these two
 * with the mode and flags. Firmware is replaced in a fixed order: format image, format region,
 * write data (into a staging buffer), flush (into flash), validate, reset. imageValid_ links the
 * steps: changing the image clears it, a successful validate sets it, and after a reset it decides
 * between firmware and bootloader. Fault injection counts events in progress_, apart from the
 * resettable counters_.
 */
#include "sim/touchpad.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "build_config.h"
#include "platform/clock.h"
#include "sim/fletcher.h"
#include "sim/intel_hex.h"
#include "sim/sample_firmware.h"

namespace sim {
namespace {

// Each byte is widened before its shift: a p[3] of 0x80 or more, shifted by 24 as a plain int,
// would reach the sign bit.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void PutLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first: 0x1FFF3F34 is stored as 34 3F FF 1F.
void PutLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offset of [address, address + length) inside [base, base + size), with
// 32-bit wrap-around; false when it does not lie wholly inside.
bool Inside(std::uint32_t address, std::uint32_t length, std::uint32_t base, std::uint32_t size,
            std::uint32_t* offset) {
  // An address below base wraps to a huge offset, so the single comparison with size rejects both
  // sides of the window.
  std::uint32_t at = address - base;
  // Comparing with size - at avoids the overflow that at + length could have. For the 4-byte word
  // at 0xFFFFFFFC, address 0xFFFFFFFE with length 4 gives at = 2 and 4 > 2, so it is refused.
  // Length 0 passes at an address inside the window, but not at its end.
  if (at >= size || length > size - at) return false;
  *offset = at;
  return true;
}

// A sum that would overflow becomes kNever, so a huge delay means "does not return" instead of
// wrapping to a time already past.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return b > kNever - a ? kNever : a + b; }

// Indexed by the nv:: codes 0 to 12, so the order must follow those constants.
const char* kErrorNames[] = {
    "NV_err_none",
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
    "NV_err_chksum_mismatch",
};

// Indexed by the cmd:: codes 0x00 to 0x08, in the same order.
const char* kCommandNames[] = {
    "write_data",        "flush",        "validate",    "reset", "format_image", "format_region",
    "invoke_bootloader", "write_memory", "read_memory",
};

}  // namespace

const char* ErrorName(std::uint8_t code) {
  return code < sizeof kErrorNames / sizeof kErrorNames[0] ? kErrorNames[code] : "NV_err_?";
}

const char* CommandName(std::uint8_t code) {
  return code < sizeof kCommandNames / sizeof kCommandNames[0] ? kCommandNames[code] : "unknown";
}

// The two vendor IDs have no initializer in the class, so they would be indeterminate without this
// constructor.
TouchpadSettings::TouchpadSettings()
    : firmwareVendorId(gleam::build::kVeltorVendorId), bootloaderVendorId(gleam::build::kVeltorVendorId) {}

// Depends on the settings alone, so the same serial number, table size and identity give the same
// bytes. The result is 1024 bytes whatever T is, and what neither table nor configuration covers
// stays 0xFF.
std::vector<std::uint8_t> Touchpad::MakeFactoryArea(const TouchpadSettings& settings) {
  std::vector<std::uint8_t> area(kFactoryAreaSize, 0xFF);
  // Held in 64 bits so that t + i below cannot wrap: with T = 0xFFFFFFFF a 32-bit sum would come
  // round to 0 and put configuration bytes at the start of the area.
  std::uint64_t t = settings.factoryTableSize;
  // Compensation table: one calibration value per sensor cell, derived from
  // the serial number, never 0 (and never 0xFF, which reads as erased).
  std::uint32_t state = settings.serialNumber * 2654435761u + 0x9E3779B9u;
  for (std::uint64_t i = 0; i < t && i < kFactoryAreaSize; ++i) {
    state = state * 1664525u + 1013904223u;
    // Uses the top byte because the low bits of such a generator repeat after short periods. The
    // remainder is 0 to 253, so the stored value is 1 to 254; a top byte of 0xFF gives 255 % 254 +
    // 1 = 2.
    area[i] = static_cast<std::uint8_t>(1 + (state >> 24) % 0xFE);
  }
  // Factory configuration at offset T in the information-block layout; only
  // the bytes that fit into the area are written.
  std::uint8_t config[0x82];
  // Bytes not set below stay 0, among them 0x7F, so no marker can start just before the real one
  // at 0x80.
  std::fill(std::begin(config), std::end(config), 0);
  bool i2c = settings.variant == Variant::kI2c;
  config[0x00] = kSampleMajor;  // the firmware the touchpad left the factory with
  config[0x01] = kOlderSampleMinor;
  config[0x02] = i2c ? 0x12 : 0x01;
  config[0x03] = 0x20;
  config[0x04] = kSampleFeedConfig1;
  config[0x11] = i2c ? kDefaultI2cAddress : 0;
  PutLe16(config + 0x12, i2c ? kDefaultHidDescriptorAddress : 0);
  PutLe16(config + 0x14, settings.firmwareVendorId);
  PutLe16(config + 0x16, settings.firmwareProductId);
  // Production data: lot and line from the serial number.
  PutLe32(config + 0x20, settings.serialNumber);
  config[0x24] = 0x26;  // year of manufacture
  config[0x25] = 0x01;
  PutLe32(config + 0x44, kAccessOffsetBase + settings.factoryTableSize);
  // Both production bytes are non-zero for any serial number: this one is 1 to 128, the next 0x80
  // to 0xFF. Serial 0x00C0FFEE gives 0x6F and 0xFF.
  config[0x48] = static_cast<std::uint8_t>(1 + (settings.serialNumber & 0x7F));
  config[0x49] = static_cast<std::uint8_t>(0x80 | ((settings.serialNumber >> 8) & 0x7F));
  // The configuration ends at its own marker: production data that spell one
  // earlier are changed in their second byte.
  for (std::size_t i = 0; i + 1 < 0x80; ++i) {
    // Must run before the real marker is written. Serial 0x0000DEFC puts FC DE at 0x20, which
    // becomes FC DF. The changed byte is 0xDF or 0xF0, neither of which can begin another marker,
    // so one forward pass is enough.
    if ((config[i] == 0xFC && config[i + 1] == 0xDE) || (config[i] == 0xAC && config[i + 1] == 0xF1)) {
      config[i + 1] ^= 0x01;
    }
  }
  config[0x80] = 0xFC;
  config[0x81] = 0xDE;
  for (std::size_t i = 0; i < sizeof config; ++i) {
    if (t + i < kFactoryAreaSize) area[t + i] = config[i];
  }
  return area;
}

Touchpad::Touchpad(platform::Clock& clock, TouchpadSettings settings)
    : clock_(clock), settings_(std::move(settings)), descriptor_(TouchpadReportDescriptor(true)) {
  // Flash starts fully erased, so whatever the sample image and the factory area leave out reads
  // as 0xFF.
  flash_.assign(kFlashSize, 0xFF);
  SampleImageRecipe recipe(settings_.variant, kSampleMajor, kOlderSampleMinor);
  recipe.vendorId = settings_.firmwareVendorId;
  recipe.productId = settings_.firmwareProductId;
  for (const ImageRegion& region : MakeSampleImage(recipe).regions) {
    PokeFlash(region.start, region.data.data(), region.data.size());
  }
  // Written after the sample image, so this touchpad's own factory bytes win wherever the image
  // covers the same addresses.
  std::vector<std::uint8_t> factory = MakeFactoryArea(settings_);
  PokeFlash(kFactoryAreaStart, factory.data(), factory.size());
  imageValid_ = true;
  // Both buffers need their full size here: WriteData and Flush index them by flash offset, and
  // ClearSession refills the mask without resizing it.
  staged_.assign(kFlashSize, 0);
  stagedMask_.assign(kFlashSize, 0);
  if (settings_.startInBootloader || !imageValid_) {
    // Nothing has been copied into ram_ on this path, so the RAM block reads as zeros until the
    // firmware first boots or a write-memory command fills it.
    StartBootloader();
  } else {
    BootFirmware();
    // Has to follow BootFirmware, whose copy from flash would overwrite byte 4. Later boots do not
    // repeat it, so the image's own value returns then.
    if (settings_.feedConfig1) ram_[4] = *settings_.feedConfig1;
  }
}

Touchpad::~Touchpad() = default;

std::uint64_t Touchpad::Now() const { return clock_.MonotonicMs(); }

std::string Touchpad::Name() const { return "touchpad"; }

// Does nothing unless the device is absent and due. With a reset at 1000 ms and a delay of 1500 ms
// it is still away at 2499 and back at 2500. A device in Mode::kGone is not brought back here.
void Touchpad::Advance() {
  if (mode_ != Mode::kAbsent || returnAtMs_ == kNever || Now() < returnAtMs_) return;
  // imageValid_ is read at the moment of return, not when the device left, so SetImageValid during
  // the absence still decides what boots. A return after invoke starts the bootloader even with a
  // valid image.
  if (returnKind_ == ReturnKind::kAfterReset && imageValid_) {
    BootFirmware();
  } else {
    StartBootloader();
  }
}

// Drops what lives only in the session; flash, ram_, imageValid_ and the counters survive. staged_
// keeps its old bytes, which is harmless because Flush takes only those marked in stagedMask_.
void Touchpad::ClearSession() {
  formatImage_ = FormatImageInfo();
  regions_.clear();
  std::fill(stagedMask_.begin(), stagedMask_.end(), 0);
  busyUntilMs_ = 0;
  lastError_ = nv::kNone;
  answer_.fill(0);
  lastCommand_ = -1;
}

// Does not check imageValid_ itself; the callers do so first.
void Touchpad::BootFirmware() {
  mode_ = Mode::kFirmware;
  returnAtMs_ = 0;
  ClearSession();
  // The offset is 0x19C0 for I2C and 0x29C0 for USB, so the 128 bytes copied lie well inside the
  // 64 KiB of flash.
  std::uint32_t at = InfoBlockImageAddress() - kFlashStart;
  std::copy(flash_.begin() + at, flash_.begin() + at + kInfoBlockSize, ram_.begin());
  ++counters_.firmwareBoots;
}

// Leaves ram_ alone, so values the firmware held can still be read through the bootloader.
void Touchpad::StartBootloader() {
  mode_ = Mode::kBootloader;
  returnAtMs_ = 0;
  ClearSession();
  ++counters_.bootloaderStarts;
}

// instance_ goes up on departure, so a caller that finds the device present again can tell it
// re-enumerated even if it missed the gap. The session is cleared on return, by the boot
// functions. Even with delay 0 the device stays absent until the next Advance.
void Touchpad::LeaveBus(std::uint64_t delayMs, ReturnKind kind) {
  mode_ = Mode::kAbsent;
  ++instance_;
  returnKind_ = kind;
  returnAtMs_ = delayMs == kNever ? kNever : SaturatingAdd(Now(), delayMs);
}

// Overwrites the mode whatever it was, so it also revives a device that had left for good. The
// Advance call makes an offMs of 0 return at once.
void Touchpad::PowerCycle(std::uint64_t offMs) {
  LeaveBus(offMs, ReturnKind::kAfterReset);
  Advance();
}

bool Touchpad::Present() {
  Advance();
  return mode_ == Mode::kFirmware || mode_ == Mode::kBootloader;
}

Mode Touchpad::mode() {
  Advance();
  return mode_;
}

std::uint64_t Touchpad::Instance() {
  Advance();
  return instance_;
}

// Does not advance the clock state, so callers do that first. While the device is off the bus the
// firmware's IDs are reported.
bool Touchpad::ShowsBootloaderIds() const {
  return mode_ == Mode::kBootloader && !settings_.bootloaderKeepsFirmwareIds;
}

std::uint16_t Touchpad::VendorId() {
  Advance();
  return ShowsBootloaderIds() ? settings_.bootloaderVendorId : settings_.firmwareVendorId;
}

std::uint16_t Touchpad::ProductId() {
  Advance();
  return ShowsBootloaderIds() ? settings_.bootloaderProductId : settings_.firmwareProductId;
}

BusType Touchpad::Bus() { return settings_.variant == Variant::kI2c ? BusType::kI2c : BusType::kUsb; }

std::vector<std::uint8_t> Touchpad::ReportDescriptor() { return descriptor_.bytes; }

std::vector<CollectionInfo> Touchpad::Collections() { return descriptor_.collections; }

std::uint32_t Touchpad::InfoBlockImageAddress() const {
  return settings_.variant == Variant::kI2c ? kI2cInfoBlockImageAddress : kUsbInfoBlockImageAddress;
}

std::uint32_t Touchpad::AccessOffset() const { return kAccessOffsetBase + settings_.factoryTableSize; }

// Wraps modulo 2^32 by design: with T = 480 the access offset is 0x1FFF3F34, and flash start
// 0x08000000 maps to 0xE800C0CC.
std::uint32_t Touchpad::DeviceAddressOf(std::uint32_t imageAddress) const { return imageAddress - AccessOffset(); }

std::uint8_t Touchpad::Flags() const {
  std::uint8_t flags = 0;
  if (settings_.dualLayout) flags |= 0x01;
  // Zero means no erase has been started in this session. The bit is only a report: commands sent
  // while it is set are still carried out.
  if (busyUntilMs_ != 0 && Now() < busyUntilMs_) flags |= 0x08;
  if (imageValid_) flags |= 0x10;
  if (settings_.force) flags |= 0x20;
  return flags;
}

std::vector<std::uint8_t> Touchpad::ReadFlash(std::uint32_t imageAddress, std::size_t length) const {
  std::vector<std::uint8_t> out(length, 0xFF);
  for (std::size_t i = 0; i < length; ++i) {
    // An address below flash wraps to a large offset, so one comparison covers both ends.
    std::uint32_t at = static_cast<std::uint32_t>(imageAddress + i) - kFlashStart;
    if (at < kFlashSize) out[i] = flash_[at];
  }
  return out;
}

// Bytes that fall outside flash are dropped silently, and imageValid_ stays as it was.
void Touchpad::PokeFlash(std::uint32_t imageAddress, const std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t at = static_cast<std::uint32_t>(imageAddress + i) - kFlashStart;
    if (at < kFlashSize) flash_[at] = data[i];
  }
}

void Touchpad::CountExchange() {
  ++counters_.exchanges;
  ++progress_.exchanges;
}

// Runs once the result of a transfer is settled, so exchange number N itself completes normally
// and the device is missing from the next one on.
void Touchpad::AfterExchange() {
  std::uint64_t limit = settings_.faults.vanishAfterExchange;
  // Because the test is >=, a device revived by a power cycle leaves again after its next exchange
  // while the fault stays set, and a limit set below the current count takes effect at the next
  // exchange.
  if (limit != 0 && progress_.exchanges >= limit && mode_ != Mode::kGone) {
    mode_ = Mode::kGone;
    ++instance_;
    returnAtMs_ = kNever;
    if (log_) *log_ << Now() << " ms  gone: the touchpad left the bus for good" << std::endl;
  }
}

// Returns 531, or a negative error code that is also put into errno. Success means only that the
// report arrived: a command the device refuses still returns 531, and its error shows in
// lastError_ at the next get.
long Touchpad::SetFeature(const std::uint8_t* report, std::size_t length) {
  Advance();
  if (!Present()) {
    errno = ENODEV;
    return -ENODEV;
  }
  ++counters_.setFeatures;
  // Counted before the fault check, so the first transfer is event 1. Calls to an absent device
  // return earlier and do not count.
  ++progress_.sets;
  CountExchange();
  // The result is 531 even for a longer buffer, whose extra bytes are ignored.
  long result = static_cast<long>(kReportLength);
  if (settings_.faults.failSetFeature.Hits(progress_.sets)) {
    result = -EIO;
    LogLine("set", "FAILED: injected transfer failure (EIO)");
  } else if (report == nullptr || length == 0 || report[0] != kReportId) {
    result = -EPIPE;
    LogLine("set", "FAILED: report ID not served (EPIPE)");
  } else if (length < kReportLength) {
    result = -EPIPE;
    LogLine("set", "FAILED: report shorter than 531 bytes (EPIPE)");
  } else {
    // Execute comes first because the log line shows the last error it leaves.
    Execute(report);
    LogSet(report);
  }
  if (result < 0) {
    ++counters_.failedSetFeatures;
    errno = static_cast<int>(-result);
  }
  AfterExchange();
  return result;
}

// The caller puts the report ID into report[0] beforehand. Unlike a set, a short buffer is
// accepted and receives the first bytes of the answer: a length of 6 returns just the status part.
// Reading clears nothing.
long Touchpad::GetFeature(std::uint8_t* report, std::size_t length) {
  Advance();
  if (!Present()) {
    errno = ENODEV;
    return -ENODEV;
  }
  ++counters_.getFeatures;
  ++progress_.gets;
  CountExchange();
  long result;
  if (settings_.faults.failGetFeature.Hits(progress_.gets)) {
    result = -EIO;
    LogLine("get", "FAILED: injected transfer failure (EIO)");
  } else if (report == nullptr || length == 0 || report[0] != kReportId) {
    result = -EPIPE;
    LogLine("get", "FAILED: report ID not served (EPIPE)");
  } else {
    std::uint8_t answer[kReportLength];
    answer[0] = kReportId;
    if (mode_ == Mode::kBootloader) {
      answer[1] = 0x5A;
      answer[2] = 0xC3;
    } else {
      answer[1] = 0xC3;
      answer[2] = 0x5A;
    }
    answer[3] = settings_.bootloaderVersion;
    answer[4] = lastError_;
    answer[5] = Flags();
    std::copy(answer_.begin(), answer_.end(), answer + 6);
    std::size_t count = std::min(length, kReportLength);
    std::memcpy(report, answer, count);
    result = static_cast<long>(count);
    LogGet();
  }
  if (result < 0) {
    ++counters_.failedGetFeatures;
    errno = static_cast<int>(-result);
  }
  AfterExchange();
  return result;
}

bool Touchpad::InjectedCommandError(std::uint8_t command, std::uint8_t* error) {
  for (const CommandFault& fault : settings_.faults.commandErrors) {
    if (fault.command != command) continue;
    // first == 0 needs its own test because Hits treats it as switched off, while here it means
    // every occurrence. An entry whose window misses does not end the search, so several entries
    // can cover different occurrences of one command.
    if (fault.occurrences.first == 0 || fault.occurrences.Hits(progress_.commands[command])) {
      *error = fault.lastError;
      return true;
    }
  }
  return false;
}

void Touchpad::Execute(const std::uint8_t* report) {
  std::uint8_t command = report[1];
  ++counters_.commands[command];
  ++progress_.commands[command];
  lastCommand_ = command;
  // Cleared before anything else, so only a read-memory request that succeeds leaves non-zero
  // bytes here.
  answer_.fill(0);
  std::uint8_t injected = 0;
  // Comes before the mode and command are looked at, so an injected error replaces the whole
  // effect: a reset stays on the bus, and a read answers with zeros and is not counted in
  // memoryAnswers.
  if (InjectedCommandError(command, &injected)) {
    lastError_ = injected;
    injectedLast_ = true;
    return;
  }
  injectedLast_ = false;
  // Both memory commands are handled ahead of the mode split because firmware and bootloader serve
  // them alike.
  if (command == cmd::kReadMemory) {
    ExecuteReadMemory(report);
    return;
  }
  if (command == cmd::kWriteMemory) {
    lastError_ = WriteMemory(report);
    return;
  }
  if (mode_ == Mode::kFirmware) {
    if (command == cmd::kInvokeBootloader) {
      lastError_ = nv::kNone;
      if (!settings_.faults.ignoreInvoke) LeaveBus(settings_.invokeDelayMs, ReturnKind::kAfterInvoke);
    } else {
      lastError_ = nv::kCmdUnknown;
    }
    return;
  }
  switch (command) {
    case cmd::kWriteData: lastError_ = WriteData(report); break;
    case cmd::kFlush: lastError_ = Flush(); break;
    case cmd::kValidate: lastError_ = Validate(report); break;
    case cmd::kFormatImage: lastError_ = FormatImage(report); break;
    case cmd::kFormatRegion: lastError_ = FormatRegion(report); break;
    case cmd::kInvokeBootloader: lastError_ = nv::kNone; break;  // already the bootloader
    case cmd::kReset:
      lastError_ = nv::kNone;
      LeaveBus(settings_.resetDelayMs, ReturnKind::kAfterReset);
      break;
    default: lastError_ = nv::kCmdUnknown; break;
  }
}

// Writes to out only when it returns kNone. The limit of 500 makes an answer of at most 6 + 500 +
// 2 = 508 bytes, which fits the 525 of answer_.
std::uint8_t Touchpad::ReadMapped(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const {
  if (length > kMaxMemoryChunk) return nv::kOffsetOutOfRange;
  std::uint32_t offset = 0;
  if (Inside(address, length, kAccessOffsetAddress, 4, &offset)) {
    std::uint8_t word[4];
    // The word is built from the settings at each read, so a changed factoryTableSize shows at
    // once, along with the moved flash window.
    PutLe32(word, AccessOffset());
    std::memcpy(out, word + offset, length);
    return nv::kNone;
  }
  if (Inside(address, length, kInfoBlockAddress, kInfoBlockSize, &offset)) {
    std::memcpy(out, ram_.data() + offset, length);
    return nv::kNone;
  }
  if (Inside(address, length, DeviceAddressOf(kFlashStart), kFlashSize, &offset)) {
    std::memcpy(out, flash_.data() + offset, length);
    return nv::kNone;
  }
  return nv::kAccessViolation;
}

void Touchpad::ExecuteReadMemory(const std::uint8_t* report) {
  std::uint32_t address = Le32(report + 2);
  std::uint32_t length = Le16(report + 6);
  ++counters_.memoryAnswers;
  ++progress_.memoryAnswers;
  lastAnswerAddress_ = address;
  lastAnswerLength_ = length;
  std::uint8_t* a = answer_.data();  // answer byte k is report byte 6 + k
  // The data goes in first, behind the 6 header bytes that are filled in once the read has
  // succeeded.
  lastError_ = ReadMapped(address, length, a + 6);
  if (lastError_ != nv::kNone) {
    // Refused: address 0, length 0, checksum 0 - see the header.
    answer_.fill(0);
    return;
  }
  std::uint32_t shownAddress = address;
  std::uint32_t shownLength = length;
  const Faults& faults = settings_.faults;
  if (faults.wrongAddressAnswer.Hits(progress_.memoryAnswers)) shownAddress = address + 0x10;
  // A length of 0 becomes 1, since 0 - 1 would wrap and send the checksum below far past the
  // answer.
  if (faults.wrongLengthAnswer.Hits(progress_.memoryAnswers)) shownLength = length == 0 ? 1 : length - 1;
  PutLe32(a, shownAddress);
  PutLe16(a + 4, static_cast<std::uint16_t>(shownLength));
  // The checksum covers what the answer claims, so only the claimed address
  // or length is wrong, not the checksum.
  std::uint16_t sum = Fletcher16(a, 6 + shownLength);
  // Flips the lowest bit of both checksum bytes, so the result is certain to differ from the right
  // one.
  if (faults.badChecksumAnswer.Hits(progress_.memoryAnswers)) sum ^= 0x0101;
  // The position follows the claimed length. If a 16-byte read claims 15, the checksum lands in
  // report bytes 27 and 28 and overwrites the last data byte.
  PutLe16(a + 6 + shownLength, sum);
}

std::uint8_t Touchpad::WriteMemory(const std::uint8_t* report) {
  std::uint32_t address = Le32(report + 2);
  std::uint32_t length = Le16(report + 6);
  // Has to precede the checksum read: with length 500 the checksum sits in bytes 508 and 509, but
  // a larger length could point beyond the report.
  if (length > kMaxMemoryChunk) return nv::kOffsetOutOfRange;
  std::uint16_t sent = Le16(report + 8 + length);
  if (Fletcher16(report + 1, 7 + length) != sent) return nv::kChksumMismatch;
  std::uint32_t offset = 0;
  // The windows are tried in the same order as in ReadMapped, so an overlapping address means the
  // same thing to a read and a write.
  if (Inside(address, length, kAccessOffsetAddress, 4, &offset)) return nv::kProtectionViolation;
  if (Inside(address, length, kInfoBlockAddress, kInfoBlockSize, &offset)) {
    // Changes the RAM copy only; the next firmware boot replaces it from flash.
    std::memcpy(ram_.data() + offset, report + 8, length);
    return nv::kNone;
  }
  if (Inside(address, length, DeviceAddressOf(kFlashStart), kFlashSize, &offset)) return nv::kProtectionViolation;
  return nv::kAccessViolation;
}

// Erases no flash, yet from here on a reset leads to the bootloader until Validate succeeds. Of
// the stored fields, done and regionCount steer later commands; the others are kept for
// formatImageInfo().
std::uint8_t Touchpad::FormatImage(const std::uint8_t* report) {
  formatImage_ = FormatImageInfo();
  formatImage_.done = true;
  formatImage_.regionCount = report[3];
  std::copy(report + 4, report + 8, formatImage_.firstRegionBytes.begin());
  formatImage_.hidDescriptorAddress = Le16(report + 8);
  formatImage_.i2cAddress = report[10];
  regions_.clear();
  std::fill(stagedMask_.begin(), stagedMask_.end(), 0);
  imageValid_ = false;
  return nv::kNone;
}

// The region count of format image, which counts 256 regions as 0.
unsigned Touchpad::DeclaredRegionCount() const {
  // With 256 any index passes the check in FormatRegion, as the index is a single byte.
  return formatImage_.regionCount == 0 ? 256u : formatImage_.regionCount;
}

// The checks all come before the first change, so a refused request leaves flash, staged data and
// the region table as they were.
std::uint8_t Touchpad::FormatRegion(const std::uint8_t* report) {
  if (!formatImage_.done) return nv::kNotInitialized;
  Region region;
  region.index = report[2];
  // An index the image does not have is refused before anything is erased.
  if (region.index >= DeclaredRegionCount()) return nv::kSectorOutOfRange;
  region.start = Le32(report + 3);
  region.length = Le32(report + 7);
  region.checksum = Le32(report + 11);
  // Summed in 64 bits: start 0x08001800 with length 0xFFFFFFFF would wrap in 32 bits and look like
  // a range that ends inside flash.
  std::uint64_t end = static_cast<std::uint64_t>(region.start) + region.length;
  if (region.start < kFlashStart || end > static_cast<std::uint64_t>(kFlashStart) + kFlashSize) {
    return nv::kSectorOutOfRange;
  }
  // Checking the start is enough, because a range runs upward and cannot reach back into the
  // bootloader area.
  if (region.start < kApplicationStart) return nv::kProtectionViolation;
  std::uint32_t at = region.start - kFlashStart;
  std::fill(flash_.begin() + at, flash_.begin() + at + region.length, 0xFF);
  imageValid_ = false;  // an earlier validation no longer describes the flash
  // Data staged for this range before the erase is dropped, or the next flush would program it
  // into the fresh region.
  std::fill(stagedMask_.begin() + at, stagedMask_.begin() + at + region.length, 0);
  // Matched by index, not by address: formatting an index again at another start moves its entry,
  // and Validate then checks only the new range.
  auto same = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.index == region.index; });
  if (same != regions_.end()) {
    *same = region;
  } else {
    regions_.push_back(region);
  }
  // The flash is already erased at this point; only the busy flag takes time. A region of 4096
  // bytes gives (4 + 1) x 20 = 100 ms, one under 1024 bytes gives 20 ms.
  busyUntilMs_ = Now() + (static_cast<std::uint64_t>(region.length) / 1024 + 1) * 20;
  return nv::kNone;
}

std::uint8_t Touchpad::WriteData(const std::uint8_t* report) {
  std::uint32_t address = Le32(report + 2);
  std::uint32_t length = Le32(report + 6);
  // The limit also keeps the copy inside the report: 10 + 520 = 530 of 531 bytes.
  if (length == 0 || length > kMaxWriteDataLength) return nv::kOffsetOutOfRange;
  std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  // True when the range touches the bootloader area at all, even if it ends in the application. A
  // range wholly below flash falls through to the region test and gets kOffsetOutOfRange.
  if (address < kApplicationStart && end > kFlashStart) return nv::kProtectionViolation;
  // One region must hold the whole range, so a chunk that straddles two adjacent regions is
  // refused. FormatRegion admits only ranges within flash, so a match also keeps the offset below
  // in bounds. Before any format region the table is empty and nothing matches.
  bool inside = std::any_of(regions_.begin(), regions_.end(), [&](const Region& r) {
    return address >= r.start && end <= static_cast<std::uint64_t>(r.start) + r.length;
  });
  if (!inside) return nv::kOffsetOutOfRange;
  std::uint32_t at = address - kFlashStart;
  // Staging a byte twice before a flush keeps the later value; after a flush the two values are
  // combined instead.
  std::memcpy(staged_.data() + at, report + 10, length);
  std::fill(stagedMask_.begin() + at, stagedMask_.begin() + at + length, 1);
  return nv::kNone;
}

// Succeeds even with nothing staged, and then leaves imageValid_ alone. Clearing the mask makes a
// repeated flush do nothing.
std::uint8_t Touchpad::Flush() {
  for (std::size_t i = 0; i < kFlashSize; ++i) {
    if (stagedMask_[i]) {
      // Programming 0xF0 over 0x3C leaves 0x30, while an erased 0xFF takes any value unchanged.
      flash_[i] &= staged_[i];  // programming only clears bits
      stagedMask_[i] = 0;
      imageValid_ = false;  // the flash changed after any validation
    }
  }
  return nv::kNone;
}

// Refusals before the comparison leave imageValid_ as it is; only a comparison changes it. The
// region table is kept, so the command can be repeated.
std::uint8_t Touchpad::Validate(const std::uint8_t* report) {
  if (report[2] != 0x01) return nv::kCmdUnknown;
  if (!formatImage_.done) return nv::kNotInitialized;
  // Needed besides the count test below: with a declared count of 1 and no region, 0 + 1 < 1 is
  // false, and the empty loop would mark the image valid with nothing compared.
  if (regions_.empty()) return nv::kNoRecentImage;
  // Every region of the image must have been formatted, except the one in
  // the bootloader's own area that the host never sends.
  if (regions_.size() + 1 < DeclaredRegionCount()) return nv::kNoRecentImage;
  for (const Region& region : regions_) {
    std::uint32_t at = region.start - kFlashStart;
    // Reads flash_ and not staged_, so data written but not yet flushed does not count.
    if (Fletcher32(flash_.data() + at, region.length) != region.checksum) {
      imageValid_ = false;
      return nv::kChksumMismatch;
    }
  }
  imageValid_ = true;
  return nv::kNone;
}

// ---------------------------------------------------------------------------
// Exchange log

void Touchpad::LogLine(const char* direction, const std::string& text) {
  if (!log_) return;
  *log_ << Now() << " ms  " << direction << "  " << text << std::endl;
}

void Touchpad::LogSet(const std::uint8_t* report) {
  if (!log_) return;
  std::uint8_t command = report[1];
  // The parts add up to about 100 characters at most, so n stays below the buffer size and the
  // remaining size passed to snprintf cannot wrap.
  char text[160];
  int n = std::snprintf(text, sizeof text, "%-17s (0x%02X)", CommandName(command), static_cast<unsigned>(command));
  auto add = [&](std::uint32_t address, std::uint32_t length) {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " addr=0x%08X len=%u",
                       static_cast<unsigned>(address), static_cast<unsigned>(length));
  };
  // The fields sit where each command has them: format region carries its index first, which moves
  // address and length one byte along, and the memory commands have a 16-bit length instead of a
  // 32-bit one.
  switch (command) {
    case cmd::kWriteData: add(Le32(report + 2), Le32(report + 6)); break;
    case cmd::kFormatRegion: add(Le32(report + 3), Le32(report + 7)); break;
    case cmd::kReadMemory:
    case cmd::kWriteMemory: add(Le32(report + 2), Le16(report + 6)); break;
    default: break;
  }
  std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " err=0x%02X %s%s",
                static_cast<unsigned>(lastError_), ErrorName(lastError_), injectedLast_ ? " (injected)" : "");
  LogLine("set", text);
}

void Touchpad::LogGet() {
  if (!log_) return;
  char text[160];
  int n = std::snprintf(text, sizeof text, "%-17s", lastCommand_ == cmd::kReadMemory ? "memory answer" : "status");
  // Shows the address and length that were requested, so an injected wrong address or length is
  // not visible in this line.
  if (lastCommand_ == cmd::kReadMemory) {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "        addr=0x%08X len=%u",
                       static_cast<unsigned>(lastAnswerAddress_), static_cast<unsigned>(lastAnswerLength_));
  } else {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "       ");
  }
  std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " err=0x%02X %s flags=0x%02X %s",
                static_cast<unsigned>(lastError_), ErrorName(lastError_), static_cast<unsigned>(Flags()),
                mode_ == Mode::kBootloader ? "bootloader" : "firmware");
  LogLine("get", text);
}

}  // namespace sim
