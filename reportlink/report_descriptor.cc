#include "reportlink/report_descriptor.h"

#include <algorithm>
#include <array>

namespace reportlink {
namespace {

// Item types (bits 2..3 of the prefix byte).
constexpr unsigned kTypeMain = 0;
constexpr unsigned kTypeGlobal = 1;
constexpr unsigned kTypeLocal = 2;

// Main item tags.
constexpr unsigned kMainInput = 0x8;
constexpr unsigned kMainOutput = 0x9;
constexpr unsigned kMainCollection = 0xA;
constexpr unsigned kMainFeature = 0xB;
constexpr unsigned kMainEndCollection = 0xC;

// Global item tags.
constexpr unsigned kGlobalUsagePage = 0x0;
constexpr unsigned kGlobalReportSize = 0x7;
constexpr unsigned kGlobalReportId = 0x8;
constexpr unsigned kGlobalReportCount = 0x9;
constexpr unsigned kGlobalPush = 0xA;
constexpr unsigned kGlobalPop = 0xB;

// Local item tags.
constexpr unsigned kLocalUsage = 0x0;

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint32_t kCollectionApplication = 0x01;

// A report longer than this many bits is longer than any length the record
// can hold; summing stops growing there, so nothing overflows.
constexpr std::uint64_t kBitsCap = std::uint64_t{1} << 40;

enum ReportKind { kInput = 0, kOutput = 1, kFeature = 2, kKinds = 3 };

struct GlobalState {
  std::uint32_t usagePage = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;  // 0 until a Report ID item: unnumbered reports
};

struct LocalState {
  bool haveUsage = false;
  std::uint32_t usage = 0;    // the first Usage of the block
  bool usageHasPage = false;  // a 4-byte Usage: page in the high 16 bits
};

// The reports of the top-level collection being parsed, by kind and report ID.
struct ReportTable {
  std::array<std::array<std::uint64_t, 256>, kKinds> bits{};
  std::array<std::array<bool, 256>, kKinds> present{};

  void Add(ReportKind kind, std::uint32_t reportId, std::uint64_t fieldBits) {
    std::uint64_t& total = bits[kind][reportId];
    total = std::min(kBitsCap, total + std::min(kBitsCap, fieldBits));
    present[kind][reportId] = true;
  }

  std::uint16_t ByteLength(ReportKind kind) const {
    bool any = false;
    std::uint64_t longest = 0;
    for (std::size_t id = 0; id < 256; ++id) {
      if (!present[kind][id]) continue;
      any = true;
      longest = std::max(longest, bits[kind][id]);
    }
    if (!any) return 0;
    // Whole bytes plus byte 0 for the report ID, as HidP_GetCaps counts it.
    const std::uint64_t bytes = (longest + 7) / 8 + 1;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes, 0xFFFF));
  }
};

struct Parser {
  ReportDescriptorSummary summary;
  GlobalState global;
  std::array<GlobalState, kMaxPushDepth> pushed{};
  int pushDepth = 0;
  LocalState local;
  int depth = 0;
  bool inApplication = false;  // the open top-level collection is an application
  Capabilities current;
  ReportTable reports;

  // Each returns false when the descriptor is malformed and parsing stops.
  bool Main(unsigned tag, std::uint32_t value);
  bool Global(unsigned tag, std::uint32_t value);
  void Local(unsigned tag, std::uint32_t value, std::size_t dataSize);
};

