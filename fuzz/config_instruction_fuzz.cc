// Configuration-instruction lines as a firmware plug-in delivers them:
// "destination,source,kind,value", "#" starting a comment.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/plugins/firmware_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : gleam::SplitTextLines(text)) {
    const gleam::ConfigInstruction in = gleam::ParseConfigInstruction(line);
    // The line is read in lower case: the kind is never an upper-case letter.
    fuzz::Check(!std::isupper(static_cast<unsigned char>(in.kind)), "the kind is read in lower case");
    // Nothing after a comment sign counts.
    const gleam::ConfigInstruction commented = gleam::ParseConfigInstruction(line + "#0x1,0x2,s,0x3");
    fuzz::Check(commented.destinationAddress == in.destinationAddress && commented.sourceAddress == in.sourceAddress &&
                    commented.kind == in.kind && commented.value == in.value,
                "a comment changes nothing");
  }
  return 0;
}
