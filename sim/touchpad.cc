#include "sim/touchpad.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include "build_config.h"
#include "platform/clock.h"
#include "sim/fletcher.h"
#include "sim/intel_hex.h"
#include "sim/sample_firmware.h"

namespace sim {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void PutLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offset of [address, address + length) inside [base, base + size), with
// 32-bit wrap-around; false when it does not lie wholly inside.
bool Inside(std::uint32_t address, std::uint32_t length, std::uint32_t base, std::uint32_t size,
            std::uint32_t* offset) {
  std::uint32_t at = address - base;
  if (at >= size || length > size - at) return false;
  *offset = at;
  return true;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > kNever - a ? kNever : a + b;
}

const char* kErrorNames[] = {
    "NV_err_none",           "NV_err_not_initialized",      "NV_err_sector_out_of_range",
    "NV_err_offset_out_of_range", "NV_err_null_ptr",        "NV_err_timeout",
    "NV_err_unknown",        "NV_err_no_recent_image",      "NV_err_access_violation",
    "NV_err_protection_violation", "NV_err_misaligned_address", "NV_err_cmd_unknown",
    "NV_err_chksum_mismatch",
};

const char* kCommandNames[] = {
    "write_data",        "flush",        "validate",     "reset",     "format_image",
    "format_region",     "invoke_bootloader", "write_memory", "read_memory",
};

std::string Hex(const std::uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

bool Unhex(const std::string& text, std::uint8_t* out, std::size_t length) {
  if (text.size() != 2 * length) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < length; ++i) {
    int high = value(text[2 * i]);
    int low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kFirmware: return "firmware";
    case Mode::kBootloader: return "bootloader";
    case Mode::kAbsent: return "absent";
    case Mode::kGone: return "gone";
  }
  return "?";
}

constexpr std::size_t kFlashLineBytes = 64;
constexpr const char* kStateMagic = "veltor-touchpad-state";
constexpr int kStateVersion = 1;

// Replaces `path` with `text`; false (and a reason) when it cannot be written.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

const char* ErrorName(std::uint8_t code) {
  return code < sizeof kErrorNames / sizeof kErrorNames[0] ? kErrorNames[code] : "NV_err_?";
}

const char* CommandName(std::uint8_t code) {
  return code < sizeof kCommandNames / sizeof kCommandNames[0] ? kCommandNames[code] : "unknown";
}

TouchpadSettings::TouchpadSettings()
    : firmwareVendorId(gleam::build::kVeltorVendorId), bootloaderVendorId(gleam::build::kVeltorVendorId) {}

std::vector<std::uint8_t> Touchpad::MakeFactoryArea(const TouchpadSettings& settings) {
  std::vector<std::uint8_t> area(kFactoryAreaSize, 0xFF);
  std::uint64_t t = settings.factoryTableSize;
  // Compensation table: one calibration value per sensor cell, derived from
  // the serial number, never 0 (and never 0xFF, which reads as erased).
  std::uint32_t state = settings.serialNumber * 2654435761u + 0x9E3779B9u;
  for (std::uint64_t i = 0; i < t && i < kFactoryAreaSize; ++i) {
    state = state * 1664525u + 1013904223u;
    area[i] = static_cast<std::uint8_t>(1 + (state >> 24) % 0xFE);
  }
  // Factory configuration at offset T in the information-block layout; only
  // the bytes that fit into the area are written.
  std::uint8_t config[0x82];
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
  config[0x48] = static_cast<std::uint8_t>(1 + (settings.serialNumber & 0x7F));
  config[0x49] = static_cast<std::uint8_t>(0x80 | ((settings.serialNumber >> 8) & 0x7F));
  // The configuration ends at its own marker: production data that spell one
  // earlier are changed in their second byte.
  for (std::size_t i = 0; i + 1 < 0x80; ++i) {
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
  flash_.assign(kFlashSize, 0xFF);
  SampleImageRecipe recipe(settings_.variant, kSampleMajor, kOlderSampleMinor);
  recipe.vendorId = settings_.firmwareVendorId;
  recipe.productId = settings_.firmwareProductId;
  for (const ImageRegion& region : MakeSampleImage(recipe).regions) {
    PokeFlash(region.start, region.data.data(), region.data.size());
  }
  std::vector<std::uint8_t> factory = MakeFactoryArea(settings_);
  PokeFlash(kFactoryAreaStart, factory.data(), factory.size());
  imageValid_ = true;
  staged_.assign(kFlashSize, 0);
  stagedMask_.assign(kFlashSize, 0);
  if (settings_.startInBootloader || !imageValid_) {
    StartBootloader();
  } else {
    BootFirmware();
    if (settings_.feedConfig1) ram_[4] = *settings_.feedConfig1;
  }
}

Touchpad::~Touchpad() = default;

std::uint64_t Touchpad::Now() const { return clock_.MonotonicMs(); }

std::string Touchpad::Name() const { return "touchpad"; }

void Touchpad::Advance() {
  if (mode_ != Mode::kAbsent || returnAtMs_ == kNever || Now() < returnAtMs_) return;
  if (returnKind_ == ReturnKind::kAfterReset && imageValid_) {
    BootFirmware();
  } else {
    StartBootloader();
  }
}

void Touchpad::ClearSession() {
  formatImage_ = FormatImageInfo();
  regions_.clear();
  std::fill(stagedMask_.begin(), stagedMask_.end(), 0);
  busyUntilMs_ = 0;
  lastError_ = nv::kNone;
  answer_.fill(0);
  lastCommand_ = -1;
}

void Touchpad::BootFirmware() {
  mode_ = Mode::kFirmware;
  returnAtMs_ = 0;
  ClearSession();
  std::uint32_t at = InfoBlockImageAddress() - kFlashStart;
  std::copy(flash_.begin() + at, flash_.begin() + at + kInfoBlockSize, ram_.begin());
  ++counters_.firmwareBoots;
}

void Touchpad::StartBootloader() {
  mode_ = Mode::kBootloader;
  returnAtMs_ = 0;
  ClearSession();
  ++counters_.bootloaderStarts;
}

void Touchpad::LeaveBus(std::uint64_t delayMs, ReturnKind kind) {
  mode_ = Mode::kAbsent;
  ++instance_;
  returnKind_ = kind;
  returnAtMs_ = delayMs == kNever ? kNever : SaturatingAdd(Now(), delayMs);
}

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

std::uint32_t Touchpad::DeviceAddressOf(std::uint32_t imageAddress) const { return imageAddress - AccessOffset(); }

std::uint8_t Touchpad::Flags() const {
  std::uint8_t flags = 0;
  if (settings_.dualLayout) flags |= 0x01;
  if (busyUntilMs_ != 0 && Now() < busyUntilMs_) flags |= 0x08;
  if (imageValid_) flags |= 0x10;
  if (settings_.force) flags |= 0x20;
  return flags;
}

std::vector<std::uint8_t> Touchpad::ReadFlash(std::uint32_t imageAddress, std::size_t length) const {
  std::vector<std::uint8_t> out(length, 0xFF);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t at = static_cast<std::uint32_t>(imageAddress + i) - kFlashStart;
    if (at < kFlashSize) out[i] = flash_[at];
  }
  return out;
}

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

void Touchpad::AfterExchange() {
  std::uint64_t limit = settings_.faults.vanishAfterExchange;
  if (limit != 0 && progress_.exchanges >= limit && mode_ != Mode::kGone) {
    mode_ = Mode::kGone;
    ++instance_;
    returnAtMs_ = kNever;
    if (log_) *log_ << Now() << " ms  gone: the touchpad left the bus for good" << std::endl;
  }
}

long Touchpad::SetFeature(const std::uint8_t* report, std::size_t length) {
  Advance();
  if (!Present()) {
    errno = ENODEV;
    return -ENODEV;
  }
  ++counters_.setFeatures;
  ++progress_.sets;
  CountExchange();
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
  answer_.fill(0);
  std::uint8_t injected = 0;
  if (InjectedCommandError(command, &injected)) {
    lastError_ = injected;
    injectedLast_ = true;
    return;
  }
  injectedLast_ = false;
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

std::uint8_t Touchpad::ReadMapped(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const {
  if (length > kMaxMemoryChunk) return nv::kOffsetOutOfRange;
  std::uint32_t offset = 0;
  if (Inside(address, length, kAccessOffsetAddress, 4, &offset)) {
    std::uint8_t word[4];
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
  if (faults.wrongLengthAnswer.Hits(progress_.memoryAnswers)) shownLength = length == 0 ? 1 : length - 1;
  PutLe32(a, shownAddress);
  PutLe16(a + 4, static_cast<std::uint16_t>(shownLength));
  // The checksum covers what the answer claims, so only the claimed address
  // or length is wrong, not the checksum.
  std::uint16_t sum = Fletcher16(a, 6 + shownLength);
  if (faults.badChecksumAnswer.Hits(progress_.memoryAnswers)) sum ^= 0x0101;
  PutLe16(a + 6 + shownLength, sum);
}

std::uint8_t Touchpad::WriteMemory(const std::uint8_t* report) {
  std::uint32_t address = Le32(report + 2);
  std::uint32_t length = Le16(report + 6);
  if (length > kMaxMemoryChunk) return nv::kOffsetOutOfRange;
  std::uint16_t sent = Le16(report + 8 + length);
  if (Fletcher16(report + 1, 7 + length) != sent) return nv::kChksumMismatch;
  std::uint32_t offset = 0;
  if (Inside(address, length, kAccessOffsetAddress, 4, &offset)) return nv::kProtectionViolation;
  if (Inside(address, length, kInfoBlockAddress, kInfoBlockSize, &offset)) {
    std::memcpy(ram_.data() + offset, report + 8, length);
    return nv::kNone;
  }
  if (Inside(address, length, DeviceAddressOf(kFlashStart), kFlashSize, &offset)) return nv::kProtectionViolation;
  return nv::kAccessViolation;
}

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
  return formatImage_.regionCount == 0 ? 256u : formatImage_.regionCount;
}

std::uint8_t Touchpad::FormatRegion(const std::uint8_t* report) {
  if (!formatImage_.done) return nv::kNotInitialized;
  Region region;
  region.index = report[2];
  // An index the image does not have is refused before anything is erased.
  if (region.index >= DeclaredRegionCount()) return nv::kSectorOutOfRange;
  region.start = Le32(report + 3);
  region.length = Le32(report + 7);
  region.checksum = Le32(report + 11);
  std::uint64_t end = static_cast<std::uint64_t>(region.start) + region.length;
  if (region.start < kFlashStart || end > static_cast<std::uint64_t>(kFlashStart) + kFlashSize) {
    return nv::kSectorOutOfRange;
  }
  if (region.start < kApplicationStart) return nv::kProtectionViolation;
  std::uint32_t at = region.start - kFlashStart;
  std::fill(flash_.begin() + at, flash_.begin() + at + region.length, 0xFF);
  imageValid_ = false;  // an earlier validation no longer describes the flash
  std::fill(stagedMask_.begin() + at, stagedMask_.begin() + at + region.length, 0);
  auto same = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.index == region.index; });
  if (same != regions_.end()) {
    *same = region;
  } else {
    regions_.push_back(region);
  }
  busyUntilMs_ = Now() + (static_cast<std::uint64_t>(region.length) / 1024 + 1) * 20;
  return nv::kNone;
}

std::uint8_t Touchpad::WriteData(const std::uint8_t* report) {
  std::uint32_t address = Le32(report + 2);
  std::uint32_t length = Le32(report + 6);
  if (length == 0 || length > kMaxWriteDataLength) return nv::kOffsetOutOfRange;
  std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  if (address < kApplicationStart && end > kFlashStart) return nv::kProtectionViolation;
  bool inside = std::any_of(regions_.begin(), regions_.end(), [&](const Region& r) {
    return address >= r.start && end <= static_cast<std::uint64_t>(r.start) + r.length;
  });
  if (!inside) return nv::kOffsetOutOfRange;
  std::uint32_t at = address - kFlashStart;
  std::memcpy(staged_.data() + at, report + 10, length);
  std::fill(stagedMask_.begin() + at, stagedMask_.begin() + at + length, 1);
  return nv::kNone;
}

std::uint8_t Touchpad::Flush() {
  for (std::size_t i = 0; i < kFlashSize; ++i) {
    if (stagedMask_[i]) {
      flash_[i] &= staged_[i];  // programming only clears bits
      stagedMask_[i] = 0;
      imageValid_ = false;  // the flash changed after any validation
    }
  }
  return nv::kNone;
}

std::uint8_t Touchpad::Validate(const std::uint8_t* report) {
  if (report[2] != 0x01) return nv::kCmdUnknown;
  if (!formatImage_.done) return nv::kNotInitialized;
  if (regions_.empty()) return nv::kNoRecentImage;
  // Every region of the image must have been formatted, except the one in
  // the bootloader's own area that the host never sends.
  if (regions_.size() + 1 < DeclaredRegionCount()) return nv::kNoRecentImage;
  for (const Region& region : regions_) {
    std::uint32_t at = region.start - kFlashStart;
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
  char text[160];
  int n = std::snprintf(text, sizeof text, "%-17s (0x%02X)", CommandName(command), static_cast<unsigned>(command));
  auto add = [&](std::uint32_t address, std::uint32_t length) {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " addr=0x%08X len=%u",
                       static_cast<unsigned>(address), static_cast<unsigned>(length));
  };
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

// ---------------------------------------------------------------------------
// Flash export

std::string Touchpad::FlashAsIntelHex() const {
  ImageRegion all;
  all.start = kFlashStart;
  all.data = flash_;
  return ToIntelHex({all});
}

bool Touchpad::WriteFlashHex(const std::string& path, std::string* error) const {
  return WriteTextFile(path, FlashAsIntelHex(), error);
}

// ---------------------------------------------------------------------------
// State file: a versioned text format, one "key values..." line each.

std::string Touchpad::SerializeState() const {
  std::ostringstream out;
  const TouchpadSettings& s = settings_;
  const Faults& f = s.faults;
  std::uint64_t now = Now();
  auto window = [&](const char* key, const FaultWindow& w) { out << key << ' ' << w.first << ' ' << w.count << '\n'; };
  out << kStateMagic << ' ' << kStateVersion << '\n';
  out << "variant " << (s.variant == Variant::kI2c ? "i2c" : "usb") << '\n';
  out << "firmwareIds " << s.firmwareVendorId << ' ' << s.firmwareProductId << '\n';
  out << "bootloaderIds " << s.bootloaderVendorId << ' ' << s.bootloaderProductId << '\n';
  out << "bootloaderKeepsFirmwareIds " << s.bootloaderKeepsFirmwareIds << '\n';
  out << "bootloaderVersion " << static_cast<unsigned>(s.bootloaderVersion) << '\n';
  out << "factoryTableSize " << s.factoryTableSize << '\n';
  if (s.feedConfig1) {
    out << "feedConfig1 " << static_cast<unsigned>(*s.feedConfig1) << '\n';
  } else {
    out << "feedConfig1 none\n";
  }
  out << "serialNumber " << s.serialNumber << '\n';
  out << "startInBootloader " << s.startInBootloader << '\n';
  out << "invokeDelayMs " << s.invokeDelayMs << '\n';
  out << "resetDelayMs " << s.resetDelayMs << '\n';
  out << "dualLayout " << s.dualLayout << '\n';
  out << "force " << s.force << '\n';
  window("failSetFeature", f.failSetFeature);
  window("failGetFeature", f.failGetFeature);
  window("badChecksumAnswer", f.badChecksumAnswer);
  window("wrongAddressAnswer", f.wrongAddressAnswer);
  window("wrongLengthAnswer", f.wrongLengthAnswer);
  for (const CommandFault& c : f.commandErrors) {
    out << "commandError " << static_cast<unsigned>(c.command) << ' ' << static_cast<unsigned>(c.lastError) << ' '
        << c.occurrences.first << ' ' << c.occurrences.count << '\n';
  }
  out << "vanishAfterExchange " << f.vanishAfterExchange << '\n';
  out << "ignoreInvoke " << f.ignoreInvoke << '\n';

  out << "mode " << ModeName(mode_) << '\n';
  out << "returnKind " << (returnKind_ == ReturnKind::kAfterReset ? "reset" : "invoke") << '\n';
  if (mode_ == Mode::kAbsent) {
    if (returnAtMs_ == kNever) {
      out << "returnInMs never\n";
    } else {
      out << "returnInMs " << (returnAtMs_ > now ? returnAtMs_ - now : 0) << '\n';
    }
  }
  out << "imageValid " << imageValid_ << '\n';
  out << "lastError " << static_cast<unsigned>(lastError_) << '\n';
  out << "busyForMs " << (busyUntilMs_ > now ? busyUntilMs_ - now : 0) << '\n';
  out << "lastCommand " << lastCommand_ << ' ' << lastAnswerAddress_ << ' ' << lastAnswerLength_ << ' '
      << injectedLast_ << '\n';
  out << "answer " << Hex(answer_.data(), answer_.size()) << '\n';
  out << "ram " << Hex(ram_.data(), ram_.size()) << '\n';
  out << "formatImage " << formatImage_.done << ' ' << static_cast<unsigned>(formatImage_.regionCount) << ' '
      << Hex(formatImage_.firstRegionBytes.data(), 4) << ' ' << formatImage_.hidDescriptorAddress << ' '
      << static_cast<unsigned>(formatImage_.i2cAddress) << '\n';
  for (const Region& r : regions_) {
    out << "region " << static_cast<unsigned>(r.index) << ' ' << r.start << ' ' << r.length << ' ' << r.checksum
        << '\n';
  }
  for (std::size_t i = 0; i < kFlashSize; ++i) {
    if (stagedMask_[i]) out << "staged " << i << ' ' << Hex(&staged_[i], 1) << '\n';
  }
  for (std::size_t at = 0; at < kFlashSize; at += kFlashLineBytes) {
    out << "flash " << at << ' ' << Hex(flash_.data() + at, kFlashLineBytes) << '\n';
  }
  const Counters& c = counters_;
  out << "counters " << c.setFeatures << ' ' << c.getFeatures << ' ' << c.failedSetFeatures << ' '
      << c.failedGetFeatures << ' ' << c.exchanges << ' ' << c.memoryAnswers << ' ' << c.firmwareBoots << ' '
      << c.bootloaderStarts << '\n';
  for (std::size_t code = 0; code < c.commands.size(); ++code) {
    if (c.commands[code]) out << "commandCount " << code << ' ' << c.commands[code] << '\n';
  }
  out << "progress " << progress_.sets << ' ' << progress_.gets << ' ' << progress_.exchanges << ' '
      << progress_.memoryAnswers << '\n';
  for (std::size_t code = 0; code < progress_.commands.size(); ++code) {
    if (progress_.commands[code]) out << "commandProgress " << code << ' ' << progress_.commands[code] << '\n';
  }
  out << "end\n";
  return out.str();
}

bool Touchpad::DeserializeState(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Parse into a copy; only a complete, valid file replaces the state.
  TouchpadSettings s;
  s.faults = Faults();
  std::vector<std::uint8_t> flash(kFlashSize, 0xFF);
  std::vector<bool> flashSeen(kFlashSize / kFlashLineBytes, false);
  std::array<std::uint8_t, kInfoBlockSize> ram{};
  std::array<std::uint8_t, kReportLength - 6> answer{};
  std::vector<std::uint8_t> staged(kFlashSize, 0), stagedMask(kFlashSize, 0);
  std::vector<Region> regions;
  FormatImageInfo format;
  Counters counters;
  Progress progress;
  Mode mode = Mode::kFirmware;
  ReturnKind returnKind = ReturnKind::kAfterReset;
  std::uint64_t returnIn = 0;
  bool returnNever = false;
  std::uint64_t busyFor = 0;
  bool imageValid = false, injectedLast = false;
  unsigned lastError = 0;
  int lastCommand = -1;
  std::uint32_t lastAddress = 0, lastLength = 0;
  bool sawMode = false, sawEnd = false, sawRam = false;

  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  if (!std::getline(in, line)) return fail("empty state file");
  ++lineNumber;
  {
    std::istringstream first(line);
    std::string magic;
    int version = 0;
    if (!(first >> magic >> version) || magic != kStateMagic) return fail("not a touchpad state file");
    if (version != kStateVersion) return fail("unsupported state file version " + std::to_string(version));
  }
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    bool ok = true;
    auto bad = [&]() { return fail("line " + std::to_string(lineNumber) + ": bad '" + key + "' entry"); };
    auto readBool = [&](bool& target) {
      int v = 0;
      ok = ok && static_cast<bool>(fields >> v) && (v == 0 || v == 1);
      target = v == 1;
    };
    auto readU8 = [&](std::uint8_t& target) {
      unsigned v = 0;
      ok = ok && static_cast<bool>(fields >> v) && v <= 0xFF;
      target = static_cast<std::uint8_t>(v);
    };
    auto readU16 = [&](std::uint16_t& target) {
      unsigned v = 0;
      ok = ok && static_cast<bool>(fields >> v) && v <= 0xFFFF;
      target = static_cast<std::uint16_t>(v);
    };
    auto readU32 = [&](std::uint32_t& target) {
      unsigned long long v = 0;
      ok = ok && static_cast<bool>(fields >> v) && v <= 0xFFFFFFFFull;
      target = static_cast<std::uint32_t>(v);
    };
    auto readU64 = [&](std::uint64_t& target) {
      unsigned long long v = 0;
      ok = ok && static_cast<bool>(fields >> v);
      target = v;
    };
    auto readWindow = [&](FaultWindow& w) {
      readU64(w.first);
      readU64(w.count);
    };
    auto readHex = [&](std::uint8_t* out, std::size_t length) {
      std::string hex;
      ok = ok && static_cast<bool>(fields >> hex) && Unhex(hex, out, length);
    };
    if (key == "variant") {
      std::string v;
      ok = static_cast<bool>(fields >> v) && (v == "usb" || v == "i2c");
      s.variant = v == "i2c" ? Variant::kI2c : Variant::kUsb;
    } else if (key == "firmwareIds") {
      readU16(s.firmwareVendorId);
      readU16(s.firmwareProductId);
    } else if (key == "bootloaderIds") {
      readU16(s.bootloaderVendorId);
      readU16(s.bootloaderProductId);
    } else if (key == "bootloaderKeepsFirmwareIds") {
      readBool(s.bootloaderKeepsFirmwareIds);
    } else if (key == "bootloaderVersion") {
      readU8(s.bootloaderVersion);
    } else if (key == "factoryTableSize") {
      readU32(s.factoryTableSize);
    } else if (key == "feedConfig1") {
      std::string v;
      ok = static_cast<bool>(fields >> v);
      if (ok && v == "none") {
        s.feedConfig1.reset();
      } else if (ok) {
        std::istringstream number(v);
        unsigned value = 0;
        ok = static_cast<bool>(number >> value) && value <= 0xFF;
        s.feedConfig1 = static_cast<std::uint8_t>(value);
      }
    } else if (key == "serialNumber") {
      readU32(s.serialNumber);
    } else if (key == "startInBootloader") {
      readBool(s.startInBootloader);
    } else if (key == "invokeDelayMs") {
      readU64(s.invokeDelayMs);
    } else if (key == "resetDelayMs") {
      readU64(s.resetDelayMs);
    } else if (key == "dualLayout") {
      readBool(s.dualLayout);
    } else if (key == "force") {
      readBool(s.force);
    } else if (key == "failSetFeature") {
      readWindow(s.faults.failSetFeature);
    } else if (key == "failGetFeature") {
      readWindow(s.faults.failGetFeature);
    } else if (key == "badChecksumAnswer") {
      readWindow(s.faults.badChecksumAnswer);
    } else if (key == "wrongAddressAnswer") {
      readWindow(s.faults.wrongAddressAnswer);
    } else if (key == "wrongLengthAnswer") {
      readWindow(s.faults.wrongLengthAnswer);
    } else if (key == "commandError") {
      CommandFault c;
      readU8(c.command);
      readU8(c.lastError);
      readWindow(c.occurrences);
      s.faults.commandErrors.push_back(c);
    } else if (key == "vanishAfterExchange") {
      readU64(s.faults.vanishAfterExchange);
    } else if (key == "ignoreInvoke") {
      readBool(s.faults.ignoreInvoke);
    } else if (key == "mode") {
      std::string v;
      ok = static_cast<bool>(fields >> v);
      if (v == "firmware") mode = Mode::kFirmware;
      else if (v == "bootloader") mode = Mode::kBootloader;
      else if (v == "absent") mode = Mode::kAbsent;
      else if (v == "gone") mode = Mode::kGone;
      else ok = false;
      sawMode = true;
    } else if (key == "returnKind") {
      std::string v;
      ok = static_cast<bool>(fields >> v) && (v == "reset" || v == "invoke");
      returnKind = v == "invoke" ? ReturnKind::kAfterInvoke : ReturnKind::kAfterReset;
    } else if (key == "returnInMs") {
      std::string v;
      ok = static_cast<bool>(fields >> v);
      if (ok && v == "never") {
        returnNever = true;
      } else if (ok) {
        std::istringstream number(v);
        unsigned long long value = 0;
        ok = static_cast<bool>(number >> value);
        returnIn = value;
      }
    } else if (key == "imageValid") {
      readBool(imageValid);
    } else if (key == "lastError") {
      ok = static_cast<bool>(fields >> lastError) && lastError <= 0xFF;
    } else if (key == "busyForMs") {
      readU64(busyFor);
    } else if (key == "lastCommand") {
      ok = static_cast<bool>(fields >> lastCommand) && lastCommand >= -1 && lastCommand <= 0xFF;
      readU32(lastAddress);
      readU32(lastLength);
      readBool(injectedLast);
    } else if (key == "answer") {
      readHex(answer.data(), answer.size());
    } else if (key == "ram") {
      readHex(ram.data(), ram.size());
      sawRam = true;
    } else if (key == "formatImage") {
      readBool(format.done);
      readU8(format.regionCount);
      readHex(format.firstRegionBytes.data(), 4);
      readU16(format.hidDescriptorAddress);
      readU8(format.i2cAddress);
    } else if (key == "region") {
      Region r;
      readU8(r.index);
      readU32(r.start);
      readU32(r.length);
      readU32(r.checksum);
      ok = ok && r.start >= kFlashStart &&
           static_cast<std::uint64_t>(r.start) + r.length <= static_cast<std::uint64_t>(kFlashStart) + kFlashSize;
      regions.push_back(r);
    } else if (key == "staged") {
      std::uint32_t at = 0;
      readU32(at);
      ok = ok && at < kFlashSize;
      if (ok) {
        readHex(&staged[at], 1);
        stagedMask[at] = 1;
      }
    } else if (key == "flash") {
      std::uint32_t at = 0;
      readU32(at);
      ok = ok && at % kFlashLineBytes == 0 && at < kFlashSize;
      if (ok) {
        readHex(flash.data() + at, kFlashLineBytes);
        flashSeen[at / kFlashLineBytes] = true;
      }
    } else if (key == "counters") {
      readU64(counters.setFeatures);
      readU64(counters.getFeatures);
      readU64(counters.failedSetFeatures);
      readU64(counters.failedGetFeatures);
      readU64(counters.exchanges);
      readU64(counters.memoryAnswers);
      readU64(counters.firmwareBoots);
      readU64(counters.bootloaderStarts);
    } else if (key == "commandCount" || key == "commandProgress") {
      unsigned code = 0;
      std::uint64_t count = 0;
      ok = static_cast<bool>(fields >> code) && code <= 0xFF;
      readU64(count);
      if (ok) (key == "commandCount" ? counters.commands : progress.commands)[code] = count;
    } else if (key == "progress") {
      readU64(progress.sets);
      readU64(progress.gets);
      readU64(progress.exchanges);
      readU64(progress.memoryAnswers);
    } else if (key == "end") {
      sawEnd = true;
      break;
    } else {
      return fail("line " + std::to_string(lineNumber) + ": unknown entry '" + key + "'");
    }
    std::string rest;
    if (!ok || (fields >> rest)) return bad();
  }
  if (!sawEnd) return fail("state file is cut off (no 'end' line)");
  if (!sawMode || !sawRam) return fail("state file lacks the device mode or RAM");
  if (std::find(flashSeen.begin(), flashSeen.end(), false) != flashSeen.end()) {
    return fail("state file does not hold the whole flash");
  }

  std::uint64_t now = Now();
  settings_ = s;
  flash_ = flash;
  ram_ = ram;
  answer_ = answer;
  staged_ = staged;
  stagedMask_ = stagedMask;
  regions_ = regions;
  formatImage_ = format;
  counters_ = counters;
  progress_ = progress;
  mode_ = mode;
  returnKind_ = returnKind;
  returnAtMs_ = mode == Mode::kAbsent ? (returnNever ? kNever : SaturatingAdd(now, returnIn))
                                      : (mode == Mode::kGone ? kNever : 0);
  ++instance_;  // handles opened before the load belong to another device
  imageValid_ = imageValid;
  lastError_ = static_cast<std::uint8_t>(lastError);
  busyUntilMs_ = busyFor ? now + busyFor : 0;
  lastCommand_ = lastCommand;
  lastAnswerAddress_ = lastAddress;
  lastAnswerLength_ = lastLength;
  injectedLast_ = injectedLast;
  return true;
}

bool Touchpad::SaveState(const std::string& path, std::string* error) const {
  return WriteTextFile(path, SerializeState(), error);
}

bool Touchpad::LoadState(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return DeserializeState(text.str(), error);
}

}  // namespace sim
