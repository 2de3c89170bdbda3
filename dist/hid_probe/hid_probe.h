// gleam-hid-probe: the program that the udev rule runs for each hidraw node
// with a touchpad's vendor and product ID (IMPORT{program}). It reads the
// report descriptor of the node's HID device from sysfs and answers
//
//   GLEAM_UPDATE_COLLECTION=1
//
// on standard output, in udev's IMPORT format, when the node carries the
// touchpad's firmware-update collection and no keyboard; the rule gives the
// node to the seat's user and the group plugdev only then. Another interface
// of a combined device that shares the touchpad's IDs (its keyboard) stays
// root's.
//
//   gleam-hid-probe [--sysfs=DIR] DEVPATH
//       DEVPATH is udev's device path of the hidraw node (%p, starting with
//       /devices/); the descriptor is DIR/DEVPATH/device/report_descriptor,
//       DIR being /sys unless given.
//   gleam-hid-probe --file=PATH
//       reads the descriptor from the file PATH.
//
// Exit status 0 with the line above; 1 (nothing on standard output) when
// the node is not the firmware-update interface; 2 when the descriptor
// cannot be judged: no regular file, unreadable, over 4096 bytes (the
// kernel's HID_MAX_DESCRIPTOR_SIZE), malformed or cut short, or a wrong
// command line. Reasons go to standard error, which udev logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hidprobe {

// The largest report descriptor the kernel accepts.
inline constexpr std::size_t kMaxDescriptorSize = 4096;

enum class Verdict {
  kUpdateCollection,    // grant: the firmware-update collection, no keyboard
  kNoUpdateCollection,  // no top-level application collection 0xFF01:0x0002
  kKeyboard,            // a keyboard or keypad collection beside it
  kMalformed,           // cut short, unbalanced, or otherwise not parseable
  kTooLarge,            // over kMaxDescriptorSize bytes
};

// Judges a report descriptor. Only top-level application collections count,
// as the HID stacks (and ReportLink, which looks for the same collection)
// see them: one nested inside another collection is part of that one. A
// keyboard is a top-level application collection of usage page Generic
// Desktop (0x01) with usage Keyboard (0x06) or Keypad (0x07). A descriptor
// that does not parse to its end is refused whatever it showed before the
// fault: what follows could be a keyboard.
Verdict JudgeReportDescriptor(const std::uint8_t* data, std::size_t size);

// The whole file at `path` into `bytes`, at most kMaxDescriptorSize + 1
// bytes (one more tells that it is too large). Opened without blocking and
// read only when it is a regular file (sysfs attributes are). False with
// `error` set otherwise.
bool ReadDescriptorFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);

// The sysfs file of the report descriptor of the hidraw node at udev's
// `devpath` under `sysfsRoot`, DEVPATH/device/report_descriptor with its
// links resolved. False with `error` set when `devpath` is no device path
// (not under /devices/, or with an empty, "." or ".." component), when the
// file is not there, or when it lies outside the root's devices folder.
bool DescriptorPathOf(const std::string& sysfsRoot, const std::string& devpath, std::string* path, std::string* error);

// The program: `args` without the program's name. The answer goes to `out`,
// reasons to `err`; returns the exit status.
int RunProbe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace hidprobe
