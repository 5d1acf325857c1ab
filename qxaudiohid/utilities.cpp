// Status texts, identification and the small exported utilities.

#include "qxaudiohid/logging.h"

#include "QxAudioHid.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <sys/stat.h>

using namespace qxaudio;

namespace {

// The position of a text is its status code, counted from 0: 17 is the null buffer, 24 the device
// read error, 48 the firmware command error. Add new texts at the end, since one inserted in the
// middle would shift every code after it.
#define QX_STATUS_TEXTS(X)                                                                                   \
    X("OK") X("Operation aborted by user") X("System (OS) error") X("Device not found")                      \
    X("Device not ready") X("Insufficient memory") X("Feature not implemented") X("Invalid (null) pointer")  \
    X("Invalid handle") X("Invalid interface") X("Invalid device type") X("Invalid operation")               \
    X("Invalid parameter") X("Invalid configuration") X("Invalid memory type") X("Invalid memory access")    \
    X("Invalid memory address") X("Invalid (null) buffer") X("Invalid (zero) buffer size")                  \
    X("Insufficient (too small) buffer size") X("Invalid bit field") X("Invalid bit field value")            \
    X("Invalid length of USB string") X("Invalid descriptor of USB string") X("Device read error")           \
    X("Device write error") X("File open error") X("File read error") X("File write error")                  \
    X("File close error") X("Invalid patch file") X("Incompatible patch file (conflict with EEPROM size)")    \
    X("Incompatible patch file (wrong device)") X("Incompatible patch file (wrong FW version)")              \
    X("Incompatible patch file (unsafe contents)") X("Patch verification failed")                            \
    X("Memory is not patchable") X("Serial number is not supported") X("Serial number is not programmed")    \
    X("Serial number is already programmed") X("Serial number is too long") X("Serial number is too short")  \
    X("Serial number template is undefined") X("Invalid serial number") X("EEPROM not detected")             \
    X("EEPROM size is unknown") X("EEPROM storage area is not supported") X("OTP already programmed")        \
    X("KESTA: Firmware command returned with error") X("KESTA: Invalid Firmware image file")                 \
    X("KESTA: Invalid Firmware upgrade type") X("KESTA: SPI memory write failure")                           \
    X("KESTA: Corrupted file system") X("KESTA: Invalid location in file system")                            \
    X("KESTA: Invalid size of file") X("KESTA: Invalid index of file") X("KESTA: Invalid name of file")      \
    X("KESTA: file is already open") X("KESTA: file not found") X("KESTA: file system is full")              \
    X("KESTA: file system table is full") X("KESTA: Attempt to read/write beyond file")

#define QX_NARROW(text) text,
// Adjacent string literals are joined, and an L prefix on one makes the whole literal wide. The
// empty wide literal therefore turns each text of the list into its wide form, so both tables come
// from one list.
#define QX_WIDE(text) L"" text,
const char* const kStatusAscii[] = {QX_STATUS_TEXTS(QX_NARROW)};
const wchar_t* const kStatusUnicode[] = {QX_STATUS_TEXTS(QX_WIDE)};
// Catches a lost comma or X() at build time, which would otherwise shift the codes that follow
// without any error.
static_assert(std::size(kStatusAscii) == 62 && std::size(kStatusUnicode) == 62);

// The arrival and removal records: kept, never called (no window exists).
struct NotificationRecord {
    QxHidNotificationRoutine routine = nullptr;
    void* context = nullptr;
    uint32_t value = 0;
    bool active = false;
};
NotificationRecord arrival;
NotificationRecord removal;
// Stands for the registration of a window; nothing is ever delivered to it.
HWND registeredWindow = nullptr;

// Shared by the arrival and removal setters: mine is the record to set, other its counterpart.
// Asking for a hidden window is refused with 2 before either record is touched.
QxAudioHidStatus setNotificationRecord(NotificationRecord& mine, const NotificationRecord& other,
                                       QxHidNotificationRoutine routine, void* context, uint32_t value,
                                       int32_t createWindow)
{
    if (createWindow) {
        logSystemFailure("QxCreateHiddenWindowForHidNotifications(DLL)", 0, LogFlag::kError | LogFlag::kConnection);
        return 2;
    }
    if (!other.active) {
        QxUnregisterForHidNotifications();
        arrival = {};
        removal = {};
    }
    // This has to come after the clearing above, which resets both records and would otherwise
    // wipe the one just set.
    mine = {routine, context, value, false};
    return 0;
}

// Compares plain ASCII ranges, so the result doesn't depend on the locale, and the terminating
// zero is not a digit. GetHexNumber relies on that to stop at the end of a short text.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Takes codes 0 to 61; a larger one gets the fallback text, so the result is never null. It points
// to static storage and must not be freed.
QX_API const char* QxAudioHidGetStatusStringAscii(uint32_t code)
{
    return code < std::size(kStatusAscii) ? kStatusAscii[code] : "Invalid status";
}

QX_API const wchar_t* QxAudioHidGetStatusStringUnicode(uint32_t code)
{
    return code < std::size(kStatusUnicode) ? kStatusUnicode[code] : L"Invalid status";
}

QX_API const char* QxAudioHidGetLibVersionStringAscii() { return "1.0.60.9"; }
QX_API const char* QxAudioHidGetMutexNameAscii() { return "QxAudioHidLib"; }
QX_API const wchar_t* QxAudioHidGetMutexNameUnicode() { return L"QxAudioHidLib"; }

// A null window is refused with 8 and leaves an earlier registration in place.
QX_API QxAudioHidStatus QxRegisterForHidNotifications(HWND window)
{
    if (!window)
        return 8;
    registeredWindow = window;
    return 0;
}

QX_API QxAudioHidStatus QxUnregisterForHidNotifications()
{
    registeredWindow = nullptr;
    return 0;
}

QX_API QxAudioHidStatus QxSetHidDeviceArrivalCallbackRoutine(QxHidNotificationRoutine routine, void* context,
                                                             uint32_t value, int32_t createWindow)
{
    return setNotificationRecord(arrival, removal, routine, context, value, createWindow);
}

QX_API QxAudioHidStatus QxSetHidDeviceRemovalCallbackRoutine(QxHidNotificationRoutine routine, void* context,
                                                             uint32_t value, int32_t createWindow)
{
    return setNotificationRecord(removal, arrival, routine, context, value, createWindow);
}

// The shared entry check of the functions that fill a caller's buffer: 17 for null, 18 for size
// zero, 19 for too small, tested in that order. On success the whole size is cleared, not just the
// minimum, so a caller that fails later leaves zeros behind rather than old contents.
QX_API QxAudioHidStatus CheckAndZeroBuffer(void* buffer, uint32_t size, uint32_t minimum)
{
    if (!buffer)
        return 17;
    if (size == 0)
        return 18;
    if (size < minimum)
        return 19;
    std::memset(buffer, 0, size);
    return 0;
}

// Copies all of the text or none of it. A null text counts as empty. The text must not lie inside
// the buffer, because the buffer is zeroed before the text is measured.
QX_API QxAudioHidStatus DeviceCopyString(char* buffer, int32_t size, const char* text, const char* name)
{
    // Must come before the cast below, where a negative size would turn into a huge unsigned one
    // and pass the minimum check.
    if (size < 0)
        return 18;
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, static_cast<uint32_t>(size), 1))
        return status;
    const size_t length = text ? std::strlen(text) : 0;
    // The terminator needs a place too: "ABCD" fits into 5 bytes but not into 4. When it doesn't
    // fit, the buffer stays an empty string, as it was zeroed above, and the status is 2.
    if (length + 1 > static_cast<size_t>(size)) {
        if (name)
            LogString(LogFlag::kError, "DeviceCopyString(strncpy_s)", name);
        else
            LogMessage(LogFlag::kError, "DeviceCopyString(strncpy_s)");
        buffer[size - 1] = 0;
        return 2;
    }
    std::memcpy(buffer, text ? text : "", length + 1);
    return 0;
}

