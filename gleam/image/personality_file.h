// Personality files: the touchpad's factory configuration saved in the
// working folder as sfYYYYMMDD_hhmmss.mem (UTC), so that a run that stops
// half-way can be finished by the next one without losing the touchpad's
// calibration. A file holds the factory block's bytes up to (not including)
// its first end marker, at most 1024 bytes, with no header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace gleam {

inline constexpr char kPersonalityFilePattern[] = "sf*.mem";
inline constexpr std::size_t kPersonalityNameMax = 260;  // name buffer size, terminator included
inline constexpr std::size_t kPersonalityFileMaxBytes = 1024;

// The largest factory table size T for which every offset the factory steps
// use (the check bytes end at T + 0x49, the image configuration takes
// 1024 - T bytes) lies inside the two 1024-byte buffers.
inline constexpr std::uint32_t kMaxFactoryTableSize = 950;  // 0x3B6

// The check bytes end at T + 0x4A: a file shorter than that can never be
// read back as acceptable.
inline constexpr std::uint32_t kFactoryConfigHeaderLength = 0x4A;

// True when the eight check bytes of a factory block (offsets T, T+1 and
// T+0x44 to T+0x49) are all non-zero. False for every T above
// kMaxFactoryTableSize: the bytes would lie outside the block.
bool FactoryBlockCheckBytesOk(const std::uint8_t* block, std::uint32_t factoryTableSize);

// The name a personality file saved at `time` gets.
std::string PersonalityFileName(const platform::UtcTime& time);

// Reads a name the way the search does: "sf", a signed decimal number (the
// date), "_", a signed decimal number (the time); what follows the second
// number is not looked at. False when the name does not have that form.
bool ParsePersonalityFileName(const std::string& name, std::int32_t* date, std::int32_t* time);

// Looks for the newest personality file in the working folder (by the date
// and time in its name). 0 when one was found, its name then stored in
// `name` (when not null); -1 when there is none; -2 when the folder could not
// be listed, which says nothing about what it holds (the system's words then
// in `listingError`, when given). Folders are never taken.
std::int32_t FindPersonalityFile(platform::Files& files, std::string* name, std::string* listingError = nullptr);

// The names of the personality files of `files`, newest first by the date
// and time in their names (the ranking of FindPersonalityFile: only names
// above (0, 0), no folders). False when the folder could not be listed:
// `names` is then empty and `error` (when given) says why.
bool ListPersonalityFiles(platform::Files& files, std::vector<std::string>* names, std::string* error);

// What one look at a personality file found.
enum class CandidateState {
  kAcceptable,    // read, and its check bytes are all there
  kUnacceptable,  // read, and found to be no usable factory configuration
  kPassedOver,    // not a regular file, or refused by a trust rule: not read
  kCouldNotTell,  // could not be opened or read: what it holds is not known
  kMissing,       // gone since the listing
};

// Reads the personality file `name` into `block` (1024 bytes; zero past the
// file's end) and judges it for `factoryTableSize`. Its size goes to
// `length` when acceptable; `refusal` and `reason` (each when given) tell why
// a file was not read.
CandidateState ReadPersonalityCandidate(platform::Files& files, const std::string& name, std::uint8_t* block,
                                        std::uint32_t factoryTableSize, std::int32_t* length,
                                        platform::ReadRefusal* refusal, std::string* reason);

// Finds the newest personality file, leaves its name in `name` and reads it
// into `block` (1024 bytes; the part past the file's end is zeroed). The
// number of bytes read when the file is acceptable (a regular file of at most
// 1024 bytes whose check bytes for `factoryTableSize` are all non-zero); -1
// when there is no file, it cannot be read or it is not acceptable; -2 when
// `name` or `block` is missing. `name` is left unchanged when no file was
// found. `refusal`, when given, tells whether the file found could not be
// read at all (kNotRegularFile: something other than a regular file, which
// nobody should delete).
[[nodiscard]] std::int32_t ReadPersonalityFile(platform::Files& files, std::string* name, std::uint8_t* block,
                                               std::uint32_t factoryTableSize,
                                               platform::ReadRefusal* refusal = nullptr);

// A state-folder copy passed over because it could not be trusted.
struct SkippedCopy {
  std::string name;
  platform::ReadRefusal why;
};

// Saves the first `length` bytes of `block` (at most 1024) to a new
// personality file named from the current UTC time. The file is created only
// when nothing of that name exists (a symbolic link counts as existing and is
// not followed), so a second save within the same second fails. 0 when every
// byte was written, the new name then stored in `name`; -1 otherwise (no name
// buffer, a zero check byte, a length that leaves a check byte out of the
// file, the name is taken, or the write failed), with `name` unchanged.
[[nodiscard]] std::int32_t SavePersonalityFile(platform::Files& files, platform::Clock& clock, std::string* name,
                                               const std::uint8_t* block, std::size_t length,
                                               std::uint32_t factoryTableSize);

// Saves a copy of the first `length` bytes of `block` under `name` in
// `files` (the state folder), with the same checks and the same exclusive
// creation as SavePersonalityFile. 0 when every byte was written, -1
// otherwise.
[[nodiscard]] std::int32_t SavePersonalityCopy(platform::Files& files, const std::string& name,
                                               const std::uint8_t* block, std::size_t length,
                                               std::uint32_t factoryTableSize);

// Reads the newest acceptable personality file of `files` (the state
// folder): the candidates are taken newest first by the date and time in
// their names, and the first acceptable one (as for ReadPersonalityFile) is
// used. Its size (at most 1024), with its name in `name` and its bytes in
// `block` (zero past the file's end); -1 when none is acceptable, `name` then
// unchanged. Unacceptable files are left where they are; those passed over
// before the one used because the files refused to read them (not a regular
// file, or not to be trusted) are added to `skipped` when given.
[[nodiscard]] std::int32_t ReadNewestUsablePersonalityFile(platform::Files& files, std::string* name,
                                                           std::uint8_t* block, std::uint32_t factoryTableSize,
                                                           std::vector<SkippedCopy>* skipped = nullptr);

// Deletes the personality file `name` from the working folder. False when
// `name` is empty or the file could not be deleted.
bool DeletePersonalityFile(platform::Files& files, const std::string& name);

}  // namespace gleam
