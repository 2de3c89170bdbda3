#include "gleam/plugins/firmware_plugin.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

#include "gleam/core/hex_digit.h"
#include "gleam/core/reasons.h"
#include "gleam/records/run_log.h"
#include "include/gleam_plugin.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/libraries.h"

namespace gleam {

namespace {

constexpr const char* kPluginNamePrefix = "QUILL";

// Firmware IDs are 16-bit: no list of them needs more room than this. A
// larger count (up to 2^31 - 1 in the plug-in's answer) is cut to it, so
// that an absurd answer never asks for gigabytes.
constexpr std::int32_t kMaxCompatibleIds = 65536;

// A library that cannot be loaded: logged on the spot and told; its code is
// returned for the driver to record.
ResultCode CannotOpenLibrary(const RunLog& log, std::ostream& console) {
  log.Line("%s", ResultMessage(UPD_err_cannot_open_library));
  console << "\tERROR - Could not open dll\n" << std::flush;
  return UPD_err_cannot_open_library;
}

// The line on standard error for a plug-in file the loader left aside.
void TellPassedOver(std::ostream& errors, const std::string& programName, const std::string& name,
                    const PluginPassedOver& passedOver) {
  switch (passedOver.why) {
    case platform::LoadRefusal::kUntrusted:
      TellNotice(errors, programName, Notice::kPluginUntrusted, name + "|" + passedOver.reason);
      return;
    case platform::LoadRefusal::kNotRegularFile:
      TellNotice(errors, programName, Notice::kPluginNotRegularFile, name + ": " + passedOver.reason);
      return;
    default: break;
  }
  TellNotice(errors, programName, Notice::kPluginNotLoaded, name + ": " + passedOver.reason);
}

// Copies the text a plug-in wrote into `room` bytes: up to its terminating
// zero, or all `room` bytes when it wrote none.
std::string TextOf(const char* buffer, std::size_t room) {
  const void* zero = std::memchr(buffer, 0, room);
  const std::size_t length = zero == nullptr ? room : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer);
  return std::string(buffer, length);
}

// Asks a text export in its two calls. False when the buffer for the text
// cannot be allocated.
bool AskText(GleamGetTextFn ask, platform::LibraryHandle library, std::vector<std::string>* lines) {
  GleamModuleHandle module = static_cast<GleamModuleHandle>(library);
  std::int32_t size = 0;
  ask(&size, nullptr, module);
  if (size <= 0) return true;  // no second call; the lines stay as they were
  const std::size_t room = static_cast<std::size_t>(size);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
  if (buffer == nullptr) return false;
  std::memset(buffer.get(), 0, room);
  // The plug-in may change `size` in this call; only the room allocated
  // above bounds what is read back.
  ask(&size, buffer.get(), module);
  // The text and its lines need as much memory again as the buffer.
  try {
    *lines = SplitTextLines(TextOf(buffer.get(), room));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Asks the compatible firmware IDs in their two calls. False when the room
// for them cannot be allocated.
bool AskCompatibleIds(GleamGetCompatibleFirmIdsFn ask, std::vector<std::uint16_t>* ids) {
  std::int32_t count = 0;
  ask(&count, nullptr);
  std::size_t room = 0;
  std::unique_ptr<std::uint16_t[]> array;
  if (count > kMaxCompatibleIds) count = kMaxCompatibleIds;  // the second call is told the room
  if (count > 0) {
    room = static_cast<std::size_t>(count);
    array.reset(new (std::nothrow) std::uint16_t[room]);
    if (array == nullptr) return false;
    std::memset(array.get(), 0, room * sizeof(std::uint16_t));
  }
  // Made also without an array, which the plug-in then receives as null.
  ask(&count, array.get());
  ids->clear();
  // A count beyond the room allocated is cut to the room.
  const std::size_t take = count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), room);
  ids->assign(array.get(), array.get() + take);
  return true;
}

// Reads an unsigned number as the instruction fields hold it: leading white
// space skipped, digits up to the first other character, 0 without digits,
// 0xFFFFFFFF when it does not fit in 32 bits. No sign and no "0x" prefix is
// taken: the field's first "x" has been passed already.
std::uint32_t ReadNumber(const std::string& text, std::size_t from, int base) {
  std::size_t i = from;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Only lower-case letters are digits here: an upper-case one ends the number.
    const int digit = c >= 'A' && c <= 'F' ? -1 : HexDigit(c);
    if (digit < 0 || digit >= base) break;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t FieldNumber(const std::string& field) {
  const std::size_t x = field.find('x');
  if (x != std::string::npos) return ReadNumber(field, x + 1, 16);
  return ReadNumber(field, 0, 10);
}

}  // namespace

std::vector<std::string> SplitTextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string piece;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!piece.empty()) lines.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) lines.push_back(std::move(piece));
  return lines;
}

