/* Firmware plug-ins for the tests, one library per variant (see
 * CMakeLists.txt), written in C against the public header:
 *
 *   VALID             small firmware and instructions, CR LF line ends,
 *                     three compatible IDs with a duplicate
 *   NO_EXPORT6        as VALID without quilldll_fnGetConfigInstructions
 *   MORE_IDS_ANNOUNCED  announces 5 IDs, delivers 2 and says so
 *   FEWER_IDS_ANNOUNCED announces 2 IDs, fills those 2 and then claims 6
 *   NO_TERMINATOR     firmware and instruction texts that fill their
 *                     announced size without a terminating zero
 *   HUGE_ID_COUNT     announces 0x7FFFFFFF IDs, then fills as many as the
 *                     second call's count says there is room for
 *
 * Every variant gives its texts only when the module handle it is called
 * with is the handle under which the library was loaded; otherwise it
 * reports a size of zero, and the test sees no firmware and no instructions.
 * Each one also tells its variant's name (gleam_test_plugin_variant), so
 * that a test knows which file the system loaded, and on POSIX systems its
 * constructor puts that name into the environment variable
 * GLEAM_TEST_PLUGIN_RAN as soon as the library is loaded.
 */
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr, RTLD_NOLOAD */
#endif
#define GLEAM_PLUGIN_BUILD
#include "gleam_plugin.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#endif

/* Whether `module` is the handle that loading this library returned. */
static int IsOwnHandle(GleamModuleHandle module) {
#ifdef _WIN32
  HMODULE own = NULL;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCSTR)(void*)&IsOwnHandle, &own)) {
    return 0;
  }
  return (void*)own == (void*)module;
#else
  Dl_info info;
  void* own;
  int same;
  if (dladdr((void*)&IsOwnHandle, &info) == 0 || info.dli_fname == NULL) return 0;
  /* Loading an already loaded library again gives its handle. */
  own = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (own == NULL) return 0;
  same = own == (void*)module;
  dlclose(own);
  return same;
#endif
}

/* Two data records and the end record; the first line end is doubled and
 * the text starts and ends with CR LF. */
static const char kFirmware[] = "\r\n:0400000001020304F2\r\n\r\n:020004000A0BE5\r\n:00000001FF\r\n";
#ifndef NO_EXPORT6
static const char kInstructions[] =
    "0x0800FC00,0x0800FC00,C,0x1E0 # table\r\n"
    "# only a comment\r\n"
    "100,0x20,s,0x1FFFF\r\n";
#endif

static void GiveText(const char* text, int32_t* size, char* buffer, GleamModuleHandle module) {
  int32_t length = (int32_t)strlen(text);
  if (!IsOwnHandle(module)) {
    if (buffer == NULL) *size = 0;
    return;
  }
#ifdef NO_TERMINATOR
  if (buffer == NULL) {
    *size = length; /* no room for a zero */
  } else {
    memcpy(buffer, text, (size_t)length);
  }
#else
  if (buffer == NULL) {
    *size = length + 1;
  } else {
    memcpy(buffer, text, (size_t)length + 1);
  }
#endif
}

GLEAM_PLUGIN_API const char* gleam_test_plugin_variant(void) { return TEST_PLUGIN_VARIANT; }

#ifndef _WIN32
/* Runs inside dlopen, before the loader has returned. */
__attribute__((constructor)) static void MarkLoaded(void) { setenv("GLEAM_TEST_PLUGIN_RAN", TEST_PLUGIN_VARIANT, 1); }
#endif

int quilldll_fnGetHIDDeviceInfo(uint16_t* vendorId, uint16_t* productId) {
  *vendorId = 0x1A2B;
  *productId = 0x3C4D;
  return 0;
}

int quilldll_fnGetI2CDeviceInfo(uint8_t* i2cDevice, uint8_t* i2cAddress, uint16_t* hidDescriptorAddress,
                                uint8_t* reportId) {
  *i2cDevice = 1;
  *i2cAddress = 0x2C;
  *hidDescriptorAddress = 0x0020;
  *reportId = 9;
  return 0;
}

int quilldll_fnGetFirmwareInfo(uint8_t* versionMajor, uint8_t* versionMinor) {
  *versionMajor = 0x05;
  *versionMinor = 0x07;
  return 0;
}

int quilldll_fnGetCompatibleFirmIDs(int32_t* count, uint16_t* ids) {
#if defined(MORE_IDS_ANNOUNCED)
  if (ids == NULL) {
    *count = 5;
    return 0;
  }
  ids[0] = 0x0003;
  ids[1] = 0x0004;
  *count = 2;
#elif defined(HUGE_ID_COUNT)
  int32_t i;
  if (ids == NULL) {
    *count = 0x7FFFFFFF;
    return 0;
  }
  for (i = 0; i < *count; ++i) ids[i] = (uint16_t)(0xFFFF - i);
#elif defined(FEWER_IDS_ANNOUNCED)
  if (ids == NULL) {
    *count = 2;
    return 0;
  }
  ids[0] = 0x0003;
  ids[1] = 0x0004;
  *count = 6;
#else
  if (ids == NULL) {
    *count = 3;
    return 0;
  }
  if (*count >= 3) {
    ids[0] = 0x0003;
    ids[1] = 0x0001;
    ids[2] = 0x0003;
  }
#endif
  return 0;
}

int quilldll_fnGetFirmware(int32_t* size, char* buffer, GleamModuleHandle module) {
  GiveText(kFirmware, size, buffer, module);
  return 0;
}

#ifndef NO_EXPORT6
int quilldll_fnGetConfigInstructions(int32_t* size, char* buffer, GleamModuleHandle module) {
  GiveText(kInstructions, size, buffer, module);
  return 0;
}
#endif
