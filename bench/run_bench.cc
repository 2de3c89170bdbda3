// A whole update in-process: the real program against the emulated touchpad
// on the in-process HID backend, with the virtual clock, for images of
// 64 KiB and 1 MiB and for the newer sample image. Time is the CPU time of
// the run itself (the touchpad and the image file are set up and torn down
// outside the timing); the virtual waits take no time. Counters: the feature
// reports exchanged, the virtual time the run waited and the sum of the waits
// that the update steps mandate for that image (they must be equal), and the
// part of those waits that grows with the image (erasing and writing).
//
//   run_bench [Google Benchmark options]
//   run_bench --sample-waits   prints the mandated waits (ms) of
//                              `gleam /s /v` with the newer USB sample image,
//                              after checking that a run waits exactly that.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_reporter.h"
#include "sim/sample_firmware.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace {

// The touchpad's flash has room for the sample image and some 36 KiB more
// (0x08006000-0x0800EFFF). A larger image adds regions there that all cover
// the same flash with the same bytes: each is formatted, written and
// validated like any other, so the run's cost grows with the image.
constexpr std::uint32_t kFillerStart = 0x08006000;
constexpr std::uint32_t kFillerMax = 0x8000;

sim::SampleImage ImageOfSize(std::uint32_t total) {
  sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  std::uint32_t have = 0;
  for (const auto& r : image.regions) have += static_cast<std::uint32_t>(r.data.size());
  if (total <= have) return image;
  const std::uint32_t fill = total - have;
  const std::uint32_t copies = (fill + kFillerMax - 1) / kFillerMax;
  const std::uint32_t each = fill / copies / 2 * 2;
  std::vector<std::uint8_t> bytes(kFillerMax);
  std::uint32_t x = 0xF111E4;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  for (std::uint32_t k = 0; k < copies; ++k) {
    const std::uint32_t length = k + 1 < copies ? each : fill - each * (copies - 1);
    sim::ImageRegion region;
    region.start = kFillerStart;
    region.data.assign(bytes.begin(), bytes.begin() + length);
    image.regions.push_back(region);
  }
  return image;
}

// One run's world: fake platform, bus, touchpad, image file.
class OneRun : public wholerun::WholeRunTest {
 public:
  void TestBody() override {}

  wholerun::RunResult Go(const sim::SampleImage& image, const std::vector<std::string>& options,
                         const std::string& input) {
    AddTouchpad();
    std::vector<std::string> args = options;
    args.push_back(WriteImage(image));
    return Run(args, input);
  }
  std::uint64_t Reports() const { return touchpad->counters().exchanges; }
  bool Updated(const sim::SampleImage& image) {
    return touchpad->imageValid() && touchpad->ram()[1] == image.recipe.versionMinor;
  }
};

void UpdateRun(benchmark::State& state, std::uint32_t size, bool verbose) {
  const sim::SampleImage image = ImageOfSize(size);
  const std::vector<std::string> options =
      verbose ? std::vector<std::string>{"/s", "/v"} : std::vector<std::string>{"/s"};
  const std::uint64_t mandated = wholerun::CleanUpdateWaitsMs(image.regions, /*silent=*/true, verbose);
  // The part of the waits that comes with the image: erasing and writing.
  const std::uint64_t imageWaits = mandated - wholerun::CleanUpdateWaitsMs({}, true, verbose);
  std::uint64_t reports = 0, slept = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<OneRun>();
    state.ResumeTiming();
    const wholerun::RunResult r = run->Go(image, options, "y");
    state.PauseTiming();
    ok = ok && r.exitStatus == 0 && run->Updated(image);
    reports = run->Reports();
    slept = r.sleptMs;
    run.reset();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the update did not succeed");
  std::uint64_t bytes = 0;
  for (const auto& r : image.regions) bytes += r.data.size();
  state.counters["1.image KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["2.regions"] = static_cast<double>(image.regions.size());
  state.counters["3.reports"] = static_cast<double>(reports);
  state.counters["4.virtual ms"] = static_cast<double>(slept);
  state.counters["5.mandated ms"] = static_cast<double>(mandated);
  state.counters["6.equal"] = slept == mandated ? 1 : 0;
  state.counters["7.of it image ms"] = static_cast<double>(imageWaits);
}

int SampleWaits() {
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  OneRun run;
  const wholerun::RunResult r = run.Go(image, {"/s", "/v"}, "y");
  const std::uint64_t mandated = wholerun::CleanUpdateWaitsMs(image.regions, true, true);
  if (r.exitStatus != 0 || r.sleptMs != mandated) {
    std::fprintf(stderr, "run_bench: the sample update waited %llu ms (exit %d), the steps mandate %llu ms\n",
                 static_cast<unsigned long long>(r.sleptMs), r.exitStatus, static_cast<unsigned long long>(mandated));
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(mandated));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--sample-waits") == 0) return SampleWaits();
  benchmark::Initialize(&argc, argv);
  struct Case {
    const char* name;
    std::uint32_t size;
    bool verbose;
  } cases[] = {
      {"64 KiB image, /s", 64u << 10, false}, {"1 MiB image, /s", 1u << 20, false}, {"sample image, /s /v", 0, true}};
  for (const Case& c : cases) {
    const std::uint32_t size = c.size;
    const bool verbose = c.verbose;
    bench::WithSpread(
        benchmark::RegisterBenchmark((std::string(c.name) + "|in-process update").c_str(),
                                     [size, verbose](benchmark::State& s) { UpdateRun(s, size, verbose); }))
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
  }
  bench::TableReporter table;
  table.AddRatio("1 MiB image, /s|in-process update", "64 KiB image, /s|in-process update", "1 MiB / 64 KiB");
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
