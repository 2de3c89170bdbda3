#include "gleam/image/personality_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace gleam {
namespace {

bool IsFormatSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One signed decimal number at `*pos`, read like a "%d" conversion: white
// space skipped, an optional sign, at least one digit. A number that does
// not fit in 32 signed bits makes the whole name unusable (false): such a
// name cannot come from a save, and taking a clipped or wrapped value could
// rank a stranger's file above the touchpad's real one.
bool ReadDecimal(const std::string& text, std::size_t* pos, std::int32_t* value) {
  std::size_t i = *pos;
  while (i < text.size() && IsFormatSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::int64_t magnitude = 0;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return false;
    ++i;
  }
  if (i == firstDigit) return false;
  *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  *pos = i;
  return true;
}

}  // namespace

bool FactoryBlockCheckBytesOk(const std::uint8_t* block, std::uint32_t factoryTableSize) {
  if (block == nullptr || factoryTableSize > kMaxFactoryTableSize) return false;
  const std::uint32_t t = factoryTableSize;
  if (block[t] == 0 || block[t + 1] == 0) return false;
  for (std::uint32_t k = t + 0x44; k <= t + 0x49; ++k) {
    if (block[k] == 0) return false;
  }
  return true;
}

std::string PersonalityFileName(const platform::UtcTime& time) {
  char name[kPersonalityNameMax];
  const int n = std::snprintf(name, sizeof name, "%s%04d%02d%02d_%02d%02d%02d.%s", "sf", time.year, time.month,
                              time.day, time.hour, time.minute, time.second, "mem");
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) return std::string();
  return std::string(name, static_cast<std::size_t>(n));
}

bool ParsePersonalityFileName(const std::string& name, std::int32_t* date, std::int32_t* time) {
  if (name.size() < 2 || name[0] != 's' || name[1] != 'f') return false;
  std::size_t pos = 2;
  std::int32_t d = 0;
  std::int32_t h = 0;
  if (!ReadDecimal(name, &pos, &d)) return false;
  if (pos >= name.size() || name[pos] != '_') return false;
  ++pos;
  if (!ReadDecimal(name, &pos, &h)) return false;
  if (date != nullptr) *date = d;
  if (time != nullptr) *time = h;
  return true;
}

namespace {

struct Ranked {
  std::int32_t date;
  std::int32_t time;
  std::string name;
};

// The entries the search considers, with their date and time.
std::vector<Ranked> RankedEntries(const std::vector<platform::FolderEntry>& entries) {
  std::vector<Ranked> ranked;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.isFolder) continue;
    // The run keeps the name in a buffer of 260 characters; a longer name
    // cannot have come from a save.
    if (entry.name.size() >= kPersonalityNameMax) continue;
    Ranked r{0, 0, entry.name};
    if (!ParsePersonalityFileName(entry.name, &r.date, &r.time)) continue;
    // The best pair starts at (0, 0): an entry must rank above it to count.
    if (r.date < 0 || (r.date == 0 && r.time <= 0)) continue;
    ranked.push_back(std::move(r));
  }
  return ranked;
}

}  // namespace

std::int32_t FindPersonalityFile(platform::Files& files, std::string* name, std::string* listingError) {
  const platform::FolderListing listing = files.List(kPersonalityFilePattern);
  if (listing.failed) {
    if (listingError != nullptr) *listingError = listing.reason;
    return -2;
  }
  const Ranked* best = nullptr;
  const std::vector<Ranked> ranked = RankedEntries(listing.entries);
  // The first of equal pairs in listing order wins, as a strict "greater
  // than" keeps it.
  for (const Ranked& r : ranked) {
    if (best == nullptr || r.date > best->date || (r.date == best->date && r.time > best->time)) best = &r;
  }
  if (best == nullptr) return -1;
  if (name != nullptr) *name = best->name;
  return 0;
}

bool ListPersonalityFiles(platform::Files& files, std::vector<std::string>* names, std::string* error) {
  names->clear();
  const platform::FolderListing listing = files.List(kPersonalityFilePattern);
  if (listing.failed) {
    if (error != nullptr) *error = listing.reason;
    return false;
  }
  std::vector<Ranked> ranked = RankedEntries(listing.entries);
  // Newest first; equal pairs keep their listing order, so that the first
  // is the one FindPersonalityFile names.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.time > b.time;
  });
  for (Ranked& r : ranked) names->push_back(std::move(r.name));
  return true;
}

