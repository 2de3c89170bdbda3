// The 28 result codes a run ends with, with the message and advice that the
// run log records for each.
#pragma once

#include <cstdint>

namespace gleam {

enum ResultCode : std::int32_t {
  UPD_err_none = 0,
  UPD_err_update_failed,
  UPD_err_another_instance,
  UPD_err_unknown_option,
  UPD_err_cannot_write_memory,
  UPD_err_cannot_read_memory,
  UPD_err_cannot_read_ram,
  UPD_err_cannot_read_image,
  UPD_err_cannot_read_flash,
  UPD_err_cannot_read_file,
  UPD_err_cannot_open_library,
  UPD_err_library_function_missing,
  UPD_err_firmware_file_missing,
  UPD_err_no_file_name,
  UPD_err_hex_parse,
  UPD_err_hex_write,
  UPD_err_cannot_connect,
  UPD_err_cannot_disconnect,
  UPD_err_factory_file_save,
  UPD_err_modify_file_firmware,
  UPD_err_invoke_bootloader,
  UPD_err_connect_bootloader,
  UPD_err_reconnect_bootloader,
  UPD_err_reset_bootloader,
  UPD_err_bootloader_status,
  UPD_err_write_report,
  UPD_err_low_battery,
  UPD_err_bootloader,
};

inline constexpr int kResultCodeCount = 28;

// Message and advice of a code; an out-of-range code gets those of
// UPD_err_update_failed.
const char* ResultMessage(ResultCode code);
const char* ResultAdvice(ResultCode code);
const char* ResultName(ResultCode code);

}  // namespace gleam
