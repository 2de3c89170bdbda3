#include "gleam/image/hex_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace gleam {

// What makes an image of scattered 16-byte records cost at most about one
// and a half times its data in regions.
static_assert(sizeof(HexRecord) <= 24);

namespace {

// Character tables over all 256 codes: which characters separate words
// (blank, tab, carriage return, line feed, vertical tab, form feed), and the
// value of each character in a record. Every character is taken: it is
// upper-cased, then '0'-'9' give 0-9 and anything above '9' gives its code
// minus 0x37, so 'A'-'F' give 10-15 and other characters give values that
// the checksum then almost always rejects.
struct CharTables {
  std::array<bool, 256> separator{};
  std::array<std::uint8_t, 256> value{};
};

constexpr CharTables MakeCharTables() {
  CharTables t;
  for (unsigned code = 0; code < 256; ++code) {
    unsigned c = code;
    if (c >= 'a' && c <= 'z') c -= 0x20;
    t.value[code] = static_cast<std::uint8_t>(c <= 0x39 ? c - 0x30 : c - 0x37);
    t.separator[code] = code == ' ' || code == '\t' || code == '\r' || code == '\n' || code == '\v' || code == '\f';
  }
  return t;
}

constexpr CharTables kChars = MakeCharTables();

// The byte of every pair of characters, and whether either is a separator:
// bit 8 for the first, bit 9 for the second. One look-up per byte.
constexpr std::uint16_t kFirstSeparates = 0x100;
constexpr std::uint16_t kSecondSeparates = 0x200;

const std::uint16_t* PairTable() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(65536);
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        std::uint16_t v = static_cast<std::uint8_t>((kChars.value[first] << 4) | kChars.value[second]);
        if (kChars.separator[first]) v |= kFirstSeparates;
        if (kChars.separator[second]) v |= kSecondSeparates;
        t[(first << 8) | second] = v;
      }
    }
    return t;
  }();
  return table.data();
}

// An odd last character is paired with character code 0.
std::uint8_t OddByte(unsigned char last) {
  return static_cast<std::uint8_t>((kChars.value[last] << 4) | kChars.value[0]);
}

// What a valid record says; `data` points into the decoded bytes.
struct Record {
  std::int32_t type = 0;
  std::uint32_t loadOffset = 0;
  std::uint32_t upperAddress = 0;  // the value of a type 2 or 4 record
  const std::uint8_t* data = nullptr;
  std::size_t dataLength = 0;
};

// Why an entry is not a valid record (kNone: it is one).
enum class Fault { kNone, kNotARecord, kBadChecksum, kTooShort };

// Checks the `n` decoded bytes of an entry whose bytes sum to `sum`. Not a
// valid record: no byte, a wrong checksum (all bytes, checksum included, must
// sum to 0), fewer than five bytes (byte count, two address bytes, type,
// checksum: anything shorter is not a record even when its bytes happen to
// sum to zero), or an address record (type 2 or 4) without its two address
// bytes (else its checksum would be taken for one of them).
Fault CheckRecord(const std::uint8_t* b, std::size_t n, std::uint8_t sum, Record& out) {
  if (n == 0) return Fault::kNotARecord;
  if (sum != 0) return Fault::kBadChecksum;
  if (n < 5) return Fault::kTooShort;
  out.type = b[3];
  if ((out.type == 2 || out.type == 4) && n < 7) return Fault::kTooShort;
  // The byte count (byte 0) is not compared with the real number of bytes.
  out.loadOffset = (static_cast<std::uint32_t>(b[1]) << 8) | b[2];
  if (out.type == 2 || out.type == 4) out.upperAddress = (static_cast<std::uint32_t>(b[4]) << 8) | b[5];
  out.data = b + 4;  // between the type byte and the checksum
  out.dataLength = n - 5;
  return Fault::kNone;
}

