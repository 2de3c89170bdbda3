// The report-descriptor parser on real-looking and on malformed descriptors.
#include "reportlink/report_descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace reportlink {

// gtest finds PrintTo by argument-dependent lookup, so this overload has to stand in the namespace
// of Capabilities and outside the unnamed one, which that lookup ignores. Page and usage come out
// in hex; the switch back to std::dec keeps the byte lengths decimal.
void PrintTo(const Capabilities& c, std::ostream* os) {
  *os << std::hex << "{page 0x" << c.usagePage << " usage 0x" << c.usage << std::dec << " in "
      << c.inputReportByteLength << " out " << c.outputReportByteLength << " feature " << c.featureReportByteLength
      << "}";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in the order given. Global items of one part stay in force in the next, so a
// joined descriptor tests more than its parts do alone.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The lengths are the ones expected from the parser, so they include the report ID byte: a report
// with 3 bytes of data is written as 4, and 0 means no report of that kind.
Capabilities Caps(std::uint16_t page, std::uint16_t usage, std::uint16_t in, std::uint16_t out, std::uint16_t feature) {
  Capabilities c;
  c.usagePage = page;
  c.usage = usage;
  c.inputReportByteLength = in;
  c.outputReportByteLength = out;
  c.featureReportByteLength = feature;
  return c;
}

// A three-button boot mouse without report IDs: 3 bytes of input.
const Bytes kBootMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,  // GD, Mouse, App, Pointer, Phys
                          0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,  // buttons 1..3, 0..1
                          0x95, 0x03, 0x75, 0x01, 0x81, 0x02,                          // 3 x 1 bit input
                          0x95, 0x01, 0x75, 0x05, 0x81, 0x01,                          // 5 bits padding
                          0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,  // X, Y, -127..127
                          0x75, 0x08, 0x95, 0x02, 0x81, 0x06,                          // 2 x 8 bits relative
                          0xC0, 0xC0};

// A boot keyboard: 8 bytes of input, 5 LED bits plus 3 padding bits of output.
const Bytes kBootKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                             0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
                             0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
                             0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
                             0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// The touchpad's interface: mouse (ID 1), precision touchpad (ID 2 input,
// ID 3 feature), then the firmware-update collection (ID 7, 530 bytes).
const Bytes kMouseWithId = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05,
                            0x09, 0x19, 0x01, 0x29, 0x02, 0x15, 0x00, 0x25, 0x01, 0x95, 0x02, 0x75, 0x01,
                            0x81, 0x02, 0x95, 0x06, 0x75, 0x01, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09,
                            0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};
// Input report 2 adds up to 1 + 7 + 8 + 2 x 16 + 8 = 56 bits, which is 7 bytes and 8 with the ID.
// The feature item sets no size or count of its own: it takes 1 x 8 bits over from the contact
// count, since Report Size and Report Count are global items, and so gives 2 bytes with the ID.
const Bytes kTouchpad = {
    0x05, 0x0D, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x22, 0xA1, 0x02,  // finger, logical collection
    0x09, 0x42, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02,  // tip switch
    0x75, 0x07, 0x95, 0x01, 0x81, 0x03,                                      // padding
    0x09, 0x51, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,                          // contact ID
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x0F, 0x75, 0x10,
    0x95, 0x02, 0x81, 0x02,                                                        // X, Y 16 bits
    0xC0, 0x05, 0x0D, 0x09, 0x54, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,  // contact count
    0x85, 0x03, 0x09, 0x55, 0x25, 0x05, 0xB1, 0x02,                                // feature: contact count max
    0xC0};
// The count is little-endian: 0x12, 0x02 is 0x0212 = 530, and with 8 bits each plus the ID byte
// the report is 531 bytes long. Report 9 has 16 bytes, 17 with its ID. It comes last so that a
// parser keeping the latest report, or adding both together, would miss the expected 531.
const Bytes kVendor = {0x06, 0x01, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x07, 0x09, 0x01, 0x15,
                       0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x96, 0x12, 0x02, 0xB1, 0x02,  // 530 bytes of feature ID 7
                       0x85, 0x09, 0x09, 0x03, 0x95, 0x10, 0xB1, 0x02,                    // a shorter feature, ID 9
                       0xC0};

