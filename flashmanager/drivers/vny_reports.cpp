#include "flashmanager/drivers/vny_reports.h"

#include <iterator>

namespace flashmanager::drivers::vny {

namespace {

const char* const kStateNames[] = {"appIDLE",          "appDETACH",   "dfuIDLE",
                                   "dfuDNLOAD-SYNC",   "dfuDNBUSY",   "dfuDNLOAD-IDLE",
                                   "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
                                   "dfuUPLOAD-IDLE",   "dfuERROR"};

uint8_t at(const std::vector<uint8_t>& report, size_t offset) { return offset < report.size() ? report[offset] : 0; }

} // namespace

uint8_t read_state(const std::vector<uint8_t>& report) { return at(report, 1); }

DfuStatus read_status(const std::vector<uint8_t>& report)
{
    return {at(report, 1), static_cast<uint32_t>(at(report, 2) | (at(report, 3) << 8)), at(report, 4)};
}

std::string state_name(uint8_t state)
{
    if (state < std::size(kStateNames))
        return kStateNames[state];
    return "unknown state " + std::to_string(state);
}

} // namespace flashmanager::drivers::vny
