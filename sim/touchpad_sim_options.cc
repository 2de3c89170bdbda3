/*
 * Turns the command line into a TouchpadSimOptions and supplies the help and version texts. The
 * parser looks up each "--" argument in one static table, whose entries check their own value and
 * store it in a local result; the caller's struct is filled only once the whole line has been
 * accepted. Numbers inside values go through ParseOptionNumber, which enforces the upper limit its
 * caller passes. The flags in "given" record which identity and hardware options appeared, and
 * ApplyToLoadedTouchpad later uses them to decide which settings of a loaded touchpad are
 * replaced.
 */
#include "sim/touchpad_sim_options.h"

#include <cstdio>
#include <functional>
#include <sstream>

#include "build_config.h"
#include "sim/hex_digit.h"

namespace sim {
namespace {

// Node numbers a decoy or the touchpad may take.
constexpr std::uint64_t kMaxNode = 9999;

// Pads to at least four digits, so 0x2A becomes "0x002A". Even a full 32-bit value needs only 11
// bytes with the prefix and terminator, which fits the buffer.
std::string Hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

// Unlike std::isdigit this accepts every char value, negative ones included, and does not depend
// on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "N" or "N:COUNT" (both at least 1).
bool ParseWindow(const std::string& text, FaultWindow* window) {
  // The count starts as 1 so that "5" alone means event 5 only, while "5:3" gives first 5 and
  // count 3, that is events 5 to 7.
  std::uint64_t first = 0, count = 1;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    // Only the first colon splits the text. In "5:3:1" the count part is "3:1", which fails as a
    // number, and "5:" fails because its count part is empty.
    if (!ParseOptionNumber(text, UINT64_MAX, &first)) return false;
  } else if (!ParseOptionNumber(text.substr(0, colon), UINT64_MAX, &first) ||
             !ParseOptionNumber(text.substr(colon + 1), UINT64_MAX, &count)) {
    return false;
  }
  // Events are counted from 1. Refusing a first of 0 also keeps that value free for
  // ParseCommandFault, which uses it to mean every occurrence, so a user cannot type it by
  // accident.
  if (first == 0 || count == 0) return false;
  window->first = first;
  window->count = count;
  return true;
}

// A command as a number (0..255) or one of the names write_data ... read_memory.
bool ParseCommand(const std::string& text, std::uint8_t* command) {
  // Names are compared before the text is tried as a number. The loop includes kReadMemory and
  // relies on the named codes running from 0 up to it; a command added above it would be reachable
  // only by number until this bound moves.
  for (unsigned code = 0; code <= cmd::kReadMemory; ++code) {
    if (text == CommandName(static_cast<std::uint8_t>(code))) {
      *command = static_cast<std::uint8_t>(code);
      return true;
    }
  }
  // Codes without a name are accepted too, up to 255, so a fault can be set for a command the name
  // loop does not know.
  std::uint64_t value = 0;
  if (!ParseOptionNumber(text, 0xFF, &value)) return false;
  *command = static_cast<std::uint8_t>(value);
  return true;
}

// A last error as a number (0..255) or a name NV_err_none ... NV_err_chksum_mismatch.
bool ParseLastError(const std::string& text, std::uint8_t* error) {
  // Same scheme as ParseCommand: names up to and including kChksumMismatch, which must stay the
  // highest named code, then any number up to 255.
  for (unsigned code = 0; code <= nv::kChksumMismatch; ++code) {
    if (text == ErrorName(static_cast<std::uint8_t>(code))) {
      *error = static_cast<std::uint8_t>(code);
      return true;
    }
  }
  std::uint64_t value = 0;
  if (!ParseOptionNumber(text, 0xFF, &value)) return false;
  *error = static_cast<std::uint8_t>(value);
  return true;
}

// "CMD:ERR", "CMD:ERR:N" or "CMD:ERR:N:COUNT".
bool ParseCommandFault(const std::string& text, CommandFault* fault) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at every colon, so there is one more part than there are colons: "8:4:2" gives "8", "4"
  // and "2". A trailing colon adds an empty last part instead of being ignored, and as N or COUNT
  // an empty part is refused by ParseWindow.
  while (true) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return false;
  // Filled locally and copied out at the end, so a malformed text leaves the caller's fault
  // unchanged.
  CommandFault result;
  if (!ParseCommand(parts[0], &result.command) || !ParseLastError(parts[1], &result.lastError)) return false;
  // This default holds for the two-part form. Its first of 0 cannot come from ParseWindow, so it
  // stays distinct from every window a user can give.
  result.occurrences = FaultWindow{0, 1};  // every occurrence
  if (parts.size() >= 3) {
    // Joins N and COUNT again so that ParseWindow applies the same rules as for the other faults:
    // "8:4:2:3" passes "2:3" and so covers occurrences 2 to 4.
    const std::string window = parts.size() == 4 ? parts[2] + ":" + parts[3] : parts[2];
    if (!ParseWindow(window, &result.occurrences)) return false;
  }
  *fault = result;
  return true;
}

