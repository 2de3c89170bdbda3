// Reads one feature report from a touchpad and prints its first bytes.
//
//   example [VID PID]    (hexadecimal; FEED E000 when not given)
//
// Exit status: 0 read, 1 no such touchpad, 2 usage error, 3 the read failed.
#include <reportlink/report_link.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool ParseId(const char* text, std::uint16_t* id) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (*text == '\0' || *end != '\0' || value > 0xFFFF) return false;
  *id = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t vendorId = 0xFEED;
  std::uint16_t productId = 0xE000;
  if (argc != 1 && (argc != 3 || !ParseId(argv[1], &vendorId) || !ParseId(argv[2], &productId))) {
    std::fprintf(stderr, "usage: example [VID PID]\n");
    return 2;
  }

  ReportLink link;
  if (link.ConnectToDevice(vendorId, productId) != 0) {
    if (!link.AccessDeniedPath().empty()) {
      std::fprintf(stderr, "example: no permission to open %s\n", link.AccessDeniedPath().c_str());
    } else {
      std::fprintf(stderr, "example: no touchpad %04X:%04X\n", vendorId, productId);
    }
    return 1;
  }

  // The whole report (531 bytes for the touchpad): the report ID in byte 0,
  // which the read keeps, then the payload.
  const std::uint16_t length = link.capabilities.featureReportByteLength;
  std::vector<std::uint8_t> report(length);
  if (length == 0) {
    std::fprintf(stderr, "example: the collection has no feature report\n");
    link.DisconnectFromDevice();
    return 3;
  }
  report[0] = 7;
  if (link.ReadFeatureReport(report.data(), length) != 0) {
    std::fprintf(stderr, "example: reading the report failed: %s\n", std::strerror(errno));
    link.DisconnectFromDevice();
    return 3;
  }
  std::printf("%04X:%04X report %u, %u bytes:", vendorId, productId, static_cast<unsigned>(report[0]),
              static_cast<unsigned>(length));
  for (std::size_t i = 1; i < 17 && i < report.size(); ++i) std::printf(" %02X", static_cast<unsigned>(report[i]));
  std::printf("\n");

  link.DisconnectFromDevice();
  return 0;
}
