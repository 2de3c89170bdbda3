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
 */
#define GLEAM_PLUGIN_BUILD
#include "gleam_plugin.h"

#include <string.h>

/* Two data records and the end record; the first line end is doubled and
 * the text starts and ends with CR LF. */
static const char kFirmware[] =
    "\r\n:0400000001020304F2\r\n\r\n:020004000A0BE5\r\n:00000001FF\r\n";
#ifndef NO_EXPORT6
static const char kInstructions[] =
    "0x0800FC00,0x0800FC00,C,0x1E0 # table\r\n"
    "# only a comment\r\n"
    "100,0x20,s,0x1FFFF\r\n";
#endif

static void GiveText(const char* text, int32_t* size, char* buffer) {
  int32_t length = (int32_t)strlen(text);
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
  (void)module;
  GiveText(kFirmware, size, buffer);
  return 0;
}

#ifndef NO_EXPORT6
int quilldll_fnGetConfigInstructions(int32_t* size, char* buffer, GleamModuleHandle module) {
  (void)module;
  GiveText(kInstructions, size, buffer);
  return 0;
}
#endif
