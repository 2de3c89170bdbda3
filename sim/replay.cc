/*
 * Parses a recorded session into a list of exchanges and plays that list against a live program.
 * ParseCapture keeps the exchanges the device side would see, and ReplayDevice walks them with
 * next_, which moves on by one for each exchange played. A successful connect takes two steps,
 * NoteAttributesRead and then NoteCapabilitiesRead, while a feature transfer takes a single call.
 * The first mismatch goes to Diverge, after which next_ stands still and transfers fail. Summary
 * reports how far the program got.
 */
#include "sim/replay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "sim/hex_digit.h"

namespace sim {
namespace {

// The errno values a Linux transfer can fail with; anything else is EIO.
constexpr std::uint32_t kLargestErrno = 133;

std::string IdText(std::uint16_t vendorId, std::uint16_t productId) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", vendorId, productId);
  return text;
}

bool ParseIds(const std::string& text, std::uint16_t* vendorId, std::uint16_t* productId) {
  unsigned vid = 0, pid = 0;
  char end = 0;
  // The extra %c catches leftovers: "FEED:E000" converts two items and passes, while "FEED:E00x"
  // converts three and is refused.
  if (text.size() != 9 || std::sscanf(text.c_str(), "%4x:%4x%c", &vid, &pid, &end) != 2) return false;
  *vendorId = static_cast<std::uint16_t>(vid);
  *productId = static_cast<std::uint16_t>(pid);
  return true;
}

bool ParseBytes(const std::string& text, std::size_t length, std::vector<std::uint8_t>* bytes) {
  // The digits stand without separators, so length 2 needs four characters such as "0704".
  // ParseCapture passes a non-empty field, which means a length of 0 is refused and a parsed
  // transfer has at least one byte.
  if (text.size() != 2 * length) return false;
  bytes->resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const int d = HexDigit(text[2 * i + k]);
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    (*bytes)[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

std::string FirstBytes(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  char text[4];
  for (std::size_t i = 0; i < length && i < 12; ++i) {
    std::snprintf(text, sizeof text, " %02X", bytes[i]);
    out += text;
  }
  if (length > 12) out += " ...";
  return out;
}

const char* KindName(CapturedExchange::Kind kind) {
  switch (kind) {
    case CapturedExchange::Kind::kConnect: return "connect";
    case CapturedExchange::Kind::kSet: return "set";
    case CapturedExchange::Kind::kGet: return "get";
  }
  return "?";
}

}  // namespace

bool ParseCapture(const std::string& text, std::vector<CapturedExchange>* exchanges, std::string* error) {
  exchanges->clear();
  std::istringstream in(text);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number matches the line in the
    // capture file.
    ++number;
    // Without this, a blank line ending in CR LF would not count as empty and would fail with too
    // few fields.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    auto bad = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + " of the capture: " + why;
      return false;
    };
    if (f.size() < 5) return bad("too few fields");
    // The time is checked for digits but not stored, so it has no effect on the replay's pace.
    for (char c : f[0]) {
      if (c < '0' || c > '9') return bad("no time in milliseconds");
    }
    CapturedExchange e;
    e.line = number;
    const std::string& kind = f[1];
    long result = 0;
    unsigned long lastError = 0;
    char* end = nullptr;
    result = std::strtol(f[3].c_str(), &end, 10);
    if (end == f[3].c_str() || *end != '\0') return bad("no result");
    lastError = std::strtoul(f[4].c_str(), &end, 10);
    if (end == f[4].c_str() || *end != '\0') return bad("no last error");
    e.result = static_cast<std::int32_t>(result);
    e.lastError = static_cast<std::uint32_t>(lastError);
    if (kind == "disconnect" || kind == "reconnect") {
      if (f.size() != 5) return bad("unexpected fields after the last error");
      continue;  // nothing the device sees
    }
    if (kind == "connect") {
      if (!ParseIds(f[2], &e.vendorId, &e.productId)) return bad("no VVVV:PPPP");
      if (f.size() == 6 && f[5] == "connected") continue;  // refused without asking the platform
      if (f.size() != 5) return bad("unexpected fields after the last error");
      e.kind = CapturedExchange::Kind::kConnect;
    } else if (kind == "set" || kind == "get") {
      e.kind = kind == "set" ? CapturedExchange::Kind::kSet : CapturedExchange::Kind::kGet;
      if (f.size() != 7) return bad("a transfer needs its length and bytes");
      const unsigned long length = std::strtoul(f[5].c_str(), &end, 10);
      // The upper bound also stops "-1", which strtoul turns into a huge value, before the length
      // is doubled in ParseBytes.
      if (end == f[5].c_str() || *end != '\0' || length > 0xFFFF) return bad("no length");
      // Checked before the "none" test, so a malformed transfer fails the whole capture even if it
      // would not be played.
      if (!ParseBytes(f[6], length, &e.bytes)) return bad("the bytes do not match the length");
      if (f[2] == "none") continue;  // the link was not connected: the platform never saw it
      if (!ParseIds(f[2], &e.vendorId, &e.productId)) return bad("no VVVV:PPPP");
    } else {
      return bad("unknown exchange '" + kind + "'");
    }
    exchanges->push_back(std::move(e));
  }
  return true;
}

