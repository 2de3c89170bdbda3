// What the touchpad answers: the status block, the last error and the
// answers to memory reads come from a device whose every get-feature answer
// is fuzzed. Each answer is 531 fuzzed bytes; a flag byte can make it echo
// the requested address and length and carry a correct Fletcher-16 (as the
// emulated touchpad does), so the fuzzer also reaches the data checks
// behind the checksum.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gleam/core/channels.h"
#include "gleam/protocol/device.h"
#include "gleam/protocol/memory.h"
#include "gleam/protocol/status.h"
#include "platform/fake/fake_clock.h"
#include "reportlink/hid_backend.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"
#include "sim/fletcher.h"

namespace {

constexpr std::size_t kReport = 531;

class FuzzedDevice : public reportlink::HidBackend {
 public:
  explicit FuzzedDevice(FuzzedDataProvider& in) : in_(in) {}
  std::vector<std::string> EnumerateInterfaces() override { return {"fuzzed:0"}; }
  reportlink::Handle Open(const std::string&) override { return 1; }
  bool GetAttributes(reportlink::Handle, reportlink::Attributes* a) override {
    a->vendorId = 0x1234;
    a->productId = 0xE000;
    return true;
  }
  bool GetCapabilities(reportlink::Handle, reportlink::Capabilities* c) override {
    c->usagePage = 0xFF01;
    c->usage = 0x0002;
    c->featureReportByteLength = kReport;
    return true;
  }
  bool SetFeature(reportlink::Handle, const std::uint8_t* report, std::uint16_t length) override {
    std::memcpy(lastSet_.data(), report, length < kReport ? length : kReport);
    return in_.remaining_bytes() == 0 || in_.ConsumeIntegral<std::uint8_t>() != 0xFF;
  }
  bool GetFeature(reportlink::Handle, std::uint8_t* report, std::uint16_t length) override {
    if (in_.remaining_bytes() == 0) return false;
    const std::uint8_t how = in_.ConsumeIntegral<std::uint8_t>();
    if (how == 0xFF) return false;
    std::array<std::uint8_t, kReport> answer{};
    const std::vector<std::uint8_t> bytes =
        in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, kReport));
    std::copy(bytes.begin(), bytes.end(), answer.begin());
    if ((how & 1) != 0 && lastSet_[1] == 0x08) {
      // A memory answer for the request: address, length, checksum.
      std::memcpy(answer.data() + 6, lastSet_.data() + 2, 6);
      std::uint16_t n = static_cast<std::uint16_t>(lastSet_[6] | (lastSet_[7] << 8));
      if ((how & 4) != 0) n = static_cast<std::uint16_t>(n + (how >> 4) - 8);
      if (n <= kReport - 14) {
        const std::uint16_t sum = sim::Fletcher16(answer.data() + 6, 6 + n);
        answer[12 + n] = static_cast<std::uint8_t>(sum & 0xFF);
        answer[13 + n] = static_cast<std::uint8_t>(sum >> 8);
      }
    }
    if ((how & 2) != 0) answer[0] = 7;
    std::memcpy(report, answer.data(), length < kReport ? length : kReport);
    return true;
  }
  reportlink::Handle Duplicate(reportlink::Handle h) override { return h; }
  void Close(reportlink::Handle) override {}

 private:
  FuzzedDataProvider& in_;
  std::array<std::uint8_t, kReport> lastSet_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  platform::FakeClock clock;
  reportlink::PlatformLinkClock linkClock(clock);
  FuzzedDevice device(in);
  ReportLink link(device, linkClock);
  gleam::NullBuffer sink;
  gleam::Channels channels(&sink);
  if (link.ConnectToDevice(0x1234, 0xE000) != 0) return 0;
  const std::uint8_t reportId = in.ConsumeBool() ? 7 : in.ConsumeIntegral<std::uint8_t>();
  const gleam::Device dev{&link, reportId, clock, channels};
  const int steps = in.ConsumeIntegralInRange<int>(1, 6);
  for (int s = 0; s < steps && in.remaining_bytes() > 0; ++s) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: {
        std::int32_t version = -1;
        const std::int32_t r = gleam::BL_GetStatus(dev, &version);
        fuzz::Check(r == 0 || r == 1 || r < 0, "the status result is 1, 0 or negative");
        break;
      }
      case 1:
        // The device's code, or negative when no answer came.
        fuzz::Check(gleam::BL_GetLastError(dev) <= 0xFF, "a last error is one byte");
        break;
      default: {
        const std::uint32_t address = in.ConsumeIntegral<std::uint32_t>();
        const std::uint16_t length =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint16_t>(0, 1100) : in.ConsumeIntegral<std::uint16_t>();
        // Guard bytes around the destination catch a read past its end.
        std::vector<std::uint8_t> buffer(length + 16u, 0xA5);
        const std::int32_t r = gleam::BL_ReadMemory(dev, address, length, buffer.data() + 8);
        fuzz::Check(r == 0 || r == -1, "a memory read gives 0 or -1");
        for (int g = 0; g < 8; ++g) {
          fuzz::Check(buffer[g] == 0xA5 && buffer[length + 8u + g] == 0xA5,
                      "nothing is written beside the destination");
        }
        break;
      }
    }
  }
  return 0;
}