// Accepts milliseconds or the exact word "never". Zero is allowed, and a number equal to kNever is
// refused, so the special value can be reached only through the word.
bool ParseDelay(const std::string& text, std::uint64_t* ms) {
  if (text == "never") {
    *ms = kNever;
    return true;
  }
  // kNever itself is reserved for "never".
  return ParseOptionNumber(text, kNever - 1, ms);
}

// "VID:PID" or "VID:PID@NODE".
bool ParseIdsAndNode(const std::string& text, DecoyOption* decoy) {
  // Takes the optional node off first and then splits the IDs. "0x1234:22136@7" gives node 7,
  // vendor 0x1234 and product 0x5678: an ID without 0x is read as decimal.
  std::string ids = text;
  const std::size_t at = text.find('@');
  std::uint64_t node = 0;
  if (at != std::string::npos) {
    // The node is stored before the IDs have been checked, so after a false return the decoy may
    // be half filled. The callers here then drop it. Without '@' the node keeps the value it came
    // with.
    if (!ParseOptionNumber(text.substr(at + 1), kMaxNode, &node)) return false;
    ids = text.substr(0, at);
    decoy->node = static_cast<int>(node);
  }
  const std::size_t colon = ids.find(':');
  std::uint64_t vendor = 0, product = 0;
  // Both IDs must fit 16 bits, which makes the narrowing casts below lossless.
  if (colon == std::string::npos || !ParseOptionNumber(ids.substr(0, colon), 0xFFFF, &vendor) ||
      !ParseOptionNumber(ids.substr(colon + 1), 0xFFFF, &product)) {
    return false;
  }
  decoy->vendorId = static_cast<std::uint16_t>(vendor);
  decoy->productId = static_cast<std::uint16_t>(product);
  return true;
}

// One command-line option. The name is stored without its leading dashes, and the parser uses
// value to decide where the text handed to apply comes from.
struct OptionEntry {
  const char* name;
  // kNone: a flag; kRequired: "--name VALUE" or "--name=VALUE"; kOptional:
  // "--name" or "--name=VALUE" only.
  enum class Value { kNone, kRequired, kOptional } value;
  // Gets the value ("" for a flag or an omitted optional value); false when
  // the value is malformed.
  std::function<bool(const std::string&, TouchpadSimOptions&)> apply;
};

// Range check and narrowing in one step: the limit given to ParseOptionNumber guarantees that the
// cast loses nothing, and out keeps its old value on failure. Number8 and Number32 work the same
// way for their widths.
bool Number16(const std::string& v, std::uint16_t* out) {
  std::uint64_t n = 0;
  if (!ParseOptionNumber(v, 0xFFFF, &n)) return false;
  *out = static_cast<std::uint16_t>(n);
  return true;
}

bool Number8(const std::string& v, std::uint8_t* out) {
  std::uint64_t n = 0;
  if (!ParseOptionNumber(v, 0xFF, &n)) return false;
  *out = static_cast<std::uint8_t>(n);
  return true;
}

