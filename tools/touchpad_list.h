// gleam-inspect --list: the touchpads of the machine. Every HID interface the
// backend enumerates is opened and looked at as ReportLink looks at it (IDs,
// then the firmware-update collection: usage page 0xFF01, usage 0x0002);
// those with the IDs of one of the program's ID sets (Veltor HID, Kestan HID)
// or of the bootloader are asked for their status block and, when their
// firmware runs, for the information block at 0xC2C0, through the program's
// own protocol code. Only those two read-only requests are ever sent.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace reportlink {
class HidBackend;
}
namespace platform {
class Clock;
}

namespace inspect {

struct ListedTouchpad {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string bus;   // "USB", "I2C" or "unknown"
  std::string mode;  // "firmware", "bootloader" or "unknown" (no valid status)
  // From the information block, as the updater reads it: only while the
  // firmware runs (the bootloader's RAM block is not the firmware's word).
  std::optional<std::string> firmwareVersion;  // "05.02"
  std::optional<int> bootloaderVersion;        // from the status block
  std::string error;                           // what could not be read; empty when all was
};

// An interface that might be a touchpad but could not be looked at: it did
// not open, or gave no IDs, or has a touchpad's IDs and gave no capabilities.
struct UnexaminedInterface {
  std::string path;
  std::string error;
};

struct TouchpadListing {
  std::vector<ListedTouchpad> touchpads;
  std::vector<UnexaminedInterface> unexamined;
  // Set when every interface refused to open for lack of permission (the
  // first of them), as ReportLink::AccessDeniedPath tells it.
  std::string accessDeniedPath;
};

TouchpadListing ListTouchpads(reportlink::HidBackend& backend, platform::Clock& clock);

void PrintListText(const TouchpadListing& listing, std::ostream& out);
void PrintListJson(const TouchpadListing& listing, std::ostream& out);

// --list [--json] [--emulated DIR] on `backend` (null: the system's, which
// looks in `emulatedDir`, touchpad-sim's mount, when it is not empty). 0
// when at least one touchpad was found and each was read in full; 3 when
// none was found or one could not be read (its row says why).
int RunList(bool json, const std::string& emulatedDir, std::ostream& out, std::ostream& err,
            reportlink::HidBackend* backend, platform::Clock& clock);

}  // namespace inspect
