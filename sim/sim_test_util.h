// Report builders for the emulator's tests: each makes one 531-byte command
// report as the flasher would send it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/fletcher.h"
#include "sim/touchpad.h"

namespace sim::testing {

using Report = std::array<std::uint8_t, kReportLength>;

// Takes 32 bits so that sizes can be passed without a cast; anything above the low 16 bits is
// dropped.
inline void PutLe16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void PutLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The rest of the report stays zero, so the builders below set only the fields they need.
inline Report Command(std::uint8_t code) {
  Report r{};
  r[0] = kReportId;
  r[1] = code;
  return r;
}

inline Report ReadMemory(std::uint32_t address, std::uint16_t length) {
  Report r = Command(cmd::kReadMemory);
  PutLe32(&r[2], address);
  PutLe16(&r[6], length);
  return r;
}

// The checksum follows the data directly, so 8 + size + 2 must fit in the 531-byte report: at most
// 521 data bytes.
inline Report WriteMemory(std::uint32_t address, const std::vector<std::uint8_t>& data, bool goodChecksum = true) {
  Report r = Command(cmd::kWriteMemory);
  PutLe32(&r[2], address);
  PutLe16(&r[6], static_cast<std::uint32_t>(data.size()));
  for (std::size_t i = 0; i < data.size(); ++i) r[8 + i] = data[i];
  // The sum covers the command code, address and length (1 + 4 + 2 = 7 bytes) and then the data.
  // The report ID at r[0] is left out.
  std::uint16_t sum = Fletcher16(&r[1], 7 + data.size());
  // Adding one always gives a different 16-bit value, even when 0xFFFF wraps to 0.
  if (!goodChecksum) sum = static_cast<std::uint16_t>(sum + 1);
  PutLe16(&r[8 + data.size()], sum);
  return r;
}

inline Report FormatImage(std::uint8_t regionCount) {
  Report r = Command(cmd::kFormatImage);
  r[3] = regionCount;
  r[11] = kReportId;
  return r;
}

// Takes length and checksum as given, so a test can announce values that do not match any data.
inline Report FormatRegionRaw(std::uint8_t index, std::uint32_t start, std::uint32_t length, std::uint32_t checksum) {
  Report r = Command(cmd::kFormatRegion);
  r[2] = index;
  PutLe32(&r[3], start);
  PutLe32(&r[7], length);
  PutLe32(&r[11], checksum);
  return r;
}

inline Report FormatRegion(std::uint8_t index, std::uint32_t start, const std::vector<std::uint8_t>& data) {
  return FormatRegionRaw(index, start, static_cast<std::uint32_t>(data.size()), Fletcher32(data.data(), data.size()));
}

inline Report WriteData(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  Report r = Command(cmd::kWriteData);
  PutLe32(&r[2], address);
  PutLe32(&r[6], length);
  // The length field keeps the requested value, but copying stops at the report's end after 531 -
  // 10 = 521 bytes. This allows reports that announce more than they carry.
  for (std::uint32_t i = 0; i < length && 10 + i < kReportLength; ++i) r[10 + i] = data[i];
  return r;
}

inline Report WriteData(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  return WriteData(address, data.data(), static_cast<std::uint32_t>(data.size()));
}

inline Report Validate(std::uint8_t argument = 1) {
  Report r = Command(cmd::kValidate);
  r[2] = argument;
  return r;
}

// The i * 7 part repeats every 256 bytes, so the page number is added to tell pages apart. With
// seed 1, byte 0 is 1 and byte 256 is 2.
inline std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return data;
}

// Sends a command and returns the device's answer to the next get feature.
struct Exchange {
  long setResult = 0;
  long getResult = 0;
  Report answer{};
};

// The get is sent even when the set failed, and both results are kept for the test to judge. The
// report ID must be in the buffer before the get.
inline Exchange SendAndRead(HidDevice& device, const Report& report) {
  Exchange e;
  e.setResult = device.SetFeature(report.data(), report.size());
  e.answer[0] = kReportId;
  e.getResult = device.GetFeature(e.answer.data(), e.answer.size());
  return e;
}

// Ignores the result of the get, so it suits tests that look only at the answer's bytes.
inline Report ReadAnswer(HidDevice& device) {
  Report answer{};
  answer[0] = kReportId;
  device.GetFeature(answer.data(), answer.size());
  return answer;
}

}  // namespace sim::testing