bool Parser::Main(unsigned tag, std::uint32_t value) {
  switch (tag) {
    case kMainInput:
    case kMainOutput:
    case kMainFeature:
      if (depth > 0 && inApplication) {
        const ReportKind kind = tag == kMainInput ? kInput : tag == kMainOutput ? kOutput : kFeature;
        reports.Add(kind, global.reportId, std::uint64_t{global.reportSize} * std::uint64_t{global.reportCount});
      }
      break;
    case kMainCollection:
      if (depth >= kMaxCollectionDepth) return false;
      if (depth == 0) {
        inApplication = (value & 0xFF) == kCollectionApplication;
        current = Capabilities{};
        // A Usage of 1 or 2 bytes takes the usage page in force at the main
        // item (a Usage Page that follows the Usage in the same block counts).
        std::uint32_t usagePage = global.usagePage;
        std::uint32_t usage = local.usage;
        if (local.haveUsage && local.usageHasPage) {
          usagePage = usage >> 16;
          usage &= 0xFFFF;
        }
        current.usagePage = static_cast<std::uint16_t>(usagePage);
        current.usage = static_cast<std::uint16_t>(local.haveUsage ? usage : 0);
        reports = ReportTable{};
      }
      ++depth;
      break;
    case kMainEndCollection:
      if (depth == 0) return false;
      --depth;
      if (depth == 0 && inApplication) {
        current.inputReportByteLength = reports.ByteLength(kInput);
        current.outputReportByteLength = reports.ByteLength(kOutput);
        current.featureReportByteLength = reports.ByteLength(kFeature);
        summary.collections.push_back(current);
        inApplication = false;
      }
      break;
    default: break;  // reserved main tags carry nothing this parser needs
  }
  local = LocalState{};
  return true;
}

bool Parser::Global(unsigned tag, std::uint32_t value) {
  switch (tag) {
    case kGlobalUsagePage: global.usagePage = value & 0xFFFF; break;
    case kGlobalReportSize: global.reportSize = value; break;
    case kGlobalReportId:
      if (value == 0 || value > 255) return false;
      global.reportId = value;
      break;
    case kGlobalReportCount: global.reportCount = value; break;
    case kGlobalPush:
      if (pushDepth >= kMaxPushDepth) return false;
      pushed[static_cast<std::size_t>(pushDepth++)] = global;
      break;
    case kGlobalPop:
      if (pushDepth == 0) return false;
      global = pushed[static_cast<std::size_t>(--pushDepth)];
      break;
    default: break;  // logical/physical ranges and units do not change any length
  }
  return true;
}

void Parser::Local(unsigned tag, std::uint32_t value, std::size_t dataSize) {
  if (tag == kLocalUsage && !local.haveUsage) {
    local.haveUsage = true;
    local.usage = value;
    local.usageHasPage = dataSize == 4;
  }
}

}  // namespace

ReportDescriptorSummary ParseReportDescriptor(const std::uint8_t* data, std::size_t size) {
  Parser parser;
  if (data == nullptr) size = 0;
  std::size_t pos = 0;
  bool ok = true;
  while (ok && pos < size) {
    const std::uint8_t prefix = data[pos];
    const std::size_t remaining = size - pos - 1;  // bytes after the prefix
    if (prefix == kLongItemPrefix) {
      // Long item: data size, tag, then the data. Nothing this parser uses.
      if (remaining < 2) {
        ok = false;
        break;
      }
      const std::size_t dataSize = data[pos + 1];
      if (remaining - 2 < dataSize) {
        ok = false;
        break;
      }
      pos += 3 + dataSize;
      continue;
    }
    const std::size_t sizeCode = prefix & 0x3;
    const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
    if (remaining < dataSize) {
      ok = false;
      break;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < dataSize; ++i) {
      value |= static_cast<std::uint32_t>(data[pos + 1 + i]) << (8 * i);
    }
    pos += 1 + dataSize;
    const unsigned type = (prefix >> 2) & 0x3;
    const unsigned tag = prefix >> 4;
    switch (type) {
      case kTypeMain: ok = parser.Main(tag, value); break;
      case kTypeGlobal: ok = parser.Global(tag, value); break;
      case kTypeLocal: parser.Local(tag, value, dataSize); break;
      default: break;  // reserved type: skipped
    }
  }
  parser.summary.wellFormed = ok && parser.depth == 0;
  return parser.summary;
}

bool SelectCapabilities(const ReportDescriptorSummary& summary, Capabilities* capabilities) {
  if (summary.collections.empty() || capabilities == nullptr) return false;
  const auto vendor = std::find_if(summary.collections.begin(), summary.collections.end(), [](const Capabilities& c) {
    return c.usagePage == kVendorUsagePage && c.usage == kVendorUsage;
  });
  *capabilities = vendor != summary.collections.end() ? *vendor : summary.collections.front();
  return true;
}

}  // namespace reportlink