// Decodes one whole entry into `bytes` (grown as needed, never shrunk) and
// checks it: it must start with ':', then every two characters give a byte.
Fault DecodeRecord(const char* text, std::size_t length, std::vector<std::uint8_t>& bytes, Record& out) {
  if (length == 0 || text[0] != ':') return Fault::kNotARecord;
  const auto* chars = reinterpret_cast<const unsigned char*>(text + 1);
  const std::size_t count = length - 1;
  const std::size_t n = (count + 1) / 2;
  if (bytes.size() < n) bytes.resize(n);
  const std::uint16_t* pairs = PairTable();
  std::uint8_t* b = bytes.data();
  std::uint8_t sum = 0;
  const std::size_t whole = count / 2;
  for (std::size_t k = 0; k < whole; ++k) {
    const std::uint8_t byte = static_cast<std::uint8_t>(pairs[(chars[2 * k] << 8) | chars[2 * k + 1]]);
    b[k] = byte;
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  if (count % 2 != 0) {
    b[whole] = OddByte(chars[count - 1]);
    sum = static_cast<std::uint8_t>(sum + b[whole]);
  }
  return CheckRecord(b, n, sum, out);
}

// Builds `out` from one text entry (the record form of HexRecord::FromText).
void BuildRecord(const std::string& text, std::uint32_t currentUpperAddress, HexRecord& out) {
  out.data.clear();
  out.valid = false;
  out.recordType = 0;
  out.loadOffset = 0;
  out.upperAddress = static_cast<std::uint16_t>(currentUpperAddress);
  std::vector<std::uint8_t> bytes;
  Record view;
  if (DecodeRecord(text.data(), text.size(), bytes, view) != Fault::kNone) return;
  out.valid = true;
  out.recordType = static_cast<std::uint8_t>(view.type);
  out.loadOffset = static_cast<std::uint16_t>(view.loadOffset);
  if (view.type == 2 || view.type == 4) out.upperAddress = static_cast<std::uint16_t>(view.upperAddress);
  if (view.type == 0) out.data.assign(view.data, view.data + view.dataLength);
}

// Appends a record's data to the region that it continues. When the region
// has to grow, it grows at most by its own length (so appending stays
// linear) and by no more than the rest of the text can still fill (two
// characters per byte): a region that takes the rest of the image is
// allocated once more, not doubled past its final length. The floor of an
// eighth keeps the growth geometric should the text outgrow its estimate.
void AppendData(HexRecord& region, const std::uint8_t* data, std::size_t length, std::uint64_t textLeft) {
  RegionBytes& v = region.data;
  if (v.capacity() - v.size() < length) {
    const std::size_t size = v.size();
    const std::uint64_t fill = textLeft / 2 + 64;
    std::size_t extra = fill < size ? static_cast<std::size_t>(fill) : size;
    extra = std::max({extra, size / 8, length});
    v.reserve(size + extra);
  }
  v.append(data, length);
}

// Region lookup by offset, so that a region that runs across the top of the
// 32-bit address space (which AppendIfContiguous allows) is still found; for
// every other region this is start <= address < end.
bool Holds(const HexRecord& region, std::uint32_t address) { return address - region.StartAddress() < region.Length(); }

// The region holds `address` or ends exactly there.
bool HoldsOrEndsAt(const HexRecord& region, std::uint32_t address) {
  return address - region.StartAddress() <= region.Length();
}

// Some address of [first, first + count) is held by the region or is its end.
bool ReachesInto(const HexRecord& region, std::uint32_t first, std::uint32_t count) {
  const std::uint32_t d = first - region.StartAddress();
  return d <= region.Length() || static_cast<std::uint64_t>(d) + count - 1 > 0xFFFFFFFFull;
}

// Record pairs decoded between two checks of the room for their bytes.
constexpr std::size_t kDecodeStretch = 4096;

// One past the end of the word that starts at `pos`: the first separator
// after it, or the end of the text. Two characters are looked at at a time.
std::size_t WordEnd(const unsigned char* text, std::size_t pos, std::size_t size) {
  const std::uint16_t* pairs = PairTable();
  while (size - pos >= 2) {
    const std::uint16_t v = pairs[(text[pos] << 8) | text[pos + 1]];
    if (v & kFirstSeparates) return pos;
    if (v & kSecondSeparates) return pos + 1;
    pos += 2;
  }
  if (pos < size && !kChars.separator[text[pos]]) ++pos;
  return pos;
}

// The reading of one text into regions: the lines given first, each as it
// is, then the file's white-space separated words.
class Reader {
 public:
  Reader(std::span<const std::string> lines, std::string_view text) : lines_(lines), text_(text) {}

  // Builds the regions; false when the text holds no entries at all.
  // `notes`, when given, receives what was dropped or changed, in text
  // order (the padding notes last).
  bool Read(std::vector<HexParseNote>* notes);
  std::vector<HexRecord> TakeRegions() { return std::move(regions_); }

 private:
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

  std::span<const std::string> lines_;
  std::string_view text_;  // the file's text as the reader takes it
  std::vector<HexRecord> regions_;
  std::uint32_t upperLinearAddress_ = 0;
  std::uint64_t textTotal_ = 0;            // the text being read (lines or file), for sizing
  std::vector<std::uint8_t> recordBytes_;  // decoded bytes of the entry being taken
};

void Reader::ReserveRegion(std::uint64_t textLeft) {
  const std::size_t size = regions_.size();
  if (size < regions_.capacity()) return;
  // The list grows as a vector does (doubling) until a sixteenth of the text
  // has been read; from then on it is sized for the regions that the rest of
  // the text brings at the density seen so far, plus a sixteenth. For an
  // image of one region per record that is one last growth to about the
  // final count, not a doubling past it with both lists held at once. It
  // never reserves more than the rest of the text can hold (a region needs
  // at least 11 characters).
  std::size_t want = std::max<std::size_t>(16, size * 2);
  const std::uint64_t consumed = textTotal_ > textLeft ? textTotal_ - textLeft : 0;
  if (size >= 16 && consumed > 0 && consumed >= textTotal_ / 16) {
    const double projected =
        static_cast<double>(size) * (1.0 + static_cast<double>(textLeft) / static_cast<double>(consumed));
    const double most = static_cast<double>(size) + static_cast<double>(textLeft) / 11.0 + 1.0;
    const double target = std::min(projected * (1.0 + 1.0 / 16.0), most);
    want = std::max(size + size / 8 + 1, static_cast<std::size_t>(std::min(target, 1e15)));
  }
  regions_.reserve(want);
}

bool Reader::TakeEntry(const char* text, std::size_t length, std::uint64_t textLeft) {
  Record record;
  if (DecodeRecord(text, length, recordBytes_, record) != Fault::kNone) return true;  // invalid, skipped
  return TakeRecord(record, textLeft);
}

bool Reader::TakeRecord(const Record& record, std::uint64_t textLeft) {
  switch (record.type) {
    case 0: {
      const std::uint32_t start = (upperLinearAddress_ << 16) | record.loadOffset;
      // Only the last region is continued: a record that would continue an
      // earlier one starts a new region.
      if (!regions_.empty() && regions_.back().EndAddress() == start) {
        AppendData(regions_.back(), record.data, record.dataLength, textLeft);
      } else {
        ReserveRegion(textLeft);
        HexRecord& region = regions_.emplace_back();
        region.valid = true;
        region.recordType = 0;
        region.loadOffset = static_cast<std::uint16_t>(record.loadOffset);
        region.upperAddress = static_cast<std::uint16_t>(upperLinearAddress_);
        region.data.assign(record.data, record.data + record.dataLength);
      }
      return true;
    }
    case 1: return false;
    case 4: upperLinearAddress_ = record.upperAddress; return true;
    default:  // 2 (segment addressing is not supported), 3, 5 and others
      return true;
  }
}

void Reader::ReadFileWords(std::size_t& entries) {
  const std::string_view text = text_;
  const auto* chars = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  textTotal_ = size;
  const std::uint16_t* pairs = PairTable();
  // Every word is taken where it stands in the text. A word that is no
  // record is skipped without being kept, so a large file of junk costs no
  // memory; a record word's pairs are decoded while its end is looked for,
  // into bytes that grow with that word alone.
  std::size_t pos = 0;
  while (true) {
    while (pos < size && kChars.separator[chars[pos]]) ++pos;
    if (pos == size) break;
    ++entries;
    if (chars[pos] != ':') {
      pos = WordEnd(chars, pos, size);
      continue;
    }
    const unsigned char* s = chars + pos + 1;
    const unsigned char* const e = chars + size;
    std::size_t n = 0;
    std::uint8_t sum = 0;
    bool separatorMet = false;
    while (!separatorMet && e - s >= 2) {
      if (recordBytes_.size() < n + kDecodeStretch + 1) {
        recordBytes_.resize(std::max(n + kDecodeStretch + 1, recordBytes_.size() * 2));
      }
      std::uint8_t* out = recordBytes_.data() + n;
      const std::size_t pairsLeft = static_cast<std::size_t>(e - s) / 2;
      const unsigned char* const stop = s + 2 * std::min(pairsLeft, kDecodeStretch);
      while (s < stop) {
        const std::uint16_t v = pairs[(s[0] << 8) | s[1]];
        if (v & (kFirstSeparates | kSecondSeparates)) {
          separatorMet = true;
          break;
        }
        *out++ = static_cast<std::uint8_t>(v);
        sum = static_cast<std::uint8_t>(sum + v);
        s += 2;
      }
      n = static_cast<std::size_t>(out - recordBytes_.data());
    }
    // An odd last character before the separator (or the end of the text)
    // makes one more byte.
    if (s < e && !kChars.separator[s[0]]) {
      if (recordBytes_.size() < n + 1) recordBytes_.resize(n + 1);
      recordBytes_[n] = OddByte(s[0]);
      sum = static_cast<std::uint8_t>(sum + recordBytes_[n]);
      ++n;
      ++s;
    }
    pos = static_cast<std::size_t>(s - chars);
    Record record;
    if (CheckRecord(recordBytes_.data(), n, sum, record) != Fault::kNone) continue;  // invalid, skipped
    if (!TakeRecord(record, size - pos)) break;
  }
}

bool Reader::Read(std::vector<HexParseNote>* notes) {
  std::size_t entries = 0;
  bool stopped = false;
  // The lines first, as they are, then the file's words.
  std::uint64_t linesLeft = 0;
  for (const std::string& line : lines_) linesLeft += line.size();
  textTotal_ = linesLeft;
  for (const std::string& line : lines_) {
    ++entries;
    linesLeft -= line.size();
    if (!TakeEntry(line.data(), line.size(), linesLeft)) {
      stopped = true;
      break;
    }
  }
  if (!stopped && !text_.empty()) ReadFileWords(entries);
  if (entries == 0) return false;

  // The notes come from a second, plain pass over the text, so that the
  // reading of an image to flash stays as fast as it is.
  if (notes != nullptr) CollectNotes(*notes);
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    HexRecord& region = regions_[i];
    if (region.data.size() % 2 != 0) {
      region.data.push_back(0x00);
      if (notes != nullptr) {
        HexParseNote n;
        n.kind = HexParseNote::Kind::kPadded;
        n.line = i;
        notes->push_back(n);
      }
    }
  }
  // A list sized for more regions than came (the text's start was denser in
  // regions than its rest) gives the room back.
  if (regions_.capacity() - regions_.size() > regions_.size() / 4 + 16) regions_.shrink_to_fit();
  return true;
}

