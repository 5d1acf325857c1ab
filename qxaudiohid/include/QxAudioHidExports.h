/*
 * Declares the flat C interface through which a host uses the library. The connect functions
 * return an interface pointer, and the wrappers generated at the end take such a pointer as their
 * first argument. The logging, text and size helpers take no device. QX_API and the types used
 * here are not defined in this header, so they must be declared before it is included.
 */
#pragma once

// The flat C exports of QxAudioHid32. Included by QxAudioHid.h.

// Connection
QX_API IQxAudioHidDev* QxAudioHidDevConnect(int32_t* status);
QX_API IQxAudioHidDev* QxAudioHidDevConnectToDevice(int32_t type, int32_t* status);
QX_API IQxAudioHidDev* QxAudioHidDevConnectByPnpId(uint16_t vendorId, uint16_t productId, int32_t* status);
QX_API IQxAudioHidDev* QxAudioHidDevConnectByPatchFile(const wchar_t* path, int32_t* status);
QX_API int32_t QxAudioHidDevDisconnect();
QX_API IQxAudioHidDev* QxAudioHidConnectedDevice();
QX_API int32_t QxAudioHidIsDeviceConnected();
QX_API int32_t QxAudioHidEnumerate();
// Runs on a temporary device object, so no connection is needed. The first 32 bits of info must
// hold its size before the call, because that bounds the copy of the result; a null info returns
// 7.
QX_API QxAudioHidStatus QxMemoryPatchCheckFile(const wchar_t* path, S37File* info);

// SFS flash images
QX_API QxAudioHidStatus HandleImageFile(const wchar_t* path, SfsImageInfo* info);
QX_API QxAudioHidStatus GenerateUpgradeInfo(uint32_t flags, const SfsImageInfo* image, const SpimemInfoBlock* flash,
                                            UpgradeInfo* plan);
QX_API QxAudioHidStatus ReadImageFileBlock(FILE* file, uint32_t block, void* buffer, uint32_t bufferSize);

// Raw HID access
QX_API HANDLE QxAudioHidOpenConnection(uint16_t vendorId, uint16_t productId);
QX_API int32_t QxAudioHidCloseConnection(HANDLE handle);
QX_API QxAudioHidStatus QxAudioHidGetInputReport(HANDLE handle, uint8_t* buffer, uint16_t length);

// Identification
QX_API const char* QxAudioHidGetStatusStringAscii(uint32_t code);
QX_API const wchar_t* QxAudioHidGetStatusStringUnicode(uint32_t code);
QX_API const char* QxAudioHidGetLibVersionStringAscii();
QX_API const char* QxAudioHidGetMutexNameAscii();
QX_API const wchar_t* QxAudioHidGetMutexNameUnicode();

// Logging
QX_API void* SetLogCallbackRoutine(void* context, LogCallbackRoutine routine);
// This routine gets the lines whose flags include 0x01; the one set by SetLogCallbackRoutine gets
// those as well.
QX_API void* SetErrorCallbackRoutine(void* context, LogCallbackRoutine routine);
QX_API void LogMessage(uint32_t flags, const char* text);
QX_API void LogString(uint32_t flags, const char* name, const char* value);
QX_API void LogUnicodeString(uint32_t flags, const char* name, const wchar_t* value);
QX_API void LogNumber(uint32_t flags, const char* name, int32_t n);
QX_API void LogNumber2(uint32_t flags, const char* name, int32_t a, int32_t b);
QX_API void LogNumber3(uint32_t flags, const char* name, int32_t a, int32_t b, int32_t c);
// Returns the error kept by the latest line logged with both 0x01 and 0x02, whichever thread
// logged it, not the calling thread's own last error.
QX_API uint32_t GetLastSystemError();

// Notifications
typedef void (*QxHidNotificationRoutine)(void* context, uint32_t value);
QX_API QxAudioHidStatus QxRegisterForHidNotifications(HWND window);
QX_API QxAudioHidStatus QxUnregisterForHidNotifications();
QX_API QxAudioHidStatus QxSetHidDeviceArrivalCallbackRoutine(QxHidNotificationRoutine routine, void* context, uint32_t value, int32_t createWindow);
QX_API QxAudioHidStatus QxSetHidDeviceRemovalCallbackRoutine(QxHidNotificationRoutine routine, void* context, uint32_t value, int32_t createWindow);

// Utilities
QX_API QxAudioHidStatus CheckAndZeroBuffer(void* buffer, uint32_t size, uint32_t minimum);
QX_API QxAudioHidStatus DeviceCopyString(char* buffer, int32_t size, const char* text, const char* name);
QX_API QxAudioHidStatus ConvertFirmwareVersionToString(char* buffer, int32_t size, const uint32_t* version, int32_t hex);
QX_API QxAudioHidStatus ConvertPatchVersionToString(char* buffer, int32_t size, const uint32_t* version);
QX_API QxAudioHidStatus ConvertChipVersionToString(char* buffer, int32_t size, uint32_t version);
QX_API QxAudioHidStatus ConvertChipCodeToString(char* buffer, int32_t size, int32_t code, const char* suffix);
QX_API uint8_t EepromSizeBytes2Code(uint32_t bytes);
// Uses the low byte of code: 5 gives 256 << 5 = 8192, 0x105 gives the same, and 24 gives 0.
QX_API int32_t EepromSizeCode2Bytes(uint32_t code);
// Returns 1 and stores the number, or returns 0 and leaves value as it was: "aF0" with 3 digits
// stores 0xAF0, "1G" with 2 stores nothing.
QX_API int32_t GetHexNumber(const char* text, int32_t digits, uint32_t* value);
QX_API int32_t IsValidSerialNumberAscii(const char* text, uint32_t length);
QX_API int32_t IsValidSerialNumberUnicode(const wchar_t* text, uint32_t length);
QX_API int32_t IsWcharAsciiCode(uint32_t unit);
QX_API int32_t QxUtilsFileExists(const wchar_t* path);
QX_API uint32_t QxUtilsFileSize(const wchar_t* path);
QX_API QxAudioHidStatus RunFunctionInASeparateThread(void (*routine)(void*), void* parameter);

// Device wrappers
#define QX_WRAPPER(op, Result, params, args, refusal) \
    QX_API Result IQxAudioHidDev_##op(IQxAudioHidDev* device QX_WRAPPER_COMMA_PARAMS params);
// Adds the comma when a wrapper has parameters of its own: () leaves the device as the sole
// parameter, while (uint32_t a) puts ", uint32_t a" after it. It may follow QX_WRAPPER because it
// is expanded when the .def file is read.
#define QX_WRAPPER_COMMA_PARAMS(...) __VA_OPT__(, ) __VA_ARGS__
#include "QxAudioHidWrappers.def"
#undef QX_WRAPPER