CandidateState ReadPersonalityCandidate(platform::Files& files, const std::string& name, std::uint8_t* block,
                                        std::uint32_t factoryTableSize, std::int32_t* length,
                                        platform::ReadRefusal* refusal, std::string* reason) {
  std::vector<std::uint8_t> data;
  platform::ReadRefusal why = platform::ReadRefusal::kNone;
  const bool read = files.Read(name, kPersonalityFileMaxBytes + 1, &data, &why, reason);
  if (refusal != nullptr) *refusal = why;
  if (!read) {
    if (why == platform::ReadRefusal::kMissing) return CandidateState::kMissing;
    if (platform::CouldNotTell(why)) return CandidateState::kCouldNotTell;
    return CandidateState::kPassedOver;
  }
  // A save never writes more than the block: a longer file is not one of
  // ours, and its first 1024 bytes are no calibration.
  if (data.size() > kPersonalityFileMaxBytes) {
    if (reason != nullptr) *reason = "it is longer than 1024 bytes";
    return CandidateState::kUnacceptable;
  }
  // The part of the block past the file's end is zero, so that a short file
  // can never pass the checks on bytes left from anything before it.
  std::memset(block, 0, kPersonalityFileMaxBytes);
  if (!data.empty()) std::memcpy(block, data.data(), data.size());
  if (!FactoryBlockCheckBytesOk(block, factoryTableSize)) {
    if (reason != nullptr) *reason = "a check byte is zero";
    return CandidateState::kUnacceptable;
  }
  if (length != nullptr) *length = static_cast<std::int32_t>(data.size());
  return CandidateState::kAcceptable;
}

std::int32_t ReadPersonalityFile(platform::Files& files, std::string* name, std::uint8_t* block,
                                 std::uint32_t factoryTableSize, platform::ReadRefusal* refusal) {
  if (refusal != nullptr) *refusal = platform::ReadRefusal::kNone;
  if (name == nullptr || block == nullptr) return -2;
  if (FindPersonalityFile(files, name) != 0) return -1;
  std::int32_t length = -1;
  if (ReadPersonalityCandidate(files, *name, block, factoryTableSize, &length, refusal, nullptr) !=
      CandidateState::kAcceptable) {
    return -1;
  }
  return length;
}

std::int32_t ReadNewestUsablePersonalityFile(platform::Files& files, std::string* name, std::uint8_t* block,
                                             std::uint32_t factoryTableSize, std::vector<SkippedCopy>* skipped) {
  if (name == nullptr || block == nullptr) return -1;
  std::vector<std::string> names;
  if (!ListPersonalityFiles(files, &names, nullptr)) return -1;
  std::vector<std::uint8_t> saved(block, block + kPersonalityFileMaxBytes);
  for (const std::string& candidate : names) {
    platform::ReadRefusal why = platform::ReadRefusal::kNone;
    std::int32_t length = -1;
    const CandidateState state =
        ReadPersonalityCandidate(files, candidate, block, factoryTableSize, &length, &why, nullptr);
    if (state == CandidateState::kAcceptable) {
      *name = candidate;
      return length;
    }
    if (skipped != nullptr && state == CandidateState::kPassedOver) skipped->push_back({candidate, why});
  }
  // Nothing usable: the block is as it was.
  std::memcpy(block, saved.data(), saved.size());
  return -1;
}

std::int32_t SavePersonalityCopy(platform::Files& files, const std::string& name, const std::uint8_t* block,
                                 std::size_t length, std::uint32_t factoryTableSize) {
  if (block == nullptr || name.empty()) return -1;
  if (length > kPersonalityFileMaxBytes) return -1;
  if (!FactoryBlockCheckBytesOk(block, factoryTableSize)) return -1;
  if (length < factoryTableSize + kFactoryConfigHeaderLength) return -1;
  return files.CreateNew(name, block, length) ? 0 : -1;
}

std::int32_t SavePersonalityFile(platform::Files& files, platform::Clock& clock, std::string* name,
                                 const std::uint8_t* block, std::size_t length, std::uint32_t factoryTableSize) {
  if (name == nullptr || block == nullptr) return -1;
  if (length > kPersonalityFileMaxBytes) return -1;
  if (!FactoryBlockCheckBytesOk(block, factoryTableSize)) return -1;
  // A file without all of its check bytes would be found invalid and
  // deleted by the next run, which then has no calibration to restore.
  if (length < factoryTableSize + kFactoryConfigHeaderLength) return -1;
  const std::string fileName = PersonalityFileName(clock.NowUtc());
  if (fileName.empty()) return -1;
  if (!files.CreateNew(fileName, block, length)) return -1;
  // Only a file this run created goes into the name buffer: the end of a
  // clean run deletes the file named there.
  *name = fileName;
  return 0;
}

bool DeletePersonalityFile(platform::Files& files, const std::string& name) {
  if (name.empty()) return false;
  return files.Delete(name);
}

}  // namespace gleam
