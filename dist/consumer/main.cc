// A program of a ReportLink user, built against an installed library alone
// (scripts/lib/check-consumer): the headers compile as C++17, the program
// links, and the library searches for a touchpad as documented. With
// REPORTLINK_HIDRAW_DIR naming an empty folder there is nothing to find: the
// search fails cleanly, leaves the link not connected and names no refused
// node. Exit status 0 then.
#include <reportlink/report_link.h>

#include <cstdio>

#if __cplusplus != 201703L
#error "the consumer is meant to be built as C++17"
#endif

int main() {
  ReportLink link;
  if (link.ConnectToDevice(0xFEED, 0xE000) != -1 || link.connected != 0) {
    std::fprintf(stderr, "consumer: a link found a touchpad where there is none\n");
    return 1;
  }
  if (!link.AccessDeniedPath().empty()) {
    std::fprintf(stderr, "consumer: the link names a refused node in an empty folder: %s\n",
                 link.AccessDeniedPath().c_str());
    return 1;
  }
  if (link.DisconnectFromDevice() != 0) {
    std::fprintf(stderr, "consumer: disconnecting a link that is not connected failed\n");
    return 1;
  }
  std::printf("consumer: no touchpad found, as expected\n");
  return 0;
}
