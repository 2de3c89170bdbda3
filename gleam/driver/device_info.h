// Filling the device profile from the information block the touchpad's
// running firmware keeps in RAM.
#pragma once

#include <cstdint>

class ReportLink;

namespace platform {
class Clock;
}

namespace gleam {

class Channels;
struct DeviceProfile;

// Fills `profile` from the touchpad's block at 0xC2C0 through `link`, with
// the profile's report ID. 0; -1 without a link (nothing is sent or told);
// -2 when the read failed (the profile stays as it was). Records and logs
// nothing: the caller tells a failed read.
[[nodiscard]] std::int32_t FillProfileFromDevice(ReportLink* link, platform::Clock& clock, Channels& out,
                                                 DeviceProfile& profile);

}  // namespace gleam
