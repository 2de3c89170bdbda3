// Intel HEX texts for the benchmarks: an image of a given number of data
// bytes in 16-byte records (as objcopy and srec_cat write them), in address
// order or in reverse record order.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

enum class RecordOrder { kInOrder, kReverse };

// `bytes` data bytes from 0x08000000 on, with an extended linear address
// record before each 64 KiB, 16 bytes per data record, an end record, CRLF
// line ends. In reverse order the data records come last first, each after
// the address record of its own 64 KiB.
std::string MakeBenchHex(std::uint64_t bytes, RecordOrder order);

// "in order" / "reverse".
const char* OrderName(RecordOrder order);

}  // namespace bench
