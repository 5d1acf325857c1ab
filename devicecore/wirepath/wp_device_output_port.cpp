/*
 * Writes Wirepath output reports to a HID device and tells callers which report id and length to
 * use. The constructor looks up the output usage object and the report id once; outputReport and
 * writeReport then rely on that result. Secret reports take a separate path, through a usage
 * reference fetched on first use and marked before anything is written. The port holds both
 * references until its destructor releases them.
 */
#include "devicecore/wirepath/wp_device_output_port.h"

#include "devicecore/hid/hidal_types.h"
#include "devicecore/hid/secret_report_writes.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

namespace KRVDeviceCore {

namespace {
constexpr uint16_t kWirepathPage = 0xFFA2;
constexpr uint16_t kWirepathUsage = 0xBE;
constexpr int kOutputReportType = 1;
// Report id, segment number and segment count precede the data.
constexpr uint16_t kSegmentHeaderBytes = 3;
} // namespace

WPDeviceOutputPort::WPDeviceOutputPort(IDevice* device) : device_(device)
{
    IDeviceAttributes* attributes = attributesOf(device_);
    if (!attributes)
        return;
    outputUsage_ = attributes->GetDeviceUsage(kOutputReportType);
    // A failed id lookup keeps the usage object: outputReport then returns false, while
    // writeReport can still write.
    if (outputUsage_)
        hasOutputReport_ = outputUsage_->GetReportID(kWirepathPage, kWirepathUsage, &outputReportId_) == DM_RESULT_SUCCESS;
}

WPDeviceOutputPort::~WPDeviceOutputPort()
{
    if (outputUsage_)
        outputUsage_->Release();
    if (secretUsage_)
        secretUsage_->Release();
}

bool WPDeviceOutputPort::speaksWirepath()
{
    IDeviceAttributes* attributes = attributesOf(device_);
    return attributes && attributes->hasUsage(kWirepathPage, kWirepathUsage);
}

bool WPDeviceOutputPort::outputReport(WPOutputReport& report)
{
    if (!hasOutputReport_ || !outputUsage_)
        return false;
    IDeviceAttributes* attributes = attributesOf(device_);
    const KRVHID::HIDAL_DeviceCaps* caps = attributes ? attributes->GetDeviceCaps() : nullptr;
    // A length of 3 would hold the header and no data; 4 is the least that carries a byte. The
    // report is left untouched on failure.
    if (!caps || caps->outputReportByteLength <= kSegmentHeaderBytes)
        return false;
    report.reportId = outputReportId_;
    report.length = caps->outputReportByteLength;
    return true;
}

DMResult WPDeviceOutputPort::writeReport(const uint8_t* report, uint32_t length)
{
    if (!outputUsage_)
        return DM_RESULT_ERROR;
    return outputUsage_->WriteRawOutput(report, length);
}

DMResult WPDeviceOutputPort::writeSecretReport(const uint8_t* report, uint32_t length)
{
    // Held through the write as well, so two first callers cannot both fetch a usage object, and
    // secret writes go out one at a time.
    std::lock_guard<std::mutex> lock(secretMutex_);
    if (!secretUsage_) {
        // Made on the first secret write: most devices never see one.
        IDeviceAttributes* attributes = attributesOf(device_);
        IDeviceUsage* usage = attributes ? attributes->GetDeviceUsage(kOutputReportType) : nullptr;
        // The cast of a null pointer is null, so missing attributes and a missing usage end in the
        // same error branch.
        auto* secret = dynamic_cast<SecretReportWrites*>(usage);
        if (!secret) {
            // A usage object that cannot mask its log is no place for secrets.
            if (usage)
                usage->Release();
            return DM_RESULT_ERROR;
        }
        // Marked before it is stored, so a non-null secretUsage_ is known to be marked and later
        // calls skip this block.
        secret->markWritesSecret();
        secretUsage_ = usage;
    }
    return secretUsage_->WriteRawOutput(report, length);
}

bool WPDeviceOutputPort::deviceGone()
{
    // The traffic of a device behind a base goes through the base's connection.
    IDevice* device = device_;
    // Climbs until a device has no parent. A null device_ skips the loop, fails the cast below and
    // yields false.
    while (IDevice* parent = device ? device->getParent() : nullptr)
        device = parent;
    auto* own = dynamic_cast<Device*>(device);
    return own && own->connectionGone();
}

} // namespace KRVDeviceCore
