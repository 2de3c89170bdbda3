// The touchpad's state file and flash export: what a touchpad holds, written
// to and read from files. The device model itself lives in touchpad.cc.
#include "sim/touchpad_state.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

#include "sim/hex_digit.h"
#include "sim/intel_hex.h"
#include "sim/touchpad.h"

namespace sim {
namespace {

// Bytes in one `flash` entry of the state file. kFlashSize has to be a multiple of it, or writing
// the last line would read past the end of the flash. Files written with another value no longer
// load, because the reader expects exactly this many bytes per line.
constexpr std::size_t kFlashLineBytes = 64;
constexpr const char* kStateMagic = "veltor-touchpad-state";
// Compared for equality, so a file with a higher or a lower number is refused.
constexpr int kStateVersion = 1;

// Two upper-case digits per byte, high half first: 0x3F becomes `3F`. Unhex reads this back.
std::string Hex(const std::uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// The inverse of Hex for exactly `length` bytes. Text of another size is refused before anything
// is stored, but a bad digit further on leaves the bytes before it written. The caller must
// therefore drop `out` on false, as Deserialize does by discarding its whole State.
bool Unhex(const std::string& text, std::uint8_t* out, std::size_t length) {
  if (text.size() != 2 * length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    int high = HexDigit(text[2 * i]);
    int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // `3F` gives (3 << 4) | 15 = 63.
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

// The words have to match those the `mode` entry reads. A mode without a case here would be saved
// as `?`, which the reader refuses.
const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kFirmware: return "firmware";
    case Mode::kBootloader: return "bootloader";
    case Mode::kAbsent: return "absent";
    case Mode::kGone: return "gone";
  }
  return "?";
}

// Replaces `path` with `text`; false (and a reason) when it cannot be written.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  // Binary mode keeps the line ends as written, also on Windows. A failed open needs no check of
  // its own: it leaves the stream in a failed state, the write then does nothing, and the check
  // after the close reports it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the check, because buffered bytes may reach the file only here; a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Writes the lines of one key: each starts with the key and a blank.
class KeyWriter {
 public:
  KeyWriter(std::ostream& out, const char* key) : out_(out), key_(key) {}
  // The caller adds the values and must end the line itself. A key with several lines calls this
  // once for each.
  std::ostream& Line() { return out_ << key_ << ' '; }

 private:
  std::ostream& out_;
  // Held as a pointer, not copied; the names are string literals in StateFile::Keys.
  const char* key_;
};

// Reads the values of one line; `ok` turns false at the first bad one.
class FieldReader {
 public:
  explicit FieldReader(std::istream& in) : in_(in) {}
  // The readers test this first, so after one bad value nothing more is taken from the line. The
  // fixed-width number targets are still assigned then, with 0 or a cut value, so the caller has
  // to discard them when this is false.
  bool ok = true;

  void Word(std::string& target) { ok = ok && static_cast<bool>(in_ >> target); }
  // Takes the 0 or 1 that a stream prints for a bool by default; 2 or `true` makes the line bad.
  void Bool(bool& target) {
    int v = 0;
    ok = ok && static_cast<bool>(in_ >> v) && (v == 0 || v == 1);
    target = v == 1;
  }
  // Reads into a wider type and then checks the range. Extracting straight into a std::uint8_t
  // would take a single character, the `1` of `128`, instead of the number.
  void U8(std::uint8_t& target) {
    unsigned v = 0;
    ok = ok && static_cast<bool>(in_ >> v) && v <= 0xFF;
    target = static_cast<std::uint8_t>(v);
  }
  void U16(std::uint16_t& target) {
    unsigned v = 0;
    ok = ok && static_cast<bool>(in_ >> v) && v <= 0xFFFF;
    target = static_cast<std::uint16_t>(v);
  }
  // The 64-bit intermediate lets 4294967296 be read whole and refused, rather than cut to 0.
  void U32(std::uint32_t& target) {
    unsigned long long v = 0;
    ok = ok && static_cast<bool>(in_ >> v) && v <= 0xFFFFFFFFull;
    target = static_cast<std::uint32_t>(v);
  }
  void U64(std::uint64_t& target) {
    unsigned long long v = 0;
    ok = ok && static_cast<bool>(in_ >> v);
    target = v;
  }
  void Int(int& target) { ok = ok && static_cast<bool>(in_ >> target); }
  // The order has to stay that of WriteWindow: first, then count.
  void Window(FaultWindow& w) {
    U64(w.first);
    U64(w.count);
  }
  // The bytes form one word without blanks, so it must have exactly 2 * `length` digits.
  void HexBytes(std::uint8_t* out, std::size_t length) {
    std::string hex;
    ok = ok && static_cast<bool>(in_ >> hex) && Unhex(hex, out, length);
  }
  // Whether anything but blanks is left on the line.
  bool Rest() {
    // The extraction skips trailing blanks, so only a further value counts. Deserialize uses this
    // to refuse lines with more values than their key takes.
    std::string rest;
    return static_cast<bool>(in_ >> rest);
  }

 private:
  std::istream& in_;
};

void WriteWindow(KeyWriter& w, const FaultWindow& window) { w.Line() << window.first << ' ' << window.count << '\n'; }

}  // namespace

// The state as the file holds it (times relative to now), and the table of
// its keys. Reading fills a fresh State, so a file replaces the touchpad's
// state only once it has been read whole; the defaults below are what a key
// missing from the file leaves.
class StateFile {
 public:
  struct State {
    TouchpadSettings settings;
    Mode mode = Mode::kFirmware;
    Touchpad::ReturnKind returnKind = Touchpad::ReturnKind::kAfterReset;
    // Written only while absent.
    bool returnNever = false;
    // A distance, not a clock reading, so that it survives a change of clock. With a return due at
    // 1250 and saved at 1000 this is 250; loaded when the clock shows 40, the return is due at
    // 290.
    std::uint64_t returnInMs = 0;
    bool imageValid = false;
    std::uint8_t lastError = nv::kNone;
    std::uint64_t busyForMs = 0;
    // A command byte, or -1, which no byte can equal.
    int lastCommand = -1;
    std::uint32_t lastAnswerAddress = 0;
    std::uint32_t lastAnswerLength = 0;
    bool injectedLast = false;
    std::array<std::uint8_t, kReportLength - 6> answer{};
    std::array<std::uint8_t, kInfoBlockSize> ram{};
    Touchpad::FormatImageInfo formatImage;
    std::vector<Touchpad::Region> regions;
    // Staged bytes count only where `stagedMask` is nonzero; the others are not saved and come
    // back as 0.
    std::vector<std::uint8_t> staged = std::vector<std::uint8_t>(kFlashSize, 0);
    std::vector<std::uint8_t> stagedMask = std::vector<std::uint8_t>(kFlashSize, 0);
    // The 0xFF fill does not survive a successful load, because every flash line has to be present
    // in the file.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
    Counters counters;
    Touchpad::Progress progress;