void Reader::CollectNotes(std::vector<HexParseNote>& notes) const {
  auto cut = [](const char* text, std::size_t length) { return std::string(text, std::min<std::size_t>(length, 64)); };
  std::vector<std::uint8_t> bytes;
  bool stopped = false;
  // Everything after the end-of-file record is one note.
  HexParseNote afterEnd;
  afterEnd.kind = HexParseNote::Kind::kAfterEnd;
  afterEnd.count = 0;

  auto entry = [&](const char* text, std::size_t length, std::size_t line) {
    if (stopped) {
      if (afterEnd.count++ == 0) {
        afterEnd.line = line;
        afterEnd.text = cut(text, length);
      }
      return;
    }
    HexParseNote n;
    n.line = line;
    Record record;
    const Fault fault = DecodeRecord(text, length, bytes, record);
    if (fault != Fault::kNone) {
      n.kind = fault == Fault::kBadChecksum ? HexParseNote::Kind::kBadChecksum
               : fault == Fault::kTooShort  ? HexParseNote::Kind::kTooShort
                                            : HexParseNote::Kind::kNotARecord;
    } else if (record.type == 0 || record.type == 4) {
      return;  // taken as it is
    } else if (record.type == 1) {
      stopped = true;
      return;
    } else {
      n.kind = record.type == 2                       ? HexParseNote::Kind::kSegmentAddress
               : record.type == 3 || record.type == 5 ? HexParseNote::Kind::kStartAddress
                                                      : HexParseNote::Kind::kUnknownType;
      n.recordType = record.type;
    }
    n.text = cut(text, length);
    notes.push_back(std::move(n));
  };

  for (std::size_t i = 0; i < lines_.size(); ++i) entry(lines_[i].data(), lines_[i].size(), i + 1);
  {
    const std::string_view text = text_;
    std::size_t line = 1;
    std::size_t pos = 0;
    auto separator = [&](std::size_t i) { return kChars.separator[static_cast<unsigned char>(text[i])]; };
    while (pos < text.size()) {
      if (separator(pos)) {
        if (text[pos] == '\n') ++line;
        ++pos;
        continue;
      }
      const std::size_t start = pos;
      while (pos < text.size() && !separator(pos)) ++pos;
      entry(text.data() + start, pos - start, line);
    }
  }
  if (afterEnd.count > 0) notes.push_back(std::move(afterEnd));
}

}  // namespace

