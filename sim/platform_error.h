// Sets the calling thread's platform last error after a failed emulated HID
// call: errno everywhere, and on Windows also the thread's last-error value
// (what the flasher prints there), mapped to the nearest system code.
#pragma once

namespace sim {

void SetPlatformError(int errnoValue);

}  // namespace sim
