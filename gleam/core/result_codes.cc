/*
 * Turns a result code into its name, message or advice by indexing one constant table. The three
 * public functions share Lookup, which checks the range before it indexes, so a stray number cast
 * to ResultCode still yields usable text.
 */
#include "gleam/core/result_codes.h"

namespace gleam {
namespace {

// One row of the table; the three strings belong together, so a code's name, message and advice
// cannot drift apart.
struct Entry {
  const char* name;
  const char* message;
  const char* advice;
};

// Shared by the rows that have no more specific advice to give.
constexpr const char* kContact = "Please contact the firmware manufacturer.";
constexpr const char* kAttached = "Please make sure the device is attached to the computer.";

// The enumerator's value is the row index, so rows must stand in exactly the order of ResultCode.
// Inserting a code in the middle means inserting its row at the same place and raising
// kResultCodeCount. A surplus row fails to compile, but a forgotten one leaves null pointers at
// the end of the table.
constexpr Entry kTable[kResultCodeCount] = {
    {"UPD_err_none", "Firmware was successfully updated.", "Congratulations!"},
    {"UPD_err_update_failed", "Firmware update failed.", "Sorry about that!"},
    {"UPD_err_another_instance", "WARNING: Another instance of this program is already running.",
     "Please close the other instance of this program and rerun it."},
    {"UPD_err_unknown_option", "WARNING: Unknown startup option in the command line.",
     "Please check the command line syntax for errors."},
    {"UPD_err_cannot_write_memory", "ERROR: Cannot write memory location.", kContact},
    {"UPD_err_cannot_read_memory", "ERROR: Cannot read memory location.", kContact},
    {"UPD_err_cannot_read_ram", "ERROR: Cannot read RAM memory location.", kContact},
    {"UPD_err_cannot_read_image", "ERROR: Cannot read Image memory location.", kContact},
    {"UPD_err_cannot_read_flash", "ERROR: Cannot read Flash memory location.", kContact},
    {"UPD_err_cannot_read_file", "ERROR: Cannot read file location.", kContact},
    {"UPD_err_cannot_open_library", "ERROR: Cannot open library.",
     "Please check the integrity of the firmware update package."},
    {"UPD_err_library_function_missing", "ERROR: Cannot find library function.",
     "Please check if the library version is correct."},
    {"UPD_err_firmware_file_missing", "ERROR: Cannot find firmware file.",
     "Please check the integrity of the firmware update package."},
    {"UPD_err_no_file_name", "ERROR: Error getting firmware update filename.", kContact},
    {"UPD_err_hex_parse", "ERROR: Error parsing HEX file.", kContact},
    {"UPD_err_hex_write", "ERROR: Error writing HEX file.", kContact},
    {"UPD_err_cannot_connect", "ERROR: Cannot connect to device.", kAttached},
    {"UPD_err_cannot_disconnect", "ERROR: Cannot disconnect from device.", kAttached},
    {"UPD_err_factory_file_save", "ERROR: Could not save factory configuration file.", kContact},
    {"UPD_err_modify_file_firmware", "ERROR: Could not modify file firmware.", kContact},
    {"UPD_err_invoke_bootloader", "ERROR: Cannot invoke Bootloader.", kContact},
    {"UPD_err_connect_bootloader", "ERROR: Cannot connect to Bootloader device.", kContact},
    {"UPD_err_reconnect_bootloader", "ERROR: Cannot reconnect to Bootloader device.", kContact},
    {"UPD_err_reset_bootloader", "ERROR: Failed to reset bootloader.", kContact},
    {"UPD_err_bootloader_status", "ERROR: Failed to get bootloader status.", kContact},
    {"UPD_err_write_report", "ERROR: Error writing feature report.", kContact},
    {"UPD_err_low_battery", "ERROR: Not enough battery power to complete the operation.",
     "Please recharge battery or use AC power source to complete the operation."},
    {"UPD_err_bootloader", "ERROR: Bootloader error.", kContact},
};

// ResultCode has a fixed 32-bit signed type, so a cast can produce negative values as well as too
// large ones; both ends are tested. Codes -1 and 28 both land on row 1, while 27 is the last code
// with a row of its own.
const Entry& Lookup(ResultCode code) {
  if (code < 0 || code >= kResultCodeCount) return kTable[UPD_err_update_failed];
  return kTable[code];
}

}  // namespace

// The returned pointers refer to string literals: they stay valid for the whole program and the
// caller must not free them.
const char* ResultMessage(ResultCode code) { return Lookup(code).message; }
const char* ResultAdvice(ResultCode code) { return Lookup(code).advice; }
const char* ResultName(ResultCode code) { return Lookup(code).name; }

}  // namespace gleam