namespace {
// Lets the compiler check the arguments against the format, which is parameter 5, with the values
// starting at parameter 6.
QxAudioHidStatus formatInto(char* buffer, int32_t size, uint32_t minimum, const char* what, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Checks and clears the buffer, then prints into it. The minimum is just an entry condition;
// whether the text really fits is decided by the result of vsnprintf.
QxAudioHidStatus formatInto(char* buffer, int32_t size, uint32_t minimum, const char* what, const char* format, ...)
{
    if (size < 0)
        return 18;
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, static_cast<uint32_t>(size), minimum))
        return status;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    // vsnprintf returns the length without the terminator, so n equal to size already means that
    // the last character was lost. The buffer then holds the shortened, terminated text, unlike
    // DeviceCopyString, which leaves it empty.
    if (n < 0 || n >= size) {
        LogMessage(LogFlag::kError, what);
        return 2;
    }
    return 0;
}
} // namespace

QX_API QxAudioHidStatus ConvertFirmwareVersionToString(char* buffer, int32_t size, const uint32_t* v, int32_t hex)
{
    // formatInto repeats this check. It is made here as well so that a bad buffer is reported
    // before a null v, and the buffer is already cleared when 7 is returned. A negative size is
    // passed as 0 and so gives 18.
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, static_cast<uint32_t>(size < 0 ? 0 : size), 28))
        return status;
    if (!v)
        return 7;
    if (hex & 0xFF)
        return formatInto(buffer, size, 28, "ConvertFirmwareVersionToString", "%02X.%02X.%02X.%02X", v[0], v[1], v[2], v[3]);
    return formatInto(buffer, size, 28, "ConvertFirmwareVersionToString", "%d.%d.%d.%d", static_cast<int32_t>(v[0]),
                      static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]));
}

