// The HEX reader against the reader it replaced (tests/hex_reader/
// baseline_hex_file.*): on a corpus of generated images and of mangled
// copies of them, both must accept the same text and build the same regions,
// from a file and from lines, and then answer the same reads and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gleam/image/hex_file.h"
#include "tests/hex_reader/baseline_hex_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rng = std::mt19937;

std::uint32_t Uniform(Rng& rng, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}
bool Chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

std::string Hex2(std::uint8_t b, bool lower) {
  char text[3];
  std::snprintf(text, sizeof text, lower ? "%02x" : "%02X", b);
  return text;
}

// One record line; `checksumDelta` spoils the checksum when not 0.
std::string Record(std::uint8_t type, std::uint16_t offset, const Bytes& data, bool lower, int checksumDelta = 0,
                   int countDelta = 0) {
  Bytes bytes{static_cast<std::uint8_t>(data.size() + countDelta), static_cast<std::uint8_t>(offset >> 8),
              static_cast<std::uint8_t>(offset), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  bytes.push_back(static_cast<std::uint8_t>(0x100 - sum + checksumDelta));
  std::string line = ":";
  for (std::uint8_t b : bytes) line += Hex2(b, lower);
  return line;
}

Bytes RandomBytes(Rng& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(Uniform(rng, 0, 255));
  return b;
}

// A generated image as record lines: chunks of data at random places (some
// across a 64 KiB boundary, some touching or overlapping others, some at the
// top of the address space), records of random length, in order, reversed
// or shuffled, with address records, the other record types, records with a
// wrong checksum or byte count, and the end record somewhere.
std::vector<std::string> GeneratedLines(Rng& rng) {
  struct Rec {
    std::uint32_t address;
    Bytes data;
  };
  std::vector<Rec> recs;
  const unsigned chunks = Uniform(rng, 1, 5);
  std::uint32_t previousEnd = 0x08000000;
  for (unsigned c = 0; c < chunks; ++c) {
    std::uint32_t address = 0;
    switch (Uniform(rng, 0, 5)) {
      case 0: address = previousEnd; break;                         // touches the previous chunk
      case 1: address = 0x0800FF00 + Uniform(rng, 0, 0xF0); break;  // across 64 KiB
      case 2: address = 0xFFFFFF00 + Uniform(rng, 0, 0xF0); break;  // top of the address space
      case 3: address = previousEnd - Uniform(rng, 1, 40); break;   // overlaps
      default: address = Uniform(rng, 0, 0x0FFFFFFF); break;
    }
    const std::uint32_t length = Uniform(rng, 0, 600);
    const unsigned recordLength = Uniform(rng, 1, 40);
    std::uint32_t done = 0;
    while (done < length) {
      std::uint32_t a = address + done;
      std::uint32_t n = std::min<std::uint32_t>(recordLength, length - done);
      const std::uint32_t toBoundary = 0x10000 - (a & 0xFFFF);
      if (n > toBoundary) n = toBoundary;
      recs.push_back({a, RandomBytes(rng, n)});
      done += n;
    }
    previousEnd = address + length;
  }
  switch (Uniform(rng, 0, 3)) {
    case 0: std::reverse(recs.begin(), recs.end()); break;
    case 1: std::shuffle(recs.begin(), recs.end(), rng); break;
    default: break;
  }
  const bool lower = Chance(rng, 0.2);
  std::vector<std::string> lines;
  bool haveUpper = false;
  std::uint32_t upper = 0;
  for (const Rec& r : recs) {
    if (!haveUpper || (r.address >> 16) != upper || Chance(rng, 0.02)) {
      upper = r.address >> 16;
      haveUpper = true;
      lines.push_back(Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}, lower));
    }
    const unsigned roll = Uniform(rng, 0, 99);
    if (roll < 2) lines.push_back(Record(2, 0, {0x10, 0x00}, lower));
    if (roll == 2) lines.push_back(Record(3, 0, {0x00, 0x00, 0x12, 0x34}, lower));
    if (roll == 3) lines.push_back(Record(5, 0, {0x08, 0x00, 0x12, 0x34}, lower));
    if (roll == 4)
      lines.push_back(Record(static_cast<std::uint8_t>(Uniform(rng, 6, 255)), 0, RandomBytes(rng, 3), lower));
    if (roll == 5) lines.push_back(Record(1, 0, {}, lower));  // end record in the middle
    const int badSum = Chance(rng, 0.02) ? static_cast<int>(Uniform(rng, 1, 255)) : 0;
    const int badCount = Chance(rng, 0.03) ? static_cast<int>(Uniform(rng, 1, 9)) : 0;
    lines.push_back(Record(0, static_cast<std::uint16_t>(r.address), r.data, lower, badSum, badCount));
  }
  if (Chance(rng, 0.8)) lines.push_back(Record(1, 0, {}, lower));
  if (Chance(rng, 0.2)) lines.push_back(Record(0, 0x0100, {0xAA, 0xBB}, lower));  // after the end
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, Rng& rng) {
  const char* ends[] = {"\n", "\r\n", "\r\n", "\n\n", " ", "\t", "\v", "\f", " \r\n  "};
  const unsigned style = Uniform(rng, 0, 3);
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += style == 0 ? ends[Uniform(rng, 0, 8)] : style == 1 ? "\r\n" : "\n";
  }
  if (Chance(rng, 0.2) && !text.empty()) text.pop_back();  // no line end at the end
  return text;
}

