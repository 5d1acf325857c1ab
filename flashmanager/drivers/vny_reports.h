#pragma once

// The Vny device's DFU input reports, each read into the driver's 256-byte
// buffer (report id in byte 0):
//   state   report 2: state in byte 1
//   status  report 1: status in byte 1, poll time-out u16 LE in bytes 2-3,
//           next state in byte 4
// A byte past the report's end reads as zero, as in the driver's zero-filled
// buffer: nothing is read past its end.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashmanager::drivers::vny {

struct DfuStatus {
    uint8_t status = 0;
    uint32_t pollTimeoutMs = 0;
    uint8_t nextState = 0;
};

uint8_t read_state(const std::vector<uint8_t>& report);
DfuStatus read_status(const std::vector<uint8_t>& report);

} // namespace flashmanager::drivers::vny
