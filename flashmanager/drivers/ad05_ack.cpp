/*
 * Sorts an input report into no acknowledgement, a short one or a full one, checking the length
 * before reading each byte.
 */
#include "flashmanager/drivers/ad05_ack.h"

namespace flashmanager::drivers::ad05 {

Ack read_ack(const std::vector<uint8_t>& report, uint8_t report_id)
{
    if (report.size() < 2 || report[0] != report_id || report[1] != kAckCode)
        return {};
    if (report.size() < kAckLength)
        return {AckKind::kShort};
    return {AckKind::kAck, report[kAckStatusOffset], report[kAckStateOffset]};
}

} // namespace flashmanager::drivers::ad05