// Random damage: changed, removed, inserted and doubled characters, blanks
// inside records, cut and swapped lines, a cut text.
std::string Mangled(std::string text, Rng& rng) {
  static const char kAlphabet[] = "0123456789ABCDEFabcdef:: \t\r\n\v\fGgZz-+x\x01\x1a\x7f";
  const unsigned edits = Uniform(rng, 1, 8);
  for (unsigned e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = Uniform(rng, 0, static_cast<std::uint32_t>(text.size() - 1));
    char c = kAlphabet[Uniform(rng, 0, sizeof kAlphabet - 2)];
    if (Chance(rng, 0.1)) c = static_cast<char>(Uniform(rng, 0, 255));
    switch (Uniform(rng, 0, 7)) {
      case 0: text[at] = c; break;
      case 1: text.erase(at, 1); break;
      case 2: text.insert(at, 1, c); break;
      case 3: text.insert(at, text.substr(at, Uniform(rng, 1, 60))); break;
      case 4: text.resize(at); break;
      case 5: {  // swap two stretches
        const std::size_t other = Uniform(rng, 0, static_cast<std::uint32_t>(text.size() - 1));
        const std::size_t n = std::min<std::size_t>({Uniform(rng, 1, 50), text.size() - at, text.size() - other});
        if (at + n <= other || other + n <= at) {
          for (std::size_t k = 0; k < n; ++k) std::swap(text[at + k], text[other + k]);
        }
        break;
      }
      case 6: text[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at]))); break;
      default: text.insert(at, 1, ' '); break;
    }
  }
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("gleam_hex_diff_" + std::to_string(random()) + "_" + std::to_string(counter++) + ".hex");
    std::ofstream out(path_, std::ios::binary);
    out << content;
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string Name() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The image of the file `name` as the programs build it: the file's bytes as
// they are on disk (none when it cannot be read), handed to the reader. The
// baseline reader opens the file itself, in text mode.
gleam::ParsedImage FileImage(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return gleam::HexFile::Parse(name, bytes);
}

// The parse's status as the baseline reader gives it: 0, or -1.
std::int32_t Status(const gleam::ParsedImage& parsed) { return parsed ? 0 : -1; }

// The image to compare with the baseline's: the one parsed or, after a
// failed parse, an image without regions (what the baseline is left with).
gleam::HexFile ImageToCompare(gleam::ParsedImage parsed) {
  if (parsed) return *std::move(parsed);
  return *gleam::HexFile::ParseLines({"none"});
}

