/*
 * Registers a host with the device and sends it ring and audio state, as feature reports on usage
 * page 0xFFA0. Ring and audio are kept as members, and a change to either sends both again in one
 * state report. Registration may be followed by a separate output report and a pause. The
 * attributes are fetched once, in the constructor, and no report can be sent without them. Mute,
 * product id and version number are held in memory and cause no device traffic.
 */
#include "devicecore/legacyhandlers/ka70_command.h"

#include "devicecore/hid/hidal_device.h"
#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <memory>
#include <thread>
#include <vector>

namespace KRVDeviceCore {

namespace {
// Report kinds handed to the attribute lookups. The kind has to match the report that carries the
// usage, or the lookup searches the wrong one.
constexpr int kOutput = 1;
constexpr int kFeature = 2;
constexpr uint16_t kPage = 0xFFA0;
constexpr uint16_t kRegistered = 0x01;
constexpr uint16_t kExtended = 0x8F;
constexpr uint16_t kAudioOn = 0xA1;
constexpr uint16_t kPeripheral = 0x13;
constexpr uint16_t kHostCommand = 0xE7;
constexpr uint8_t kHostCommandCode = 0x34;
constexpr uint8_t kRingBit = 0x02; // in byte 1 of the state report
constexpr auto kHostCommandPause = std::chrono::milliseconds(100);

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

#define KA70_NAME(op) "KRVDeviceCore::KA70Command::" op
} // namespace

// The pause sleeps on the calling thread unless setSleepForTests replaces it.
KA70Command::KA70Command(IDevice* device)
    : m_device(device), sleep_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); })
{
    KRV_TRACE_SCOPE(KA70_NAME("KA70Command"), kLoggerPlain);
    // A failed lookup leaves a null pointer, which the report methods test before use.
    if (m_device && m_device->getDeviceAttributes(&m_deviceAttr) != DM_RESULT_SUCCESS)
        m_deviceAttr = nullptr;
}

KA70Command::~KA70Command() = default;

// The object deletes itself, so it must have been created with new and must not be touched after
// this call.
void KA70Command::Release() { delete this; }

// Points into this object, so it is valid only as long as the command and must not be freed by the
// caller.
IHostCommandQuery* KA70Command::getInterfaceQuery() { return &query_; }

void KA70Command::setSleepForTests(KA70Sleep sleep) { sleep_ = std::move(sleep); }

// Collects the usages, has SetUsage put them into the report, adds the ring bit if asked and
// writes the result. The first step that fails ends the call with nothing written.
DMResult KA70Command::sendFeatureReport(std::initializer_list<std::pair<uint16_t, uint32_t>> usages, bool ringBit)
{
    // Without attributes no report can be built: 1, nothing written.
    if (!m_deviceAttr)
        return DM_RESULT_ERROR;
    UsageHandle object(m_deviceAttr->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    for (const auto& [usage, value] : usages)
        object->AddUsage(kPage, usage, value);
    DMResult result = object->SetUsage();
    if (result != DM_RESULT_SUCCESS)
        return result;
    // Has to come after SetUsage, because it changes the finished bytes directly. The OR keeps the
    // other bits of byte 1, so 0x05 becomes 0x07. A report shorter than two bytes has no such
    // byte.
    if (ringBit) {
        uint8_t* report = nullptr;
        uint32_t length = 0;
        if (object->GetReport(&report, &length) == DM_RESULT_SUCCESS && report && length >= 2)
            report[1] |= kRingBit;
    }
    return object->WriteReport();
}

DMResult KA70Command::sendRegisterReport()
{
    return sendFeatureReport({{kRegistered, 1}}, false);
}

DMResult KA70Command::sendExtendedRegisterReport()
{
    return sendFeatureReport({{kRegistered, 1}, {kExtended, 1}}, false);
}

DMResult KA70Command::sendStateReport()
{
    // Repeats both registration usages at 1, so a ring or audio change does not send them as
    // unset.
    return sendFeatureReport({{kRegistered, 1}, {kExtended, 1}, {kAudioOn, m_audioOn ? 1u : 0u}}, m_ringOn);
}

DMResult KA70Command::sendHostCommandReport()
{
    // A device that does not declare this output value gets no report and costs no pause.
    if (!m_deviceAttr || !m_deviceAttr->hasValueUsage(kPage, kHostCommand, kOutput))
        return DM_RESULT_ERROR;
    uint8_t reportId = 0;
    {
        UsageHandle object(m_deviceAttr->GetDeviceUsage(kOutput));
        if (!object || object->GetReportID(kPage, kHostCommand, &reportId) != DM_RESULT_SUCCESS)
            return DM_RESULT_ERROR;
    }
    const KRVHID::HIDAL_DeviceCaps* caps = m_deviceAttr->GetDeviceCaps();
    // Missing capabilities count as length 0 and fail the check below, which needs room for the
    // report id and the code.
    const size_t length = caps ? caps->outputReportByteLength : 0;
    if (length < 2)
        return DM_RESULT_ERROR;
    // Sized to the device's full output report, with zeros after the two bytes set here.
    std::vector<uint8_t> report(length, 0);
    report[0] = reportId;
    report[1] = kHostCommandCode;
    DMResult result = DM_RESULT_ERROR;
    {
        UsageHandle object(m_deviceAttr->GetDeviceUsage(kOutput));
        if (object)
            result = object->WriteReport(report.data(), static_cast<uint32_t>(report.size()));
    }
    // Waits after a failed write too; the early returns above skip the pause.
    sleep_(kHostCommandPause);
    return result;
}

DMResult KA70Command::setRing(bool ring)
{
    KRV_TRACE_SCOPE(KA70_NAME("setRing"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        // Stored before sending, so if the write fails the next state report still carries the new
        // value.
        m_ringOn = ring;
        return sendStateReport();
    });
}

// Answers the state last passed to setAudioState, without asking the device.
DMResult KA70Command::getAudioState(int32_t* state)
{
    KRV_TRACE_SCOPE(KA70_NAME("getAudioState"), kLoggerPlain);
    if (!state)
        return DM_RESULT_INVALID_ARGUMENT;
    *state = m_audioState;
    return DM_RESULT_SUCCESS;
}

DMResult KA70Command::setAudioState(int32_t state)
{
    KRV_TRACE_SCOPE(KA70_NAME("setAudioState"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        m_audioState = state;
        if (state != 1 && state != 2)
            return DM_RESULT_NOT_SUPPORTED;
        // State 1 turns audio on and 2 turns it off. Other values have already returned without a
        // report.
        m_audioOn = state == 1;
        return sendStateReport();
    });
}

DMResult KA70Command::getMute(bool* muted)
{
    KRV_TRACE_SCOPE(KA70_NAME("getMute"), kLoggerPlain);
    if (!muted)
        return DM_RESULT_INVALID_ARGUMENT;
    *muted = m_mute;
    return DM_RESULT_SUCCESS;
}

// Kinds 1 and 2 send the short registration, and 4, 5 and 13 the extended one. Except for kind 2,
// a successful registration is followed by the host command report, so kind 5 writes two reports
// and then pauses.
DMResult KA70Command::registerCommand(int32_t kind)
{
    KRV_TRACE_SCOPE(KA70_NAME("registerCommand"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        DMResult result = DM_RESULT_ERROR;
        switch (kind) {
        case 1:
        case 2:
            result = sendRegisterReport();
            break;
        case 4:
        case 5:
        case 13:
            result = sendExtendedRegisterReport();
            break;
        default:
            return DM_RESULT_ERROR;
        }
        // The host command report's own result never changes the answer.
        if (kind != 2 && result == DM_RESULT_SUCCESS)
            sendHostCommandReport();
        return result;
    });
}

DMResult KA70Command::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    KRV_TRACE_SCOPE(KA70_NAME("getVersion"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (kind != 1)
            return DM_RESULT_NOT_SUPPORTED;
        if (!m_device)
            return DM_RESULT_ERROR;
        // Uses the device's own version number, not the one stored through setVersionNumber.
        return versiontext::copyVersionZeroFilled(versiontext::hexNumber(m_device->getVersionNumber()), buffer, size);
    });
}

