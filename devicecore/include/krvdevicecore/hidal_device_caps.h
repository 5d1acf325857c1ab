#pragma once

// The capability summary of one HID interface, as IDeviceAttributes hands it
// out: report lengths in bytes (report id included) and capability counts.

#include <cstdint>

namespace KRVHID {

// The capability summary of an interface, in the order the layer hands it out.
struct HIDAL_DeviceCaps {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportByteLength = 0;
    uint16_t numberInputButtonCaps = 0;
    uint16_t numberInputValueCaps = 0;
    uint16_t numberInputDataIndices = 0;
    uint16_t outputReportByteLength = 0;
    uint16_t numberOutputButtonCaps = 0;
    uint16_t numberOutputValueCaps = 0;
    uint16_t numberOutputDataIndices = 0;
    uint16_t featureReportByteLength = 0;
    uint16_t numberFeatureButtonCaps = 0;
    uint16_t numberFeatureValueCaps = 0;
    uint16_t numberFeatureDataIndices = 0;
};

} // namespace KRVHID
