/*
 * Wraps the device manager's attributes and usage objects, so that callers need no null tests of
 * their own. DeviceAttributes borrows its object and answers questions about the device; its
 * GetDeviceUsage hands out a DeviceUsage, which owns the usage object behind it. Calls test the
 * wrapped pointer before they pass on to it, and where a bool is made from a result code, 0 counts
 * as success.
 */
#include "flashmanager/client/device_attributes.h"

#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <utility>

using flashmanager::kClientLogger;
using flashmanager::TraceScope;

DeviceUsage::DeviceUsage() { TraceScope trace("DeviceUsage::DeviceUsage", kClientLogger); }

// Takes over the caller's reference without adding one, so the caller must not release usage
// afterwards. Null gives an empty wrapper.
DeviceUsage::DeviceUsage(IDeviceUsage* usage) : usage_(usage)
{
    TraceScope trace("DeviceUsage::DeviceUsage", kClientLogger);
}

// Leaves other empty, so that the two destructors together release the object once.
DeviceUsage::DeviceUsage(DeviceUsage&& other) noexcept : usage_(std::exchange(other.usage_, nullptr)) {}

// The parameter is filled by a move, since copying is deleted. After the swap it holds the old
// usage object, and its destructor releases that one.
DeviceUsage& DeviceUsage::operator=(DeviceUsage other)
{
    TraceScope trace("DeviceUsage::operator =", kClientLogger);
    std::swap(usage_, other.usage_);
    return *this;
}

DeviceUsage::~DeviceUsage()
{
    TraceScope trace("DeviceUsage::~DeviceUsage", kClientLogger);
    if (usage_)
        usage_->Release();
}

void DeviceUsage::AddUsage(uint16_t usagePage, uint16_t usage)
{
    TraceScope trace("DeviceUsage::AddUsage", kClientLogger);
    if (usage_)
        usage_->AddUsage(usagePage, usage);
}

// A negative value passes on as its 32-bit pattern: -1 becomes 0xFFFFFFFF.
void DeviceUsage::AddUsage(uint16_t usagePage, uint16_t usage, int value)
{
    TraceScope trace("DeviceUsage::AddUsage", kClientLogger);
    if (usage_)
        usage_->AddUsage(usagePage, usage, static_cast<uint32_t>(value));
}

UsageEntry* DeviceUsage::FindUsage(uint16_t usage)
{
    TraceScope trace("DeviceUsage::FindUsage", kClientLogger);
    return usage_ ? usage_->FindUsage(usage) : nullptr;
}

bool DeviceUsage::SetUsage()
{
    TraceScope trace("DeviceUsage::SetUsage", kClientLogger);
    return usage_ && usage_->SetUsage() == 0;
}

bool DeviceUsage::SetOutputUsage(uint16_t usagePage, uint16_t usage, int value)
{
    TraceScope trace("DeviceUsage::SetOutputUsage", kClientLogger);
    return usage_ && usage_->SetOutputUsage(usagePage, usage, static_cast<uint32_t>(value)) == 0;
}

uint8_t DeviceUsage::GetReportID(uint16_t usagePage, uint16_t usage)
{
    TraceScope trace("DeviceUsage::GetReportID", kClientLogger);
    uint8_t id = 0;
    // An empty wrapper and a failed lookup both answer 0, whatever the failed call may have
    // written to id.
    if (!usage_ || usage_->GetReportID(usagePage, usage, &id) != 0)
        return 0;
    return id;
}

uint32_t DeviceUsage::GetValueArraySize(uint16_t usagePage, uint16_t usage)
{
    TraceScope trace("DeviceUsage::GetValueArraySize", kClientLogger);
    return usage_ ? usage_->GetValueArraySize(usagePage, usage) : 0;
}

bool DeviceUsage::GetUsage()
{
    TraceScope trace("DeviceUsage::GetUsage", kClientLogger);
    return usage_ && usage_->GetUsage() == 0;
}

