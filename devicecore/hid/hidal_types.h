#pragma once

// Result codes, report types and records of the KRVHID layer.

#include "krvdevicecore/hidal_device_caps.h"

#include <cstdint>
#include <string>

namespace KRVHID {

// Result of the KRVHID layer; toDMResult turns it into a DMResult.
enum HIDAL_res : uint32_t {
    HIDAL_OK = 0,
    HIDAL_ERROR = 1,
    HIDAL_INVALID_PARSER = 2,
    HIDAL_INVALID_REPORT_LENGTH = 3,
    HIDAL_INCOMPATIBLE_REPORT_ID = 4,
    HIDAL_BUFFER_TOO_SMALL = 5,
    HIDAL_USAGE_NOT_FOUND = 6,
    HIDAL_VALUE_OUT_OF_RANGE = 7,
    HIDAL_BUTTON_NOT_PRESSED = 8,
    HIDAL_NULL = 9,
    HIDAL_BAD_LOG_PHY_VALUES = 10,
    HIDAL_INTERNAL_ERROR = 11,
    HIDAL_NOT_VALUE_ARRAY = 12,
    HIDAL_IS_VALUE_ARRAY = 13,
    HIDAL_DATA_INDEX_NOT_FOUND = 14,
    HIDAL_DATA_INDEX_OUT_OF_RANGE = 15,
    HIDAL_REPORT_DOES_NOT_EXIST = 16,
    HIDAL_NOT_IMPLEMENTED = 17,
    HIDAL_NO_SUCH_DEVICE = 18,
    HIDAL_NO_SUCH_DEVICE_ATTRIBUTE = 19,
    HIDAL_CRC_ERROR = 20,
    HIDAL_INVALID_USER_BUFFER = 21,
    HIDAL_INVALID_MEMORY_ACCESS = 22,
    HIDAL_DEVICE_NOT_CONNECTED = 23,
    HIDAL_INVALID_PARAMETER = 24,
    HIDAL_DEVICE_NOT_FUNCTIONING = 25,
};

enum HIDAL_ReportType : uint32_t {
    HIDAL_REPORT_INPUT = 0,
    HIDAL_REPORT_OUTPUT = 1,
    HIDAL_REPORT_FEATURE = 2,
};

struct HIDAL_Attributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
};

struct HIDAL_ProductInfo {
    std::wstring productName;
    std::wstring manufacturerName;
    std::wstring serialNumber;
};

class HIDAL_Device;  // an open interface (hid access)
struct HIDAL_Parser; // the parsed report descriptor of an interface (report parsing)

} // namespace KRVHID
