// The state of one run: settings, result code, marks, the two profiles, the
// image, the link and the buffers. Created by the entry point and passed to
// every phase; there is no other mutable program state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gleam/driver/channels.h"
#include "gleam/driver/device_profile.h"
#include "gleam/driver/result_codes.h"
#include "gleam/protocol/protocol_context.h"
#include "platform/services.h"

class ReportLink;

namespace reportlink {
class HidBackend;
}

namespace gleam {

class HexFile;

enum class HidIdSet { kVeltor, kKestan };
enum class I2cIdSet { kVeltor, kDevoz };

struct Settings {
  bool verbose = false;
  bool silent = false;
  bool forceMode = false;
  bool override = false;
  bool preserveFactoryConfig = true;
  bool pluginsEnabled = true;
  HidIdSet hidIdSet = HidIdSet::kVeltor;
  I2cIdSet i2cIdSet = I2cIdSet::kVeltor;
  std::string firmwareFileName;
  bool packageMode = false;  // build-time; off in the standard build
  bool runLogEnabled = false;
  std::string runLogPath;
};

inline constexpr std::size_t kFeatureReportLength = 531;
inline constexpr std::size_t kFactoryBlockSize = 1024;

struct RunContext {
  // Out of line, so users of this header need not see HexFile and ReportLink.
  RunContext(platform::Services& services, Channels& channels);
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  platform::Services& sys;
  Channels& out;
  Settings settings;

  // Outcome.
  ResultCode code = UPD_err_none;
  std::int32_t exitValue = 0;
  bool restartAdvised = false;
  bool updateVerified = false;

  // Marks of discovery and update.
  bool idsFromPlugin = false;
  bool inBootloader = false;
  bool handleFactoryConfig = true;
  bool readConfigFromDevice = true;
  bool pastBootloaderCheck = false;
  bool resetPending = false;
  bool factoryRestored = false;
  bool writeAborted = false;
  bool endSequenceDone = false;  // the end sequence has run (it runs once)

  std::uint32_t accessOffset = 0;
  std::array<std::uint8_t, 4> accessOffsetBytes{};
  std::uint32_t factoryTableSize = 0;

  DeviceProfile packageProfile;
  DeviceProfile deviceProfile;
  std::unique_ptr<HexFile> image;
  reportlink::HidBackend* hid = nullptr;  // backend for the run's link; null = the system's
  std::unique_ptr<ReportLink> ownedLink;  // kept for the whole run; proto.link points at it
  ProtocolContext proto;

  // Buffers that live for the whole run.
  std::array<std::uint8_t, kFeatureReportLength> commandReport{};  // the image commands' shared buffer
  std::array<std::uint8_t, kFactoryBlockSize> factoryBlock{};
  std::array<std::uint8_t, kFactoryBlockSize> imageConfigBlock{};
  std::string personalityFileName;  // found at discovery or created by this run
  std::uint32_t factoryConfigLength = 0;  // bytes of factoryBlock saved or read back (set by the preservation)
  std::uint8_t feedConfig1 = 0;
  bool feedConfig1Read = false;  // feedConfig1 came from the touchpad in this run

  void Record(ResultCode c) { code = c; }
};

}  // namespace gleam
