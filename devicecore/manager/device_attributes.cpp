/*
 * Loads the capabilities of one opened HID interface and answers questions about its usages. The
 * constructor runs InitCaps, which reads the summary through the parser and then sorts the button
 * and value records into one Capabilities object per report type. The per-report questions and
 * hasUsage reach these objects through capsOf, while IsConstant reads the feature object directly.
 * GetDeviceUsage passes the parser, the device path and the current delay on to a new usage
 * object. The two support rules ask through the IDeviceAttributes interface, so they work with any
 * implementation of it.
 */
#include "devicecore/manager/device_attributes.h"

#include "krvdevicecore/idevice.h"

#include "devicecore/hid/device_usage.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_device.h"
#include "devicecore/hid/hidal_parsing.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"

#include <stdexcept>
#include <vector>

namespace KRVDeviceCore {
namespace {

constexpr uint16_t kPageFFA0 = 0xFFA0;
constexpr uint16_t kPageFFA2 = 0xFFA2;

struct ReportCounts {
    KRVHID::HIDAL_ReportType type;
    uint16_t buttons;
    uint16_t values;
};

} // namespace

DeviceAttributes::DeviceAttributes(KRVHID::HIDAL_Device* device)
    : inputCaps_(std::make_shared<Capabilities>()),
      outputCaps_(std::make_shared<Capabilities>()),
      featureCaps_(std::make_shared<Capabilities>()),
      device_(device)
{
    // A null device, or one without a parser, also gives 0 here. The object then exists with a
    // default summary and nothing added to its three sets.
    if (InitCaps() != 0)
        throw std::runtime_error("Can't init device caps");
}

int DeviceAttributes::InitCaps()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceAttributes::InitCaps", kLoggerDeviceManager);
    parser_ = device_ ? KRVHID::hidal_get_parser(device_) : nullptr;
    if (!parser_)
        return 0;
    // Must come before the table below, which copies its counts out of caps_.
    if (KRVHID::hidal_get_device_capabilities(*parser_, caps_) != KRVHID::HIDAL_OK)
        return 1;
    const ReportCounts reports[] = {
        {KRVHID::HIDAL_REPORT_INPUT, caps_.numberInputButtonCaps, caps_.numberInputValueCaps},
        {KRVHID::HIDAL_REPORT_OUTPUT, caps_.numberOutputButtonCaps, caps_.numberOutputValueCaps},
        {KRVHID::HIDAL_REPORT_FEATURE, caps_.numberFeatureButtonCaps, caps_.numberFeatureValueCaps},
    };
    // The counts decide whether a list is requested at all; the records returned decide what is
    // stored. A list that can't be read is skipped, and the result stays 0.
    for (const auto& report : reports) {
        Capabilities* caps = capsOf(report.type);
        if (report.buttons != 0) {
            std::vector<KRVHID::HIDAL_ButtonCaps> records;
            if (KRVHID::hidal_get_button_caps(*parser_, report.type, records) == KRVHID::HIDAL_OK)
                for (const auto& record : records)
                    caps->AddButtonCaps(record);
        }
        if (report.values != 0) {
            std::vector<KRVHID::HIDAL_ValueCaps> records;
            if (KRVHID::hidal_get_value_caps(*parser_, report.type, records) == KRVHID::HIDAL_OK)
                for (const auto& record : records)
                    caps->AddValueCaps(record);
        }
    }
    return 0;
}

// The three objects are made before InitCaps runs and are not replaced here, so null means an
// unknown report type, such as 3.
Capabilities* DeviceAttributes::capsOf(int reportType) const
{
    switch (reportType) {
    case KRVHID::HIDAL_REPORT_INPUT: return inputCaps_.get();
    case KRVHID::HIDAL_REPORT_OUTPUT: return outputCaps_.get();
    case KRVHID::HIDAL_REPORT_FEATURE: return featureCaps_.get();
    default: return nullptr;
    }
}

const KRVHID::HIDAL_DeviceCaps* DeviceAttributes::GetDeviceCaps() { return &caps_; }
ICapabilities* DeviceAttributes::getInputCaps() { return inputCaps_.get(); }
ICapabilities* DeviceAttributes::getOutputCaps() { return outputCaps_.get(); }
ICapabilities* DeviceAttributes::getFeatureCaps() { return featureCaps_.get(); }
uint32_t DeviceAttributes::getDelayTime() { return delayTime_; }

void DeviceAttributes::SetDelayTime(uint32_t milliseconds)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceAttributes::SetDelayTime", kLoggerDeviceManager);
    delayTime_ = milliseconds;
}

