// Intel HEX text as a firmware file: the file's bytes parsed (in the text
// mode of this system and of Windows, chosen by the input), then read and
// patched at fuzzed addresses and counts, as the factory steps do.
//
// Input: up to eight operations of 8 bytes each (selected by the first
// byte), the text mode, then the file text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/image/hex_file.h"

namespace {

struct Op {
  bool write = false;
  bool relative = false;  // address relative to a region's start
  std::uint32_t address = 0;
  std::int32_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Op> ops(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (Op& op : ops) {
    op.write = in.ConsumeBool();
    op.relative = in.ConsumeBool();
    op.address = in.ConsumeIntegral<std::uint32_t>();
    op.count = in.ConsumeIntegralInRange<std::int32_t>(-2, 1500);
  }
  const gleam::FileTextMode mode = in.ConsumeBool() ? gleam::FileTextMode::kWindowsText : gleam::FileTextMode::kAsIs;
  const std::vector<std::uint8_t> text = in.ConsumeRemainingBytes<std::uint8_t>();
  gleam::ParsedImage parsed = gleam::HexFile::Parse("fuzz.hex", text, mode);
  if (!parsed) {
    // Nothing here is large enough to run out of memory: only a text
    // without a word fails.
    fuzz::Check(parsed.Failure() == gleam::HexParseFailure::kNoEntries, "a failed parse found no entries");
    for (char c : gleam::FileText(text, mode)) {
      fuzz::Check(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f',
                  "a text without entries is only white space");
    }
    return 0;
  }
  gleam::HexFile& image = *parsed;
  for (std::size_t i = 0; i < image.RegionCount(); ++i) {
    fuzz::Check(image.Region(i).Length() % 2 == 0, "every region has an even length");
  }
  std::vector<std::uint8_t> buffer;
  for (const Op& op : ops) {
    std::uint32_t address = op.address;
    if (op.relative && image.RegionCount() > 0) {
      const gleam::HexRecord& region = image.Region(op.address % image.RegionCount());
      address = region.StartAddress() + (op.address >> 16) % (region.Length() + 2);
    }
    buffer.assign(op.count > 0 ? static_cast<std::size_t>(op.count) : 0, 0x5A);
    const std::uint64_t before = image.TotalBytes();
    if (op.write) {
      const std::int32_t r = image.WriteAt(address, buffer.data(), op.count);
      fuzz::Check(r == 0 || image.TotalBytes() == before, "a refused write changes nothing");
      fuzz::Check(image.TotalBytes() <= before + buffer.size(), "a write grows the image by at most its count");
    } else {
      const std::int32_t r = image.ReadAt(address, buffer.data(), op.count);
      fuzz::Check(r == 0 || r == -1, "a read gives 0 or -1");
      fuzz::Check(image.TotalBytes() == before, "a read changes nothing");
    }
  }
  return 0;
}
