// bench-hex: the image benchmark's helper program.
//   bench-hex make BYTES in-order|reverse OUT   writes a generated image
//   bench-hex parse FILE                        parses FILE with HexFile
// "parse" is what the whole-process timing runs beside objcopy and srec_cat;
// it exits 0 when the file parsed, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "gleam/image/hex_file.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
    const std::uint64_t bytes = std::strtoull(argv[2], nullptr, 0);
    const bool reverse = std::strcmp(argv[3], "reverse") == 0;
    std::ofstream out(argv[4], std::ios::binary);
    out << bench::MakeBenchHex(bytes, reverse ? bench::RecordOrder::kReverse : bench::RecordOrder::kInOrder);
    return out.good() ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "parse") == 0) {
    // The file is read the way the program reads it: whole, in binary.
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return 1;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const gleam::ParsedImage image = gleam::HexFile::Parse(std::string(argv[2]), bytes);
    if (!image) return 1;
    return image->TotalBytes() > 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: bench-hex make BYTES in-order|reverse OUT | bench-hex parse FILE\n");
  return 2;
}
