#include "tests/hex_reader/baseline_hex_file.h"

#include <fstream>
#include <utility>

namespace gleam::baseline {
namespace {

bool IsWordSeparator(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One character of a record, upper-cased and converted. Every character is
// taken: '0'-'9' give 0-9, anything above '9' gives its code minus 0x37, so
// 'A'-'F' give 10-15 and other characters give values that the checksum
// then almost always rejects.
std::uint8_t CharValue(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 0x20);
  return static_cast<std::uint8_t>(c <= 0x39 ? c - 0x30 : c - 0x37);
}

// Builds `out` from one text entry, reusing its byte buffer so that parsing
// a long image does not allocate per record.
void BuildRecord(const std::string& text, std::uint32_t currentUpperAddress, HexRecord& out) {
  out.data.clear();
  out.valid = false;
  out.recordType = 0;
  out.loadOffset = 0;
  out.upperAddress = currentUpperAddress;
  if (text.empty() || text[0] != ':') return;

  const std::size_t chars = text.size() - 1;
  out.data.reserve((chars + 1) / 2);
  for (std::size_t i = 1; i < text.size(); i += 2) {
    const std::uint8_t high = CharValue(static_cast<unsigned char>(text[i]));
    // An odd last character is paired with character code 0.
    const std::uint8_t low = i + 1 < text.size() ? CharValue(static_cast<unsigned char>(text[i + 1])) : CharValue(0);
    out.data.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  if (out.data.empty()) return;

  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < out.data.size(); ++i) sum = static_cast<std::uint8_t>(sum + out.data[i]);
  if (static_cast<std::uint8_t>(sum + out.data.back()) != 0) {
    out.data.clear();
    return;
  }

  // A record must hold its byte count, two address bytes, its type and its
  // checksum; anything shorter is not a record even when its bytes happen to
  // sum to zero. An address record (type 2 or 4) must also carry its two
  // address bytes, or its checksum would be taken for one of them.
  const std::size_t n = out.data.size();
  if (n < 5) {
    out.data.clear();
    return;
  }
  const std::int32_t type = out.data[3];
  if ((type == 2 || type == 4) && n < 7) {
    out.data.clear();
    return;
  }

  out.valid = true;
  out.recordType = type;
  // The byte count (byte 0) is not compared with the real number of bytes.
  out.loadOffset = (static_cast<std::uint32_t>(out.data[1]) << 8) | out.data[2];
  if (type == 2 || type == 4) {
    out.upperAddress = (static_cast<std::uint32_t>(out.data[4]) << 8) | out.data[5];
  }
  if (type == 0) {
    out.data.pop_back();                                     // checksum
    out.data.erase(out.data.begin(), out.data.begin() + 4);  // count, address, type
  } else {
    out.data.clear();
  }
}

// Region lookup by offset, so that a region that runs across the top of the
// 32-bit address space (which AppendIfContiguous allows) is still found; for
// every other region this is start <= address < end.
bool Holds(const HexRecord& region, std::uint32_t address) { return address - region.StartAddress() < region.Length(); }

// Splits a stream into white-space separated words, one at a time. Words that
// cannot be records (no leading ':') are skipped without being stored, so a
// large file of junk costs no memory.
class WordReader {
 public:
  explicit WordReader(std::streambuf* buf) : buf_(buf) {}

  // Next word into `word`; false at the end of the text. `isRecord` tells
  // whether the word starts with ':' (only then is `word` filled).
  bool Next(std::string& word, bool& isRecord) {
    using Traits = std::streambuf::traits_type;
    int c = buf_->sbumpc();
    while (c != Traits::eof() && IsWordSeparator(c)) c = buf_->sbumpc();
    if (c == Traits::eof()) return false;
    word.clear();
    isRecord = c == ':';
    while (c != Traits::eof() && !IsWordSeparator(c)) {
      if (isRecord) word.push_back(static_cast<char>(c));
      c = buf_->sbumpc();
    }
    return true;
  }

