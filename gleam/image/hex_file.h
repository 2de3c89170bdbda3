// The firmware image: an ordered list of regions built from Intel HEX text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
  // given at construction (from 1); for kPadded the region's index.
  std::size_t line = 0;
  std::string text;              // the entry, cut to 64 characters (empty for kPadded)
  std::int32_t recordType = -1;  // for the record kinds, else -1
  std::size_t count = 1;         // kAfterEnd: the number of entries ignored
};

class HexFile {
 public:
  // The image of the firmware file `fileName`, whose bytes (as read from
  // the file, never opened here) are `text`, taken as `mode` says.
  HexFile(std::string fileName, std::vector<std::uint8_t> text, FileTextMode mode = kSystemFileTextMode);
  explicit HexFile(const std::vector<std::string>& lines);
  virtual ~HexFile();

  // What the reader decodes from a valid record (defined with the reader).
  struct Record;

  // Builds the regions. 0, or -1 when the text holds no entries (an empty
  // or blank file), or when the memory for the image cannot be had (the
  // image is then left without regions).
  // `notes`, when given, receives what was dropped or changed, in file order
  // (the padding notes last); the image is the same either way.
  [[nodiscard]] std::int32_t Parse(std::vector<HexParseNote>* notes = nullptr);

  // Copies `count` bytes from the first region (in list order) that holds
  // `address`. -1 on a null buffer, no region there, or a read that runs past
  // that region's end (the bytes up to the end have been copied).
  [[nodiscard]] std::int32_t ReadAt(std::uint32_t address, std::uint8_t* buffer, std::int32_t count) const;
  // Stores `count` bytes starting at `address`, which must lie inside a
  // region; bytes past that region's end make it longer. 0 or -1; also -1
  // when a region cannot be made longer for want of memory (the bytes before
  // that one have been stored).
  [[nodiscard]] std::int32_t WriteAt(std::uint32_t address, const std::uint8_t* bytes, std::int32_t count);

  std::size_t RegionCount() const { return regions.size(); }
  const HexRecord& Region(std::size_t i) const { return regions[i]; }
  // Total number of bytes over all regions.
  std::uint64_t TotalBytes() const;

  // The record lines given at construction (empty for a file).
  const std::vector<std::string>& Lines() const { return lines; }
  // The file's bytes as they were handed over (empty for lines, and once
  // released).
  const std::vector<std::uint8_t>& FileBytes() const { return text_; }
  // The file's text as the reader takes it: its bytes up to where the text
  // mode ends it.
  std::string_view Text() const;
  // Gives back the memory of the file's bytes once the image is built and
  // they are no longer needed; a later Parse finds no text.
  void ReleaseText();

  std::string fileName;
  std::vector<HexRecord> regions;

 private:
  // Parse and WriteAt without their guard against a failed allocation.
  std::int32_t ParseText(std::vector<HexParseNote>* notes);
  std::int32_t WriteBytes(std::uint32_t address, const std::uint8_t* bytes, std::int32_t count);
  // Takes one entry of the text, or one decoded record; false once the
  // end-of-file record was seen. `textLeft` is how much text is still to
  // come, for sizing regions.
  bool TakeEntry(const char* text, std::size_t length, std::uint64_t textLeft);
  bool TakeRecord(const Record& record, std::uint64_t textLeft);
  // Makes room for one more region, sized from the text still to come.
  void ReserveRegion(std::uint64_t textLeft);
  // Decodes the file's white-space separated words and takes the valid
  // records among them; counts the words in `entries`.
  void ReadFileWords(std::size_t& entries);
  // What the reading dropped or changed in the text (not the padding).
  void CollectNotes(std::vector<HexParseNote>& notes) const;

  std::vector<std::string> lines;
  std::vector<std::uint8_t> text_;  // the file's bytes as read
  FileTextMode textMode_ = FileTextMode::kAsIs;
  std::uint32_t upperLinearAddress = 0;
  std::uint64_t textTotal_ = 0;            // the text being read (lines or file), for sizing
  std::vector<std::uint8_t> recordBytes_;  // decoded bytes of the entry being taken
};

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