ConfigInstruction ParseConfigInstruction(const std::string& line) {
  ConfigInstruction instruction;
  std::string rest = line.substr(0, line.find('#'));
  for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // Fields at the commas; an empty field between two commas counts, nothing
  // after a final comma does not.
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < rest.size()) {
    const std::size_t comma = rest.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(rest.substr(start));
      break;
    }
    fields.push_back(rest.substr(start, comma - start));
    start = comma + 1;
  }

  if (fields.size() > 0) instruction.destinationAddress = FieldNumber(fields[0]);
  if (fields.size() > 1) instruction.sourceAddress = FieldNumber(fields[1]);
  if (fields.size() > 2 && !fields[2].empty()) instruction.kind = fields[2][0];
  if (fields.size() > 3) instruction.value = static_cast<std::uint16_t>(FieldNumber(fields[3]) & 0xFFFFu);
  return instruction;
}

ResultCode BindFirmwarePlugin(platform::Libraries& libraries, const RunLog& log, std::ostream& console,
                              ResultCode codeSoFar, DeviceProfile& profile, const std::string& path,
                              PluginPassedOver* passedOver) {
  if (passedOver != nullptr) *passedOver = PluginPassedOver();
  platform::LoadRefusal why = platform::LoadRefusal::kNone;
  std::string reason;
  platform::LibraryHandle library = libraries.Load(path, &why, &reason);
  if (library == nullptr) {
    if (passedOver == nullptr || !platform::PassedOver(why)) return CannotOpenLibrary(log, console);
    passedOver->why = why;
    passedOver->reason = reason;
    return UPD_err_none;
  }

  // Each export is called as soon as it has been found.
  bool complete = false;
  ResultCode failure = UPD_err_none;
  auto find = [&](const char* name) -> void* {
    void* symbol = libraries.Find(library, name);
    if (symbol == nullptr) {
      const auto error = static_cast<std::int32_t>(platform::LastErrorValue());
      failure = UPD_err_library_function_missing;
      console << "\tERROR - Could not find " << name << ' ' << std::to_string(error) << '\n' << std::flush;
    }
    return symbol;
  };
  do {
    void* symbol = find("quilldll_fnGetHIDDeviceInfo");
    if (symbol == nullptr) break;
    reinterpret_cast<GleamGetHidDeviceInfoFn>(symbol)(&profile.vendorId, &profile.productId);

    symbol = find("quilldll_fnGetI2CDeviceInfo");
    if (symbol == nullptr) break;
    reinterpret_cast<GleamGetI2cDeviceInfoFn>(symbol)(&profile.i2cDevice, &profile.i2cAddress,
                                                      &profile.hidDescriptorAddress, &profile.reportId);

    symbol = find("quilldll_fnGetFirmwareInfo");
    if (symbol == nullptr) break;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    reinterpret_cast<GleamGetFirmwareInfoFn>(symbol)(&first, &second);
    profile.firmwareId = {first, second};
    profile.versionMajor = first;
    profile.versionMinor = second;

    // A buffer that cannot be allocated fails the binding as a missing
    // export does (same result code), without a "Could not find" line: the
    // export was there.
    symbol = find("quilldll_fnGetCompatibleFirmIDs");
    if (symbol == nullptr) break;
    if (!AskCompatibleIds(reinterpret_cast<GleamGetCompatibleFirmIdsFn>(symbol), &profile.compatibleFirmwareIds)) {
      failure = UPD_err_library_function_missing;
      break;
    }

    symbol = find("quilldll_fnGetFirmware");
    if (symbol == nullptr) break;
    if (!AskText(reinterpret_cast<GleamGetTextFn>(symbol), library, &profile.firmwareLines)) {
      failure = UPD_err_library_function_missing;
      break;
    }

    symbol = find("quilldll_fnGetConfigInstructions");
    if (symbol == nullptr) break;
    if (!AskText(reinterpret_cast<GleamGetTextFn>(symbol), library, &profile.configInstructionLines)) {
      failure = UPD_err_library_function_missing;
      break;
    }
    complete = true;
  } while (false);

  // Also after a success: a code left by an earlier binding is logged again.
  const ResultCode inEffect = failure != UPD_err_none ? failure : codeSoFar;
  if (inEffect != UPD_err_none) log.Line("%s", ResultMessage(inEffect));
  libraries.Unload(library);
  if (!complete) return failure;
  profile.filledByPlugin = 1;
  profile.filledFromImage = 0;
  profile.filledFromDevice = 0;
  return UPD_err_none;
}

