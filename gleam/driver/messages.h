// The message lines that more than one driver step prints, each defined
// here once. Their line feeds before and after belong to each step's
// output and are written there.
#pragma once

namespace gleam {

inline constexpr char kCannotReadMemoryLine[] = "ERROR - Cannot read memory location";
inline constexpr char kCannotReadFileLocationLine[] = "ERROR - Cannot read file location";
inline constexpr char kWriteReportErrorLine[] = "ReportLink1.WriteFeatureReport Error";
inline constexpr char kBootloaderErrorLine[] = "ERROR...";
inline constexpr char kInvalidPersonalityFileLine[] = "Invalid Personality File";
inline constexpr char kDeletingCorruptFileText[] = "Deleting corrupt Personality File..";
inline constexpr char kCannotListText[] = "cannot list it: ";

}  // namespace gleam