bool Number32(const std::string& v, std::uint32_t* out) {
  std::uint64_t n = 0;
  if (!ParseOptionNumber(v, 0xFFFFFFFF, &n)) return false;
  *out = static_cast<std::uint32_t>(n);
  return true;
}

// Built on the first call and shared afterwards. The flag lambdas return the value of their
// assignment, so setting true also reports success. The file options refuse an empty value because
// an empty path elsewhere means that the option was not given.
const std::vector<OptionEntry>& OptionTable() {
  using V = OptionEntry::Value;
  using O = TouchpadSimOptions;
  static const std::vector<OptionEntry> table = {
      {"help", V::kNone, [](const std::string&, O& o) { return o.help = true; }},
      {"version", V::kNone, [](const std::string&, O& o) { return o.version = true; }},
      {"verbose", V::kNone, [](const std::string&, O& o) { return o.verbose = true; }},
      {"usb", V::kNone,
       [](const std::string&, O& o) {
         // --usb and --i2c write the same two fields, so when both appear the later one on the
         // command line wins without an error.
         o.settings.variant = Variant::kUsb;
         return o.given.variant = true;
       }},
      {"i2c", V::kNone,
       [](const std::string&, O& o) {
         o.settings.variant = Variant::kI2c;
         return o.given.variant = true;
       }},
      {"vendor-id", V::kRequired,
       [](const std::string& v, O& o) {
         // The result of the parse is stored in the given flag and also returned, so the flag
         // becomes true only for a valid number. On failure the parser throws the whole result
         // away, so the false left here is never seen.
         return (o.given.firmwareVendorId = Number16(v, &o.settings.firmwareVendorId));
       }},
      {"product-id", V::kRequired,
       [](const std::string& v, O& o) {
         return (o.given.firmwareProductId = Number16(v, &o.settings.firmwareProductId));
       }},
      {"bootloader-vendor-id", V::kRequired,
       [](const std::string& v, O& o) {
         return (o.given.bootloaderVendorId = Number16(v, &o.settings.bootloaderVendorId));
       }},
      {"bootloader-product-id", V::kRequired,
       [](const std::string& v, O& o) {
         return (o.given.bootloaderProductId = Number16(v, &o.settings.bootloaderProductId));
       }},
      {"bootloader-keeps-ids", V::kNone,
       [](const std::string&, O& o) {
         o.settings.bootloaderKeepsFirmwareIds = true;
         return o.given.bootloaderKeepsFirmwareIds = true;
       }},
      {"serial-number", V::kRequired,
       [](const std::string& v, O& o) { return (o.given.serialNumber = Number32(v, &o.settings.serialNumber)); }},
      {"start-in-bootloader", V::kNone, [](const std::string&, O& o) { return o.settings.startInBootloader = true; }},
      {"bootloader-version", V::kRequired,
       [](const std::string& v, O& o) {
         return (o.given.bootloaderVersion = Number8(v, &o.settings.bootloaderVersion));
       }},
      {"factory-table-size", V::kRequired,
       [](const std::string& v, O& o) {
         return (o.given.factoryTableSize = Number32(v, &o.settings.factoryTableSize));
       }},
      {"feedconfig1", V::kRequired,
       [](const std::string& v, O& o) {
         std::uint8_t value = 0;
         // Parsed into a local first, so the setting and its given flag change only when the value
         // fits a byte.
         if (!Number8(v, &value)) return false;
         o.settings.feedConfig1 = value;
         return o.given.feedConfig1 = true;
       }},
      {"dual-layout", V::kNone,
       [](const std::string&, O& o) {
         o.settings.dualLayout = true;
         return o.given.dualLayout = true;
       }},
      {"force-flag", V::kNone,
       [](const std::string&, O& o) {
         o.settings.force = true;
         return o.given.force = true;
       }},
      {"invoke-delay-ms", V::kRequired,
       [](const std::string& v, O& o) { return ParseDelay(v, &o.settings.invokeDelayMs); }},
      {"reset-delay-ms", V::kRequired,
       [](const std::string& v, O& o) { return ParseDelay(v, &o.settings.resetDelayMs); }},
      {"fail-set-feature", V::kRequired,
       [](const std::string& v, O& o) { return ParseWindow(v, &o.settings.faults.failSetFeature); }},
      {"fail-get-feature", V::kRequired,
       [](const std::string& v, O& o) { return ParseWindow(v, &o.settings.faults.failGetFeature); }},
      {"bad-checksum-answer", V::kRequired,
       [](const std::string& v, O& o) { return ParseWindow(v, &o.settings.faults.badChecksumAnswer); }},
      {"wrong-address-answer", V::kRequired,
       [](const std::string& v, O& o) { return ParseWindow(v, &o.settings.faults.wrongAddressAnswer); }},
      {"wrong-length-answer", V::kRequired,
       [](const std::string& v, O& o) { return ParseWindow(v, &o.settings.faults.wrongLengthAnswer); }},
      {"command-error", V::kRequired,
       [](const std::string& v, O& o) {
         CommandFault fault;
         if (!ParseCommandFault(v, &fault)) return false;
         // Each use appends another fault, so repeated --command-error options add up in
         // command-line order instead of replacing one another.
         o.settings.faults.commandErrors.push_back(fault);
         return true;
       }},
      {"vanish-after", V::kRequired,
       [](const std::string& v, O& o) {
         std::uint64_t n = 0;
         // Exchanges are counted from 1, so 0 names none of them and is refused.
         if (!ParseOptionNumber(v, UINT64_MAX, &n) || n == 0) return false;
         o.settings.faults.vanishAfterExchange = n;
         return true;
       }},
      {"ignore-invoke", V::kNone, [](const std::string&, O& o) { return o.settings.faults.ignoreInvoke = true; }},
      {"touchpad-node", V::kRequired,
       [](const std::string& v, O& o) {
         std::uint64_t n = 0;
         // Only the range is checked here. A clash with a decoy's number can be judged only when
         // all options are known, so the parser does that at the end.
         if (!ParseOptionNumber(v, kMaxNode, &n)) return false;
         o.touchpadNode = static_cast<int>(n);
         return true;
       }},
      {"decoy-same-ids", V::kOptional,
       [](const std::string& v, O& o) {
         DecoyOption decoy;
         decoy.kind = DecoyOption::Kind::kSameIds;
         // An empty value can only mean the bare "--decoy-same-ids", because the parser rejects
         // "--decoy-same-ids=" before it calls apply. The node then keeps its initial value.
         if (!v.empty()) {
           std::uint64_t n = 0;
           if (!ParseOptionNumber(v, kMaxNode, &n)) return false;
           decoy.node = static_cast<int>(n);
         }
         // The three decoy options append to one list, which therefore keeps the order of the
         // command line across all kinds.
         o.decoys.push_back(decoy);
         return true;
       }},
      {"decoy-other-ids", V::kRequired,
       [](const std::string& v, O& o) {
         DecoyOption decoy;
         decoy.kind = DecoyOption::Kind::kOtherIds;
         // A decoy joins the list only when its whole text was valid, so a half-filled one is
         // never stored.
         if (!ParseIdsAndNode(v, &decoy)) return false;
         o.decoys.push_back(decoy);
         return true;
       }},
      {"decoy-vendor-collection", V::kRequired,
       [](const std::string& v, O& o) {
         DecoyOption decoy;
         decoy.kind = DecoyOption::Kind::kVendorCollection;
         if (!ParseIdsAndNode(v, &decoy)) return false;
         o.decoys.push_back(decoy);
         return true;
       }},
      {"state", V::kRequired, [](const std::string& v, O& o) { return !(o.statePath = v).empty(); }},
      {"flash-out", V::kRequired, [](const std::string& v, O& o) { return !(o.flashOutPath = v).empty(); }},
      {"log", V::kRequired, [](const std::string& v, O& o) { return !(o.logPath = v).empty(); }},
      {"replay", V::kRequired, [](const std::string& v, O& o) { return !(o.replayPath = v).empty(); }},
  };
  // The table lives until the program ends, so the parser may keep a pointer to an entry after its
  // search loop.
  return table;
}

}  // namespace