std::string Describe(const CapturedExchange& e) {
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict in
  // prefixing a std::string with a literal.
  std::string out = "line ";
  out += std::to_string(e.line);
  out += ": ";
  out += KindName(e.kind);
  out += ' ';
  out += IdText(e.vendorId, e.productId);
  if (e.kind == CapturedExchange::Kind::kConnect) return out + (e.result == 0 ? " (found)" : " (not found)");
  out += ' ';
  out += std::to_string(e.bytes.size());
  out += " bytes";
  out += FirstBytes(e.bytes.data(), e.bytes.size());
  if (e.result != 0) {
    out += " (failed, error ";
    out += std::to_string(e.lastError);
    out += ')';
  }
  return out;
}

ReplayDevice::ReplayDevice(std::vector<CapturedExchange> exchanges, std::ostream* messages)
    : exchanges_(std::move(exchanges)), messages_(messages), descriptor_(TouchpadReportDescriptor(true)) {}

// Reading an ID leaves next_ alone, so VendorId and ProductId describe the same exchange in
// whichever order they are called. For a failed connect to FEED this returns 0112, which differs
// in every bit. After a divergence or the last exchange, the IDs of the last connection played
// remain visible.
std::uint16_t ReplayDevice::VendorId() {
  const CapturedExchange* e = Next();
  if (diverged_ || e == nullptr) return vendorId_;
  if (e->kind == CapturedExchange::Kind::kConnect) {
    return e->result == 0 ? e->vendorId : static_cast<std::uint16_t>(~e->vendorId);
  }
  return e->vendorId;
}

std::uint16_t ReplayDevice::ProductId() {
  const CapturedExchange* e = Next();
  if (diverged_ || e == nullptr) return productId_;
  if (e->kind == CapturedExchange::Kind::kConnect) {
    return e->result == 0 ? e->productId : static_cast<std::uint16_t>(~e->productId);
  }
  return e->productId;
}

void ReplayDevice::Diverge(const std::string& what) {
  if (diverged_) return;
  diverged_ = true;
  const CapturedExchange* e = Next();
  // next_ counts the exchanges already played, so after four of them the message names exchange 5.
  // The text in `what` has to continue a sentence that begins with "the program".
  divergence_ = "replay diverges at exchange " + std::to_string(next_ + 1) + " of " +
                std::to_string(exchanges_.size()) + ": the capture has " +
                (e != nullptr ? Describe(*e) : std::string("nothing more")) + "; the program " + what;
  if (messages_ != nullptr) *messages_ << "touchpad-sim: " << divergence_ << std::endl;
}

void ReplayDevice::NoteAttributesRead() {
  const CapturedExchange* e = Next();
  if (diverged_) return;
  if (e == nullptr) return Diverge("connects again");
  // A look at the attributes of the device the program holds (a run report
  // asks which bus it is on) is no connect: the transfers go on.
  if (e->kind != CapturedExchange::Kind::kConnect && !attemptPending_ && vendorId_ == e->vendorId &&
      productId_ == e->productId) {
    return;
  }
  if (e->kind != CapturedExchange::Kind::kConnect) return Diverge("connects instead");
  if (e->result != 0) {
    ++next_;  // the program saw other IDs: its attempt fails, as captured
    return;
  }
  // A second look at the attributes without taking the device: the
  // program's earlier attempt asked for other IDs and failed.
  if (attemptPending_) return Diverge("did not take the device (it asked for other IDs)");
  // next_ stays on this connect until NoteCapabilitiesRead clears the flag and steps on. While the
  // flag is set, the next exchange is therefore a successful connect.
  attemptPending_ = true;
}

