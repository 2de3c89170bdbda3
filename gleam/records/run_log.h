// The run log of the update-package variant: one file that every entry opens,
// appends to and closes. Every call does nothing outside the package variant
// or when no log file was named.
#pragma once

namespace gleam {

struct RunContext;

// Appends "[QUILL] <text>\n", the text formatted printf-style.
void LogLine(const RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace gleam