// Gives the names in table order and without dashes, straight from the table the parser searches,
// so the list cannot drift from what is accepted.
std::vector<std::string> TouchpadSimOptionNames() {
  std::vector<std::string> names;
  for (const OptionEntry& entry : OptionTable()) names.push_back(entry.name);
  return names;
}

// Accepts plain digits or 0x with hex digits and nothing else: no sign, no spaces, no empty text.
// A leading zero does not mean octal, so "010" is 10. The value is written only on success. The
// max must be at least 15, or the subtraction in the overflow checks could wrap.
bool ParseOptionNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  if (text.empty()) return false;
  std::uint64_t result = 0;
  // Needs at least one character after the prefix. A bare "0x" goes to the decimal branch and
  // fails there on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (std::size_t i = 2; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      // Tested before multiplying, so result never exceeds max or wraps, even with UINT64_MAX.
      // With max 0xFFFF, 0xFFF followed by F passes, since (0xFFFF - 0xF) / 16 is 0xFFF; one more
      // digit is refused. A negative digit must be caught first, before the cast turns it into a
      // huge number.
      if (digit < 0 || result > (max - static_cast<std::uint64_t>(digit)) / 16) return false;
      result = result * 16 + static_cast<std::uint64_t>(digit);
    }
  } else {
    for (char c : text) {
      if (!IsDigit(c)) return false;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // The same bound in base 10. With max 255, after "25" the digit 5 allows (255 - 5) / 10 = 25
      // and passes, while the digit 6 allows only 24 and is refused.
      if (result > (max - digit) / 10) return false;
      result = result * 10 + digit;
    }
  }
  *value = result;
  return true;
}