::testing::AssertionResult SameRegions(const gleam::HexFile& image, const gleam::baseline::HexFile& reference) {
  if (image.RegionCount() != reference.RegionCount()) {
    return ::testing::AssertionFailure() << image.RegionCount() << " regions, the baseline reader has "
                                         << reference.RegionCount();
  }
  for (std::size_t i = 0; i < image.RegionCount(); ++i) {
    const gleam::HexRecord& a = image.Region(i);
    const gleam::baseline::HexRecord& b = reference.Region(i);
    if (a.data != b.data || a.valid != b.valid || a.recordType != b.recordType || a.loadOffset != b.loadOffset ||
        a.upperAddress != b.upperAddress) {
      return ::testing::AssertionFailure() << "region " << i << " differs: start 0x" << std::hex << a.StartAddress()
                                           << " length " << std::dec << a.Length() << ", baseline start 0x" << std::hex
                                           << b.StartAddress() << " length " << std::dec << b.Length();
    }
  }
  return ::testing::AssertionSuccess();
}

// Addresses worth a read or a write: around every region's start and end,
// inside, and anywhere.
std::uint32_t AccessAddress(const gleam::baseline::HexFile& reference, Rng& rng) {
  if (reference.RegionCount() == 0 || Chance(rng, 0.05)) return Uniform(rng, 0, 0xFFFFFFFF);
  const auto& r = reference.Region(Uniform(rng, 0, static_cast<std::uint32_t>(reference.RegionCount() - 1)));
  switch (Uniform(rng, 0, 4)) {
    case 0: return r.StartAddress() + Uniform(rng, 0, 2) - 1;
    case 1: return r.EndAddress() - Uniform(rng, 0, 3);
    case 2: return r.EndAddress() + Uniform(rng, 0, 2);
    default: return r.StartAddress() + (r.Length() ? Uniform(rng, 0, r.Length() - 1) : 0);
  }
}

// Reads and writes on both images, compared call by call.
void CompareAccess(gleam::HexFile& image, gleam::baseline::HexFile& reference, Rng& rng, const std::string& what) {
  for (int op = 0; op < 40; ++op) {
    const std::uint32_t address = AccessAddress(reference, rng);
    const std::int32_t count =
        static_cast<std::int32_t>(Chance(rng, 0.1) ? Uniform(rng, 0, 1100) : Uniform(rng, 0, 40));
    if (Chance(rng, 0.5)) {
      Bytes a(static_cast<std::size_t>(count) + 1, 0xEE);
      Bytes b(static_cast<std::size_t>(count) + 1, 0xEE);
      ASSERT_EQ(image.ReadAt(address, a.data(), count), reference.ReadAt(address, b.data(), count))
          << what << ": read at 0x" << std::hex << address;
      ASSERT_EQ(a, b) << what << ": read at 0x" << std::hex << address;
    } else {
      const Bytes bytes = RandomBytes(rng, static_cast<std::size_t>(count) + 1);
      ASSERT_EQ(image.WriteAt(address, bytes.data(), count), reference.WriteAt(address, bytes.data(), count))
          << what << ": write at 0x" << std::hex << address;
      ASSERT_TRUE(SameRegions(image, reference))
          << what << ": after a write of " << std::dec << count << " bytes at 0x" << std::hex << address;
    }
  }
}

// Parses `text` from a file and as lines with both readers and compares.
void CompareOn(const std::string& text, Rng& rng, const std::string& what) {
  {
    TempFile file(text);
    gleam::ParsedImage parsed = FileImage(file.Name());
    gleam::baseline::HexFile reference(file.Name());
    ASSERT_EQ(Status(parsed), reference.Parse()) << what << " (file)";
    gleam::HexFile image = ImageToCompare(std::move(parsed));
    ASSERT_TRUE(SameRegions(image, reference)) << what << " (file)";
    CompareAccess(image, reference, rng, what + " (file)");
  }
  {
    const std::vector<std::string> lines = SplitLines(text);
    gleam::ParsedImage parsed = gleam::HexFile::ParseLines(lines);
    gleam::baseline::HexFile reference(lines);
    ASSERT_EQ(Status(parsed), reference.Parse()) << what << " (lines)";
    gleam::HexFile image = ImageToCompare(std::move(parsed));
    ASSERT_TRUE(SameRegions(image, reference)) << what << " (lines)";
    CompareAccess(image, reference, rng, what + " (lines)");
  }
}