bool KA70Command::isSupported(int32_t feature)
{
    KRV_TRACE_SCOPE(KA70_NAME("isSupported"), kLoggerPlain);
    return xcptnet<bool>(kLoggerPlain, false, [&] {
        switch (feature) {
        case 6:
            return true;
        // Reads the device on every call, so the answer can change, and a failed read counts as
        // unsupported.
        case 16:
            return isPeripheralDevice();
        default:
            return false;
        }
    });
}

uint32_t KA70Command::getProductId()
{
    KRV_TRACE_SCOPE(KA70_NAME("getProductId"), kLoggerPlain);
    // The stored id is signed, so -1 would be returned as 4294967295.
    return static_cast<uint32_t>(m_productId.load());
}

uint32_t KA70Command::getVersionNumber()
{
    KRV_TRACE_SCOPE(KA70_NAME("getVersionNumber"), kLoggerPlain);
    return static_cast<uint32_t>(m_versionNumber.load());
}

bool KA70Command::isPeripheralDevice()
{
    KRV_TRACE_SCOPE(KA70_NAME("isPeripheralDevice"), kLoggerPlain);
    return GetFeatureUsage(kPeripheral);
}

// False covers several cases: the button is not declared, the read failed, an exception was caught
// or the value is 0.
bool KA70Command::GetFeatureUsage(uint16_t usage)
{
    return xcptnet<bool>(kLoggerPlain, false, [&] {
        // Tested before the trace scope opens, so a device without the button leaves no trace line
        // from this method.
        if (!m_deviceAttr || !m_deviceAttr->HasBtnUsage(kPage, usage, kFeature))
            return false;
        KRV_TRACE_SCOPE(KA70_NAME("GetFeatureUsage"), kLoggerPlain);
        UsageHandle object(m_deviceAttr->GetDeviceUsage(kFeature));
        if (!object)
            return false;
        object->AddUsage(kPage, usage, 1);
        if (object->ReadFeature() != DM_RESULT_SUCCESS)
            return false;
        object->GetUsage();
        const UsageEntry* found = object->FindUsage(usage);
        return found && found->value != 0;
    });
}

DMResult KA70Command::getHostDeviceProductId(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }

DMResult KA70Command::getHostDeviceVersion(uint32_t, uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }

DMResult KA70Command::setHostDeviceDFUMode() { return DM_RESULT_NOT_SUPPORTED; }

// Keeps the value for getMute and sends nothing to the device.
void KA70Command::setMute(bool mute)
{
    KRV_TRACE_SCOPE(KA70_NAME("setMute"), kLoggerPlain);
    m_mute = mute;
}

void KA70Command::setProductId(int32_t id)
{
    KRV_TRACE_SCOPE(KA70_NAME("setProductId"), kLoggerPlain);
    m_productId = id;
}

void KA70Command::setVersionNumber(int32_t number)
{
    KRV_TRACE_SCOPE(KA70_NAME("setVersionNumber"), kLoggerPlain);
    m_versionNumber = number;
}

} // namespace KRVDeviceCore
