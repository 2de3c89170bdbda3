// Filling the device profile from the information block the touchpad's
// running firmware keeps in RAM.
#pragma once

#include <cstdint>

namespace gleam {

struct DeviceProfile;
struct DriverRun;

// Fills `profile` from the touchpad's block at 0xC2C0 through the run's link.
// 0, or -1 (no link; or the read failed: UPD_err_cannot_read_memory recorded).
[[nodiscard]] std::int32_t FillProfileFromDevice(DriverRun& run, DeviceProfile& profile);

}  // namespace gleam
