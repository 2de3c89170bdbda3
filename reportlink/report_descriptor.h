// HID report-descriptor parser: finds the top-level application collections
// of a descriptor with their usage page, usage and report byte lengths, the
// way the Windows HID stack reports them through HidP_GetCaps.
//
// Safe on any byte sequence: it never reads past the buffer, keeps its state
// in fixed-size tables, saturates instead of overflowing, and stops at the
// first malformed item.
//
// Internal to ReportLink: built as the static library reportlink_descriptor,
// linked into the shared library (not exported from it) and into the tests,
// the fuzz target and the emulated touchpad's in-process backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reportlink/hid_backend.h"

namespace reportlink {

struct ReportDescriptorSummary {
  // The top-level application collections whose End Collection was reached,
  // in descriptor order. Report byte lengths: the longest report of each kind
  // in the collection in whole bytes, plus the report ID byte that every
  // transfer carries in byte 0 (0 there when the descriptor uses no report
  // IDs); 0 when the collection has no report of that kind. Saturate at 0xFFFF.
  std::vector<Capabilities> collections;
  // False when parsing stopped early: an item cut off by the end of the
  // buffer, End Collection or Pop without a partner, too deep a nesting or
  // Push stack, a report ID of 0 or above 255, or a collection still open at
  // the end. Items of the reserved type are skipped, as the HID stacks do.
  bool wellFormed = true;
};

// Nesting and Push limits; deeper descriptors are malformed.
inline constexpr int kMaxCollectionDepth = 64;
inline constexpr int kMaxPushDepth = 16;

ReportDescriptorSummary ParseReportDescriptor(const std::uint8_t* data, std::size_t size);

// The firmware-update collection (usage page 0xFF01, usage 0x0002) when the
// summary holds one, otherwise the first collection. False when it holds none.
bool SelectCapabilities(const ReportDescriptorSummary& summary, Capabilities* capabilities);

inline constexpr std::uint16_t kVendorUsagePage = 0xFF01;
inline constexpr std::uint16_t kVendorUsage = 0x0002;

}  // namespace reportlink
