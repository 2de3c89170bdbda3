// Filling the run report from the run's state at the points where only the
// run knows what happened, and writing it.
#pragma once

#include <string>
#include <vector>

namespace gleam {

struct DriverRun;

// The package as loading left it: where the firmware came from, its SHA-256,
// and, once parsed, its identity, regions and bytes.
void NotePackage(DriverRun& run);

// The run's outcome, its times and its program, at its end.
void FinishRunReport(DriverRun& run, const std::string& programName, const std::string& commandLine,
                     const std::vector<std::string>& args, int exitStatus);

// Writes the report to `path` (replaced whole, through a temporary file).
[[nodiscard]] bool WriteRunReport(DriverRun& run, const std::string& path, std::string* error);

}  // namespace gleam
