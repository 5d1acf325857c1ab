#pragma once

// One usage object of one report type bound to one usage for the length of an
// operation. Every failure is thrown (DevMgrExc with the usage layer's code,
// or a plain runtime error for a read that answers 1), for the exception
// barrier of the calling operation to turn into its result.

#include "krvdevicecore/idevice_usage.h"

#include <cstdint>
#include <vector>

struct IDeviceAttributes;

namespace KRVDeviceCore {

class SimpleDevUsage {
public:
    // Throws DevMgrExc 1 when there are no attributes or they give no usage object.
    SimpleDevUsage(IDeviceAttributes* attributes, int reportType, uint16_t usagePage, uint16_t usage);
    ~SimpleDevUsage();
    SimpleDevUsage(const SimpleDevUsage&) = delete;
    SimpleDevUsage& operator=(const SimpleDevUsage&) = delete;

    // Reads the input (type 0) or feature (type 2) report into the object's buffer.
    void Read();
    // The usages of the page that are on in the last report read.
    std::vector<USAGE> GetUsages(uint16_t usagePage);
    void SetUsageEx(uint32_t value);
    void WriteReport();
    std::vector<uint8_t> GetValArray();

private:
    IDeviceUsage* usage_ = nullptr;
    int reportType_;
    uint16_t usagePage_;
    uint16_t usageId_;
};

} // namespace KRVDeviceCore