PluginSearchOutcome FindFirmwarePlugin(platform::Files& files, platform::Libraries& libraries, const RunLog& log,
                                       std::ostream& console, std::ostream& errors, const std::string& programName,
                                       ResultCode codeSoFar, DeviceProfile& package) {
  PluginSearchOutcome outcome;
  // The code in effect as each binding starts: the last failure's, else the
  // one recorded before the search.
  ResultCode inEffect = codeSoFar;
  const std::string pattern = std::string(kPluginNamePrefix) + "*" + platform::kSharedLibrarySuffix;
  const platform::FolderListing listing = files.List(pattern);
  outcome.listingFailed = listing.failed;
  outcome.listingError = listing.reason;
  for (const platform::FolderEntry& entry : listing.entries) {
    if (entry.isFolder) continue;
    DeviceProfile fresh;
    fresh.pluginFile = entry.name;
    // What the listing shows to be no regular file (a FIFO, a device, a
    // link that leads nowhere) fails as a library that cannot be loaded,
    // without reaching the loader.
    PluginPassedOver passedOver;
    ResultCode failure = entry.isRegularFile ? BindFirmwarePlugin(libraries, log, console, inEffect, fresh,
                                                                  files.PathOf(entry.name), &passedOver)
                                             : CannotOpenLibrary(log, console);
    if (passedOver.why != platform::LoadRefusal::kNone) {
      TellPassedOver(errors, programName, entry.name, passedOver);
      continue;
    }
    // The instructions are parsed before anything reaches the package
    // profile: a plug-in with more lines than memory fails its binding as
    // any other buffer for its answers that cannot be had.
    bool parsed = failure == UPD_err_none;
    if (parsed) {
      try {
        fresh.configInstructions.clear();
        fresh.configInstructions.reserve(fresh.configInstructionLines.size());
        for (const std::string& line : fresh.configInstructionLines) {
          fresh.configInstructions.push_back(ParseConfigInstruction(line));
        }
      } catch (const std::bad_alloc&) {
        parsed = false;
        failure = UPD_err_library_function_missing;
        log.Line("%s", ResultMessage(UPD_err_library_function_missing));
      }
    }
    if (!parsed) {
      outcome.failure = failure;
      inEffect = failure;
      console << "\tERROR - Invalid Firmware File\n" << std::flush;
      continue;
    }
    // Moved, not copied: the firmware text may be large.
    package = std::move(fresh);
    outcome.bound = true;
    return outcome;
  }
  return outcome;
}

}  // namespace gleam
