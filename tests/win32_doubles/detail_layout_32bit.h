// Forced in front of ReportLink's Windows backend for one test build: the
// device-setup header as if its interface detail record had the 32-bit
// layout (1-byte packing: a fixed part of 5 bytes) in this 64-bit build.
// The backend's source is unchanged; it fills the size field with the size
// of the record it was compiled with, which the 64-bit system refuses.
#pragma once

#include <windows.h>

#include <setupapi.h>

#pragma pack(push, 1)
struct DetailRecord32BitLayout {
  DWORD cbSize;
  CHAR DevicePath[ANYSIZE_ARRAY];
};
#pragma pack(pop)
static_assert(sizeof(DetailRecord32BitLayout) == 5);

// The backend calls the detail function through a pointer whose record type
// it names with these (the device path starts at offset 4 in both layouts).
#define SP_DEVICE_INTERFACE_DETAIL_DATA_A DetailRecord32BitLayout
#define PSP_DEVICE_INTERFACE_DETAIL_DATA_A DetailRecord32BitLayout*