std::string MaxFirmwareFileText() { return std::to_string(kMaxFirmwareFileBytes / (1024 * 1024)) + " MiB"; }

std::string_view HexParseFailureText(HexParseFailure failure) {
  switch (failure) {
    case HexParseFailure::kNoEntries: return "the text holds no entries (it is empty or only blank)";
    case HexParseFailure::kOutOfMemory: return "the memory for the image could not be had";
  }
  return "the image could not be read";
}

std::string_view FileText(std::span<const std::uint8_t> bytes, FileTextMode mode) {
  const char* chars = reinterpret_cast<const char*>(bytes.data());
  std::size_t size = bytes.size();
  if (mode == FileTextMode::kWindowsText && size > 0) {
    const void* end = std::memchr(chars, 0x1A, size);
    if (end != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(end) - chars);
  }
  return std::string_view(chars, size);
}

HexRecord HexRecord::FromText(const std::string& text, std::uint32_t currentUpperAddress) {
  HexRecord record;
  BuildRecord(text, currentUpperAddress, record);
  return record;
}

bool AppendIfContiguous(HexRecord& region, const HexRecord& record) {
  if (region.EndAddress() != record.StartAddress()) return false;
  region.data.append(record.data.data(), record.data.size());
  return true;
}

HexFile::HexFile(std::string fileName, std::vector<HexRecord> regions)
    : fileName_(std::move(fileName)), regions_(std::move(regions)) {}

