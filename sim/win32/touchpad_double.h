// The emulated touchpad behind the test doubles of the Windows HID library
// (hid.dll) and device-setup library (setupapi.dll).
//
// The doubles stand in for the system's own libraries: they are put into the
// system folder of a Wine prefix of the tests' own (system32, or syswow64 for
// the 32-bit build), where ReportLink loads the system libraries from, so
// that ReportLink's shipped Windows backend and the real Gleam.exe reach the
// emulated touchpad of sim/ under Wine. (The prefix tells Wine to prefer
// them to its own for the programs under test alone: see
// tests/win32_doubles/doubles_prefix.cmake.) The emulated bus lives inside
// hid.dll; setupapi.dll asks it for the present interfaces through the
// functions below, and tests use the rest to set it up and look at it.
//
// Each top-level collection of a present device is one device interface, as
// on Windows. Its device path is an ordinary file in the double's device
// folder, named like a Windows HID device path:
//   hid#vid_FEED&pid_E000&col03#0&1#{4d1e55b2-f16f-11cf-88cb-001111000030}
// (node 0, instance 1, the third collection). CreateFileA opens it for real;
// the HID double recognises a handle by its final path name
// (GetFinalPathNameByHandleA). A device that leaves the bus (re-enumeration,
// gone for good) takes its files with it; when it comes back it is a new
// instance with new files, and handles opened on the old ones fail with
// ERROR_DEVICE_NOT_CONNECTED.
//
// Set-up: touchpad-sim's command line (`touchpad-sim --help`) with the device
// folder in place of the mount folder, plus --virtual-clock (time moves only
// through TouchpadDouble_AdvanceMs; otherwise real time). In a process that
// does not call TouchpadDouble_Start, the first use of either double starts
// the emulated touchpad from the environment variable TOUCHPAD_DOUBLE (the same
// command line; blanks separate arguments, double quotes group them), or,
// without it, a default touchpad in a new folder under %TEMP%. The --state,
// --flash-out and --log files are written when the process ends (or at
// TouchpadDouble_Stop).
#pragma once

#include <windows.h>

#if defined(TOUCHPAD_DOUBLE_BUILDING)
#define TOUCHPAD_DOUBLE_API extern "C" __declspec(dllexport)
#else
#define TOUCHPAD_DOUBLE_API extern "C" __declspec(dllimport)
#endif

// Replaces the emulated bus by a new one set up from `commandLine`. FALSE,
// with a one-line reason in `error`, when the options are not valid, a saved
// state cannot be loaded or the device folder cannot be used.
TOUCHPAD_DOUBLE_API BOOL TouchpadDouble_Start(const char* commandLine, char* error, DWORD errorSize);
// Writes the state, flash and log files, removes the device files and ends
// the emulated bus. FALSE, with the reason, when a file could not be written.
TOUCHPAD_DOUBLE_API BOOL TouchpadDouble_Stop(char* error, DWORD errorSize);
// Moves a --virtual-clock on (ignored on real time).
TOUCHPAD_DOUBLE_API void TouchpadDouble_AdvanceMs(DWORD ms);

// The device paths of the interfaces present now, in the bus's order, as a
// list of zero-terminated strings ended by an empty one. Returns the size the
// whole list needs; fills `buffer` only when `size` is at least that.
TOUCHPAD_DOUBLE_API DWORD TouchpadDouble_Interfaces(char* buffer, DWORD size);

// Named counters of the doubles. The checks count each refused call under
// "refused:" and the check's name ("refused:detail-size",
// "refused:interface-data-size", "refused:attributes-size",
// "refused:feature-length", "refused:closed-handle", ...); "sets-open" and
// "preparsed-open" count what was handed out and not yet released.
TOUCHPAD_DOUBLE_API void TouchpadDouble_Count(const char* name, LONG delta);
TOUCHPAD_DOUBLE_API LONG TouchpadDouble_Counter(const char* name);
// Records a refused call: counts it under "refused:<check>" and sets the
// thread's last error to `error`, as the real library fails that call.
TOUCHPAD_DOUBLE_API void TouchpadDouble_Refuse(const char* check, DWORD error);

// How many of the present interfaces' device files handles of this process
// hold open now.
TOUCHPAD_DOUBLE_API DWORD TouchpadDouble_OpenInterfaces();