// Two button bits and 6 padding bits make one byte, X and Y two more, and the ID byte the fourth.
const Capabilities kMouseCaps = Caps(0x0001, 0x0002, 4, 0, 0);
const Capabilities kTouchpadCaps = Caps(0x000D, 0x0005, 8, 0, 2);
const Capabilities kVendorCaps = Caps(0xFF01, 0x0002, 0, 0, 531);

// One row of the table: the input bytes and both parts of the summary they must produce.
struct Case {
  const char* name;
  Bytes bytes;
  std::vector<Capabilities> collections;
  // Independent of the collections: a descriptor that breaks off late is not well formed but still
  // reports what was closed before the break.
  bool wellFormed;
};

// Builds the rows on each call, because the nesting and Push descriptors are put together in code
// first.
std::vector<Case> Cases() {
  // Collections nested 64 and 65 deep under one Usage; Push 16 and 17 times.
  Bytes nested64 = {0x09, 0x02};
  // 0xA1, 0x00 opens a physical collection, not an application one. That is why even the accepted
  // 64 levels are expected to report no collection; the two nesting rows differ in wellFormed
  // alone.
  for (int i = 0; i < 64; ++i) nested64.insert(nested64.end(), {0xA1, 0x00});
  nested64.insert(nested64.end(), 64, 0xC0);
  Bytes nested65 = nested64;
  // Inserted behind the two bytes of the Usage item, so that item stays whole and in front.
  nested65.insert(nested65.begin() + 2, {0xA1, 0x00});
  nested65.push_back(0xC0);
  // The parentheses matter: they ask for 16 copies of the Push item 0xA4, while braces would make
  // a list of the two bytes 16 and 0xA4.
  const Bytes push16(16, 0xA4);
  // One more than kMaxPushDepth. Pushes left without a Pop are no error in themselves, as the row
  // with sixteen shows.
  const Bytes push17(17, 0xA4);

  // In the push and pop row the first feature item has 3 x 16 = 48 bits and the one after the Pop
  // 4 x 8 = 32, together 10 bytes and 11 with the ID byte; without the restore it would be 96
  // bits. In the last row one feature item of 0xFFFFFFFF x 0xFFFFFFFF bits still fits in 64 bits,
  // but the sum of two does not, so the addition has to saturate as well as the conversion to
  // bytes.
  return {
      {"boot mouse", kBootMouse, {Caps(0x0001, 0x0002, 4, 0, 0)}, true},
      {"boot keyboard with output report", kBootKeyboard, {Caps(0x0001, 0x0006, 9, 2, 0)}, true},
      {"touchpad interface: mouse, touchpad, vendor",
       Cat({kMouseWithId, kTouchpad, kVendor}),
       {kMouseCaps, kTouchpadCaps, kVendorCaps},
       true},
      {"vendor collection alone", kVendor, {kVendorCaps}, true},
      {"empty descriptor", {}, {}, true},
      {"4-byte Usage carries its page",
       {0x05, 0x01, 0x0B, 0x02, 0x00, 0x01, 0xFF, 0xA1, 0x01, 0xC0},
       {Caps(0xFF01, 0x0002, 0, 0, 0)},
       true},
      {"4-byte Report Count",
       {0x06, 0x01, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x07, 0x75, 0x08, 0x97, 0x12, 0x02, 0x00, 0x00, 0xB1, 0x02,
        0xC0},
       {kVendorCaps},
       true},
      {"Usage Page after the Usage in the same block",
       {0x09, 0x02, 0x06, 0x01, 0xFF, 0xA1, 0x01, 0xC0},
       {Caps(0xFF01, 0x0002, 0, 0, 0)},
       true},
      {"push and pop restore report size, count and page",
       {0x05, 0x01, 0x09, 0x00, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04,
        0xA4, 0x75, 0x10, 0x95, 0x03, 0x05, 0x0D, 0xB1, 0x02, 0xB4,  // 48 bits, then restore
        0xB1, 0x02, 0xC0,                                            // 32 bits
        0xA4, 0x05, 0x0D, 0xB4, 0x09, 0x07, 0xA1, 0x01, 0xC0},
       {Caps(0x0001, 0x0000, 0, 0, 11), Caps(0x0001, 0x0007, 0, 0, 0)},
       true},
      {"local state cleared by every main item",
       {0x05, 0x01, 0x09, 0x02, 0x81, 0x02, 0xA1, 0x01, 0xC0},
       {Caps(0x0001, 0x0000, 0, 0, 0)},
       true},
      {"long item skipped, its data not parsed",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xFE, 0x03, 0x10, 0xC0, 0xC0, 0xC0, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,
        0xC0},
       {Caps(0x0001, 0x0002, 2, 0, 0)},
       true},
      {"long item cut off", Cat({kBootMouse, {0xFE, 0x05, 0x10, 0x01, 0x02}}), {Caps(0x0001, 0x0002, 4, 0, 0)}, false},
      {"long item header cut off", Cat({kBootMouse, {0xFE, 0x01}}), {Caps(0x0001, 0x0002, 4, 0, 0)}, false},
      {"short item cut off inside the vendor collection",
       Cat({kMouseWithId, Bytes(kVendor.begin(), kVendor.begin() + 20)}),
       {kMouseCaps},
       false},
      {"4-byte item cut off",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0x97, 0x12, 0x02, 0x00},
       {Caps(0x0001, 0x0002, 0, 0, 0)},
       false},
      {"collection never closed", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x75, 0x08}, {}, false},
      {"End Collection without Collection", Cat({{0xC0}, kVendor}), {}, false},
      {"Pop without Push", Cat({{0xB4}, kVendor}), {}, false},
      {"sixteen Pushes", Cat({push16, kVendor}), {kVendorCaps}, true},
      {"seventeen Pushes", Cat({push17, kVendor}), {}, false},
      {"64 nested collections", nested64, {}, true},
      {"65 nested collections", nested65, {}, false},
      {"Report ID 0", Cat({kBootMouse, {0x85, 0x00}, kVendor}), {Caps(0x0001, 0x0002, 4, 0, 0)}, false},
      {"Report ID 256", Cat({{0x86, 0x00, 0x01}, kVendor}), {}, false},
      {"physical top-level collection is no application",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
       {},
       true},
      {"reports outside every collection count for none",
       {0x75, 0x08, 0x95, 0x10, 0xB1, 0x02, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x95, 0x01, 0x81, 0x02, 0xC0, 0x81,
        0x02},
       {Caps(0x0001, 0x0002, 2, 0, 0)},
       true},
      {"reserved item type skipped with its data",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x0D, 0xC0, 0x0C, 0xC0},
       {Caps(0x0001, 0x0002, 0, 0, 0)},
       true},
      {"huge size and count saturate",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97,
        0xFF, 0xFF, 0xFF, 0xFF, 0xB1, 0x02, 0xB1, 0x02, 0x81, 0x02, 0xC0},
       {Caps(0x0001, 0x0002, 0xFFFF, 0, 0xFFFF)},
       true},
  };
}

