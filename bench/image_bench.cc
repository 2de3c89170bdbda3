// The image in-process: HexFile parsing generated Intel HEX files of 64 KiB,
// 1 MiB and 16 MiB (16-byte records, in order and in reverse record order),
// beside the reader it replaced; and a write that runs past its region's end
// on an image of a million regions. Time is CPU time per operation; the
// peak heap is the most that was allocated at once during a parse (the file
// buffer, the regions and their bytes), also as a multiple of the image's
// data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/bench_images.h"
#include "bench/table_reporter.h"
#include "gleam/image/hex_file.h"
#include "tests/hex_reader/baseline_hex_file.h"

#include "bench/heap_count.h"

namespace {

namespace fs = std::filesystem;

fs::path DataDir() {
  const char* dir = std::getenv("BENCH_DATA_DIR");
  fs::path path = dir ? fs::path(dir) : fs::temp_directory_path() / "gleam-image-bench";
  fs::create_directories(path);
  return path;
}

std::string ImageFile(std::uint64_t bytes, bench::RecordOrder order) {
  const fs::path path = DataDir() / ("image-" + std::to_string(bytes) +
                                     (order == bench::RecordOrder::kReverse ? "-reverse" : "") + ".hex");
  if (!fs::exists(path)) {
    std::ofstream(path, std::ios::binary) << bench::MakeBenchHex(bytes, order);
  }
  return path.string();
}

// The image of `file` as each reader takes it: the program's reader is
// handed the file's bytes (reading them is part of the parse, as in the
// program); the previous reader opens the file itself. Null when the file
// does not parse.
template <typename Image>
std::unique_ptr<Image> ParseFile(const std::string& file) {
  if constexpr (std::is_same_v<Image, gleam::HexFile>) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gleam::ParsedImage parsed = gleam::HexFile::Parse(file, text);
    if (!parsed) return nullptr;
    return std::make_unique<gleam::HexFile>(*std::move(parsed));
  } else {
    auto image = std::make_unique<Image>(file);
    if (image->Parse() != 0) return nullptr;
    return image;
  }
}

template <typename Image>
void Parse(benchmark::State& state, const std::string& file, std::uint64_t bytes) {
  std::size_t peak = 0;
  std::size_t regions = 0;
  for (auto _ : state) {
    const std::size_t before = bench::g_heapLive;
    bench::g_heapPeak = bench::g_heapLive;
    {
      const std::unique_ptr<Image> image = ParseFile<Image>(file);
      if (!image || image->TotalBytes() != bytes) {
        state.SkipWithError("parse failed");
        break;
      }
      regions = image->RegionCount();
      benchmark::DoNotOptimize(&image->Region(0));
    }
    peak = bench::g_heapPeak - before;
  }
  state.counters["1.regions"] = static_cast<double>(regions);
  state.counters["2.peak heap MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["3.x data"] = static_cast<double>(peak) / static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// An image of a million regions (16 MiB in reverse record order) and, last
// in the list, a region of 16 bytes at 0x0A000000 with nothing after it: a
// write of 1024 bytes over its last 16 bytes stores 16 in place and appends
// 1008 (the region grows from write to write).
template <typename Image>
void WritePastEnd(benchmark::State& state) {
  static std::unique_ptr<Image> image;
  if (!image) {
    const std::string file = (DataDir() / "million-regions.hex").string();
    if (!fs::exists(file)) {
      std::string text = bench::MakeBenchHex(16u << 20, bench::RecordOrder::kReverse);
      text.resize(text.size() - std::string(":00000001FF\r\n").size());
      text += ":020000040A00F0\r\n:100000000102030405060708090A0B0C0D0E0F1068\r\n:00000001FF\r\n";
      std::ofstream(file, std::ios::binary) << text;
    }
    image = ParseFile<Image>(file);
    if (!image || image->RegionCount() == 0) {
      image.reset();
      state.SkipWithError("parse failed");
      return;
    }
  }
  std::vector<std::uint8_t> bytes(1024, 0x5A);
  for (auto _ : state) {
    const std::uint32_t at = image->Region(image->RegionCount() - 1).EndAddress() - 16;
    if (image->WriteAt(at, bytes.data(), 1024) != 0) state.SkipWithError("write failed");
  }
  state.counters["1.regions"] = static_cast<double>(image->RegionCount());
}

void Register() {
  const struct {
    std::uint64_t bytes;
    const char* name;
  } sizes[] = {{64u << 10, "64 KiB"}, {1u << 20, "1 MiB"}, {16u << 20, "16 MiB"}};
  for (const auto& size : sizes) {
    for (bench::RecordOrder order : {bench::RecordOrder::kInOrder, bench::RecordOrder::kReverse}) {
      const std::string file = ImageFile(size.bytes, order);
      const std::string label = std::string(size.name) + " " + bench::OrderName(order);
      const std::uint64_t bytes = size.bytes;
      bench::WithSpread(
          benchmark::RegisterBenchmark((label + "|HexFile").c_str(),
                                       [file, bytes](benchmark::State& s) { Parse<gleam::HexFile>(s, file, bytes); }))
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5);
      bench::WithSpread(benchmark::RegisterBenchmark(
                            (label + "|previous reader").c_str(),
                            [file, bytes](benchmark::State& s) { Parse<gleam::baseline::HexFile>(s, file, bytes); }))
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(size.bytes > (1u << 20) ? 3 : 5);
    }
  }
  bench::WithSpread(benchmark::RegisterBenchmark("WriteAt 1 KiB past end|HexFile", WritePastEnd<gleam::HexFile>))
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5);
  bench::WithSpread(
      benchmark::RegisterBenchmark("WriteAt 1 KiB past end|previous reader", WritePastEnd<gleam::baseline::HexFile>))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  bench::TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
