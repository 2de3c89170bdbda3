// Writing a saved factory configuration into the image: a fuzzed factory
// block, table size and saved length, the touchpad's mode and, for an image
// from a plug-in, fuzzed configuration instructions; on the sample images.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/factory_preservation.h"
#include "gleam/image/factory_config.h"
#include "gleam/image/hex_file.h"
#include "platform/fake/fake_services.h"
#include "reportlink/report_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static fuzz::MemoryFiles files;
  // The fake platform with its files in memory: the restoration only writes
  // into the image and never reads or waits on anything else.
  static platform::FakeServices fake;
  static const bool inMemory = (fake.UseFiles(files), true);
  static_cast<void>(inMemory);
  gleam::NullBuffer sink;
  gleam::Channels channels(&sink);
  gleam::DriverRun run(fake.services(), channels);

  const bool i2c = in.ConsumeBool();
  run.image.emplace(fuzz::SampleImage(i2c));
  run.packageProfile.i2cDevice = i2c ? 1 : 0;
  gleam::Discovery found;
  found.factoryTableSize = in.ConsumeBool() ? 480 : in.ConsumeIntegralInRange<std::uint32_t>(0, 1100);
  gleam::Preserved kept;
  kept.restore = true;
  gleam::FactoryCopy& factory = kept.factory;
  factory.length = in.ConsumeIntegralInRange<std::uint32_t>(0, 1100);
  found.inBootloader = in.ConsumeBool();
  for (std::uint8_t& b : kept.accessOffset.bytes) b = in.ConsumeIntegral<std::uint8_t>();
  if (in.ConsumeBool()) {
    run.idsFromPlugin = true;
    run.packageProfile.firmwareLines = {":00000001FF"};
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < count; ++i) {
      gleam::ConfigInstruction ci;
      ci.destinationAddress = in.ConsumeBool() ? 0x0800FC00u + in.ConsumeIntegralInRange<std::uint32_t>(0, 1100)
                                               : in.ConsumeIntegral<std::uint32_t>();
      ci.sourceAddress = in.ConsumeBool() ? 0x0800FC00u + in.ConsumeIntegralInRange<std::uint32_t>(0, 1100)
                                          : in.ConsumeIntegral<std::uint32_t>();
      ci.kind = in.PickValueInArray({'c', 's', 'x'});
      ci.value =
          in.ConsumeBool() ? in.PickValueInArray<std::uint16_t>({480, 512}) : in.ConsumeIntegral<std::uint16_t>();
      run.packageProfile.configInstructions.push_back(ci);
    }
  }
  const std::vector<std::uint8_t> block = in.ConsumeRemainingBytes<std::uint8_t>();
  for (std::size_t i = 0; i < block.size() && i < factory.block.size(); ++i) factory.block[i] = block[i];

  const std::uint64_t before = run.image->TotalBytes();
  const gleam::Status restored = gleam::RestoreFactoryConfig(run, found, kept);
  fuzz::Check(restored || restored.failure().code != gleam::UPD_err_none, "a refused restoration names its code");
  fuzz::Check(!restored || run.flashImage.has_value(), "a restoration gives an image to flash");
  // The merge works on a copy: the parsed image stays as it is.
  fuzz::Check(run.image->TotalBytes() == before, "the parsed image is left as it was");
  // Everything written lies in the 1 KiB factory area after the image's
  // region that holds it, so the image grows by at most that much.
  fuzz::Check(run.ImageToFlash().TotalBytes() <= before + 1024 + 2, "the image grows by at most the factory area");
  return 0;
}