bool DeviceAttributes::hasUsage(uint16_t usagePage, uint16_t usage)
{
    // Feature, output, input is just the search order; a match in any of them gives the same
    // answer.
    for (int type : {KRVHID::HIDAL_REPORT_FEATURE, KRVHID::HIDAL_REPORT_OUTPUT, KRVHID::HIDAL_REPORT_INPUT}) {
        if (Capabilities* caps = capsOf(type)) {
            if (caps->FindButtonCaps(usagePage, usage) || caps->FindValueCaps(usagePage, usage))
                return true;
        }
    }
    return false;
}

bool DeviceAttributes::hasOwnPageUsage(uint16_t usage)
{
    // The page in the summary decides, not the pages of the single usages. An interface whose
    // summary says 0x000C gets false for 0x8D even when it has that button on page 0xFFA0.
    if (caps_.usagePage != kPageFFA0 && caps_.usagePage != kPageFFA2)
        return false;
    return hasUsage(caps_.usagePage, usage);
}

bool DeviceAttributes::HasBtnUsage(uint16_t usagePage, uint16_t usage, int reportType)
{
    Capabilities* caps = capsOf(reportType);
    return caps && caps->FindButtonCaps(usagePage, usage);
}

bool DeviceAttributes::HasFFA0BtnUsage(uint16_t usage, int reportType)
{
    return HasBtnUsage(kPageFFA0, usage, reportType);
}

bool DeviceAttributes::hasValueUsage(uint16_t usagePage, uint16_t usage, int reportType)
{
    Capabilities* caps = capsOf(reportType);
    return caps && caps->FindValueCaps(usagePage, usage);
}

bool DeviceAttributes::hasFFA0ValueUsage(uint16_t usage, int reportType)
{
    return hasValueUsage(kPageFFA0, usage, reportType);
}

IDeviceUsage* DeviceAttributes::GetDeviceUsage(int reportType)
{
    // An exception while the object is built ends as a null result, so callers must check for it.
    // The caller ends its use of the object with Release.
    return xcptnet<IDeviceUsage*>(nullptr, [&] {
        const std::wstring path = device_ ? device_->devicePath : std::wstring();
        return new DeviceUsage(this, reportType, path, parser_, delayTime_);
    });
}

bool DeviceAttributes::IsConstant(uint16_t usage)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceAttributes::IsConstant", kLoggerDeviceManager);
    // Bit 0 of a HID main item tells constant from data: 0x03 & 0x01 is 1, constant, while 0x02 &
    // 0x01 is 0, data. A button found for the usage settles the answer, and the value list is then
    // not consulted.
    constexpr uint16_t kConstantBit = 0x01;
    if (const auto* button = featureCaps_->FindButtonCaps(kPageFFA0, usage))
        return (button->bitField & kConstantBit) != 0;
    if (const auto* value = featureCaps_->FindValueCaps(kPageFFA0, usage))
        return (value->bitField & kConstantBit) != 0;
    return false;
}

bool DeviceAttributes::isKrvHid1UsagePageSupportedDevice(IDeviceAttributes* attributes)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceAttributes::isKrvHid1UsagePageSupportedDevice", kLoggerDeviceManager);
    if (!attributes)
        return false;
    // Either usage is enough, but each counts just in its own report type and as a button.
    const bool output = attributes->HasFFA0BtnUsage(0x8D, KRVHID::HIDAL_REPORT_OUTPUT);
    const bool feature = attributes->HasFFA0BtnUsage(0x08, KRVHID::HIDAL_REPORT_FEATURE);
    return output || feature;
}

bool DeviceAttributes::isKrvHid2UsagePageSupportedDevice(IDeviceAttributes* attributes)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceAttributes::isKrvHid2UsagePageSupportedDevice", kLoggerDeviceManager);
    if (!attributes)
        return false;
    // 0x8F counts as a button or a value in any of the three report types, 0x98 only as an output
    // button.
    const bool anyReport = attributes->hasUsage(kPageFFA2, 0x8F);
    const bool outputButton = attributes->HasBtnUsage(kPageFFA2, 0x98, KRVHID::HIDAL_REPORT_OUTPUT);
    return anyReport || outputButton;
}

IDeviceAttributes* attributesOf(IDevice* device)
{
    // Starts as null so that a call that succeeds without setting it still yields no attributes.
    IDeviceAttributes* attributes = nullptr;
    if (!device || device->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS)
        return nullptr;
    return attributes;
}

} // namespace KRVDeviceCore