void ReplayDevice::NoteCapabilitiesRead() {
  const CapturedExchange* e = Next();
  if (diverged_ || e == nullptr) return;
  // The attributes were passed over as a look at the held device, but the
  // program goes on to take a device: a connect where a transfer is due.
  if (!attemptPending_ && e->kind != CapturedExchange::Kind::kConnect) return Diverge("connects instead");
  // A capabilities read with a connect due but no attributes read before it changes nothing, so
  // the connect remains to be played.
  if (!attemptPending_ || e->kind != CapturedExchange::Kind::kConnect) return;
  attemptPending_ = false;
  vendorId_ = e->vendorId;
  productId_ = e->productId;
  ++next_;
}

long ReplayDevice::SetFeature(const std::uint8_t* report, std::size_t length) {
  if (diverged_) return -ENODEV;
  const CapturedExchange* e = Next();
  const std::string sent = "sends " + std::to_string(length) + " bytes" + FirstBytes(report, length);
  if (e == nullptr || e->kind != CapturedExchange::Kind::kSet) {
    Diverge(e != nullptr && e->kind == CapturedExchange::Kind::kConnect && attemptPending_
                ? "did not take the device (it asked for other IDs) and " + sent
                : sent);
    return -ENODEV;
  }
  // The lengths must agree before the loop, which indexes both buffers up to length.
  if (length != e->bytes.size()) {
    Diverge(sent);
    return -ENODEV;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (report[i] == e->bytes[i]) continue;
    char detail[80];
    std::snprintf(detail, sizeof detail, ", first different at byte %zu: %02X where the capture has %02X", i, report[i],
                  e->bytes[i]);
    Diverge(sent + detail);
    return -ENODEV;
  }
  // The exchange counts as played even when the captured result is a failure. For 531 bytes, a
  // success returns 531 and a failure without an error value 530, which the in-process backend
  // turns into EIO. An error of 32 returns -32, and one of 995 lies above kLargestErrno and
  // returns -EIO.
  ++next_;
  if (e->result == 0) return static_cast<long>(length);
  if (e->lastError == 0) return static_cast<long>(length) - 1;  // a short transfer: no errno of its own
  return -static_cast<long>(e->lastError <= kLargestErrno ? e->lastError : EIO);
}

// The caller puts the wanted report ID in byte 0 of its buffer, and that byte is compared with the
// captured answer before the copy overwrites it. A captured failure leaves the buffer untouched.
long ReplayDevice::GetFeature(std::uint8_t* report, std::size_t length) {
  if (diverged_) return -ENODEV;
  const CapturedExchange* e = Next();
  char asked[64];
  std::snprintf(asked, sizeof asked, "asks for report %02X, %zu bytes", length > 0 ? report[0] : 0, length);
  if (e == nullptr || e->kind != CapturedExchange::Kind::kGet || length != e->bytes.size() ||
      (length > 0 && report[0] != e->bytes[0])) {
    Diverge(asked);
    return -ENODEV;
  }
  ++next_;
  if (e->result == 0) {
    std::memcpy(report, e->bytes.data(), length);
    return static_cast<long>(length);
  }
  if (e->lastError == 0) return static_cast<long>(length) - 1;
  return -static_cast<long>(e->lastError <= kLargestErrno ? e->lastError : EIO);
}

// Divergence is tested first because next_ then no longer tells the whole story. An empty capture
// counts as fully played. Past both tests next_ is below the size, since it advances only over an
// existing exchange, so indexing exchanges_ with it is valid.
bool ReplayDevice::Summary(std::string* line) const {
  if (diverged_) {
    *line = messages_ != nullptr ? std::string() : divergence_;
    return false;
  }
  if (next_ == exchanges_.size()) {
    *line = "replay: all " + std::to_string(exchanges_.size()) + " exchanges of the capture were played";
    return true;
  }
  *line = "replay: the program stopped after exchange " + std::to_string(next_) + " of " +
          std::to_string(exchanges_.size()) + "; the capture goes on with " + Describe(exchanges_[next_]);
  return false;
}

}  // namespace sim
