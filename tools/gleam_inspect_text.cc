#include "tools/gleam_inspect_text.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "gleam/image/factory_config.h"
#include "gleam/image/update_plan.h"

namespace inspect {

namespace {

// What the file holds: its regions, information block and factory area.
void PrintContents(const Report& report, std::ostream& out) {
  out << "\nRegions: " << report.regions.size() << "\n";
  out << "  #  start       end         length  Fletcher-32\n";
  for (std::size_t i = 0; i < report.regions.size(); ++i) {
    const Region& r = report.regions[i];
    char line[128];
    std::snprintf(line, sizeof line, "%3zu  %s  %s  %6u  %s", i, Hex(r.start, 8).c_str(), Hex(r.end, 8).c_str(),
                  static_cast<unsigned>(r.length), Hex(r.fletcher32, 8).c_str());
    out << line << (r.skipped ? "  skipped: the bootloader's region" : "") << "\n";
  }

  out << "\nInformation block: ";
  if (report.infoBlock) {
    const InfoBlock& b = *report.infoBlock;
    out << "at " << Hex(b.address, 8) << (b.i2c ? " (images with I2C data)" : " (images without I2C data)") << "\n"
        << "  firmware ID " << Hex(b.firmwareId, 4) << ", version " << Version(b.versionMajor, b.versionMinor) << "\n"
        << "  USB IDs " << Ids(b.vendorId, b.productId) << "\n"
        << "  I2C address " << Hex(b.i2cAddress, 2) << ", HID descriptor address " << Hex(b.hidDescriptorAddress, 4)
        << "\n";
  } else {
    out << "none\n";
  }

  out << "\nFactory area " << Hex(gleam::kFactoryAreaAddress, 8) << "-"
      << Hex(gleam::kFactoryAreaAddress + gleam::kFactoryBlockSize, 8) << ": " << report.factory.bytesInImage << " of "
      << gleam::kFactoryBlockSize << " bytes in the image\n";
  if (report.factory.endMarkers.empty()) out << "  no end marker\n";
  for (const EndMarker& m : report.factory.endMarkers) {
    char line[96];
    std::snprintf(line, sizeof line, "  end marker %02X %02X at %s (offset %s)\n", m.first, m.second,
                  Hex(m.address, 8).c_str(), Hex(m.address - gleam::kFactoryAreaAddress, 3).c_str());
    out << line;
  }
}

}  // namespace

// Everything from outside (the path, the file's entries) goes through
// VisibleText, and the messages too, as some quote the file.
void PrintText(const Report& report, std::ostream& out) {
  out << "Image: " << VisibleText(report.file) << "\n";
  if (report.parsed) PrintContents(report, out);

  const UpdateSummary& p = report.update;
  out << "\nUpdate: ";
  if (!p.accepted) {
    out << "refused (\"" << VisibleText(p.refusal) << "\")\n";
  } else {
    out << p.formatRegionReports << " regions formatted, " << p.writeDataReports << " write-data reports\n"
        << "  progress total " << p.progressTotal << " bytes, " << p.bytesWritten
        << " written; the last progress line shows ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%03llu%%", static_cast<unsigned long long>(p.lastProgressPercent));
    out << percent << "\n";
  }

  if (!report.errors.empty()) {
    out << "\nErrors: " << report.errors.size() << "\n";
    for (const Warning& e : report.errors) out << "  " << VisibleText(e.message) << "\n";
  }

  if (report.parsed) {
    out << "\nWarnings: " << (report.warnings.empty() ? "none" : std::to_string(report.warnings.size())) << "\n";
  }
  for (const Warning& w : report.warnings) {
    out << "  ";
    if (w.line != 0) out << "line " << w.line << ": ";
    out << VisibleText(w.message);
    if (!w.text.empty()) out << ": " << VisibleText(w.text);
    out << "\n";
  }

  if (report.device) {
    const DeviceReport& d = *report.device;
    out << "\nTouchpad " << Ids(d.vendorId, d.productId) << ": ";
    if (!d.found) {
      out << VisibleText(d.error) << "\n";
      return;
    }
    out << "answers as its " << d.mode;
    if (d.bootloaderVersion >= 0) out << ", bootloader version " << d.bootloaderVersion;
    out << "\n";
    if (d.mode == "bootloader") {
      out << "  no running firmware: the updater skips the compatibility check\n";
    } else if (d.infoBlock) {
      const InfoBlock& b = *d.infoBlock;
      out << "  information block at " << Hex(b.address, 4) << ": firmware ID " << Hex(b.firmwareId, 4) << ", version "
          << Version(b.versionMajor, b.versionMinor) << ", I2C address " << Hex(b.i2cAddress, 2)
          << ", HID descriptor address " << Hex(b.hidDescriptorAddress, 4) << "\n";
    }
    if (d.verdict) out << "  compatibility: " << DecisionText(*d.verdict) << "\n";
    if (!d.error.empty()) out << "  " << VisibleText(d.error) << "\n";
  }
}

}  // namespace inspect