HexFile::~HexFile() = default;

ParsedImage HexFile::Parse(std::string fileName, std::span<const std::uint8_t> text, FileTextMode mode,
                           std::vector<HexParseNote>* notes) {
  return Read(std::move(fileName), {}, FileText(text, mode), notes);
}

ParsedImage HexFile::ParseLines(const std::vector<std::string>& lines, std::vector<HexParseNote>* notes) {
  return Read(std::string(), lines, {}, notes);
}

ParsedImage HexFile::Read(std::string fileName, std::span<const std::string> lines, std::string_view text,
                          std::vector<HexParseNote>* notes) {
  // Every allocation of the reading is sized by the text: a text too large
  // for the memory at hand (or a region past the 4 GiB a region can hold)
  // is refused like one that cannot be read, never left to end the program.
  try {
    Reader reader(lines, text);
    if (!reader.Read(notes)) return HexParseFailure::kNoEntries;
    return HexFile(std::move(fileName), reader.TakeRegions());
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return HexParseFailure::kOutOfMemory;
}

std::int32_t HexFile::ReadAt(std::uint32_t address, std::uint8_t* buffer, std::int32_t count) const {
  if (buffer == nullptr || regions_.empty()) return -1;
  const HexRecord* region = nullptr;
  for (const HexRecord& r : regions_) {
    if (Holds(r, address)) {
      region = &r;
      break;
    }
  }
  if (region == nullptr) return -1;
  const std::uint32_t base = address - region->StartAddress();
  for (std::int32_t j = 0; j < count; ++j) {
    const std::uint64_t offset = static_cast<std::uint64_t>(base) + static_cast<std::uint32_t>(j);
    if (offset >= region->data.size()) return -1;  // never continues into another region
    buffer[j] = region->data[static_cast<std::size_t>(offset)];
  }
  return 0;
}

std::int32_t HexFile::WriteAt(std::uint32_t address, const std::uint8_t* bytes, std::int32_t count) {
  if (bytes == nullptr || regions_.empty()) return -1;
  // Growing a large region may need more memory than there is: the write
  // then fails, as one outside every region does.
  try {
    return WriteBytes(address, bytes, count);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
}

std::int32_t HexFile::WriteBytes(std::uint32_t address, const std::uint8_t* bytes, std::int32_t count) {
  std::size_t index = regions_.size();
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    if (Holds(regions_[i], address)) {
      index = i;
      break;
    }
  }
  if (index == regions_.size()) return -1;
  // The regions that a byte running past the written region's end can land
  // in: each such byte goes to the first region in list order that holds its
  // address (stored in place: another region already has it) or ends exactly
  // there (appended: that region grows by one). Only a region that reaches
  // into the rest of the write can ever be one, and a region grows only by
  // taking a byte of it, so they are found once, in list order.
  std::vector<std::size_t> landing;
  bool landingKnown = false;
  for (std::int32_t j = 0; j < count; ++j) {
    // Re-read on every byte: once the region has grown, the rest is appended.
    HexRecord& region = regions_[index];
    const std::uint32_t a = address + static_cast<std::uint32_t>(j);
    const std::uint32_t offset = a - region.StartAddress();
    if (offset < region.Length()) {
      region.data[offset] = bytes[j];
      continue;
    }
    if (!landingKnown) {
      const std::uint32_t rest = static_cast<std::uint32_t>(count - j);
      for (std::size_t i = 0; i < regions_.size(); ++i) {
        if (ReachesInto(regions_[i], a, rest)) landing.push_back(i);
      }
      landingKnown = true;
    }
    for (std::size_t i : landing) {
      HexRecord& r = regions_[i];
      if (!HoldsOrEndsAt(r, a)) continue;
      if (Holds(r, a)) {
        r.data[a - r.StartAddress()] = bytes[j];
      } else {
        r.data.push_back(bytes[j]);
      }
      break;
    }
  }
  return 0;
}

std::uint64_t HexFile::TotalBytes() const {
  std::uint64_t total = 0;
  for (const HexRecord& region : regions_) total += region.data.size();
  return total;
}

std::vector<RegionFault> FindRegionFaults(const HexFile& image, std::size_t most) {
  std::vector<RegionFault> faults;
  // In 64 bits: one past the region's last byte, which for a region that
  // runs past the top lies above 0xFFFFFFFF instead of wrapping to low
  // addresses.
  auto end = [&](std::size_t i) {
    const HexRecord& r = image.Region(i);
    return static_cast<std::uint64_t>(r.StartAddress()) + r.Length();
  };
  for (std::size_t i = 0; i < image.RegionCount() && faults.size() < most; ++i) {
    const std::uint64_t start = image.Region(i).StartAddress();
    if (end(i) > 0x100000000ull) faults.push_back({RegionFault::Kind::kPastTop, i, 0});
    for (std::size_t j = 0; j < i && faults.size() < most; ++j) {
      const std::uint64_t otherStart = image.Region(j).StartAddress();
      if (std::max(start, otherStart) < std::min(end(i), end(j))) {
        faults.push_back({RegionFault::Kind::kOverlap, i, j});
      }
    }
  }
  return faults;
}

std::string DescribeRegionFault(const HexFile& image, const RegionFault& fault) {
  auto region = [&](const char* word, std::size_t i) {
    const HexRecord& r = image.Region(i);
    char text[96];
    std::snprintf(text, sizeof text, "%s %zu at 0x%08X of 0x%08X bytes", word, i,
                  static_cast<unsigned>(r.StartAddress()), static_cast<unsigned>(r.Length()));
    return std::string(text);
  };
  if (fault.kind == RegionFault::Kind::kPastTop) return region("Region", fault.region) + " runs past 0xFFFFFFFF";
  return region("Region", fault.region) + " overlaps " + region("region", fault.other);
}

}  // namespace gleam