// Both early returns leave value unwritten, so a caller must test the result for 0 before reading
// it.
int DeviceUsage::GetData(uint16_t usagePage, uint16_t usage, const std::vector<uint8_t>& report, uint32_t* value)
{
    TraceScope trace("DeviceUsage::GetData", kClientLogger);
    if (!usage_)
        return DM_RESULT_NOT_SUPPORTED;
    if (report.empty())
        return DM_RESULT_INVALID_ARGUMENT;
    return usage_->GetData(usagePage, usage, report.data(), static_cast<uint32_t>(report.size()), value);
}

bool DeviceUsage::WriteReport()
{
    TraceScope trace("DeviceUsage::WriteReport", kClientLogger);
    return usage_ && usage_->WriteReport() == 0;
}

bool DeviceUsage::WriteReport(const std::vector<uint8_t>& bytes)
{
    TraceScope trace("DeviceUsage::WriteReport", kClientLogger);
    return usage_ && usage_->WriteReport(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0;
}

bool DeviceUsage::ReadFeature()
{
    TraceScope trace("DeviceUsage::ReadFeature", kClientLogger);
    return usage_ && usage_->ReadFeature() == 0;
}

// The buffer's size, not its capacity, is passed on as the room for the report, and it isn't
// changed here. The caller sizes it first: a vector made with 8 elements offers 8 bytes, an empty
// one after reserve(8) offers 0.
bool DeviceUsage::ReadInput(std::vector<uint8_t>& buffer)
{
    TraceScope trace("DeviceUsage::ReadInput", kClientLogger);
    return usage_ && usage_->ReadInput(buffer.data(), static_cast<uint32_t>(buffer.size())) == 0;
}

DeviceAttributes::DeviceAttributes() { TraceScope trace("DeviceAttributes::DeviceAttributes", kClientLogger); }

DeviceAttributes::DeviceAttributes(IDeviceAttributes* attributes) : attributes_(attributes)
{
    TraceScope trace("DeviceAttributes::DeviceAttributes", kClientLogger);
}

// Both copies point to the same attributes and no reference is taken, so neither may be used once
// the owning device is gone.
DeviceAttributes::DeviceAttributes(const DeviceAttributes& other) : attributes_(other.attributes_)
{
    TraceScope trace("DeviceAttributes::DeviceAttributes", kClientLogger);
}

DeviceAttributes& DeviceAttributes::operator=(DeviceAttributes other)
{
    TraceScope trace("DeviceAttributes::operator =", kClientLogger);
    std::swap(attributes_, other.attributes_);
    return *this;
}

DeviceAttributes::~DeviceAttributes() { TraceScope trace("DeviceAttributes::~DeviceAttributes", kClientLogger); }

DeviceCaps DeviceAttributes::GetDeviceCaps()
{
    TraceScope trace("DeviceAttributes::GetDeviceCaps", kClientLogger);
    if (!attributes_)
        return DeviceCaps{};
    const DeviceCaps* caps = attributes_->GetDeviceCaps();
    // Copied out, so the result doesn't depend on how long the attributes live.
    return caps ? *caps : DeviceCaps{};
}

bool DeviceAttributes::HasBtnUsage(uint16_t usagePage, uint16_t usage, int reportType)
{
    TraceScope trace("DeviceAttributes::HasBtnUsage", kClientLogger);
    return attributes_ && attributes_->HasBtnUsage(usagePage, usage, reportType);
}

DeviceUsage DeviceAttributes::GetDeviceUsage(int reportType)
{
    TraceScope trace("DeviceAttributes::GetDeviceUsage", kClientLogger);
    if (!attributes_)
        return DeviceUsage();
    // The new wrapper owns what comes back; a null answer makes it empty, which the caller can see
    // with empty().
    return DeviceUsage(attributes_->GetDeviceUsage(reportType));
}
