#include "reportlink/capture.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/last_error.h"

namespace reportlink {
namespace {

std::string Ids(std::uint32_t vendorId, std::uint32_t productId) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(vendorId & 0xFFFF),
                static_cast<unsigned>(productId & 0xFFFF));
  return text;
}

}  // namespace

std::shared_ptr<Capture> Capture::FromEnvironment(platform::Clock& clock) {
  const char* path = std::getenv("REPORTLINK_CAPTURE");
  if (path == nullptr || *path == '\0') return nullptr;
  return Open(path, clock);
}

std::shared_ptr<Capture> Capture::Open(const std::string& path, platform::Clock& clock) {
  const std::uint32_t lastError = platform::LastErrorValue();
  std::shared_ptr<Capture> capture(new Capture(clock, clock.MonotonicMs()));
  capture->file_.open(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!capture->file_.is_open()) {
    platform::SetLastErrorValue(lastError);
    return nullptr;
  }
  const platform::UtcTime now = clock.NowUtc();
  char header[96];
  std::snprintf(header, sizeof header, "# reportlink capture 1 session %04d-%02d-%02d %02d:%02d:%02d UTC\n", now.year,
                now.month, now.day, now.hour, now.minute, now.second);
  capture->file_ << header << std::flush;
  platform::SetLastErrorValue(lastError);
  return capture;
}

Capture::Capture(platform::Clock& clock, std::uint64_t startMs) : clock_(clock), startMs_(startMs) {}

void Capture::Line(const std::string& kindAndIds, std::int32_t result, std::uint32_t lastError,
                   const std::string& tail) {
  const std::uint64_t ms = clock_.MonotonicMs() - startMs_;
  file_ << ms << ' ' << kindAndIds << ' ' << result << ' ' << lastError << tail << '\n' << std::flush;
  platform::SetLastErrorValue(lastError);
}

void Capture::Connect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result, bool alreadyConnected) {
  const std::uint32_t lastError = platform::LastErrorValue();
  Line("connect " + Ids(vendorId, productId), result, lastError, alreadyConnected ? " connected" : "");
}

void Capture::Disconnect(std::uint32_t vendorId, std::uint32_t productId) {
  const std::uint32_t lastError = platform::LastErrorValue();
  Line("disconnect " + Ids(vendorId, productId), 0, lastError, "");
}

void Capture::Reconnect(std::uint16_t vendorId, std::uint16_t productId, std::int32_t result) {
  const std::uint32_t lastError = platform::LastErrorValue();
  Line("reconnect " + Ids(vendorId, productId), result, lastError, "");
}

void Capture::Transfer(bool isSet, bool connected, std::uint32_t vendorId, std::uint32_t productId,
                       const std::uint8_t* report, std::uint16_t length, std::int32_t result) {
  const std::uint32_t lastError = platform::LastErrorValue();
  static const char kDigits[] = "0123456789ABCDEF";
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict in
  // prefixing a std::string with a literal.
  std::string tail(1, ' ');
  tail += std::to_string(length);
  tail += ' ';
  tail.reserve(tail.size() + 2u * length);
  for (std::uint16_t i = 0; report != nullptr && i < length; ++i) {
    tail.push_back(kDigits[report[i] >> 4]);
    tail.push_back(kDigits[report[i] & 0x0F]);
  }
  Line(std::string(isSet ? "set " : "get ") + (connected ? Ids(vendorId, productId) : "none"), result, lastError, tail);
}

}  // namespace reportlink
