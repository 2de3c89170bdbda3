#include "sim/report_descriptor.h"

#include <initializer_list>

namespace sim {
namespace {

void Append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A three-button relative mouse; report ID 1 when `reportId` is set.
// Input report: buttons (1 byte), X and Y (1 byte each).
void AppendMouseCollection(std::vector<std::uint8_t>& out, bool reportId) {
  Append(out, {0x05, 0x01,                  // Usage Page (Generic Desktop)
               0x09, 0x02,                  // Usage (Mouse)
               0xA1, 0x01});                // Collection (Application)
  if (reportId) Append(out, {0x85, 0x01});  // Report ID (1)
  Append(out, {0x09, 0x01,                  //   Usage (Pointer)
               0xA1, 0x00,                  //   Collection (Physical)
               0x05, 0x09,                  //     Usage Page (Button)
               0x19, 0x01, 0x29, 0x03,      //     Usage Minimum (1), Maximum (3)
               0x15, 0x00, 0x25, 0x01,      //     Logical Minimum (0), Maximum (1)
               0x95, 0x03, 0x75, 0x01,      //     Report Count (3), Size (1)
               0x81, 0x02,                  //     Input (Data, Variable, Absolute)
               0x95, 0x01, 0x75, 0x05,      //     Report Count (1), Size (5)
               0x81, 0x03,                  //     Input (Constant): padding
               0x05, 0x01,                  //     Usage Page (Generic Desktop)
               0x09, 0x30, 0x09, 0x31,      //     Usage (X), Usage (Y)
               0x15, 0x81, 0x25, 0x7F,      //     Logical Minimum (-127), Maximum (127)
               0x75, 0x08, 0x95, 0x02,      //     Report Size (8), Count (2)
               0x81, 0x06,                  //     Input (Data, Variable, Relative)
               0xC0,                        //   End Collection
               0xC0});                      // End Collection
}

// A precision-touchpad style collection: one finger per input report (ID 2)
// and the device capabilities as a feature report (ID 3).
void AppendTouchpadCollection(std::vector<std::uint8_t>& out) {
  Append(out, {0x05, 0x0D,                    // Usage Page (Digitizer)
               0x09, 0x05,                    // Usage (Touch Pad)
               0xA1, 0x01,                    // Collection (Application)
               0x85, 0x02,                    //   Report ID (2)
               0x09, 0x22,                    //   Usage (Finger)
               0xA1, 0x02,                    //   Collection (Logical)
               0x09, 0x42, 0x09, 0x47,        //     Usage (Tip Switch), Usage (Confidence)
               0x15, 0x00, 0x25, 0x01,        //     Logical Minimum (0), Maximum (1)
               0x75, 0x01, 0x95, 0x02,        //     Report Size (1), Count (2)
               0x81, 0x02,                    //     Input (Data, Variable, Absolute)
               0x95, 0x06, 0x81, 0x03,        //     Report Count (6), Input (Constant)
               0x09, 0x51,                    //     Usage (Contact Identifier)
               0x25, 0x0F,                    //     Logical Maximum (15)
               0x75, 0x08, 0x95, 0x01,        //     Report Size (8), Count (1)
               0x81, 0x02,                    //     Input (Data, Variable, Absolute)
               0x05, 0x01,                    //     Usage Page (Generic Desktop)
               0x26, 0xFF, 0x0F,              //     Logical Maximum (4095)
               0x75, 0x10, 0x95, 0x01,        //     Report Size (16), Count (1)
               0x09, 0x30, 0x81, 0x02,        //     Usage (X), Input
               0x09, 0x31, 0x81, 0x02,        //     Usage (Y), Input
               0xC0,                          //   End Collection
               0x05, 0x0D,                    //   Usage Page (Digitizer)
               0x27, 0xFF, 0xFF, 0x00, 0x00,  // Logical Maximum (65535)
               0x75, 0x10, 0x95, 0x01,        //   Report Size (16), Count (1)
               0x09, 0x56, 0x81, 0x02,        //   Usage (Scan Time), Input
               0x09, 0x54,                    //   Usage (Contact Count)
               0x25, 0x7F, 0x75, 0x08,        //   Logical Maximum (127), Report Size (8)
               0x81, 0x02,                    //   Input
               0x85, 0x03,                    //   Report ID (3)
               0x09, 0x55,                    //   Usage (Contact Count Maximum)
               0x25, 0x05, 0x75, 0x04,        //   Logical Maximum (5), Report Size (4)
               0xB1, 0x02,                    //   Feature (Data, Variable, Absolute)
               0x09, 0x59,                    //   Usage (Pad Type)
               0x25, 0x0F,                    //   Logical Maximum (15)
               0xB1, 0x02,                    //   Feature (Data, Variable, Absolute)
               0xC0});                        // End Collection
}

// The firmware-update collection: one feature report, ID 7, 530 bytes.
void AppendVendorCollection(std::vector<std::uint8_t>& out) {
  Append(out, {0x06, 0x01, 0xFF,  // Usage Page (0xFF01, vendor-defined)
               0x09, 0x02,        // Usage (0x0002)
               0xA1, 0x01,        // Collection (Application)
               0x85, 0x07,        //   Report ID (7)
               0x09, 0x01,        //   Usage (0x0001)
               0x15, 0x00,        //   Logical Minimum (0)
               0x26, 0xFF, 0x00,  //   Logical Maximum (255)
               0x75, 0x08,        //   Report Size (8)
               0x96, 0x12, 0x02,  //   Report Count (530)
               0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
               0xC0});            // End Collection
}

CollectionInfo Collection(std::uint16_t page, std::uint16_t usage, std::uint16_t input, std::uint16_t output,
                          std::uint16_t feature) {
  CollectionInfo info;
  info.usagePage = page;
  info.usage = usage;
  info.inputReportByteLength = input;
  info.outputReportByteLength = output;
  info.featureReportByteLength = feature;
  return info;
}

}  // namespace

DescriptorWithCollections TouchpadReportDescriptor(bool withVendorCollection) {
  DescriptorWithCollections result;
  AppendMouseCollection(result.bytes, true);
  result.collections.push_back(Collection(0x0001, 0x0002, 4, 0, 0));
  AppendTouchpadCollection(result.bytes);
  // Input: 2 bits + 6 padding + 8 + 16 + 16 + 16 + 8 = 9 bytes; feature: 4 + 4 bits.
  result.collections.push_back(Collection(0x000D, 0x0005, 10, 0, 2));
  if (withVendorCollection) {
    AppendVendorCollection(result.bytes);
    result.collections.push_back(Collection(0xFF01, 0x0002, 0, 0, 531));
  }
  return result;
}

DescriptorWithCollections PlainMouseReportDescriptor() {
  DescriptorWithCollections result;
  AppendMouseCollection(result.bytes, false);
  // Without report IDs the length still counts the (zero) ID byte.
  result.collections.push_back(Collection(0x0001, 0x0002, 4, 0, 0));
  return result;
}

}  // namespace sim
