// Personality files in the working folder: fuzzed names (the search reads
// the date and time from them) and fuzzed contents of any length, read
// with a fuzzed factory table size; then a save of a fuzzed block.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/image/personality_file.h"
#include "platform/fake/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint32_t t = in.ConsumeBool() ? 480 : in.ConsumeIntegralInRange<std::uint32_t>(0, 1200);
  fuzz::MemoryFiles files;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name =
        in.ConsumeBool() ? "sf" + in.ConsumeRandomLengthString(24) + ".mem" : in.ConsumeRandomLengthString(32);
    if (in.ConsumeBool()) {
      files.folders[name] = true;
      continue;
    }
    files.files[name] = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1300));
  }

  std::string found;
  const std::int32_t find = gleam::FindPersonalityFile(files, &found);
  fuzz::Check(find == -1 || files.files.count(found) == 1, "only a file is ever found");

  std::string name;
  std::array<std::uint8_t, 1024> block{};
  const std::int32_t read = gleam::ReadPersonalityFile(files, &name, block.data(), t);
  if (read > 0) {
    fuzz::Check(read <= 1024, "at most one block is read");
    fuzz::Check(name == found, "the file read is the one found");
    fuzz::Check(gleam::FactoryBlockCheckBytesOk(block.data(), t), "an accepted file has its check bytes");
    fuzz::Check(static_cast<std::uint32_t>(read) >= t + 0x4A, "an accepted file holds every check byte");
  }

  // The same files as the machine's state folder: the newest acceptable one.
  std::string newest = "unchanged";
  std::array<std::uint8_t, 1024> stateBlock{};
  const std::int32_t taken = gleam::ReadNewestUsablePersonalityFile(files, &newest, stateBlock.data(), t);
  if (taken > 0) {
    fuzz::Check(files.files.count(newest) == 1, "a state copy taken is a file");
    fuzz::Check(gleam::FactoryBlockCheckBytesOk(stateBlock.data(), t), "a state copy taken has its check bytes");
    fuzz::Check(read <= 0 || name != found || taken == read || newest != found, "the same file reads the same");
  } else {
    fuzz::Check(newest == "unchanged", "without a usable copy the name stays");
    fuzz::Check(read <= 0, "an acceptable newest file is also a usable copy");
  }

  std::int32_t date = 0;
  std::int32_t time = 0;
  gleam::ParsePersonalityFileName(in.ConsumeRandomLengthString(40), &date, &time);

  std::array<std::uint8_t, 1024> save{};
  const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(1024);
  std::copy(bytes.begin(), bytes.end(), save.begin());
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 1024);
  platform::FakeClock clock;
  std::string saved;
  if (gleam::SavePersonalityFile(files, clock, &saved, save.data(), length, t) == 0) {
    fuzz::Check(files.files.count(saved) == 1 && files.files[saved].size() == length, "the saved file holds it all");
    // Otherwise the next run finds the file invalid and deletes it.
    fuzz::Check(length >= t + 0x4A, "a saved file holds every check byte");
  }
  return 0;
}
