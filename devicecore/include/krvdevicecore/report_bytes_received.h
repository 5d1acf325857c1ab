#pragma once

// How many bytes a device sent of an input report, told beside the report's
// record: InputReportRecord keeps its fixed layout, so a record made by
// another library is never read past its end. The report reader tells the
// count for the record it hands on, on its own thread, for as long as that
// delivery lasts; the record reaches the subscribers through copies, so a
// copy (the same bytes) is told the same count.

#include "krvdevicecore/export.h"

#include <cstdint>

struct InputReportRecord;

namespace KRVDeviceCore {

class KRV_API ReceivedReportBytes {
public:
    // Until this object is gone, `record` (and a copy of it) holds `received`
    // bytes the device sent, as seen from this thread.
    ReceivedReportBytes(const InputReportRecord* record, uint32_t received);
    ~ReceivedReportBytes();
    ReceivedReportBytes(const ReceivedReportBytes&) = delete;
    ReceivedReportBytes& operator=(const ReceivedReportBytes&) = delete;

    // The count told on this thread for the record or for one with the same
    // bytes; 0 when none was: then all of the record's length counts.
    static uint32_t of(const InputReportRecord* record);

private:
    const InputReportRecord* record_;
    uint32_t received_;
    const ReceivedReportBytes* outer_;
};

} // namespace KRVDeviceCore
