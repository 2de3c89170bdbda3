// The run log of the update-package variant: one file that every entry opens,
// appends to and closes. Every call does nothing outside the package variant
// or when no log file was named.
#pragma once

#include "gleam/core/result_codes.h"

namespace gleam {

struct RunContext;

// Appends the text formatted printf-style, unchanged.
void LogText(const RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends "[QUILL] <text>\n", the text formatted printf-style.
void LogLine(const RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "[QUILL] Executed <UTC time>" and "[QUILL] Completed <UTC time>".
void LogExecuted(const RunContext& run);
void LogCompleted(const RunContext& run);

// The message of `code` as one entry.
void LogResultMessage(const RunContext& run, ResultCode code);

// The close of a run that ends before the device is looked for (an invalid
// command line, another instance, low battery): the code's message, the end
// time, "Firmware update failed.", the code's advice and an empty line.
void LogEarlyEnding(const RunContext& run, ResultCode code);

}  // namespace gleam
