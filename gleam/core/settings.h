// What the command line (and the build) choose for a run.
#pragma once

#include <string>

namespace gleam {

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
  // GLEAM_REPORT names a file: the run also notes what costs the platform
  // one more question (the touchpad's bus).
  bool reportRequested = false;
};

}  // namespace gleam
