// The command line: arguments separated by NUL bytes.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/core/channels.h"
#include "gleam/core/run_context.h"
#include "gleam/driver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    // Each NUL ends an argument, even an empty one: "a", NUL, NUL, "b" gives "a", "" and "b",
    // while a single NUL at the end adds nothing.
    if (data[i] == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (!arg.empty()) args.push_back(arg);
  gleam::Settings settings;
  gleam::NullBuffer sink;
  std::ostream trace(&sink);
  const gleam::OptionsOutcome outcome = gleam::ParseStandardOptions(args, settings, trace);
  if (outcome == gleam::OptionsOutcome::kRun && !settings.firmwareFileName.empty()) {
    bool named = false;
    // The name must equal a whole argument, so a parser that cut or altered it would fail the
    // check.
    for (const std::string& a : args) named = named || a == settings.firmwareFileName;
    fuzz::Check(named, "the firmware file name is one of the arguments");
  }
  return 0;
}
