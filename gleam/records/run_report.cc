#include "gleam/records/run_report.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "gleam/core/hex_digit.h"
#include "gleam/core/reasons.h"

namespace gleam {

namespace {

using Json = nlohmann::ordered_json;

Json HexOrNull(const std::optional<std::uint16_t>& value) { return value ? Json(HexText(*value, 4)) : Json(nullptr); }

Json ChecksumOrNull(const std::optional<std::uint32_t>& value) {
  return value ? Json(HexText(*value, 8)) : Json(nullptr);
}

Json VersionOrNull(const std::optional<FirmwareVersion>& version) {
  if (!version) return nullptr;
  return HexText(version->major, 2) + "." + HexText(version->minor, 2);
}

const char* ChannelName(ChannelKind channel) {
  switch (channel) {
    case ChannelKind::kConsole: return "console";
    case ChannelKind::kVerbose: return "verbose";
    case ChannelKind::kErrors: return "errors";
  }
  return "console";
}

const char* SourceName(CalibrationSource source) {
  switch (source) {
    case CalibrationSource::kTouchpad: return "touchpad";
    case CalibrationSource::kPersonalityFile: return "personalityFile";
    case CalibrationSource::kStateCopy: return "stateCopy";
    case CalibrationSource::kNone: break;
  }
  return "none";
}

Json Files(const std::vector<ReportFile>& files) {
  Json list = Json::array();
  for (const ReportFile& file : files) {
    list.push_back({{"name", file.name}, {"folder", file.inStateFolder ? "state" : "working"}});
  }
  return list;
}

// Name and folder together identify a file, so one name may be listed for the working folder and
// again for the state folder. An empty name is dropped.
void AddOnce(std::vector<ReportFile>& files, const std::string& name, bool inStateFolder) {
  if (name.empty()) return;
  const ReportFile file{name, inStateFolder};
  if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `word` in `line` at the start of a word ("LastError" holds no "Error").
bool HasWord(const std::string& line, const std::string& word) {
  // Goes on past a hit inside a word, since a later one may count: in "LastError: Error" the hit
  // at 4 follows a "t", the one at 11 a blank. Only the character before is looked at, so "Errors"
  // counts as well.
  for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
    if (at == 0 || !IsLetter(line[at - 1])) return true;
  }
  return false;
}

}  // namespace

MessageLevel ClassifyErrorLine(const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return MessageLevel::kNone;
  // A notice of the table, or one of the plug-in loader's and the device
  // link's own (a plug-in or a capture file left aside): a warning. Every
  // other line there says why the run failed and what to do.
  if (IsNoticeLine(line)) return MessageLevel::kWarning;
  for (const char* aside : {"not writing the exchange capture "}) {
    if (line.find(aside) != std::string::npos) return MessageLevel::kWarning;
  }
  return MessageLevel::kError;
}

MessageLevel ClassifyLine(const std::string& line) {
  if (HasWord(line, "WARNING")) return MessageLevel::kWarning;
  // Files left aside, as standard error tells them: a plug-in or a
  // personality file that could not be trusted, a refused run log or
  // capture, a folder that could not be listed.
  for (const char* aside : {"not loading the plug-in ", "not using the personality file ", "not writing the run log ",
                            "not writing the exchange capture ", "cannot list the firmware plug-ins"}) {
    if (line.find(aside) != std::string::npos) return MessageLevel::kWarning;
  }
  // What stopped a run, as standard error tells it.
  for (const char* stop :
       {"cannot read the saved factory calibration", "cannot read the firmware file ", "out of memory in the "}) {
    if (line.find(stop) != std::string::npos) return MessageLevel::kError;
  }
  for (const char* word : {"ERROR", "Error", "permission denied"}) {
    if (HasWord(line, word)) return MessageLevel::kError;
  }
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return MessageLevel::kNone;
  const std::string text = line.substr(start);
  for (const char* prefix : {"Unable to", "Invalid Personality File", "Not a regular file", "Another instance",
                             "Outdated Bootloader Version", "- Initial connect could not find",
                             "The Firmware update was NOT completed", "Not to be trusted", "Cannot read it"}) {
    if (StartsWith(text, prefix)) return MessageLevel::kError;
  }
  return MessageLevel::kNone;
}

void ReportCalibration::NoteCreated(const std::string& name, bool inStateFolder) {
  AddOnce(created, name, inStateFolder);
  AddOnce(touched, name, inStateFolder);
}

// Leaves `touched` as it is; Kept() takes the deleted files out when asked, so it does not matter
// which note of a file comes first.
void ReportCalibration::NoteDeleted(const std::string& name, bool inStateFolder) {
  AddOnce(deleted, name, inStateFolder);
}

void ReportCalibration::NoteLeft(const std::string& name, bool inStateFolder) { AddOnce(touched, name, inStateFolder); }

std::vector<ReportFile> ReportCalibration::Kept() const {
  std::vector<ReportFile> kept;
  for (const ReportFile& file : touched) {
    if (std::find(deleted.begin(), deleted.end(), file) == deleted.end()) kept.push_back(file);
  }
  return kept;
}

void ReportLineCollector::OnLine(ChannelKind channel, const std::string& line) {
  const MessageLevel level = channel == ChannelKind::kErrors ? ClassifyErrorLine(line) : ClassifyLine(line);
  if (level == MessageLevel::kNone) return;
  report_.messages.push_back({channel, level, line});
}

std::string IsoUtc(const platform::UtcTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

std::string RunReportJson(const RunReport& report) {
  Json doc;
  doc["schemaVersion"] = kRunReportSchemaVersion;
  doc["program"] = {{"name", report.program},
                    {"version", report.version},
                    {"commandLine", report.commandLine},
                    {"arguments", report.arguments}};
  doc["startTime"] = IsoUtc(report.started);
  doc["endTime"] = IsoUtc(report.ended);
  doc["outcome"] = {{"verified", report.verified},
                    {"restartAdvised", report.restartAdvised},
                    {"resultCode", static_cast<int>(report.code)},
                    {"resultName", ResultName(report.code)},
                    {"resultMessage", ResultMessage(report.code)},
                    {"exitStatus", report.exitStatus}};

  if (report.before) {
    const ReportTouchpadBefore& b = *report.before;
    Json before;
    before["vendorId"] = HexText(b.vendorId, 4);
    before["productId"] = HexText(b.productId, 4);
    before["bus"] = b.bus;
    before["handledAs"] = b.handledAsI2c ? "i2c" : "usb";
    before["i2cAddress"] = b.handledAsI2c ? Json(HexText(b.i2cAddress, 2)) : Json(nullptr);
    before["hidDescriptorAddress"] = b.handledAsI2c ? Json(HexText(b.hidDescriptorAddress, 4)) : Json(nullptr);
    before["mode"] = b.inBootloader ? "bootloader" : "firmware";
    before["bootloaderVersion"] = b.bootloaderVersion;
    before["firmwareId"] = HexOrNull(b.firmwareId);
    before["firmwareVersion"] = VersionOrNull(b.firmwareVersion);
    doc["touchpadBefore"] = before;
  } else {
    doc["touchpadBefore"] = nullptr;
  }

  if (report.after) {
    doc["touchpadAfter"] = {{"ramFirmwareId", HexOrNull(report.after->ramFirmwareId)},
                            {"imageFirmwareId", HexOrNull(report.after->imageFirmwareId)},
                            {"flashFirmwareId", HexOrNull(report.after->flashFirmwareId)}};
  } else {
    doc["touchpadAfter"] = nullptr;
  }

  if (report.package) {
    const ReportPackage& p = *report.package;
    doc["package"] = {{"source", p.fromPlugin ? "plugin" : "file"},
                      {"path", p.path},
                      {"sha256", p.sha256.empty() ? Json(nullptr) : Json(p.sha256)},
                      {"firmwareId", HexOrNull(p.firmwareId)},
                      {"version", VersionOrNull(p.version)},
                      {"regions", p.regions ? Json(*p.regions) : Json(nullptr)},
                      {"bytes", p.bytes ? Json(*p.bytes) : Json(nullptr)}};
  } else {
    doc["package"] = nullptr;
  }

  const ReportCalibration& c = report.calibration;
  doc["calibration"] = {
      {"source", SourceName(c.source)},
      {"file", c.file.empty() ? Json(nullptr) : Json(c.file)},
      {"tableBytes", c.tableBytes ? Json(*c.tableBytes) : Json(nullptr)},
      {"tableReadFletcher32", ChecksumOrNull(c.tableReadFletcher32)},
      {"tableWrittenFletcher32", ChecksumOrNull(c.tableWrittenFletcher32)},
      {"personalityFiles", {{"created", Files(c.created)}, {"deleted", Files(c.deleted)}, {"kept", Files(c.Kept())}}}};

  Json phases = Json::array();
  for (const ReportPhase& phase : report.phases) {
    phases.push_back({{"name", phase.name}, {"durationMs", phase.durationMs}});
  }
  doc["phases"] = phases;

  Json messages = Json::array();
  for (const ReportMessage& message : report.messages) {
    messages.push_back({{"channel", ChannelName(message.channel)},
                        {"level", message.level == MessageLevel::kWarning ? "warning" : "error"},
                        {"text", message.text}});
  }
  doc["messages"] = messages;

  // Invalid UTF-8 (a path in another code page) is replaced, never thrown.
  std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  return text;
}

}  // namespace gleam
