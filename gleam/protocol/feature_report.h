// The 531-byte feature report through which the program talks to the
// touchpad, its command codes, and the byte layouts of every command and
// answer. Numbers are little-endian, except the sentinel of the status block
// (byte 1 is its high byte).
//
// Encoders write only the bytes their command defines; every other byte of
// the buffer keeps what an earlier command or answer left there. Which
// buffer a command uses is up to its sender:
//   - invoke, reset and every status, last-error and mode query: a fresh,
//     zero-filled buffer (MakeInvokeBootloaderReport, MakeResetReport, or a
//     value-initialised FeatureReport);
//   - a memory read or write: one buffer per call, zeroed at its start and
//     reused for all its chunks and attempts;
//   - the five image commands: the run's command buffer, zeroed once per run
//     and shared by all of them (a flush still carries the address, length
//     and data of the last data piece).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "gleam/protocol/status.h"

namespace gleam {

inline constexpr std::size_t kFeatureReportSize = 531;
using FeatureReport = std::array<std::uint8_t, kFeatureReportSize>;

// Byte 1 of a report the program writes. No other code is ever sent.
enum BootloaderCommand : std::uint8_t {
  BL_cmd_write_data = 0x00,
  BL_cmd_flush = 0x01,
  BL_cmd_validate = 0x02,
  BL_cmd_reset = 0x03,
  BL_cmd_format_image = 0x04,
  BL_cmd_format_region = 0x05,
  BL_cmd_invoke_bootloader = 0x06,
  BL_cmd_write_memory = 0x07,
  BL_cmd_read_memory = 0x08,
};

// Largest data piece of one write-data report, and of one memory chunk.
inline constexpr std::uint16_t kMaxWriteDataLength = 520;
inline constexpr std::uint16_t kMaxMemoryChunkLength = 500;

// The little-endian numbers of a report at `offset` (gleam/core/byte_order.h;
// no bounds check: the offsets are the layouts' own).
void PutLe16(FeatureReport& r, std::size_t offset, std::uint16_t value);
void PutLe32(FeatureReport& r, std::size_t offset, std::uint32_t value);
std::uint16_t GetLe16(const FeatureReport& r, std::size_t offset);
std::uint32_t GetLe32(const FeatureReport& r, std::size_t offset);

// --- Reports with a fresh, zero-filled buffer ---------------------------------

// ID, 0x06, the rest zero.
FeatureReport MakeInvokeBootloaderReport(std::uint8_t reportId);
// ID, 0x03, the rest zero.
FeatureReport MakeResetReport(std::uint8_t reportId);

// --- The image commands (the run's shared command buffer) ---------------------

// Bytes 0-11: ID, 0x04, 0x00, the region count (low 8 bits, every region
// counted), bytes 4-7 of the first region's data, the HID descriptor address
// (LE16), the I2C address, the ID again. `firstRegion` is the first region's
// data (empty when the image has no region); bytes it does not have go out
// as 0.
void EncodeFormatImage(FeatureReport& r, std::uint8_t reportId, std::size_t regionCount,
                       std::span<const std::uint8_t> firstRegion, std::uint16_t hidDescriptorAddress,
                       std::uint8_t i2cAddress);

// Bytes 0-14: ID, 0x05, the region index (low 8 bits of its position in the
// region list), start (LE32), length in bytes (LE32), Fletcher-32 (LE32).
void EncodeFormatRegion(FeatureReport& r, std::uint8_t reportId, std::uint8_t index, std::uint32_t start,
                        std::uint32_t length, std::uint32_t fletcher32);

// Bytes 0-9+n: ID, 0x00, target address (LE32), n (LE32), the n data bytes.
// False, and the buffer untouched, when n exceeds 520 (the report would not
// hold it) or the data pointer is null with n > 0.
[[nodiscard]] bool EncodeWriteData(FeatureReport& r, std::uint8_t reportId, std::uint32_t address,
                                   const std::uint8_t* data, std::uint16_t n);

// Bytes 0-1: ID, 0x01.
void EncodeFlush(FeatureReport& r, std::uint8_t reportId);

// Bytes 0-2: ID, 0x02, 0x01.
void EncodeValidate(FeatureReport& r, std::uint8_t reportId);

// --- Memory commands (the per-call buffer of a memory read or write) ----------

// Bytes 0-7: ID, 0x08, address (LE32), n (LE16).
void EncodeReadMemoryRequest(FeatureReport& r, std::uint8_t reportId, std::uint32_t address, std::uint16_t n);

// Bytes 0-9+n: ID, 0x07, address (LE32), n (LE16), the n data bytes, then
// the Fletcher-16 of bytes 1..7+n (LE16: first sum in byte 8+n). False, and
// the buffer untouched, when n exceeds 500 or the data pointer is null with
// n > 0.
[[nodiscard]] bool EncodeWriteMemoryRequest(FeatureReport& r, std::uint8_t reportId, std::uint32_t address,
                                            const std::uint8_t* data, std::uint16_t n);

// --- Answers -------------------------------------------------------------------

// The status block in bytes 1-5 (sentinel: byte 1 high, byte 2 low).
BootloaderStatus DecodeStatus(const FeatureReport& r);

// The memory answer to a read request of `requestedLength` bytes (at most
// 500): the address (bytes 6-9) and length (10-11) the device put in, the
// checksum it sent (bytes 12+n, 13+n, LE16) and the Fletcher-16 computed
// over bytes 6..11+n, with n the requested length. The data are bytes
// 12..11+n. The checksum only means something once the answer's length
// equals the requested one.
struct MemoryAnswer {
  std::uint32_t address = 0;
  std::uint16_t length = 0;
  std::uint16_t receivedChecksum = 0;
  std::uint16_t computedChecksum = 0;
  static constexpr std::size_t kDataOffset = 12;
};
MemoryAnswer DecodeMemoryAnswer(const FeatureReport& r, std::uint16_t requestedLength);

}  // namespace gleam
