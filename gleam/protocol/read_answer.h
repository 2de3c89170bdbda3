// The read loop shared by the status, last-error and mode queries: up to 100
// attempts, each setting byte 0 to the report ID, waiting 10 ms, writing ". "
// to the verbose channel and reading the report. Nothing is written to the
// device first: the answer holds the status as the device last left it.
#pragma once

#include <cstdint>

#include "gleam/protocol/device.h"
#include "gleam/protocol/feature_report.h"

namespace gleam {

inline constexpr int kAnswerReadAttempts = 100;
inline constexpr std::uint32_t kAnswerReadWaitMs = 10;

struct AnswerRead {
  bool ok = false;
  // The platform's last-error value taken right after the last failed read.
  std::uint32_t lastErrorValue = 0;
};

// `report` should be zero-filled by the caller. With `noteFailedAttempts`,
// each failed read is followed on the verbose channel by
// "\nBL_GetLastError attempt #" and the attempt number in decimal.
// The device must have a link.
AnswerRead ReadAnswer(const Device& dev, FeatureReport& report, bool noteFailedAttempts);

}  // namespace gleam
