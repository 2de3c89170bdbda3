// Runs the whole program in-process: the fake platform (virtual clock,
// scripted console, temporary working folder), the emulated HID bus with the
// touchpad, and ReportLink over the in-process backend. A test adds the
// touchpad, writes an image into the working folder, runs the program with
// arguments and console input, and compares the transcript and the touchpad.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_services.h"
#include "reportlink/hid_backend.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"
#include "tests/support/forwarding_backend.h"
#include "tests/whole_run/expected_text.h"

namespace wholerun {

// Passes everything to the emulated bus, but lets a test make chosen feature
// transfers fail on the host side, as a flaky HID stack would.
class FaultyLinkBackend : public testsupport::ForwardingHidBackend {
 public:
  explicit FaultyLinkBackend(reportlink::HidBackend& inner) : ForwardingHidBackend(inner) {}

  bool SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) override;
  bool GetFeature(reportlink::Handle h, std::uint8_t* report, std::uint16_t length) override;
  reportlink::Handle Open(const std::string& path) override;

  // Asked before each open: true refuses it for lack of permission, as the
  // system does with a hidraw node the user has no access to.
  std::function<bool(const std::string& path)> denyOpen;
  // Asked before each set feature: true makes it fail without reaching the
  // device.
  std::function<bool(const std::uint8_t* report)> failSet;
  // Asked before each set feature that got through: true reports it as
  // failed although the device took it (a lost acknowledgement).
  std::function<bool(const std::uint8_t* report)> loseAck;
  // Asked before each get feature with the last report that reached the
  // device: true makes it fail.
  std::function<bool(const std::uint8_t* lastSet)> failGet;

  // Called with every answer that got through, to change it as a faulty
  // device or stack would.
  std::function<void(std::uint8_t* answer, std::uint16_t length)> alterAnswer;

  std::uint64_t failedSets = 0;
  std::uint64_t failedGets = 0;
  std::uint64_t lostAcks = 0;

 private:
  std::array<std::uint8_t, 531> lastSet_{};
};

struct RunResult {
  int exitStatus = 0;
  std::string transcript;  // console and verbose, as one standard output shows them
  std::string errors;      // what the run wrote to standard error
  std::string both;        // standard output and standard error in the order they were written
  std::string trace;
  std::uint64_t sleptMs = 0;  // virtual time spent waiting in this run
  std::string inputLeft;      // console input the run did not read
};

// Compares a transcript with the expected one (wildcards of expected_text.h
// allowed); on a mismatch the message shows where they part.
::testing::AssertionResult TranscriptMatches(const std::string& expected, const std::string& actual);

class WholeRunTest : public ::testing::Test {
 protected:
  WholeRunTest();

  sim::Touchpad* AddTouchpad(const sim::TouchpadSettings& settings = sim::TouchpadSettings());
  // Writes the image as Intel HEX into the working folder; returns its path.
  std::string WriteImage(const sim::SampleImage& image);
  RunResult Run(const std::vector<std::string>& args, const std::string& input) { return RunOn(backend, args, input); }
  // The same through another HID backend (another bus).
  RunResult RunOn(reportlink::HidBackend& hid, const std::vector<std::string>& args, const std::string& input);

  // Names of the personality files (sf*.mem) in the working folder, sorted.
  std::vector<std::string> PersonalityFiles() const;
  std::vector<std::uint8_t> ReadWorkFile(const std::string& name);
  // Names of everything in the machine's state folder, sorted.
  std::vector<std::string> StateFiles();

  // The personality file name for the wall-clock time `secondsAfterStart`
  // seconds after the time the tests set (2026-03-12 10:15:30 UTC).
  static std::string PersonalityNameAt(int secondsAfterStart);

  // The program's own version as the banner shows it (the fake reports 2.7.0.13).
  const std::string kVersionText = kProgramVersion;

  // The build variant the next runs take (gleam-package when on) and the
  // command line it reports to its run log.
  bool packageMode = false;
  std::string commandLine;
  // Where the next runs write their run report (empty: none), as
  // GLEAM_REPORT would name it.
  std::string reportPath;

  platform::FakeServices fake;
  sim::HidBus bus;
  sim::InProcessHidBackend inProcess;
  FaultyLinkBackend backend;
  sim::Touchpad* touchpad = nullptr;

 private:
  int runsInTest_ = 0;
};

// Helpers on reports for FaultyLinkBackend predicates.
inline std::uint32_t ReportLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline bool IsReadMemoryAt(const std::uint8_t* report, std::uint32_t address) {
  return report[1] == sim::cmd::kReadMemory && ReportLe32(report + 2) == address;
}

}  // namespace wholerun