// Reads the arguments from left to right and stops at the first bad one, then checks the rules
// that span several options. On failure error holds the reason and options is untouched; on
// success error is left alone.
bool ParseTouchpadSimOptions(const std::vector<std::string>& args, TouchpadSimOptions* options, std::string* error) {
  TouchpadSimOptions result;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything that does not start with "--" is a positional argument, including an empty text
    // and a lone "-". Other words with a single dash are refused as unknown options unless "--"
    // came before them.
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
        *error = "unknown option '" + arg + "'";
        return false;
      }
      positional.push_back(arg);
      continue;
    }
    // The first bare "--" is dropped and makes all later arguments positional, which allows a
    // mount folder whose name starts with a dash.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Only the first '=' separates name and value, so "--log=a=b" has it at index 5, giving the
    // name "log" (3 characters from index 2) and the value "a=b".
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionEntry* entry = nullptr;
    // The match must be exact; shortened option names are not accepted.
    for (const OptionEntry& candidate : OptionTable()) {
      if (name == candidate.name) entry = &candidate;
    }
    if (entry == nullptr) {
      *error = "unknown option '--" + name + "'";
      return false;
    }
    std::string value;
    switch (entry->value) {
      case OptionEntry::Value::kNone:
        if (equals != std::string::npos) {
          *error = "option '--" + name + "' takes no value";
          return false;
        }
        break;
      case OptionEntry::Value::kOptional:
        // An optional value must be attached with '='. In "--decoy-same-ids 4" the 4 is not
        // consumed and counts as a positional argument.
        if (equals != std::string::npos) value = arg.substr(equals + 1);
        // Refused here because apply receives an empty text for an omitted value and could not
        // tell the two apart.
        if (equals != std::string::npos && value.empty()) {
          *error = "option '--" + name + "=' needs a value after '='";
          return false;
        }
        break;
      case OptionEntry::Value::kRequired:
        if (equals != std::string::npos) {
          value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          // Takes the next argument whatever it looks like, even one that starts with "--", and
          // moves i on so that the loop does not read it again as an option.
          value = args[++i];
        } else {
          *error = "option '--" + name + "' needs a value";
          return false;
        }
        break;
    }
    if (!entry->apply(value, result)) {
      *error = "invalid value '" + value + "' for option '--" + name + "'";
      return false;
    }
  }
  // Success without a mount folder, and before the checks across options. All arguments have been
  // read by now, so a malformed option still fails even next to --help.
  if (result.help || result.version) {
    *options = result;
    return true;
  }
  if (positional.size() != 1) {
    *error = positional.empty() ? "no mount folder given" : "more than one mount folder given";
    return false;
  }
  result.mountDir = positional[0];
  // A replay serves a capture, not a touchpad: nothing to load, save or log.
  if (!result.replayPath.empty() &&
      (!result.statePath.empty() || !result.flashOutPath.empty() || !result.logPath.empty())) {
    *error = "--replay serves a capture; there is no touchpad for --state, --flash-out or --log";
    return false;
  }
  // Node numbers must not collide.
  std::vector<int> nodes;
  // Only numbers given explicitly are compared; a negative node means that none was asked for.
  for (const DecoyOption& decoy : result.decoys) {
    if (decoy.node >= 0) nodes.push_back(decoy.node);
  }
  if (result.touchpadNode >= 0) nodes.push_back(result.touchpadNode);
  for (std::size_t a = 0; a < nodes.size(); ++a) {
    // Compares each number with the later ones only, so every pair is met once. For 3, 0, 3 the
    // first and last entries match and 3 is reported.
    for (std::size_t b = a + 1; b < nodes.size(); ++b) {
      if (nodes[a] == nodes[b]) {
        *error = "node number " + std::to_string(nodes[a]) + " given twice";
        return false;
      }
    }
  }
  *options = std::move(result);
  return true;
}

