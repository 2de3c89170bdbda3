/*
 * Gleam firmware plug-ins: the six functions a plug-in library exports.
 *
 * A plug-in is a shared library in the folder Gleam runs in, named
 * "QUILL*.dll" on Windows and "QUILL*.so" elsewhere. Gleam loads it with its
 * full path, looks the six functions up by these exact, undecorated names in
 * this order, calls each one as soon as it has found it, and unloads the
 * library again before it connects to the touchpad. The return values are
 * never read.
 *
 * Exports 4 to 6 are asked twice. The first call, with a null array or
 * buffer, asks for the number of IDs or the number of bytes the text needs
 * (its terminating zero byte included). When that number is greater than
 * zero, Gleam allocates exactly that much and calls again with it; a plug-in
 * must not write more than it announced. In the second call of export 4 the
 * plug-in may store a smaller count. Texts are Intel HEX records (export 5)
 * or configuration instructions, "destination,source,kind,value" with
 * "#" starting a comment (export 6), separated by line ends.
 *
 * Usable from C and C++. A plug-in defines GLEAM_PLUGIN_BUILD before it
 * includes this header so that the functions are exported.
 */
#ifndef GLEAM_PLUGIN_H
#define GLEAM_PLUGIN_H

#include <stdint.h>

#ifdef _WIN32
/* The HMODULE that loading the plug-in returned (the same type as HMODULE
 * under the default STRICT definitions of windows.h, which this header does
 * not need). */
struct HINSTANCE__;
typedef struct HINSTANCE__* GleamModuleHandle;
#ifdef GLEAM_PLUGIN_BUILD
#define GLEAM_PLUGIN_API __declspec(dllexport)
#else
#define GLEAM_PLUGIN_API __declspec(dllimport)
#endif
#else
/* The handle that dlopen returned for the plug-in. */
typedef void* GleamModuleHandle;
#define GLEAM_PLUGIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1: USB vendor and product ID of the target touchpad. */
GLEAM_PLUGIN_API int quilldll_fnGetHIDDeviceInfo(uint16_t* vendorId, uint16_t* productId);

/* 2: whether the touchpad is reached over I2C (non-zero) or not (zero), its
 * I2C address, its HID descriptor address and the report ID of the
 * firmware-update feature reports. */
GLEAM_PLUGIN_API int quilldll_fnGetI2CDeviceInfo(uint8_t* i2cDevice, uint8_t* i2cAddress,
                                                 uint16_t* hidDescriptorAddress, uint8_t* reportId);

/* 3: firmware ID (version) of the firmware the plug-in carries, first and
 * second byte. */
GLEAM_PLUGIN_API int quilldll_fnGetFirmwareInfo(uint8_t* versionMajor, uint8_t* versionMinor);

/* 4: the firmware IDs (second version bytes) this firmware may replace.
 * With a null array: store their number in *count. With an array of *count
 * entries: fill it; a smaller count may be stored. */
GLEAM_PLUGIN_API int quilldll_fnGetCompatibleFirmIDs(int32_t* count, uint16_t* ids);

/* 5: the firmware as Intel HEX text. With a null buffer: store the number
 * of bytes the text needs, terminating zero included, in *size. With a
 * buffer of *size bytes: write the zero-terminated text. */
GLEAM_PLUGIN_API int quilldll_fnGetFirmware(int32_t* size, char* buffer, GleamModuleHandle module);

/* 6: the configuration instructions, as for export 5. */
GLEAM_PLUGIN_API int quilldll_fnGetConfigInstructions(int32_t* size, char* buffer, GleamModuleHandle module);

#ifdef __cplusplus
}
#endif

/* The program's view of the exports, as function pointer types. */
typedef int (*GleamGetHidDeviceInfoFn)(uint16_t*, uint16_t*);
typedef int (*GleamGetI2cDeviceInfoFn)(uint8_t*, uint8_t*, uint16_t*, uint8_t*);
typedef int (*GleamGetFirmwareInfoFn)(uint8_t*, uint8_t*);
typedef int (*GleamGetCompatibleFirmIdsFn)(int32_t*, uint16_t*);
typedef int (*GleamGetTextFn)(int32_t*, char*, GleamModuleHandle);

#endif /* GLEAM_PLUGIN_H */
