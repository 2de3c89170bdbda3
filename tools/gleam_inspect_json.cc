#include "tools/gleam_inspect_json.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "gleam/core/utf8.h"
#include "gleam/image/factory_config.h"

namespace inspect {
namespace {

using Json = nlohmann::ordered_json;

Json InfoBlockJson(const std::optional<InfoBlock>& block) {
  if (!block) return nullptr;
  Json out;
  out["address"] = Hex(block->address, 8);
  out["layout"] = block->i2c ? "i2c" : "usb";
  out["firmware_id"] = IdDigits(block->firmwareId);
  out["version"] = Version(block->versionMajor, block->versionMinor);
  out["vendor_id"] = IdDigits(block->vendorId);
  out["product_id"] = IdDigits(block->productId);
  out["i2c_address"] = Hex(block->i2cAddress, 2);
  out["hid_descriptor_address"] = Hex(block->hidDescriptorAddress, 4);
  return out;
}

bool OnSeparateLines(std::string_view member) {
  for (std::string_view name : {"regions", "info_block", "errors", "warnings", "device"}) {
    if (member == name) return true;
  }
  return false;
}

// A string as JSON text, by the rule in gleam_inspect_json.h: JsonSafeText makes it
// valid UTF-8 (so the writer's strict check cannot fail), the writer
// escapes the C0 controls, quotes and backslashes, and the other characters
// a terminal would act on or hide become \u escapes here.
std::string StringText(const std::string& raw) {
  const std::string dumped = Json(JsonSafeText(raw)).dump(-1, ' ', false, Json::error_handler_t::strict);
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t k = 0; k < dumped.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = std::max<std::size_t>(gleam::Utf8Character(std::string_view(dumped).substr(k), &cp), 1);
    if (cp >= 0x7F && IsInvisibleCharacter(cp)) {
      char escape[16];  // \uXXXX, as every invisible character lies below U+10000
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
    } else {
      out.append(dumped, k, length);
    }
    k += length;
  }
  return out;
}

void Write(const Json& value, bool separateLines, const std::string& indent, std::string& out) {
  const bool object = value.is_object();
  if (value.is_string()) {
    out += StringText(value.get_ref<const std::string&>());
    return;
  }
  if (!object && !value.is_array()) {
    out += value.dump();
    return;
  }
  if (value.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  const std::string inner = indent + "  ";
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    out += first ? "" : ",";
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "\n" + string.
    if (separateLines) {
      out += '\n';
      out += inner;
    } else if (!first) {
      out += ' ';
    }
    first = false;
    bool childOnLines = false;
    if (object) {
      out += StringText(it.key()) + ": ";
      childOnLines = separateLines && OnSeparateLines(it.key());
    }
    Write(*it, childOnLines, inner, out);
  }
  if (separateLines) {
    out += '\n';
    out += indent;
  }
  out += object ? '}' : ']';
}

}  // namespace

Json ToJson(const Report& report) {
  Json doc;
  doc["schemaVersion"] = kJsonSchemaVersion;
  doc["file"] = report.file;
  doc["parsed"] = report.parsed;
  Json regions = Json::array();
  for (std::size_t i = 0; i < report.regions.size(); ++i) {
    const Region& r = report.regions[i];
    Json region;
    region["index"] = i;
    region["start"] = Hex(r.start, 8);
    region["end"] = Hex(r.end, 8);
    region["length"] = r.length;
    region["fletcher32"] = Hex(r.fletcher32, 8);
    region["skipped"] = r.skipped;
    regions.push_back(std::move(region));
  }
  doc["regions"] = std::move(regions);
  doc["info_block"] = InfoBlockJson(report.infoBlock);

  Json factory;
  factory["start"] = Hex(gleam::kFactoryAreaAddress, 8);
  factory["bytes_in_image"] = report.factory.bytesInImage;
  Json markers = Json::array();
  for (const EndMarker& m : report.factory.endMarkers) {
    char bytes[8];
    std::snprintf(bytes, sizeof bytes, "%02X %02X", m.first, m.second);
    Json marker;
    marker["address"] = Hex(m.address, 8);
    marker["bytes"] = bytes;
    markers.push_back(std::move(marker));
  }
  factory["end_markers"] = std::move(markers);
  doc["factory_area"] = std::move(factory);

  const UpdateSummary& p = report.update;
  Json update;
  update["accepted"] = p.accepted;
  update["refusal"] = p.accepted ? Json(nullptr) : Json(p.refusal);
  update["skipped_regions"] = p.skippedRegions;
  update["progress_total"] = p.progressTotal;
  update["bytes_written"] = p.bytesWritten;
  update["last_progress_percent"] = p.lastProgressPercent;
  update["format_region_reports"] = p.formatRegionReports;
  update["write_data_reports"] = p.writeDataReports;
  doc["update"] = std::move(update);

  Json errors = Json::array();
  for (const Warning& e : report.errors) {
    Json error;
    error["kind"] = e.kind;
    error["message"] = e.message;
    errors.push_back(std::move(error));
  }
  doc["errors"] = std::move(errors);
  Json warnings = Json::array();
  for (const Warning& w : report.warnings) {
    Json warning;
    warning["kind"] = w.kind;
    if (w.line != 0) warning["line"] = w.line;
    if (!w.text.empty()) warning["text"] = w.text;
    warning["message"] = w.message;
    warnings.push_back(std::move(warning));
  }
  doc["warnings"] = std::move(warnings);

  if (report.device) {
    const DeviceReport& d = *report.device;
    Json device;
    device["ids"] = Ids(d.vendorId, d.productId);
    device["found"] = d.found;
    if (d.found) {
      device["mode"] = d.mode;
      device["bootloader_version"] = d.bootloaderVersion;
      device["info_block"] = InfoBlockJson(d.infoBlock);
      if (d.verdict) {
        Json compatibility;
        compatibility["verdict"] = VerdictName(*d.verdict);
        compatibility["decision"] = Decision(*d.verdict);
        compatibility["text"] = DecisionText(*d.verdict);
        device["compatibility"] = std::move(compatibility);
      } else {
        device["compatibility"] = nullptr;
      }
    }
    if (!d.error.empty()) device["error"] = d.error;
    doc["device"] = std::move(device);
  }
  return doc;
}

void WriteJson(const nlohmann::ordered_json& document, std::ostream& out) {
  std::string text;
  Write(document, true, "", text);
  out << text;
}

void PrintJson(const Report& report, std::ostream& out) {
  WriteJson(ToJson(report), out);
  out << "\n";
}

}  // namespace inspect