// Lays this run's options over settings that came from a saved state. A guarded field changes only
// if its option was given, since otherwise a mere default would overwrite the saved identity. A
// new identity or hardware option needs a given flag and a line here to affect a loaded touchpad.
// startInBootloader is not copied, so that option does not change loaded settings.
void ApplyToLoadedTouchpad(const TouchpadSimOptions& options, TouchpadSettings* loaded) {
  const TouchpadSettings& s = options.settings;
  const TouchpadSimOptions::Given& g = options.given;
  if (g.variant) loaded->variant = s.variant;
  if (g.firmwareVendorId) loaded->firmwareVendorId = s.firmwareVendorId;
  if (g.firmwareProductId) loaded->firmwareProductId = s.firmwareProductId;
  if (g.bootloaderVendorId) loaded->bootloaderVendorId = s.bootloaderVendorId;
  if (g.bootloaderProductId) loaded->bootloaderProductId = s.bootloaderProductId;
  if (g.bootloaderKeepsFirmwareIds) loaded->bootloaderKeepsFirmwareIds = s.bootloaderKeepsFirmwareIds;
  if (g.bootloaderVersion) loaded->bootloaderVersion = s.bootloaderVersion;
  if (g.factoryTableSize) loaded->factoryTableSize = s.factoryTableSize;
  if (g.feedConfig1) loaded->feedConfig1 = s.feedConfig1;
  if (g.serialNumber) loaded->serialNumber = s.serialNumber;
  if (g.dualLayout) loaded->dualLayout = s.dualLayout;
  if (g.force) loaded->force = s.force;
  // Copied without a given flag: delays and faults belong to the run, so even their defaults
  // replace what the loaded settings held.
  loaded->invokeDelayMs = s.invokeDelayMs;
  loaded->resetDelayMs = s.resetDelayMs;
  loaded->faults = s.faults;
}