    // What reading has seen: the mode, the RAM and every flash line must be there.
    bool sawMode = false;
    bool sawRam = false;
    // One flag for each `flash` line, indexed by offset / kFlashLineBytes. A line given twice is
    // accepted and the later one wins.
    std::vector<bool> flashSeen = std::vector<bool>(kFlashSize / kFlashLineBytes, false);
  };

  // One row of the table that saving and loading share. Both functions have to agree on the order
  // and format of the values. They are plain function pointers, so the lambdas in Keys cannot
  // capture anything.
  struct Key {
    const char* name;
    // Writes every line of the key (none, one or several).
    void (*write)(const State& s, KeyWriter& w);
    // Reads the values of one line of the key.
    void (*read)(FieldReader& f, State& s);
  };

  static const std::vector<Key>& Keys();
  // Capture and Apply deal with the device, Serialize and Deserialize with the text; a State is
  // what passes between them.
  static State Capture(const Touchpad& touchpad);
  static void Apply(State state, Touchpad& touchpad);
  static std::string Serialize(const Touchpad& touchpad);
  static bool Deserialize(const std::string& text, Touchpad& touchpad, std::string* error);
};

// Lines are written in the order of this table, but found by name when read, so the order in a
// file is free. The exception is `commandError` and `region`, where each line appends to a list
// and so fixes its order. The table is built once, at the first call.
const std::vector<StateFile::Key>& StateFile::Keys() {
  using RK = Touchpad::ReturnKind;
  static const std::vector<Key> keys = {
      {"variant",
       [](const State& s, KeyWriter& w) { w.Line() << (s.settings.variant == Variant::kI2c ? "i2c" : "usb") << '\n'; },
       [](FieldReader& f, State& s) {
         std::string v;
         f.Word(v);
         f.ok = f.ok && (v == "usb" || v == "i2c");
         s.settings.variant = v == "i2c" ? Variant::kI2c : Variant::kUsb;
       }},
      {"firmwareIds",
       [](const State& s, KeyWriter& w) {
         w.Line() << s.settings.firmwareVendorId << ' ' << s.settings.firmwareProductId << '\n';
       },
       [](FieldReader& f, State& s) {
         f.U16(s.settings.firmwareVendorId);
         f.U16(s.settings.firmwareProductId);
       }},
      {"bootloaderIds",
       [](const State& s, KeyWriter& w) {
         w.Line() << s.settings.bootloaderVendorId << ' ' << s.settings.bootloaderProductId << '\n';
       },
       [](FieldReader& f, State& s) {
         f.U16(s.settings.bootloaderVendorId);
         f.U16(s.settings.bootloaderProductId);
       }},
      {"bootloaderKeepsFirmwareIds",
       [](const State& s, KeyWriter& w) { w.Line() << s.settings.bootloaderKeepsFirmwareIds << '\n'; },
       [](FieldReader& f, State& s) { f.Bool(s.settings.bootloaderKeepsFirmwareIds); }},
      {"bootloaderVersion",
       [](const State& s, KeyWriter& w) { w.Line() << static_cast<unsigned>(s.settings.bootloaderVersion) << '\n'; },
       [](FieldReader& f, State& s) { f.U8(s.settings.bootloaderVersion); }},
      {"factoryTableSize", [](const State& s, KeyWriter& w) { w.Line() << s.settings.factoryTableSize << '\n'; },
       [](FieldReader& f, State& s) { f.U32(s.settings.factoryTableSize); }},
      {"feedConfig1",
       [](const State& s, KeyWriter& w) {
         if (s.settings.feedConfig1) {
           // Without the cast a std::uint8_t would be printed as a character; 0x80 has to come out
           // as `128`.
           w.Line() << static_cast<unsigned>(*s.settings.feedConfig1) << '\n';
         } else {
           // An unset value needs a word of its own, since any number from 0 to 255 reads back as
           // a set one.
           w.Line() << "none\n";
         }
       },
       [](FieldReader& f, State& s) {
         // Read as a word first because it may be `none`; only otherwise is it taken as a number,
         // at most 255.
         std::string v;
         f.Word(v);
         if (f.ok && v == "none") {
           s.settings.feedConfig1.reset();
         } else if (f.ok) {
           std::istringstream number(v);
           unsigned value = 0;
           f.ok = static_cast<bool>(number >> value) && value <= 0xFF;
           s.settings.feedConfig1 = static_cast<std::uint8_t>(value);
         }
       }},
      {"serialNumber", [](const State& s, KeyWriter& w) { w.Line() << s.settings.serialNumber << '\n'; },
       [](FieldReader& f, State& s) { f.U32(s.settings.serialNumber); }},
      {"startInBootloader", [](const State& s, KeyWriter& w) { w.Line() << s.settings.startInBootloader << '\n'; },
       [](FieldReader& f, State& s) { f.Bool(s.settings.startInBootloader); }},
      {"invokeDelayMs", [](const State& s, KeyWriter& w) { w.Line() << s.settings.invokeDelayMs << '\n'; },
       [](FieldReader& f, State& s) { f.U64(s.settings.invokeDelayMs); }},
      {"resetDelayMs", [](const State& s, KeyWriter& w) { w.Line() << s.settings.resetDelayMs << '\n'; },
       [](FieldReader& f, State& s) { f.U64(s.settings.resetDelayMs); }},
      {"dualLayout", [](const State& s, KeyWriter& w) { w.Line() << s.settings.dualLayout << '\n'; },
       [](FieldReader& f, State& s) { f.Bool(s.settings.dualLayout); }},
      {"force", [](const State& s, KeyWriter& w) { w.Line() << s.settings.force << '\n'; },
       [](FieldReader& f, State& s) { f.Bool(s.settings.force); }},
      {"failSetFeature", [](const State& s, KeyWriter& w) { WriteWindow(w, s.settings.faults.failSetFeature); },
       [](FieldReader& f, State& s) { f.Window(s.settings.faults.failSetFeature); }},
      {"failGetFeature", [](const State& s, KeyWriter& w) { WriteWindow(w, s.settings.faults.failGetFeature); },
       [](FieldReader& f, State& s) { f.Window(s.settings.faults.failGetFeature); }},
      {"badChecksumAnswer", [](const State& s, KeyWriter& w) { WriteWindow(w, s.settings.faults.badChecksumAnswer); },
       [](FieldReader& f, State& s) { f.Window(s.settings.faults.badChecksumAnswer); }},
      {"wrongAddressAnswer", [](const State& s, KeyWriter& w) { WriteWindow(w, s.settings.faults.wrongAddressAnswer); },
       [](FieldReader& f, State& s) { f.Window(s.settings.faults.wrongAddressAnswer); }},
      {"wrongLengthAnswer", [](const State& s, KeyWriter& w) { WriteWindow(w, s.settings.faults.wrongLengthAnswer); },
       [](FieldReader& f, State& s) { f.Window(s.settings.faults.wrongLengthAnswer); }},
      {"commandError",
       [](const State& s, KeyWriter& w) {
         // One line for each fault, and none at all when the list is empty.
         for (const CommandFault& c : s.settings.faults.commandErrors) {
           w.Line() << static_cast<unsigned>(c.command) << ' ' << static_cast<unsigned>(c.lastError) << ' '
                    << c.occurrences.first << ' ' << c.occurrences.count << '\n';
         }
       },
       [](FieldReader& f, State& s) {
         CommandFault c;
         f.U8(c.command);
         f.U8(c.lastError);
         f.Window(c.occurrences);
         s.settings.faults.commandErrors.push_back(c);
       }},
      {"vanishAfterExchange",
       [](const State& s, KeyWriter& w) { w.Line() << s.settings.faults.vanishAfterExchange << '\n'; },
       [](FieldReader& f, State& s) { f.U64(s.settings.faults.vanishAfterExchange); }},
      {"ignoreInvoke", [](const State& s, KeyWriter& w) { w.Line() << s.settings.faults.ignoreInvoke << '\n'; },
       [](FieldReader& f, State& s) { f.Bool(s.settings.faults.ignoreInvoke); }},

      {"mode", [](const State& s, KeyWriter& w) { w.Line() << ModeName(s.mode) << '\n'; },
       [](FieldReader& f, State& s) {
         std::string v;
         f.Word(v);
         // A missing or unknown word falls through to the last branch and makes the line bad.
         if (v == "firmware") s.mode = Mode::kFirmware;
         else if (v == "bootloader") s.mode = Mode::kBootloader;
         else if (v == "absent") s.mode = Mode::kAbsent;
         else if (v == "gone") s.mode = Mode::kGone;
         else f.ok = false;
         s.sawMode = true;
       }},
      {"returnKind",
       [](const State& s, KeyWriter& w) { w.Line() << (s.returnKind == RK::kAfterReset ? "reset" : "invoke") << '\n'; },
       [](FieldReader& f, State& s) {
         std::string v;
         f.Word(v);
         f.ok = f.ok && (v == "reset" || v == "invoke");
         s.returnKind = v == "invoke" ? RK::kAfterInvoke : RK::kAfterReset;
       }},
      {"returnInMs",
       [](const State& s, KeyWriter& w) {
         // The wait matters only while absent. For the other modes Apply derives the return time
         // from the mode alone, so no line is needed.
         if (s.mode != Mode::kAbsent) return;
         if (s.returnNever) {
           // Stored as a word, because the distance from now to kNever is just a large number that
           // changes with the clock.
           w.Line() << "never\n";
         } else {
           w.Line() << s.returnInMs << '\n';
         }
       },
       [](FieldReader& f, State& s) {
         std::string v;
         f.Word(v);
         if (f.ok && v == "never") {
           s.returnNever = true;
         } else if (f.ok) {
           std::istringstream number(v);
           unsigned long long value = 0;
           f.ok = static_cast<bool>(number >> value);
           s.returnInMs = value;
         }
       }},
      {"imageValid", [](const State& s, KeyWriter& w) { w.Line() << s.imageValid << '\n'; },
       [](FieldReader& f, State& s) { f.Bool(s.imageValid); }},
      {"lastError", [](const State& s, KeyWriter& w) { w.Line() << static_cast<unsigned>(s.lastError) << '\n'; },
       [](FieldReader& f, State& s) { f.U8(s.lastError); }},
      {"busyForMs", [](const State& s, KeyWriter& w) { w.Line() << s.busyForMs << '\n'; },
       [](FieldReader& f, State& s) { f.U64(s.busyForMs); }},
      {"lastCommand",
       [](const State& s, KeyWriter& w) {
         w.Line() << s.lastCommand << ' ' << s.lastAnswerAddress << ' ' << s.lastAnswerLength << ' ' << s.injectedLast
                  << '\n';
       },
       [](FieldReader& f, State& s) {
         f.Int(s.lastCommand);
         // -1 has to pass, being the default; other values must fit a byte.
         f.ok = f.ok && s.lastCommand >= -1 && s.lastCommand <= 0xFF;
         f.U32(s.lastAnswerAddress);
         f.U32(s.lastAnswerLength);
         f.Bool(s.injectedLast);
       }},
      {"answer", [](const State& s, KeyWriter& w) { w.Line() << Hex(s.answer.data(), s.answer.size()) << '\n'; },
       [](FieldReader& f, State& s) { f.HexBytes(s.answer.data(), s.answer.size()); }},
      {"ram", [](const State& s, KeyWriter& w) { w.Line() << Hex(s.ram.data(), s.ram.size()) << '\n'; },
       [](FieldReader& f, State& s) {
         f.HexBytes(s.ram.data(), s.ram.size());
         // Set even after bad digits, which does no harm: Deserialize refuses such a line before
         // it looks at this flag.
         s.sawRam = true;
       }},
      {"formatImage",
       [](const State& s, KeyWriter& w) {
         const Touchpad::FormatImageInfo& i = s.formatImage;
         // The region bytes go out as one hexadecimal word, so the line has five values separated
         // by blanks, in the order the reader takes them.
         w.Line() << i.done << ' ' << static_cast<unsigned>(i.regionCount) << ' '
                  << Hex(i.firstRegionBytes.data(), i.firstRegionBytes.size()) << ' ' << i.hidDescriptorAddress << ' '
                  << static_cast<unsigned>(i.i2cAddress) << '\n';
       },
       [](FieldReader& f, State& s) {
         Touchpad::FormatImageInfo& i = s.formatImage;
         f.Bool(i.done);
         f.U8(i.regionCount);
         f.HexBytes(i.firstRegionBytes.data(), i.firstRegionBytes.size());
         f.U16(i.hidDescriptorAddress);
         f.U8(i.i2cAddress);
       }},
      {"region",
       [](const State& s, KeyWriter& w) {
         for (const Touchpad::Region& r : s.regions) {
           w.Line() << static_cast<unsigned>(r.index) << ' ' << r.start << ' ' << r.length << ' ' << r.checksum << '\n';
         }
       },
       [](FieldReader& f, State& s) {
         Touchpad::Region r;
         f.U8(r.index);
         f.U32(r.start);
         f.U32(r.length);
         f.U32(r.checksum);
         // The region has to lie inside the flash. The end is computed in 64 bits because a 32-bit
         // sum can wrap: start 0xFFFFFFFF with length 2 would give 1 and pass for an end within
         // the flash. A region of length 0 may start exactly at the end.
         f.ok = f.ok && r.start >= kFlashStart &&
                static_cast<std::uint64_t>(r.start) + r.length <= static_cast<std::uint64_t>(kFlashStart) + kFlashSize;
         s.regions.push_back(r);
       }},
      {"staged",
       [](const State& s, KeyWriter& w) {
         for (std::size_t i = 0; i < kFlashSize; ++i) {
           // Only staged bytes get a line, with their offset and value, so a touchpad with nothing
           // staged writes none.
           if (s.stagedMask[i]) w.Line() << i << ' ' << Hex(&s.staged[i], 1) << '\n';
         }
       },
       [](FieldReader& f, State& s) {
         std::uint32_t at = 0;
         f.U32(at);
         f.ok = f.ok && at < kFlashSize;
         // Guards the indexing: a refused offset may lie outside both arrays.
         if (f.ok) {
           f.HexBytes(&s.staged[at], 1);
           s.stagedMask[at] = 1;
         }
       }},
      {"flash",
       [](const State& s, KeyWriter& w) {
         for (std::size_t at = 0; at < kFlashSize; at += kFlashLineBytes) {
           // Offsets count from the start of the flash array, not from kFlashStart: 0, 64, 128 and
           // so on.
           w.Line() << at << ' ' << Hex(s.flash.data() + at, kFlashLineBytes) << '\n';
         }
       },
       [](FieldReader& f, State& s) {
         std::uint32_t at = 0;
         f.U32(at);
         // Offset 64 passes, 65 does not. With every line on a 64-byte border, two lines cannot
         // overlap in part, and one flag per line is enough to tell whether the flash is complete.
         f.ok = f.ok && at % kFlashLineBytes == 0 && at < kFlashSize;
         if (f.ok) {
           f.HexBytes(s.flash.data() + at, kFlashLineBytes);
           s.flashSeen[at / kFlashLineBytes] = true;
         }
       }},
      {"counters",
       [](const State& s, KeyWriter& w) {
         const Counters& c = s.counters;
         // These eight values have to stay in the reader's order. They are all plain numbers, so
         // two swapped ones would load without an error.
         w.Line() << c.setFeatures << ' ' << c.getFeatures << ' ' << c.failedSetFeatures << ' ' << c.failedGetFeatures
                  << ' ' << c.exchanges << ' ' << c.memoryAnswers << ' ' << c.firmwareBoots << ' ' << c.bootloaderStarts
                  << '\n';
       },
       [](FieldReader& f, State& s) {
         Counters& c = s.counters;
         f.U64(c.setFeatures);
         f.U64(c.getFeatures);
         f.U64(c.failedSetFeatures);
         f.U64(c.failedGetFeatures);
         f.U64(c.exchanges);
         f.U64(c.memoryAnswers);
         f.U64(c.firmwareBoots);
         f.U64(c.bootloaderStarts);
       }},
      {"commandCount",
       [](const State& s, KeyWriter& w) {
         for (std::size_t code = 0; code < s.counters.commands.size(); ++code) {
           // Counts of zero are left out; a code missing from the file keeps the default of a
           // fresh State.
           if (s.counters.commands[code]) w.Line() << code << ' ' << s.counters.commands[code] << '\n';
         }
       },
       [](FieldReader& f, State& s) {
         // The byte type keeps the index at 255 or below even for a refused number: 256 is cut to
         // 0, and the line is rejected once this function returns.
         std::uint8_t code = 0;
         f.U8(code);
         f.U64(s.counters.commands[code]);
       }},
      {"progress",
       [](const State& s, KeyWriter& w) {
         // Kept apart from `counters`, although some of the counts look alike: the faults are
         // measured against these. When WithoutFaultProgress has removed them from the text, the
         // defaults stay and the faults count from the start again.
         const Touchpad::Progress& p = s.progress;
         w.Line() << p.sets << ' ' << p.gets << ' ' << p.exchanges << ' ' << p.memoryAnswers << '\n';
       },
       [](FieldReader& f, State& s) {
         Touchpad::Progress& p = s.progress;
         f.U64(p.sets);
         f.U64(p.gets);
         f.U64(p.exchanges);
         f.U64(p.memoryAnswers);
       }},
      {"commandProgress",
       [](const State& s, KeyWriter& w) {
         // Laid out like `commandCount`, again without the zero entries.
         for (std::size_t code = 0; code < s.progress.commands.size(); ++code) {
           if (s.progress.commands[code]) w.Line() << code << ' ' << s.progress.commands[code] << '\n';
         }
       },
       [](FieldReader& f, State& s) {
         std::uint8_t code = 0;
         f.U8(code);
         f.U64(s.progress.commands[code]);
       }},
  };
  return keys;
}

// Takes a full copy by value. `now` is read once, so both points in time are turned into distances
// from the same moment.
StateFile::State StateFile::Capture(const Touchpad& t) {
  std::uint64_t now = t.Now();
  State s;
  s.settings = t.settings_;
  s.mode = t.mode_;
  s.returnKind = t.returnKind_;
  // Noted separately, because subtracting `now` from kNever below yields an ordinary number.
  s.returnNever = t.returnAtMs_ == kNever;
  // A moment already past gives 0 instead of wrapping in unsigned arithmetic, for example when due
  // at 100 with the clock at 150. The busy time below is treated the same way.
  s.returnInMs = t.returnAtMs_ > now ? t.returnAtMs_ - now : 0;
  s.imageValid = t.imageValid_;
  s.lastError = t.lastError_;
  s.busyForMs = t.busyUntilMs_ > now ? t.busyUntilMs_ - now : 0;
  s.lastCommand = t.lastCommand_;
  s.lastAnswerAddress = t.lastAnswerAddress_;
  s.lastAnswerLength = t.lastAnswerLength_;
  s.injectedLast = t.injectedLast_;
  s.answer = t.answer_;
  s.ram = t.ram_;
  s.formatImage = t.formatImage_;
  s.regions = t.regions_;
  s.staged = t.staged_;
  s.stagedMask = t.stagedMask_;
  s.flash = t.flash_;
  s.counters = t.counters_;
  s.progress = t.progress_;
  return s;
}

// Reverses Capture and has no way to report a failure, so every check on the file has to come
// before it. `s` is this function's own copy, which is why its vectors can be moved out.
void StateFile::Apply(State s, Touchpad& t) {
  std::uint64_t now = t.Now();
  t.settings_ = std::move(s.settings);
  t.flash_ = std::move(s.flash);
  t.ram_ = s.ram;
  t.answer_ = s.answer;
  t.staged_ = std::move(s.staged);
  t.stagedMask_ = std::move(s.stagedMask);
  t.regions_ = std::move(s.regions);
  t.formatImage_ = s.formatImage;
  t.counters_ = s.counters;
  t.progress_ = s.progress;
  t.mode_ = s.mode;
  t.returnKind_ = s.returnKind;
  // Stops at kNever instead of wrapping to an early time: if `now` is 10 below kNever, a wait of
  // 20 gives kNever. The test subtracts because the sum itself could already have wrapped.
  std::uint64_t returnAt = s.returnInMs > kNever - now ? kNever : now + s.returnInMs;
  // Absent uses the saved wait, gone does not come back, and the two modes in which the device is
  // present get 0, as no return is pending.
  t.returnAtMs_ = s.mode == Mode::kAbsent ? (s.returnNever ? kNever : returnAt) : (s.mode == Mode::kGone ? kNever : 0);
  ++t.instance_;  // handles opened before the load belong to another device
  t.imageValid_ = s.imageValid;
  t.lastError_ = s.lastError;
  // An idle touchpad gets 0 rather than the current time.
  t.busyUntilMs_ = s.busyForMs ? now + s.busyForMs : 0;
  t.lastCommand_ = s.lastCommand;
  t.lastAnswerAddress_ = s.lastAnswerAddress;
  t.lastAnswerLength_ = s.lastAnswerLength;
  t.injectedLast_ = s.injectedLast;
}

// Works on one snapshot, so all lines describe the same moment.
std::string StateFile::Serialize(const Touchpad& touchpad) {
  State state = Capture(touchpad);
  std::ostringstream out;
  out << kStateMagic << ' ' << kStateVersion << '\n';
  for (const Key& key : Keys()) {
    KeyWriter writer(out, key.name);
    key.write(state, writer);
  }
  // Has to stay the last line: Deserialize stops reading here and takes a text without it for a
  // cut-off file.
  out << "end\n";
  return out.str();
}

// Collects everything in a local State and applies it after the last check, so the touchpad is
// unchanged when this returns false. Apart from the mode, the RAM and the flash, a missing key is
// no error.
bool StateFile::Deserialize(const std::string& text, Touchpad& touchpad, std::string* error) {
  // `error` may be null, and it is left alone on success.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  State state;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  if (!std::getline(in, line)) return fail("empty state file");
  ++lineNumber;
  {
    std::istringstream first(line);
    std::string magic;
    int version = 0;
    if (!(first >> magic >> version) || magic != kStateMagic) return fail("not a touchpad state file");
    if (version != kStateVersion) return fail("unsupported state file version " + std::to_string(version));
  }
  bool sawEnd = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    // Accepts files with CR LF line ends. Without this, a blank line in such a file would still
    // hold the CR, pass the test for empty lines and fail as an unknown entry with an empty name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "end") {
      // Whatever follows `end` is ignored.
      sawEnd = true;
      break;
    }
    const std::vector<Key>& keys = Keys();
    auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return name == k.name; });
    // An unknown key stops the load instead of being skipped, so renaming or dropping a row of the
    // table shuts out files that still contain it.
    if (key == keys.end()) return fail("line " + std::to_string(lineNumber) + ": unknown entry '" + name + "'");
    FieldReader reader(fields);
    key->read(reader, state);
    // Too few values clear `ok`, too many are found by Rest().
    if (!reader.ok || reader.Rest()) return fail("line " + std::to_string(lineNumber) + ": bad '" + name + "' entry");
  }
  if (!sawEnd) return fail("state file is cut off (no 'end' line)");
  if (!state.sawMode || !state.sawRam) return fail("state file lacks the device mode or RAM");
  // One missing line is enough to refuse the file; otherwise its 64 bytes of 0xFF fill would pass
  // for saved content.
  if (std::find(state.flashSeen.begin(), state.flashSeen.end(), false) != state.flashSeen.end()) {
    return fail("state file does not hold the whole flash");
  }
  Apply(std::move(state), touchpad);
  return true;
}

