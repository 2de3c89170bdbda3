// touchpad-sim --replay: a captured session (the text file ReportLink writes
// with REPORTLINK_CAPTURE) served back as one HID device, exchange by
// exchange, and the first exchange where the program does something else.
//
// What a program does through ReportLink shows on the device side as:
//   a connect attempt: the attributes are read (vendor and product ID), and,
//     when they match, the capabilities (the report descriptor);
//   a feature set or get on the open device.
// Disconnects, reconnect summaries, and transfers or connects the capture
// marks as never reaching the platform show nothing and are passed over.
//
// The device shows, for the next exchange of the capture:
//   a connect that succeeded: its IDs, with the touchpad's descriptor; the
//     exchange is played once the capabilities are read;
//   a connect that failed: other IDs (every bit of the requested ones
//     inverted), so that the program's attempt fails too; played when the
//     attributes are read;
//   a transfer: the IDs of the connection it belongs to. A set must carry
//     the captured length and bytes; a get must ask for the captured report
//     ID and length, and gets the captured answer. The captured result comes
//     back: success, or the captured last error (errno) as the failure, or a
//     short transfer when the capture has no error value.
// Anything else is a divergence: the first one is kept and told once, the
// moment it happens, and from then on the device is gone from the bus, so
// the program ends soon.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "sim/hid_device.h"
#include "sim/report_descriptor.h"

namespace sim {

struct CapturedExchange {
  enum class Kind { kConnect, kSet, kGet };
  Kind kind = Kind::kConnect;
  std::size_t line = 0;  // in the capture file, from 1
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::int32_t result = 0;
  std::uint32_t lastError = 0;
  std::vector<std::uint8_t> bytes;  // set: sent; get: the answer
};

// Reads a capture. False, with `error` naming the line, when a line is not
// one of the capture's forms.
bool ParseCapture(const std::string& text, std::vector<CapturedExchange>* exchanges, std::string* error);

// One line for a person: "line 12: set FEED:E000 531 bytes 07 04 ..."
std::string Describe(const CapturedExchange& exchange);

class ReplayDevice : public HidDevice {
 public:
  // `messages` (may be null) gets the divergence line the moment it happens.
  ReplayDevice(std::vector<CapturedExchange> exchanges, std::ostream* messages);

  std::string Name() const override { return "replay"; }
  bool Present() override { return !diverged_; }
  std::uint64_t Instance() override { return 1; }
  std::uint16_t VendorId() override;
  std::uint16_t ProductId() override;
  BusType Bus() override { return BusType::kUsb; }
  std::vector<std::uint8_t> ReportDescriptor() override { return descriptor_.bytes; }
  std::vector<CollectionInfo> Collections() override { return descriptor_.collections; }
  long SetFeature(const std::uint8_t* report, std::size_t length) override;
  long GetFeature(std::uint8_t* report, std::size_t length) override;
  void NoteAttributesRead() override;
  void NoteCapabilitiesRead() override;

  bool diverged() const { return diverged_; }
  const std::string& divergence() const { return divergence_; }
  std::size_t played() const { return next_; }
  std::size_t total() const { return exchanges_.size(); }
  // The closing line: everything played, or where the program stopped. After
  // a divergence, the divergence when there was no `messages` stream to tell
  // it on, and "" when it was told there already (it is told once). True
  // only when everything was played without divergence.
  bool Summary(std::string* line) const;

 private:
  const CapturedExchange* Next() const { return next_ < exchanges_.size() ? &exchanges_[next_] : nullptr; }
  void Diverge(const std::string& what);

  std::vector<CapturedExchange> exchanges_;
  std::ostream* messages_;
  DescriptorWithCollections descriptor_;
  std::size_t next_ = 0;
  bool attemptPending_ = false;  // the attributes of a successful connect were read
  std::uint16_t vendorId_ = 0;   // of the connection played last
  std::uint16_t productId_ = 0;
  bool diverged_ = false;
  std::string divergence_;
};

}  // namespace sim
