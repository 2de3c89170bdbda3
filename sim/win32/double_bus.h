// Inside the HID double: the emulated bus, its device files and the lookup of
// an open handle (see touchpad_double.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sim/hid_device.h"

namespace touchpad_double {

// One device interface: a top-level collection of a present device.
struct Interface {
  int node = 0;
  std::uint64_t instance = 0;
  std::size_t collection = 0;  // index into the device's collections
  sim::CollectionInfo info;
  sim::HidDevice* device = nullptr;
};

// Every entry point of the doubles holds this lock.
std::recursive_mutex& Lock();

// Starts the emulated bus from the environment unless it runs already.
void EnsureStarted();

// The interface an open handle belongs to. 0, or the error the HID library
// gives for the handle: ERROR_INVALID_HANDLE for a handle that is not open
// (closed, or never opened), ERROR_INVALID_FUNCTION for a handle on a file
// that is no HID device, ERROR_DEVICE_NOT_CONNECTED for an interface whose
// device has left the bus since the handle was opened.
DWORD Resolve(HANDLE handle, Interface* out);

// Writes the files and ends the bus at process end (from DllMain).
void StopAtProcessEnd();

}  // namespace touchpad_double
