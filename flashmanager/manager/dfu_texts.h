#pragma once

// Fixed texts of USB DFU 1.1: the descriptions of the status codes (bStatus)
// and the names of the device states (bState) of a status reply.

#include <cstdint>
#include <string>

namespace flashmanager {

// The description of a status below 16; "" for any other.
const char* dfuStatusText(uint8_t status);
// The name of a state up to 10; a larger state is given as its number.
std::string dfuStateText(uint8_t state);

} // namespace flashmanager
