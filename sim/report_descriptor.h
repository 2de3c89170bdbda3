// Report descriptors of the emulated devices, built item by item, with the
// collections they describe.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/hid_device.h"

namespace sim {

struct DescriptorWithCollections {
  std::vector<std::uint8_t> bytes;
  std::vector<CollectionInfo> collections;  // in descriptor order
};

// The touchpad's interface, identical in firmware and bootloader: a mouse
// collection (report ID 1), a touchpad collection (report IDs 2 and 3), and,
// when `withVendorCollection`, the firmware-update collection last: usage page
// 0xFF01, usage 0x0002, feature report ID 7 with 530 payload bytes.
DescriptorWithCollections TouchpadReportDescriptor(bool withVendorCollection = true);

// A plain mouse without report IDs (an unrelated HID device).
DescriptorWithCollections PlainMouseReportDescriptor();

}  // namespace sim
