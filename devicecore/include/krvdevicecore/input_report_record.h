#pragma once

// One input report as the report reader delivers it, to the device and to the
// device's raw-report subscribers (IDeviceCallback); valid only during the call.
// Its layout is fixed: other libraries make and read records of it. How many
// bytes the device sent travels beside it (report_bytes_received.h).

#include <cstdint>

struct InputReportRecord {
    uint32_t length;          // meaningful bytes of data: the reader's buffer size, at most 128
    uint8_t data[128];        // the report, report id first
    wchar_t devicePath[1024]; // the reader's path, cut to 1023 characters
};