 private:
  std::streambuf* buf_;
};

}  // namespace

HexRecord HexRecord::FromText(const std::string& text, std::uint32_t currentUpperAddress) {
  HexRecord record;
  BuildRecord(text, currentUpperAddress, record);
  return record;
}

bool AppendIfContiguous(HexRecord& region, const HexRecord& record) {
  if (region.EndAddress() != record.StartAddress()) return false;
  region.data.insert(region.data.end(), record.data.begin(), record.data.end());
  return true;
}

HexFile::HexFile(std::string fileName) : fileName(std::move(fileName)) {}

HexFile::HexFile(const std::vector<std::string>& lines) : lines(lines) {}

HexFile::~HexFile() = default;

std::int32_t HexFile::Parse() {
  // Parsing starts from a clean image, so a second call rebuilds the same
  // regions instead of adding to them.
  regions.clear();
  upperLinearAddress = 0;

  std::ifstream file;
  if (!fileName.empty()) {
    file.open(fileName);  // text mode
    if (!file.is_open()) return -1;
  }

  std::size_t entries = 0;
  bool stopped = false;
  HexRecord record;  // reused for every entry

  // Handles one entry; returns false once the end-of-file record was seen.
  auto take = [&](const std::string& text) {
    BuildRecord(text, upperLinearAddress, record);
    if (!record.valid) return true;
    switch (record.recordType) {
      case 0:
        if (regions.empty() || !AppendIfContiguous(regions.back(), record)) {
          regions.push_back(std::move(record));
          record = HexRecord();
        }
        return true;
      case 1: return false;
      case 4: upperLinearAddress = record.upperAddress; return true;
      default:  // 2 (segment addressing is not supported), 3, 5 and others
        return true;
    }
  };

  // Lines given at construction first, as they are, then the file's words.
  for (const std::string& line : lines) {
    ++entries;
    if (!take(line)) {
      stopped = true;
      break;
    }
  }
  if (!stopped && file.is_open()) {
    WordReader reader(file.rdbuf());
    std::string word;
    bool isRecord = false;
    while (reader.Next(word, isRecord)) {
      ++entries;
      if (!isRecord) continue;  // invalid, skipped
      if (!take(word)) break;
    }
  }
  if (entries == 0) return -1;

  for (HexRecord& region : regions) {
    if (region.data.size() % 2 != 0) region.data.push_back(0x00);
  }
  return 0;
}

std::int32_t HexFile::ReadAt(std::uint32_t address, std::uint8_t* buffer, std::int32_t count) const {
  if (buffer == nullptr || regions.empty()) return -1;
  const HexRecord* region = nullptr;
  for (const HexRecord& r : regions) {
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
  if (bytes == nullptr || regions.empty()) return -1;
  std::size_t index = regions.size();
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (Holds(regions[i], address)) {
      index = i;
      break;
    }
  }
  if (index == regions.size()) return -1;
  for (std::int32_t j = 0; j < count; ++j) {
    // Re-read on every byte: once the region has grown, the rest is appended.
    HexRecord& region = regions[index];
    const std::uint32_t a = address + static_cast<std::uint32_t>(j);
    const std::uint32_t offset = a - region.StartAddress();
    if (offset < region.Length()) {
      region.data[offset] = bytes[j];
    } else {
      AppendByteAt(a, bytes[j]);
    }
  }
  return 0;
}

void HexFile::AppendByteAt(std::uint32_t address, std::uint8_t value) {
  for (HexRecord& region : regions) {
    if (Holds(region, address)) {
      // Another region (one that came earlier in the list) already holds this
      // address: the byte belongs there, so store it in place rather than
      // dropping it.
      region.data[address - region.StartAddress()] = value;
      return;
    }
    if (region.EndAddress() == address) {
      region.data.push_back(value);
      return;
    }
  }
}

std::uint64_t HexFile::TotalBytes() const {
  std::uint64_t total = 0;
  for (const HexRecord& region : regions) total += region.data.size();
  return total;
}

}  // namespace gleam::baseline
