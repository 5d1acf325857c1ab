#include "krvdevicecore/report_bytes_received.h"

#include "krvdevicecore/input_report_record.h"

#include <cstring>

namespace KRVDeviceCore {
namespace {

// The innermost count told on this thread; each points to the one it hides.
thread_local const ReceivedReportBytes* tlInnermost = nullptr;

} // namespace

ReceivedReportBytes::ReceivedReportBytes(const InputReportRecord* record, uint32_t received)
    : record_(record), received_(received), outer_(tlInnermost)
{
    tlInnermost = this;
}

ReceivedReportBytes::~ReceivedReportBytes() { tlInnermost = outer_; }

uint32_t ReceivedReportBytes::of(const InputReportRecord* record)
{
    if (!record)
        return 0;
    for (const ReceivedReportBytes* told = tlInnermost; told; told = told->outer_)
        if (told->record_ == record || std::memcmp(told->record_, record, sizeof(InputReportRecord)) == 0)
            return told->received_;
    return 0;
}

} // namespace KRVDeviceCore