TEST(ReportDescriptorTest, Table) {
  for (const Case& c : Cases()) {
    // Names the row in a failure message, as the checks below are shared by all rows.
    SCOPED_TRACE(c.name);
    // An exact-size heap copy, so any read past the end is caught by ASan.
    auto bytes = std::make_unique<std::uint8_t[]>(c.bytes.size());
    // For the empty row this copies nothing, and the zero-length array still has a non-null
    // address; the null pointer is tried in the garbage test.
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
    const ReportDescriptorSummary summary = ParseReportDescriptor(bytes.get(), c.bytes.size());
    // Compares number, order and all lengths at once, so an extra or swapped collection fails too.
    EXPECT_EQ(summary.collections, c.collections);
    EXPECT_EQ(summary.wellFormed, c.wellFormed);
  }
}

TEST(ReportDescriptorTest, EveryCutOfTheTouchpadDescriptorKeepsTheWholeCollectionsBeforeIt) {
  const std::vector<const Bytes*> parts = {&kMouseWithId, &kTouchpad, &kVendor};
  const std::vector<Capabilities> all = {kMouseCaps, kTouchpadCaps, kVendorCaps};
  const Bytes full = Cat({kMouseWithId, kTouchpad, kVendor});
  // Runs up to and including the full size, so both the empty prefix and the uncut descriptor are
  // checked.
  for (std::size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    auto bytes = std::make_unique<std::uint8_t[]>(length + 1);  // +1: never zero-sized
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length), bytes.get());
    const ReportDescriptorSummary summary = ParseReportDescriptor(bytes.get(), length);

    // Each part ends with its collection's End Collection.
    std::size_t whole = 0, start = 0;
    bool insideCollection = false;
    for (const Bytes* part : parts) {
      // Offset of the part's first Collection item in the whole descriptor. Searching for the bare
      // byte works because no data byte before it is 0xA1 in these three parts.
      const std::size_t opens =
          start + static_cast<std::size_t>(std::find(part->begin(), part->end(), 0xA1) - part->begin());
      if (start + part->size() <= length) {
        ++whole;
      } else if (length > opens) {
        // With the Collection prefix inside the cut, either its data byte is missing or the
        // collection is still open. The mouse has 52 bytes and the touchpad's Collection item
        // starts at 56, so this holds from length 57 until the touchpad is complete.
        insideCollection = true;
      }
      start += part->size();
    }
    // Has to stop the test on a mismatch, since the next line indexes the result up to whole.
    ASSERT_EQ(summary.collections.size(), whole);
    for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(summary.collections[i], all[i]);
    // A cut before the Collection item can go either way, so nothing is claimed for it: length 54
    // ends between two items, length 53 in the middle of one.
    if (insideCollection) {
      EXPECT_FALSE(summary.wellFormed);
    }
    if (length == full.size()) {
      EXPECT_TRUE(summary.wellFormed);
    }
  }
}