// The minimum of 9 is three pairs of digits, two dashes and the terminator. %02X sets a least
// width, not a limit: a value above 0xFF takes more digits, and in a 9 byte buffer the call then
// returns 2.
QX_API QxAudioHidStatus ConvertPatchVersionToString(char* buffer, int32_t size, const uint32_t* v)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, static_cast<uint32_t>(size < 0 ? 0 : size), 9))
        return status;
    if (!v)
        return 7;
    return formatInto(buffer, size, 9, "ConvertPatchVersionToString", "%02X-%02X-%02X", v[0], v[1], v[2]);
}

QX_API QxAudioHidStatus ConvertChipVersionToString(char* buffer, int32_t size, uint32_t version)
{
    // The mask keeps the text at two digits, so the minimum of 3 bytes holds it with its
    // terminator.
    return formatInto(buffer, size, 3, "ConvertChipVersionToString", "%02X", version & 0xFF);
}

// The code is padded with zeros to five digits: 721 gives "QX00721", and with the suffix "21Z" it
// gives "QX00721-21Z". A null suffix leaves out the dash too.
QX_API QxAudioHidStatus ConvertChipCodeToString(char* buffer, int32_t size, int32_t code, const char* suffix)
{
    if (suffix)
        return formatInto(buffer, size, static_cast<uint32_t>(7 + std::strlen(suffix)), "ConvertChipCodeToString",
                          "QX%05d-%s", code, suffix);
    return formatInto(buffer, size, 7, "ConvertChipCodeToString", "QX%05d", code);
}

// The code is the base 2 logarithm of the number of 256 byte units, rounded down: 32768 bytes are
// 128 units and give 7, and 1000 bytes are 3 units and give 1. Anything below 256 gives 0, the
// same as 256 itself.
QX_API uint8_t EepromSizeBytes2Code(uint32_t bytes)
{
    if (bytes < 256)
        return 0;
    uint8_t code = 0;
    for (uint32_t units = bytes / 256; units > 1; units /= 2)
        ++code;
    return code;
}

// The reverse of EepromSizeBytes2Code for powers of two: code 7 gives 1 << 15 = 32768. Just the
// low byte of the code counts, and the limit of 23 keeps the shift at 31 or less, since a shift by
// the full width is undefined.
QX_API int32_t EepromSizeCode2Bytes(uint32_t code)
{
    const uint32_t low = code & 0xFF;
    return low > 23 ? 0 : static_cast<int32_t>(1u << (low + 8));
}

