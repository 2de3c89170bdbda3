// The firmware image: an ordered list of regions built from Intel HEX text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gleam/image/region_bytes.h"

namespace gleam {

// The most regions an image may have: the bootloader's format commands
// carry the region count and the region index in one byte each.
inline constexpr std::size_t kMaxImageRegions = 255;

// The largest firmware file the programs read (gleam, gleam-package and
// gleam-inspect): a file larger than this is refused from its size, before
// any of it is read. An Intel HEX text of 64 MiB holds at most about 31 MiB
// of data (in records of 255 bytes), far more than any touchpad's flash.
inline constexpr std::size_t kMaxFirmwareFileBytes = 64 * 1024 * 1024;

// The bound in words for the messages: "64 MiB".
std::string MaxFirmwareFileText();

// How a firmware file's bytes become the reader's text: as the C library
// reads a file in text mode, which the programs have always read it in. On
// Windows (msvcrt) text mode turns CR LF into LF and ends the text at the
// first 0x1A byte (Ctrl-Z); elsewhere it changes nothing. Only the end at
// 0x1A matters to the reader: CR and LF both separate words and lines are
// counted by their LF, so CR LF and LF read alike.
enum class FileTextMode {
  kAsIs,         // every byte is text
  kWindowsText,  // the text ends before the first 0x1A byte
};
#if defined(_WIN32)
inline constexpr FileTextMode kSystemFileTextMode = FileTextMode::kWindowsText;
#else
inline constexpr FileTextMode kSystemFileTextMode = FileTextMode::kAsIs;
#endif

// One parsed record; the same type serves as a region. An image of scattered
// records holds one region per record, so the fields are as narrow as what
// they hold (the whole region is 24 bytes, its data kept in place up to 16
// bytes).
struct HexRecord {
  RegionBytes data;
  std::uint16_t loadOffset = 0;    // 16-bit address field
  std::uint16_t upperAddress = 0;  // upper 16 bits of the linear address
  std::uint8_t recordType = 0;
  bool valid = false;

  std::uint32_t StartAddress() const { return (static_cast<std::uint32_t>(upperAddress) << 16) | loadOffset; }
  std::uint32_t Length() const { return static_cast<std::uint32_t>(data.size()); }
  std::uint32_t EndAddress() const { return StartAddress() + Length(); }

  // Builds a record from one text entry and the upper address in effect (its
  // low 16 bits, the value of a type 4 record).
  static HexRecord FromText(const std::string& text, std::uint32_t currentUpperAddress);
};

// Something the lenient parser dropped or changed without a word, told to a
// caller that asks (an image inspector shows them before anything is
// flashed). The run itself never asks.
struct HexParseNote {
  enum class Kind {
    kNotARecord,      // no leading ':', or no bytes after it
    kBadChecksum,     // the bytes do not sum to zero
    kTooShort,        // checksum right, but too short for its fields
    kSegmentAddress,  // type 02: segment addressing is not supported
    kStartAddress,    // types 03 and 05
    kUnknownType,     // any type above 05
    kAfterEnd,        // entries after the end-of-file record (one note for all)
    kPadded,          // a region of odd length got one 0x00 byte
  };
  Kind kind = Kind::kNotARecord;
  // The entry's line in the file (from 1), or its position in the lines
  // given (from 1); for kPadded the region's index.
  std::size_t line = 0;
  std::string text;              // the entry, cut to 64 characters (empty for kPadded)
  std::int32_t recordType = -1;  // for the record kinds, else -1
  std::size_t count = 1;         // kAfterEnd: the number of entries ignored
};

// Why a text made no image.
enum class HexParseFailure {
  kNoEntries,    // the text holds no entries: an empty or blank file, no lines
  kOutOfMemory,  // the memory for the image could not be had
};

// The failure in words, for people.
std::string_view HexParseFailureText(HexParseFailure failure);

class ParsedImage;

// The firmware image: made only by parsing, then read, and patched through
// WriteAt by whoever holds its own copy. It keeps nothing of the text it was
// read from.
class HexFile {
 public:
  // The image of the firmware file `fileName`, whose bytes (as read from the
  // file, never opened here) are `text`, taken as `mode` says; the bytes
  // are not kept (the run report's digest of them is the caller's, see
  // image_digest.h). Fails with kNoEntries when the text holds no entries (an
  // empty or blank file), with kOutOfMemory when the memory for the image
  // cannot be had. `notes`, when given, receives what was dropped or
  // changed, in file order (the padding notes last); the image is the same
  // either way.
  [[nodiscard]] static ParsedImage Parse(std::string fileName, std::span<const std::uint8_t> text,
                                         FileTextMode mode = kSystemFileTextMode,
                                         std::vector<HexParseNote>* notes = nullptr);
  // The image of record lines as a firmware plug-in gives them, each line
  // one entry as it is (not split at blanks); the image has no file name.
  // Fails as Parse does (kNoEntries: no lines at all).
  [[nodiscard]] static ParsedImage ParseLines(const std::vector<std::string>& lines,
                                              std::vector<HexParseNote>* notes = nullptr);