// The names come in table order, which is also the order in a saved file. The header line and
// `end` are not keys and do not appear.
std::vector<std::string> StateFileKeys() {
  std::vector<std::string> names;
  for (const StateFile::Key& key : StateFile::Keys()) names.push_back(key.name);
  return names;
}

std::string Touchpad::SerializeState() const { return StateFile::Serialize(*this); }

bool Touchpad::DeserializeState(const std::string& text, std::string* error) {
  return StateFile::Deserialize(text, *this, error);
}

bool Touchpad::SaveState(const std::string& path, std::string* error) const {
  return WriteTextFile(path, SerializeState(), error);
}

bool Touchpad::LoadState(const std::string& path, std::string* error) {
  // Read in binary, so CR LF line ends arrive as they are; Deserialize strips the CR.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  // Copies the whole file at once. An empty file gives an empty text, which DeserializeState
  // refuses with its own reason.
  text << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return DeserializeState(text.str(), error);
}

// ---------------------------------------------------------------------------
// Flash export

std::string Touchpad::FlashAsIntelHex() const {
  // The whole flash array becomes a single region at kFlashStart. Bytes that are only staged, and
  // the RAM, are not part of the export.
  ImageRegion all;
  all.start = kFlashStart;
  all.data = flash_;
  return ToIntelHex({all});
}

// Replaces the file through the same writer as SaveState, so failures are reported in the same
// way.
bool Touchpad::WriteFlashHex(const std::string& path, std::string* error) const {
  return WriteTextFile(path, FlashAsIntelHex(), error);
}

}  // namespace sim
