/*
 * Checks answers to the read-datum command byte by byte. is_datum_answer needs the report with its
 * id in front, confirms_datum the same bytes without it.
 */
#include "flashmanager/drivers/tuning_reply.h"

#include <algorithm>
#include <array>

namespace flashmanager::drivers::tuning_reply {

bool is_datum_answer(std::span<const uint8_t> report, uint8_t report_id)
{
    return report.size() >= 2 && report[0] == report_id && report[1] == kReadDatumCode;
}

bool confirms_datum(std::span<const uint8_t> answer, uint16_t address, uint8_t value)
{
    // Address 0x0200 with value 0x11 expects 1A 02 00 01 11; further bytes are ignored.
    const std::array<uint8_t, kAnswerLength> expected{kReadDatumCode, static_cast<uint8_t>(address >> 8),
                                                      static_cast<uint8_t>(address & 0xFF), 0x01, value};
    return answer.size() >= expected.size() && std::equal(expected.begin(), expected.end(), answer.begin());
}

} // namespace flashmanager::drivers::tuning_reply
