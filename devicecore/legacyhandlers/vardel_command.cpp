/*
 * Carries out host commands by building a short-lived SimpleDevUsage for one usage, then reading
 * or writing its report. Failures inside that object are thrown, and DM_xcptnet at the edge of an
 * operation turns them into a result code, so the helpers have no error returns of their own. The
 * attributes are fetched once, at construction, and shared by the operations that touch a report.
 */
#include "devicecore/legacyhandlers/vardel_command.h"

#include "devicecore/legacyhandlers/family_text.h"
#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/devicemanagerinternal/simple_dev_usage.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice.h"

#include <algorithm>
#include <string>
#include <thread>

namespace KRVDeviceCore {

namespace {
constexpr int kOutput = 1;
constexpr int kFeature = 2;
constexpr uint16_t kVendorPage = 0xFFA0;
constexpr uint16_t kTelephonyPage = 0x000B;
constexpr uint16_t kRinger = 0x009E;
constexpr uint16_t kFirmwareVersion = 0x09;
constexpr uint16_t kAudioEnabled = 0xA1;
constexpr uint16_t kMuted = 0xB5;
constexpr auto kRingDelay = std::chrono::milliseconds(100);

// The whole text and its terminator, or 1 when they do not fit.
DMResult copyWhole(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    // The size is tested before the cast, because a negative size would become a huge size_t.
    return size > 0 && copyTextWhole(text, buffer, static_cast<size_t>(size)) ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
}
} // namespace

VardelCommand::VardelCommand(IDevice* device)
    : device_(device), sleep_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); })
{
    // Construction succeeds even without a device or attributes. attributes_ then stays null and
    // the report operations fail when they are called, while the release number still needs just
    // device_.
    if (device_ && device_->getDeviceAttributes(&attributes_) != DM_RESULT_SUCCESS)
        attributes_ = nullptr;
}

VardelCommand::~VardelCommand() = default;

void VardelCommand::Release() { delete this; }

IHostCommandQuery* VardelCommand::getInterfaceQuery() { return &query_; }

void VardelCommand::setSleepForTests(VardelSleep sleep) { sleep_ = std::move(sleep); }

void VardelCommand::writeRinger(uint32_t value)
{
    SimpleDevUsage ringer(attributes_, kOutput, kTelephonyPage, kRinger);
    ringer.SetUsageEx(value);
    ringer.WriteReport();
}

bool VardelCommand::featureUsageOn(uint16_t usage)
{
    SimpleDevUsage feature(attributes_, kFeature, kVendorPage, usage);
    feature.Read();
    // GetUsages gives the usages that are on, so a usage missing from the list is off.
    const auto on = feature.GetUsages(kVendorPage);
    return std::find(on.begin(), on.end(), usage) != on.end();
}

DMResult VardelCommand::setRing(bool ring)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::VardelCommand::setRing", kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        // Off is sent before on, so the ringer sees a change from 0 to 1 even if it was already
        // on. If the first write throws, the second is skipped.
        if (ring) {
            sleep_(kRingDelay);
            writeRinger(0);
        }
        writeRinger(ring ? 1 : 0);
        return DM_RESULT_SUCCESS;
    });
}

DMResult VardelCommand::getAudioState(int32_t* state)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::VardelCommand::getAudioState", kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        // Tested before the device is read. A failing read throws before the assignment below, so
        // the caller's value stays as it was.
        if (!state)
            return DM_RESULT_INVALID_ARGUMENT;
        *state = featureUsageOn(kAudioEnabled) ? 1 : 2;
        return DM_RESULT_SUCCESS;
    });
}

DMResult VardelCommand::setAudioState(int32_t state)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        // 1 is on and 2 is off, as getAudioState reports them. Other values are refused before any
        // report is read.
        if (state != 1 && state != 2)
            return DM_RESULT_NOT_SUPPORTED;
        return SetAudioEnable(state == 1, attributes_);
    });
}

DMResult VardelCommand::getMute(bool* muted)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::VardelCommand::getMute", kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!muted)
            return DM_RESULT_INVALID_ARGUMENT;
        *muted = featureUsageOn(kMuted);
        return DM_RESULT_SUCCESS;
    });
}

DMResult VardelCommand::registerCommand(int32_t)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::VardelCommand::registerCommand", kLoggerPlain);
    return DM_RESULT_SUCCESS;
}

DMResult VardelCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::VardelCommand::getVersion", kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        // The kind is judged first, so an unknown kind gives NOT_SUPPORTED even with a null buffer
        // or no device.
        if (kind < 1 || kind > 3)
            return DM_RESULT_NOT_SUPPORTED;
        if (!buffer)
            return DM_RESULT_INVALID_ARGUMENT;
        if (!device_)
            return DM_RESULT_ERROR;
        // The release number is the device's own; only the firmware kinds read a report.
        if (kind == 1) {
            wchar_t digits[16] = {};
            // Release 0x0123 becomes "123", without leading zeros.
            if (IntToHexString(device_->getVersionNumber(), digits, 16) < 0)
                return DM_RESULT_ERROR;
            return copyWhole(digits, buffer, size);
        }
        if (!attributes_)
            return DM_RESULT_ERROR;
        SimpleDevUsage firmware(attributes_, kFeature, kVendorPage, kFirmwareVersion);
        firmware.Read();
        const auto bytes = firmware.GetValArray();
        // Two version texts share three bytes: from 12 34 56 (hex), kind 2 gives "1.2.3" and kind
        // 3 gives "4.5.6".
        if (bytes.size() < 3)
            return DM_RESULT_ERROR;
        return copyWhole(versiontext::nibbleFirmware(kind, bytes[0], bytes[1], bytes[2]), buffer, size);
    });
}

bool VardelCommand::isSupported(int32_t feature) { return feature == 5; }

DMResult SetAudioEnable(bool enable, IDeviceAttributes* attributes)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::SetAudioEnable", kLoggerPlain);
    SimpleDevUsage audio(attributes, kFeature, kVendorPage, kAudioEnabled);
    // The read has to come first because the report also carries the mute bit. With mute on, 0x02
    // becomes 0x03; without the read, writing the audio flag could clear mute.
    audio.Read();
    audio.SetUsageEx(enable ? 1 : 0);
    audio.WriteReport();
    return DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
