#include "gleam/protocol/memory.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>

#include "gleam/core/channels.h"
#include "gleam/protocol/feature_report.h"
#include "platform/clock.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

constexpr int kAttemptsPerChunk = 10;
constexpr std::uint32_t kPauseAfterChunkMs = 100;

std::uint16_t ChunkLength(std::uint32_t remaining) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(remaining, kMaxMemoryChunkLength));
}

}  // namespace

std::int32_t BL_ReadMemory(const Device& dev, std::uint32_t address, std::uint16_t length, std::uint8_t* destination) {
  ReportLink* link = dev.link;
  if (link == nullptr) return -1;
  std::ostream& verbose = dev.out.verbose();
  std::ostream& console = dev.out.console();
  verbose << "\nReading Memory Addresses...\n";

  // One buffer for every chunk and attempt of this call: bytes a request
  // does not define keep what the previous request or answer left.
  FeatureReport report{};
  std::uint32_t done = 0;
  // A call of length 0 still exchanges one request of length 0.
  do {
    const std::uint16_t n = ChunkLength(length - done);
    const std::uint32_t chunkAddress = address + done;  // wraps like the device's 32-bit addresses
    bool chunkDone = false;
    for (int attempt = 0; attempt < kAttemptsPerChunk && !chunkDone; ++attempt) {
      EncodeReadMemoryRequest(report, dev.reportId, chunkAddress, n);
      if (link->WriteFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())) != 0) {
        verbose << "\nReportLink1.WriteFeatureReport Error attempt" << attempt << std::endl;
        continue;
      }
      if (link->ReadFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())) != 0) {
        verbose << std::endl << "ReportLink1.ReadFeatureReport Error attempt" << attempt << std::endl;
        continue;
      }
      const MemoryAnswer answer = DecodeMemoryAnswer(report, n);
      if (answer.address != chunkAddress) {
        verbose << "\nError - Read Address Does Not Match, expected 0x" << std::hex << std::setw(8) << chunkAddress
                << " got 0x" << std::setw(8) << answer.address << "attempt" << attempt << std::endl;
        continue;
      }
      if (answer.length != n) {
        verbose << "\nError - Read Length Does Not Match, expected " << std::dec << n << " got " << answer.length
                << "attempt" << attempt << std::endl;
        continue;
      }
      if (answer.computedChecksum != answer.receivedChecksum) {
        // Shown also without verbose output.
        console << "\nError - Checksums Do Not Match, expected 0x" << std::hex << std::setw(4)
                << answer.computedChecksum << " got 0x" << answer.receivedChecksum << " attempt" << attempt
                << std::endl;
        continue;
      }
      if (destination != nullptr && n > 0) {
        std::memcpy(destination + done, report.data() + MemoryAnswer::kDataOffset, n);
      }
      dev.clock.SleepMs(kPauseAfterChunkMs);
      chunkDone = true;
    }
    // Chunks already read stay copied; later chunks are not tried.
    if (!chunkDone) return -1;
    done += n;
  } while (done < length);
  return 0;
}

std::int32_t BL_WriteMemory(const Device& dev, std::uint32_t address, std::uint16_t length,
                            const std::uint8_t* source) {
  ReportLink* link = dev.link;
  if (link == nullptr) return -1;
  // Nothing to copy from: refused before anything goes out.
  if (source == nullptr && length > 0) return -1;
  std::ostream& verbose = dev.out.verbose();
  verbose << "\nWriting Memory Addresses...\n";

  FeatureReport report{};
  report[0] = dev.reportId;
  report[1] = BL_cmd_write_memory;
  std::uint32_t done = 0;
  // A call of length 0 still sends one request of length 0.
  do {
    const std::uint16_t n = ChunkLength(length - done);
    const std::uint32_t chunkAddress = address + done;
    bool chunkDone = false;
    for (int attempt = 0; attempt < kAttemptsPerChunk && !chunkDone; ++attempt) {
      // Chunks never exceed the request's limit and the source is there, so
      // the encoder cannot refuse; a refusal would send a stale buffer.
      if (!EncodeWriteMemoryRequest(report, dev.reportId, chunkAddress, n > 0 ? source + done : nullptr, n)) return -1;
      if (link->WriteFeatureReport(report.data(), static_cast<std::uint16_t>(report.size())) != 0) {
        verbose << "ReportLink1.WriteFeatureReport Error attempt" << attempt;
        continue;
      }
      dev.clock.SleepMs(kPauseAfterChunkMs);
      chunkDone = true;
    }
    // The chunks before this one have been written.
    if (!chunkDone) return -1;
    done += n;
  } while (done < length);
  verbose << "Done\n";
  return 0;
}

}  // namespace gleam