  HexFile(const HexFile&) = default;
  HexFile(HexFile&&) noexcept = default;
  HexFile& operator=(const HexFile&) = default;
  HexFile& operator=(HexFile&&) noexcept = default;
  virtual ~HexFile();

  // Copies `count` bytes from the first region (in list order) that holds
  // `address`. -1 on a null buffer, no region there, or a read that runs past
  // that region's end (the bytes up to the end have been copied).
  [[nodiscard]] std::int32_t ReadAt(std::uint32_t address, std::uint8_t* buffer, std::int32_t count) const;
  // Stores `count` bytes starting at `address`, which must lie inside a
  // region; bytes past that region's end make it longer. 0 or -1; also -1
  // when a region cannot be made longer for want of memory (the bytes before
  // that one have been stored).
  [[nodiscard]] std::int32_t WriteAt(std::uint32_t address, const std::uint8_t* bytes, std::int32_t count);

  // The path of the file the image was read from; empty for lines.
  const std::string& FileName() const { return fileName_; }
  std::size_t RegionCount() const { return regions_.size(); }
  const HexRecord& Region(std::size_t i) const { return regions_[i]; }
  std::span<const HexRecord> Regions() const { return regions_; }
  // How many regions the list has room for: what it costs in memory.
  std::size_t RegionCapacity() const { return regions_.capacity(); }
  // Total number of bytes over all regions.
  std::uint64_t TotalBytes() const;

 private:
  HexFile(std::string fileName, std::vector<HexRecord> regions);
  // Reads the lines given, then the text; Parse and ParseLines in one.
  static ParsedImage Read(std::string fileName, std::span<const std::string> lines, std::string_view text,
                          std::vector<HexParseNote>* notes);
  // WriteAt without its guard against a failed allocation.
  std::int32_t WriteBytes(std::uint32_t address, const std::uint8_t* bytes, std::int32_t count);

  std::string fileName_;
  std::vector<HexRecord> regions_;
};

// What parsing gives: the image, or why there is none. Made from either
// without a word, so that a reader returns the one it has.
class ParsedImage {
 public:
  ParsedImage(HexFile image) : image_(std::move(image)) {}
  ParsedImage(HexParseFailure failure) : failure_(failure) {}

  // There is an image.
  explicit operator bool() const { return image_.has_value(); }
  // Why there is none; only without an image.
  HexParseFailure Failure() const { return failure_; }
  // The failure in words, for people; empty with an image.
  std::string_view Error() const { return image_ ? std::string_view() : HexParseFailureText(failure_); }

  // The image; only when there is one. `*std::move(parsed)` moves it out.
  const HexFile& operator*() const& { return *image_; }
  HexFile& operator*() & { return *image_; }
  HexFile&& operator*() && { return *std::move(image_); }
  const HexFile* operator->() const { return &*image_; }
  HexFile* operator->() { return &*image_; }

 private:
  std::optional<HexFile> image_;
  HexParseFailure failure_ = HexParseFailure::kNoEntries;
};

// The text of a firmware file's bytes as the reader takes it: the bytes up
// to where `mode` ends the text.
std::string_view FileText(std::span<const std::uint8_t> bytes, FileTextMode mode = kSystemFileTextMode);

// Appends `record`'s data to `region` when the region ends where the record starts.
bool AppendIfContiguous(HexRecord& region, const HexRecord& record);

// What keeps the bootloader from ever taking an image as it stands, so that
// an update with it could only end with the touchpad's flash formatted and
// the touchpad left in its bootloader: a region whose bytes run past
// 0xFFFFFFFF (its end is no 32-bit address), or a region that shares
// addresses with an earlier one (the reader makes such regions of records
// that run out of address order, and formatting the later one would erase
// what the earlier one wrote). Regions that merely touch are fine.
struct RegionFault {
  enum class Kind { kPastTop, kOverlap };
  Kind kind = Kind::kPastTop;
  std::size_t region = 0;  // index in list order
  std::size_t other = 0;   // kOverlap: the earlier region it overlaps
};

// The faults of `image` by region in list order: for each region, its
// running past the top, then every earlier region it overlaps, lowest index
// first; at most `most` of them. The pairs are compared one by one, so the
// work grows with the square of the region count: the updater asks once
// the count is known to be at most kMaxImageRegions.
std::vector<RegionFault> FindRegionFaults(const HexFile& image, std::size_t most = SIZE_MAX);

// The fault in words, regions counted from 0 as the format commands count
// them, for example "Region 3 at 0xFFFFFF00 of 0x00000200 bytes runs past
// 0xFFFFFFFF" or "Region 5 at 0x08002900 of 0x00000010 bytes overlaps
// region 1 at 0x08002800 of 0x00000800 bytes".
std::string DescribeRegionFault(const HexFile& image, const RegionFault& fault);

}  // namespace gleam