TEST(HexReaderDifferential, GeneratedImages) {
  Rng rng(20260312);
  for (int i = 0; i < 250; ++i) {
    const std::string text = Joined(GeneratedLines(rng), rng);
    CompareOn(text, rng, "generated image " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

TEST(HexReaderDifferential, MangledImages) {
  Rng rng(4711);
  for (int i = 0; i < 600; ++i) {
    const std::string text = Mangled(Joined(GeneratedLines(rng), rng), rng);
    CompareOn(text, rng, "mangled image " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

TEST(HexReaderDifferential, SmallAndOddTexts) {
  Rng rng(99);
  const std::vector<std::string> texts = {
      "",
      " ",
      "\r\n",
      ":",
      "::",
      ":0",
      ":00",
      ":FF000001",
      ":FF00000101",
      ":0100000408F3",
      ":02000004080",
      ":020000040800F2",
      ":00000001FF",
      ":00010000FF",
      ":00010000FF\n:02010000AABB98",
      "junk",
      "junk :02010000AABB98",
      ":02010000AABB98junk",
      ":010000002F0",
      ":010000000GEF",
      "\x1a:02010000AABB98",
      ":02010000AABB98\x1a:00000001FF",
      ":02010000aabb98\r\r\n",
      std::string(":02010000AABB98\0:00000001FF", 27),
      ":0201\t0000AABB98",
      // a zero-length data record between two that touch
      ":02010000AABB98\n:00010200FD\n:02010200CCDD52\n",
      // a write that runs on into a region that starts where the first ends
      ":02010400E5F61E\n:04010000A1B2C3D411\n:02010600010206\n",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CompareOn(texts[i], rng, "text " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

// Large texts: words across the reader's piece boundaries, a record word and
// a junk word longer than a piece, and many regions.
TEST(HexReaderDifferential, LargeTexts) {
  Rng rng(7);
  std::vector<std::string> texts;
  {
    // 1 MiB in order, 16-byte records, with CRLF.
    std::string text = Record(4, 0, {0x08, 0x00}, false) + "\r\n";
    std::uint32_t a = 0x08000000;
    for (int i = 0; i < 65536; ++i, a += 16) {
      if ((a & 0xFFFF) == 0 && i > 0) {
        text += Record(4, 0, {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16)}, false) + "\r\n";
      }
      text += Record(0, static_cast<std::uint16_t>(a), RandomBytes(rng, 16), false) + "\r\n";
    }
    texts.push_back(text + ":00000001FF\r\n");
  }
  {
    // 64 KiB in reverse order, odd records.
    std::vector<std::string> lines;
    for (std::uint32_t a = 0; a < 0x10000; a += 13) {
      lines.push_back(
          Record(0, static_cast<std::uint16_t>(a), RandomBytes(rng, std::min<std::uint32_t>(13, 0x10000 - a)), true));
    }
    std::reverse(lines.begin(), lines.end());
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    texts.push_back(text);
  }
  {
    // A valid record word of 600 KiB (too long for one piece, wrong checksum
    // unless lucky) and a junk word of 600 KiB, each between records.
    std::string text = ":02010000AABB98\n:" + std::string(600 * 1024, 'A') + "\n:02010200CCDD52 ";
    text += std::string(600 * 1024, 'x') + "\n:02010400EEFF0C";
    texts.push_back(text);
    // One long data record: 250 data bytes repeated to a 300 KiB word is no
    // record, but a long valid record is: 0xFF bytes of data.
    Bytes data = RandomBytes(rng, 255);
    texts.push_back(std::string(256 * 1024 - 5, ' ') + Record(0, 0x1000, data, false) + "\n");
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CompareOn(texts[i], rng, "large text " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

TEST(HexReaderDifferential, MissingFile) {
  std::string name;
  {
    TempFile file("");
    name = file.Name();
  }
  const gleam::ParsedImage parsed = FileImage(name);
  gleam::baseline::HexFile reference(name);
  EXPECT_FALSE(parsed);
  EXPECT_EQ(parsed.Failure(), gleam::HexParseFailure::kNoEntries);
  EXPECT_EQ(reference.Parse(), -1);
}

}  // namespace
