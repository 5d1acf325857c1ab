/*
 * Binds one usage object, fetched from a device's attributes, to a single operation and turns each
 * failed step into an exception. The constructor fetches the object and adds the usage to it. From
 * there Read fills the buffer that GetUsages and GetValArray decode, or SetUsageEx places a value
 * for WriteReport to send.
 */
#include "devicecore/devicemanagerinternal/simple_dev_usage.h"

#include "devicecore/runtime/dev_mgr_exc.h"
#include "krvdevicecore/idevice_attributes.h"

#include <stdexcept>

namespace KRVDeviceCore {

namespace {
constexpr int kInputReport = 0;
constexpr int kFeatureReport = 2;

void check(DMResult result, const char* text)
{
    if (result != DM_RESULT_SUCCESS)
        throw DevMgrExc(static_cast<int>(result), text);
}
} // namespace

SimpleDevUsage::SimpleDevUsage(IDeviceAttributes* attributes, int reportType, uint16_t usagePage, uint16_t usage)
    : reportType_(reportType), usagePage_(usagePage), usageId_(usage)
{
    if (attributes)
        usage_ = attributes->GetDeviceUsage(reportType);
    // Throwing here means the destructor never runs, so it can release usage_ without a null test.
    if (!usage_)
        throw DevMgrExc(DM_RESULT_ERROR, "No usage object for the report type");
    usage_->AddUsage(usagePage, usage);
}

SimpleDevUsage::~SimpleDevUsage() { usage_->Release(); }

void SimpleDevUsage::Read()
{
    DMResult result;
    if (reportType_ == kInputReport)
        result = usage_->ReadInput();
    else if (reportType_ == kFeatureReport)
        result = usage_->ReadFeature();
    else
        throw DevMgrExc(DM_RESULT_ERROR, "Report type incompatible");
    // Every failed read fails the operation: a zeroed buffer must not pass
    // for the device's report.
    if (result == DM_RESULT_ERROR)
        throw std::runtime_error("Read failed");
    // DM_RESULT_ERROR has already left as a runtime_error, so this line only turns the remaining
    // failure codes into a DevMgrExc.
    check(result, "Read failed");
}

std::vector<USAGE> SimpleDevUsage::GetUsages(uint16_t usagePage)
{
    std::vector<USAGE> list(usage_->GetMaxUsageListLength(usagePage));
    uint32_t count = static_cast<uint32_t>(list.size());
    check(usage_->GetUsages(usagePage_, list.data(), &count), "GetUsages failed");
    // The count goes in as the capacity and comes back as the number found: 8 slots with 3 usages
    // on leave a list of 3. The minimum keeps a larger count from growing the list with zeros.
    list.resize(std::min<size_t>(count, list.size()));
    return list;
}

void SimpleDevUsage::SetUsageEx(uint32_t value)
{
    check(usage_->SetOutputUsage(usagePage_, usageId_, value), "SetUsageEx failed");
}

void SimpleDevUsage::WriteReport() { check(usage_->WriteReport(), "Report Write failed"); }

std::vector<uint8_t> SimpleDevUsage::GetValArray()
{
    std::vector<uint8_t> data(usage_->GetValueArraySize(usagePage_, usageId_));
    check(usage_->GetValueArray(usagePage_, usageId_, data.data(), static_cast<uint16_t>(data.size())),
          "GetValArray failed");
    return data;
}

} // namespace KRVDeviceCore
