// The audio-chip library's status texts, as the driver logs them.

#include <cstdint>
#include <iterator>
#include <string>

namespace flashmanager {

namespace {

// The position is the code: QXHID2str() indexes this table directly, so an entry inserted or
// removed before the end shifts the text of every later code. It holds the 62 codes 0 to 61; for
// example 3 is "Device not found", 30 "Invalid patch file" and 51 the SPI write failure. The
// wording must match the library's, which the status text test compares code by code.
const char* const kStatusTexts[] = {
    "OK",
    "Operation aborted by user",
    "System (OS) error",
    "Device not found",
    "Device not ready",
    "Insufficient memory",
    "Feature not implemented",
    "Invalid (null) pointer",
    "Invalid handle",
    "Invalid interface",
    "Invalid device type",
    "Invalid operation",
    "Invalid parameter",
    "Invalid configuration",
    "Invalid memory type",
    "Invalid memory access",
    "Invalid memory address",
    "Invalid (null) buffer",
    "Invalid (zero) buffer size",
    "Insufficient (too small) buffer size",
    "Invalid bit field",
    "Invalid bit field value",
    "Invalid length of USB string",
    "Invalid descriptor of USB string",
    "Device read error",
    "Device write error",
    "File open error",
    "File read error",
    "File write error",
    "File close error",
    "Invalid patch file",
    "Incompatible patch file (conflict with EEPROM size)",
    "Incompatible patch file (wrong device)",
    "Incompatible patch file (wrong FW version)",
    "Incompatible patch file (unsafe contents)",
    "Patch verification failed",
    "Memory is not patchable",
    "Serial number is not supported",
    "Serial number is not programmed",
    "Serial number is already programmed",
    "Serial number is too long",
    "Serial number is too short",
    "Serial number template is undefined",
    "Invalid serial number",
    "EEPROM not detected",
    "EEPROM size is unknown",
    "EEPROM storage area is not supported",
    "OTP already programmed",
    "KESTA: Firmware command returned with error",
    "KESTA: Invalid Firmware image file",
    "KESTA: Invalid Firmware upgrade type",
    "KESTA: SPI memory write failure",
    "KESTA: Corrupted file system",
    "KESTA: Invalid location in file system",
    "KESTA: Invalid size of file",
    "KESTA: Invalid index of file",
    "KESTA: Invalid name of file",
    "KESTA: file is already open",
    "KESTA: file not found",
    "KESTA: file system is full",
    "KESTA: file system table is full",
    "KESTA: Attempt to read/write beyond file",
};

} // namespace

std::string QXHID2str(int32_t code)
{
    // A negative code is turned away before the cast, which would make -1 the largest size_t. The
    // bound comes from the table itself, so 61 is the last code with a text and 62 gives the
    // question marks; a longer table moves the limit along.
    if (code < 0 || static_cast<size_t>(code) >= std::size(kStatusTexts))
        return "!?!?";
    return kStatusTexts[code];
}

} // namespace flashmanager
