// HID report descriptors as the touchpad (or any other HID device on the
// machine) presents them.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "reportlink/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const reportlink::ReportDescriptorSummary summary = reportlink::ParseReportDescriptor(data, size);
  reportlink::Capabilities caps{};
  const bool selected = reportlink::SelectCapabilities(summary, &caps);
  fuzz::Check(selected == !summary.collections.empty(), "a collection is selected exactly when there is one");
  // Each collection holds at least one item of two bytes or more.
  fuzz::Check(summary.collections.size() <= size / 2 + 1, "no more collections than items");
  return 0;
}
