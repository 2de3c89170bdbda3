#include "gleam/protocol/feature_report.h"

#include <algorithm>
#include <cstring>

#include "gleam/core/byte_order.h"
#include "gleam/protocol/fletcher.h"

namespace gleam {
namespace {

// Largest n whose memory answer (checksum in bytes 12+n and 13+n) still fits.
constexpr std::uint16_t kLargestDecodableLength = kFeatureReportSize - 14;

}  // namespace

void PutLe16(FeatureReport& r, std::size_t offset, std::uint16_t value) { gleam::PutLe16(r.data() + offset, value); }

void PutLe32(FeatureReport& r, std::size_t offset, std::uint32_t value) { gleam::PutLe32(r.data() + offset, value); }

std::uint16_t GetLe16(const FeatureReport& r, std::size_t offset) { return gleam::GetLe16(r.data() + offset); }

std::uint32_t GetLe32(const FeatureReport& r, std::size_t offset) { return gleam::GetLe32(r.data() + offset); }

FeatureReport MakeInvokeBootloaderReport(std::uint8_t reportId) {
  FeatureReport r{};
  r[0] = reportId;
  r[1] = BL_cmd_invoke_bootloader;
  return r;
}

FeatureReport MakeResetReport(std::uint8_t reportId) {
  FeatureReport r{};
  r[0] = reportId;
  r[1] = BL_cmd_reset;
  return r;
}

void EncodeFormatImage(FeatureReport& r, std::uint8_t reportId, std::size_t regionCount,
                       std::span<const std::uint8_t> firstRegion, std::uint16_t hidDescriptorAddress,
                       std::uint8_t i2cAddress) {
  r[0] = reportId;
  r[1] = BL_cmd_format_image;
  r[2] = 0x00;
  r[3] = static_cast<std::uint8_t>(regionCount & 0xFF);
  // Bytes 4-7 carry bytes 4-7 of the first region. A first region shorter
  // than 8 bytes (or no region at all) has nothing to give for the missing
  // ones: they go out as 0, and nothing past the region's end is read.
  for (std::size_t i = 0; i < 4; ++i) {
    r[4 + i] = 4 + i < firstRegion.size() ? firstRegion[4 + i] : 0;
  }
  PutLe16(r, 8, hidDescriptorAddress);
  r[10] = i2cAddress;
  r[11] = reportId;
}

void EncodeFormatRegion(FeatureReport& r, std::uint8_t reportId, std::uint8_t index, std::uint32_t start,
                        std::uint32_t length, std::uint32_t fletcher32) {
  r[0] = reportId;
  r[1] = BL_cmd_format_region;
  r[2] = index;
  PutLe32(r, 3, start);
  PutLe32(r, 7, length);
  PutLe32(r, 11, fletcher32);
}

bool EncodeWriteData(FeatureReport& r, std::uint8_t reportId, std::uint32_t address, const std::uint8_t* data,
                     std::uint16_t n) {
  if (n > kMaxWriteDataLength || (data == nullptr && n > 0)) return false;
  r[0] = reportId;
  r[1] = BL_cmd_write_data;
  PutLe32(r, 2, address);
  PutLe32(r, 6, n);
  if (n > 0) std::memcpy(r.data() + 10, data, n);
  return true;
}

void EncodeFlush(FeatureReport& r, std::uint8_t reportId) {
  r[0] = reportId;
  r[1] = BL_cmd_flush;
}

void EncodeValidate(FeatureReport& r, std::uint8_t reportId) {
  r[0] = reportId;
  r[1] = BL_cmd_validate;
  r[2] = 0x01;
}

void EncodeReadMemoryRequest(FeatureReport& r, std::uint8_t reportId, std::uint32_t address, std::uint16_t n) {
  r[0] = reportId;
  r[1] = BL_cmd_read_memory;
  PutLe32(r, 2, address);
  PutLe16(r, 6, n);
}

bool EncodeWriteMemoryRequest(FeatureReport& r, std::uint8_t reportId, std::uint32_t address, const std::uint8_t* data,
                              std::uint16_t n) {
  if (n > kMaxMemoryChunkLength || (data == nullptr && n > 0)) return false;
  r[0] = reportId;
  r[1] = BL_cmd_write_memory;
  PutLe32(r, 2, address);
  PutLe16(r, 6, n);
  if (n > 0) std::memcpy(r.data() + 8, data, n);
  // The checksum covers the command byte, address, length and data.
  PutLe16(r, 8 + n, Fletcher16(r.data() + 1, static_cast<std::size_t>(n) + 7));
  return true;
}

BootloaderStatus DecodeStatus(const FeatureReport& r) {
  BootloaderStatus s;
  s.sentinel = GetBe16(r.data() + 1);
  s.version = r[3];
  s.lastError = r[4];
  s.flags = r[5];
  return s;
}

MemoryAnswer DecodeMemoryAnswer(const FeatureReport& r, std::uint16_t requestedLength) {
  // Requests never exceed 500 bytes; a larger length is cut to what the
  // report can hold so that nothing is read past its end.
  const std::uint16_t n = std::min(requestedLength, kLargestDecodableLength);
  MemoryAnswer a;
  a.address = GetLe32(r, 6);
  a.length = GetLe16(r, 10);
  a.receivedChecksum = GetLe16(r, MemoryAnswer::kDataOffset + n);
  // Unlike the write request's, the answer's checksum leaves out bytes 1-5.
  a.computedChecksum = Fletcher16(r.data() + 6, static_cast<std::size_t>(n) + 6);
  return a;
}

}  // namespace gleam