TEST(ReportDescriptorTest, GarbageNeverReadsPastTheBuffer) {
  // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 random(20261218);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = random() % 400;
    auto bytes = std::make_unique<std::uint8_t[]>(length + 1);
    // Mostly bytes that are items the parser acts on, so deep states are reached.
    static const std::uint8_t kInteresting[] = {0xA1, 0xC0, 0xA4, 0xB4, 0x85, 0x75, 0x95, 0x97,
                                                0x77, 0x81, 0xB1, 0x91, 0xFE, 0x0B, 0x09, 0x06};
    for (std::size_t i = 0; i < length; ++i) {
      // About half of the bytes come from the table and the rest are arbitrary. The sizeof is the
      // number of entries because each entry is one byte.
      bytes[i] = random() % 2 ? kInteresting[random() % sizeof kInteresting] : static_cast<std::uint8_t>(random());
    }
    const ReportDescriptorSummary summary = ParseReportDescriptor(bytes.get(), length);
    // Every collection reported needs a Collection and an End Collection item.
    EXPECT_LE(summary.collections.size() * 2, length);
  }
  // A null buffer must give no collections even when the size given with it is not zero.
  EXPECT_TRUE(ParseReportDescriptor(nullptr, 100).collections.empty());
}

TEST(ReportDescriptorTest, SelectPrefersTheFirmwareUpdateCollection) {
  Capabilities caps;
  ReportDescriptorSummary summary;
  // An empty summary has nothing to fall back on, so the result is false.
  EXPECT_FALSE(SelectCapabilities(summary, &caps));

  // Without a firmware-update collection the first one is taken, here the mouse.
  summary.collections = {kMouseCaps, kTouchpadCaps};
  ASSERT_TRUE(SelectCapabilities(summary, &caps));
  EXPECT_EQ(caps, kMouseCaps);

  // The second entry has the vendor page but usage 1. Page and usage must both match, and the
  // match wins although it stands last.
  summary.collections = {kMouseCaps, Caps(0xFF01, 0x0001, 0, 0, 64), kTouchpadCaps, kVendorCaps};
  ASSERT_TRUE(SelectCapabilities(summary, &caps));
  EXPECT_EQ(caps, kVendorCaps);
}

}  // namespace
}  // namespace reportlink
