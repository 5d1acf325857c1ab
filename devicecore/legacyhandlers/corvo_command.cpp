/*
 * Drives a dongle through HID usages: the entry points hand over to helpers that build a usage
 * object, read or write one report and return the result code. Feature writes change a report that
 * was read first, since several flags share it. The entry points do their device work inside
 * DM_xcptnet, which turns an exception into a result code and logs it. The one state kept between
 * calls is audioState_: reads, successful writes and radio link changes update it, and it lets a
 * repeated audio request skip the device.
 */
#include "devicecore/legacyhandlers/corvo_command.h"

#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"

#include <memory>
#include <string>

#define CORVO_NAME(op) "KRVDeviceCore::CorvoCommand::" op

namespace KRVDeviceCore {

namespace {
constexpr int kOutput = 1;
constexpr int kFeature = 2;
constexpr uint16_t kVendorPage = 0xFFA0;
constexpr uint16_t kTelephonyPage = 0x000B;
constexpr uint16_t kRinger = 0x9E;
constexpr uint16_t kRegistered = 0x01;
constexpr uint16_t kVersionBytes = 0x09;
constexpr uint16_t kAudio = 0xA1;
constexpr uint16_t kMuted = 0xB5;
constexpr uint16_t kVersionBufferLength = 256;
constexpr int32_t kDongleQuery = 9;

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Gives an empty handle when there are no attributes or no usage object, so callers make one test
// and return DM_RESULT_ERROR. The handle releases the object on early returns and when an
// exception passes through.
UsageHandle makeUsage(IDeviceAttributes* attributes, int reportType, const UsageEntry& usage)
{
    UsageHandle object(attributes ? attributes->GetDeviceUsage(reportType) : nullptr);
    if (object)
        object->AddUsage(usage);
    return object;
}

UsageEntry vendorUsage(uint16_t usage, bool on) { return UsageEntry{kVendorPage, usage, 0, on ? 1u : 0u}; }
} // namespace

CorvoCommand::CorvoCommand(IDevice* device) : device_(device)
{
    KRV_TRACE_SCOPE(CORVO_NAME("CorvoCommand"), kLoggerPlain);
    // The attributes are fetched just once, so the device must have them before the command is
    // built. Without them the device operations return DM_RESULT_ERROR.
    if (device_ && device_->getDeviceAttributes(&attributes_) != DM_RESULT_SUCCESS)
        attributes_ = nullptr;
}

CorvoCommand::~CorvoCommand() { KRV_TRACE_SCOPE(CORVO_NAME("~CorvoCommand"), kLoggerPlain); }

void CorvoCommand::Release() { delete this; }

IHostCommandQuery* CorvoCommand::getInterfaceQuery() { return &query_; }

DMResult CorvoCommand::GetFeatureUsage(const UsageEntry& usage, bool* on)
{
    KRV_TRACE_SCOPE(CORVO_NAME("GetFeatureUsage"), kLoggerPlain);
    UsageHandle object = makeUsage(attributes_, kFeature, usage);
    if (!object)
        return DM_RESULT_ERROR;
    const DMResult read = object->ReadFeature();
    if (read != DM_RESULT_SUCCESS)
        return read;
    object->GetUsage();
    // A usage not found after a good read counts as off, and the result is still success.
    const UsageEntry* found = object->FindUsage(usage.usage);
    if (on)
        *on = found && found->value != 0;
    return read;
}

// A failed set or write is the operation's result, so that the caller does
// not take the device's state as changed.
DMResult CorvoCommand::SetFeatureUsage(const UsageEntry& usage)
{
    KRV_TRACE_SCOPE(CORVO_NAME("SetFeatureUsage"), kLoggerPlain);
    UsageHandle object = makeUsage(attributes_, kFeature, usage);
    if (!object)
        return DM_RESULT_ERROR;
    // Reading first keeps the other flags of the shared report: with mute on (0x02), setting the
    // registration writes 0x06 and not 0x04.
    DMResult result = object->ReadFeature();
    if (result == DM_RESULT_SUCCESS)
        result = object->SetUsage();
    if (result == DM_RESULT_SUCCESS)
        result = object->WriteReport();
    return result;
}

DMResult CorvoCommand::SetOutputUsage(bool on)
{
    KRV_TRACE_SCOPE(CORVO_NAME("SetOutputUsage"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        UsageHandle object = makeUsage(attributes_, kOutput, UsageEntry{kTelephonyPage, kRinger, 0, on ? 1u : 0u});
        if (!object)
            return DM_RESULT_ERROR;
        object->SetUsage();
        // The write's own code is folded into DM_RESULT_ERROR, unlike in SetFeatureUsage, which
        // passes it on.
        return object->WriteReport() == DM_RESULT_SUCCESS ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
    });
}

void CorvoCommand::SetRFLinkState(bool up)
{
    KRV_TRACE_SCOPE(CORVO_NAME("SetRFLinkState"), kLoggerPlain);
    audioState_.store(up ? 1 : 2);
}

DMResult CorvoCommand::GetAudioEnabled(int32_t* state)
{
    KRV_TRACE_SCOPE(CORVO_NAME("GetAudioEnabled"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        bool on = false;
        const DMResult read = GetFeatureUsage(vendorUsage(kAudio, false), &on);
        if (read != DM_RESULT_SUCCESS)
            return read; // a state not read is no state: the remembered one stays
        const int32_t s = on ? 1 : 2;
        audioState_.store(s);
        *state = s;
        return DM_RESULT_SUCCESS;
    });
}

DMResult CorvoCommand::SetAudioEnabled(int32_t state)
{
    KRV_TRACE_SCOPE(CORVO_NAME("SetAudioEnabled"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        // The raw states are compared, not their on or off meaning: with 7 remembered, a call with
        // 2 writes "off" once more. The initial 0 equals neither 1 nor 2, so the first call with
        // either reaches the device.
        if (audioState_.load() == state)
            return DM_RESULT_SUCCESS;
        const DMResult result = SetFeatureUsage(vendorUsage(kAudio, state == 1));
        if (result == DM_RESULT_SUCCESS)
            audioState_.store(state);
        return result;
    });
}

DMResult CorvoCommand::GetMuted(bool* muted)
{
    KRV_TRACE_SCOPE(CORVO_NAME("GetMuted"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        *muted = false;
        return GetFeatureUsage(vendorUsage(kMuted, false), muted);
    });
}

DMResult CorvoCommand::setRing(bool ring)
{
    KRV_TRACE_SCOPE(CORVO_NAME("setRing"), kLoggerPlain);
    return SetOutputUsage(ring);
}

DMResult CorvoCommand::getAudioState(int32_t* state)
{
    KRV_TRACE_SCOPE(CORVO_NAME("getAudioState"), kLoggerPlain);
    if (!state)
        return DM_RESULT_INVALID_ARGUMENT;
    *state = 0;
    return GetAudioEnabled(state);
}

DMResult CorvoCommand::setAudioState(int32_t state)
{
    KRV_TRACE_SCOPE(CORVO_NAME("setAudioState"), kLoggerPlain);
    return SetAudioEnabled(state);
}

DMResult CorvoCommand::getMute(bool* muted)
{
    KRV_TRACE_SCOPE(CORVO_NAME("getMute"), kLoggerPlain);
    if (!muted)
        return DM_RESULT_INVALID_ARGUMENT;
    return GetMuted(muted);
}

DMResult CorvoCommand::registerCommand(int32_t kind)
{
    KRV_TRACE_SCOPE(CORVO_NAME("registerCommand"), kLoggerPlain);
    // SetFeatureUsage has no exception barrier of its own, so the barrier stands here. Nothing is
    // remembered for the registration: each call reads and writes the report.
    return DM_xcptnet(kLoggerPlain, [&] { return SetFeatureUsage(vendorUsage(kRegistered, kind == 1)); });
}

DMResult CorvoCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    KRV_TRACE_SCOPE(CORVO_NAME("getVersion"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        UsageHandle object = makeUsage(attributes_, kFeature, vendorUsage(kVersionBytes, false));
        if (!object)
            return DM_RESULT_ERROR;
        DMResult result = object->ReadFeature();
        if (result != DM_RESULT_SUCCESS)
            return result;
        uint8_t bytes[kVersionBufferLength] = {};
        result = object->GetValueArray(bytes, kVersionBufferLength);
        if (result != DM_RESULT_SUCCESS)
            return result;
        // Tested after the read, so an unsupported kind gives the read's code when the dongle
        // cannot be read.
        if (kind != 2 && kind != 3)
            return DM_RESULT_NOT_SUPPORTED;
        // The three bytes hold six nibbles, three for each firmware: 0x12 0x34 0x56 gives 1.2.3
        // for kind 2 and 4.5.6 for kind 3.
        return versiontext::copyVersionText(versiontext::nibbleFirmware(kind, bytes[0], bytes[1], bytes[2]), buffer,
                                            size);
    });
}

bool CorvoCommand::isSupported(int32_t feature) { return feature == kDongleQuery; }

} // namespace KRVDeviceCore
