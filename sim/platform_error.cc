/*
 * Keeps the errno value unchanged and, on Windows, derives a system code from it through a switch.
 */
#include "sim/platform_error.h"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sim {

void SetPlatformError(int errnoValue) {
  errno = errnoValue;
#if defined(_WIN32)
  // Values without a case, such as EIO, keep this general code.
  DWORD code = ERROR_GEN_FAILURE;
  switch (errnoValue) {
    case ENODEV: code = ERROR_DEVICE_NOT_CONNECTED; break;
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    case EPIPE: code = ERROR_INVALID_PARAMETER; break;
    case EACCES: code = ERROR_ACCESS_DENIED; break;
    default: break;
  }
  SetLastError(code);
#endif
}

}  // namespace sim