// Reads exactly the given number of digits and returns 1, or returns 0 and leaves *value alone if
// one of them is not a hex digit. Characters after the last digit are not looked at. Zero digits
// give the value 0 and count as success; beyond eight digits the upper ones are shifted out.
QX_API int32_t GetHexNumber(const char* text, int32_t digits, uint32_t* value)
{
    if (!text || !value || digits < 0)
        return 0;
    uint32_t result = 0;
    for (int32_t i = 0; i < digits; ++i) {
        const char c = text[i];
        if (!isHexDigit(c))
            return 0;
        // Digits sort before letters in ASCII, so the comparison with '9' separates the two, and
        // setting bit 0x20 makes a letter lower case. "1A" gives 1, then 1 * 16 + 10 = 26.
        result = result * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *value = result;
    return 1;
}

namespace {
// One check for narrow and wide text. length is an upper bound: the scan ends at a zero unit or
// after length units, whichever comes first, so the text needs no terminator if length is exact.
template <typename Char>
int32_t validSerial(const Char* text, uint32_t length)
{
    if (!text || length == 0)
        return 0;
    for (uint32_t i = 0; i < length && text[i] != 0; ++i) {
        // Goes through the unsigned type of the same width, so that a negative char such as 0xE9
        // becomes 233 and not a huge sign-extended number.
        const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
        // Control characters, units above 0x7F and the comma are refused. The index test limits
        // the text to 126 units, since index 126 would be the 127th.
        if (unit < 0x20 || unit > 0x7F || unit == ',' || i > 125)
            return 0;
    }
    return 1;
}
} // namespace

QX_API int32_t IsValidSerialNumberAscii(const char* text, uint32_t length) { return validSerial(text, length); }
QX_API int32_t IsValidSerialNumberUnicode(const wchar_t* text, uint32_t length) { return validSerial(text, length); }
QX_API int32_t IsWcharAsciiCode(uint32_t unit) { return (unit & 0xFF00) == 0 ? 1 : 0; }

// Asks stat, so a directory counts as existing as well, and no permission to read the file itself
// is needed.
QX_API int32_t QxUtilsFileExists(const wchar_t* path)
{
    struct stat info;
    return path && ::stat(utf8FromWide(path).c_str(), &info) == 0 ? 1 : 0;
}

// Opens the file positioned at its end, so the position is the size. 0 stands for an empty file as
// well as for a null path or one that can't be opened; QxUtilsFileExists helps to tell these
// apart.
QX_API uint32_t QxUtilsFileSize(const wchar_t* path)
{
    if (!path)
        return 0;
    std::ifstream file(utf8FromWide(path), std::ios::binary | std::ios::ate);
    if (!file)
        return 0;
    const auto size = file.tellg();
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

namespace {
// pthread_create passes a single pointer, so the routine and its parameter travel together in this
// block. It is allocated by the starter and belongs to the new thread once that has been created.
struct ThreadStart {
    void (*routine)(void*);
    void* parameter;
};
void* runThread(void* argument)
{
    ThreadStart start = *static_cast<ThreadStart*>(argument);
    // The block is copied and freed before the routine runs, so it isn't leaked even if the
    // routine ends the thread itself.
    delete static_cast<ThreadStart*>(argument);
    start.routine(start.parameter);
    return nullptr;
}
} // namespace

// Starts the routine and returns without waiting. The caller gets no handle and can't join the
// thread, so whatever parameter points to must stay valid until the routine is done with it.
QX_API QxAudioHidStatus RunFunctionInASeparateThread(void (*routine)(void*), void* parameter)
{
    if (!routine)
        return 12;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 0x40000 bytes are 256 KiB, so a routine with large local arrays or deep recursion doesn't
    // belong here.
    pthread_attr_setstacksize(&attributes, 0x40000);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* start = new ThreadStart{routine, parameter};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, runThread, start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // runThread, which normally frees the block, has not started, so the block still belongs
        // to this function.
        delete start;
        logSystemFailure("RunFunctionInASeparateThread(CreateThread)", 8);
        return 2;
    }
    // The mask keeps the logged number non-negative when it is cast to a signed 32-bit value.
    LogNumber(0, "RunFunctionInASeparateThread(CreateThread)", static_cast<int32_t>(thread & 0x7FFFFFFF));
    return 0;
}
