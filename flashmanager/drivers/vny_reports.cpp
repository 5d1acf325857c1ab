/*
 * Decodes the DFU input reports for the driver, each byte through one bounds-checked reader, so an
 * empty report gives zeros.
 */
#include "flashmanager/drivers/vny_reports.h"

#include <cstddef>

namespace flashmanager::drivers::vny {

namespace {

uint8_t at(const std::vector<uint8_t>& report, size_t offset) { return offset < report.size() ? report[offset] : 0; }

} // namespace

uint8_t read_state(const std::vector<uint8_t>& report) { return at(report, 1); }

DfuStatus read_status(const std::vector<uint8_t>& report)
{
    // Low byte first: 0xE8, 0x03 gives 0x03E8, 1000 ms.
    return {at(report, 1), static_cast<uint32_t>(at(report, 2) | (at(report, 3) << 8)), at(report, 4)};
}

} // namespace flashmanager::drivers::vny