// Copies the state text line by line without the two kinds of progress line. Each kept line ends
// in a newline, even if the last one had none before, and empty text stays empty.
std::string WithoutFaultProgress(const std::string& stateText) {
  std::istringstream in(stateText);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // space in each prefix keeps longer words that merely begin the same way from being dropped.
    if (line.rfind("progress ", 0) == 0 || line.rfind("commandProgress ", 0) == 0) continue;
    out += line;
    out += '\n';
  }
  return out;
}

// Ends with its own newline, so the caller prints it as it is.
std::string TouchpadSimVersion() {
  std::string text = "touchpad-sim ";
  text += GLEAM_VERSION_TEXT;
  text += '\n';
  return text;
}

std::string TouchpadSimHelp() {
  // A default-constructed settings object supplies the defaults shown below, so those numbers
  // follow the struct when its initial values change.
  const TouchpadSettings d;
  std::ostringstream h;
  // The option descriptions are plain text and must be kept in step with OptionTable by hand.
  // Stream flags persist: std::dec after the serial number is needed, or the table size and delays
  // further down would print in hexadecimal. The bootloader version is cast to unsigned because a
  // uint8_t would be written as a character.
  h << "usage: touchpad-sim MOUNTDIR [options]\n"
       "       touchpad-sim --help | --version\n"
       "\n"
       "Serves an emulated Veltor touchpad, and optional decoy HID devices, as hidraw\n"
       "nodes MOUNTDIR/hidrawN over FUSE: each node answers the hidraw ioctls\n"
       "HIDIOCGRAWINFO, HIDIOCGRAWNAME, HIDIOCGRAWPHYS, HIDIOCGRDESCSIZE, HIDIOCGRDESC,\n"
       "HIDIOCSFEATURE and HIDIOCGFEATURE. While the touchpad re-enumerates (after\n"
       "invoke bootloader or reset) its node is absent; descriptors opened before fail\n"
       "with ENODEV. Point a flasher at it with REPORTLINK_HIDRAW_DIR=MOUNTDIR.\n"
       "The node's appearance signals readiness; nothing is printed on success.\n"
       "Runs until SIGINT or SIGTERM, then unmounts and writes the --state and\n"
       "--flash-out files. MOUNTDIR must be an existing folder.\n"
       "\n"
       "Numbers are decimal or hexadecimal with 0x. N:COUNT means events N to\n"
       "N+COUNT-1 (counted from 1 since this start of touchpad-sim); N alone is one event.\n"
       "\n"
       "Identity:\n"
       "  --usb                       USB touchpad (default)\n"
       "  --i2c                       I2C-HID touchpad (bus I2C, I2C image layout)\n"
       "  --vendor-id ID              firmware vendor ID (default "
    << Hex4(d.firmwareVendorId)
    << ")\n"
       "  --product-id ID             firmware product ID (default "
    << Hex4(d.firmwareProductId)
    << ")\n"
       "  --bootloader-vendor-id ID   bootloader vendor ID (default "
    << Hex4(d.bootloaderVendorId)
    << ")\n"
       "  --bootloader-product-id ID  bootloader product ID (default "
    << Hex4(d.bootloaderProductId)
    << ")\n"
       "  --bootloader-keeps-ids      the bootloader shows the firmware's IDs\n"
       "  --serial-number N           seed of the factory calibration data (default "
    << "0x" << std::hex << std::uppercase << d.serialNumber << std::dec
    << ")\n"
       "\n"
       "Device:\n"
       "  --start-in-bootloader       power on into the bootloader (a new touchpad only;\n"
       "                              a loaded state keeps its mode)\n"
       "  --bootloader-version N      bootloader version, 0..255 (default "
    << static_cast<unsigned>(d.bootloaderVersion)
    << ")\n"
       "  --factory-table-size N      compensation table length, 32-bit (default "
    << d.factoryTableSize
    << ")\n"
       "  --feedconfig1 N             FeedConfig1 held at power-on, 0..255 (default: the\n"
       "                              image's own byte)\n"
       "  --dual-layout               status flag bit 0 (dual layout) set\n"
       "  --force-flag                status flag bit 5 (force) set\n"
       "  --invoke-delay-ms MS|never  time off the bus after invoke bootloader (default "
    << d.invokeDelayMs
    << ")\n"
       "  --reset-delay-ms MS|never   time off the bus after reset (default "
    << d.resetDelayMs
    << ")\n"
       "\n"
       "Faults (each off unless given):\n"
       "  --fail-set-feature N[:COUNT]      the Nth set feature fails with EIO\n"
       "  --fail-get-feature N[:COUNT]      the Nth get feature fails with EIO\n"
       "  --bad-checksum-answer N[:COUNT]   the Nth memory answer has a wrong checksum\n"
       "  --wrong-address-answer N[:COUNT]  the Nth memory answer names a wrong address\n"
       "  --wrong-length-answer N[:COUNT]   the Nth memory answer names a wrong length\n"
       "  --command-error CMD:ERR[:N[:COUNT]]\n"
       "                              command CMD (0..255 or write_data, flush, validate,\n"
       "                              reset, format_image, format_region,\n"
       "                              invoke_bootloader, write_memory, read_memory) leaves\n"
       "                              last error ERR (0..255 or NV_err_none ...\n"
       "                              NV_err_chksum_mismatch) instead of being carried out,\n"
       "                              every time or at its Nth occurrence; repeatable\n"
       "  --vanish-after N            the touchpad leaves the bus for good after the\n"
       "                              Nth exchange (set or get feature)\n"
       "  --ignore-invoke             the firmware takes invoke bootloader but stays\n"
       "  (--invoke-delay-ms never / --reset-delay-ms never: it never comes back)\n"
       "\n"
       "Decoys (HID devices that refuse every feature report), in bus order:\n"
       "  --decoy-same-ids[=NODE]     the touchpad's firmware IDs without the vendor\n"
       "                              collection\n"
       "  --decoy-other-ids VID:PID[@NODE]\n"
       "                              a mouse with other IDs\n"
       "  --decoy-vendor-collection VID:PID[@NODE]\n"
       "                              a device of these IDs that does carry a collection\n"
       "                              of usage page 0xFF01, usage 0x0002\n"
       "  --touchpad-node NODE        the touchpad's node number (default: after the\n"
       "                              highest decoy node; 0 without decoys)\n"
       "  Without @NODE a decoy takes the number after the highest in use. NODE: 0..9999.\n"
       "\n"
       "Files:\n"
       "  --state FILE                load the touchpad's saved state from FILE when it\n"
       "                              exists, save it there at the end. A loaded touchpad\n"
       "                              keeps its own identity and hardware settings unless\n"
       "                              options above give them; faults and delays are this\n"
       "                              run's\n"
       "  --flash-out FILE.hex        write the touchpad's flash as Intel HEX at the end\n"
       "  --log FILE                  one line per feature report: direction, command,\n"
       "                              address, length, last error (a new file each start)\n"
       "  --replay CAPTURE            serve the session a flasher recorded with\n"
       "                              REPORTLINK_CAPTURE=CAPTURE instead of a touchpad,\n"
       "                              exchange by exchange, as the touchpad's node; the\n"
       "                              first exchange where the program differs is told on\n"
       "                              standard error at once, and the node goes away.\n"
       "                              Without a divergence a closing line at the end says\n"
       "                              whether every exchange was played. Not with --state,\n"
       "                              --flash-out or --log; the identity, device and fault\n"
       "                              options do not apply\n"
       "  --verbose                   report mounting, nodes and the files written on\n"
       "                              standard error\n"
       "  --help                      this text\n"
       "  --version                   print \"touchpad-sim\" and the version, and exit\n"
       "\n"
       "Exit status: 0 after a clean stop, --help or --version, 1 when a file cannot be\n"
       "read or written, 2 for a usage error, 3 when the file system cannot be mounted,\n"
       "4 when a replay diverged or the program stopped before the end of the capture.\n";
  return h.str();
}

}  // namespace sim
