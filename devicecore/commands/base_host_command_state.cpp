// IHostCommandInternal of the older command: what the event decoder stores
// about the device (version texts, headset id, feature-support mask, product
// id, version number, mute state, caller id) and the state queries it asks;
// the serial-number hand-over and the MOC state mask that it reads.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "krvdevicecore/idevice_attributes.h"

#include <algorithm>
#include <sstream>

// Holds what is known about the device between the decoder that stores it and the callers that ask
// for it. Version texts, headset id, feature mask and caller id are shared between threads under
// m_stateMutex, taken briefly in each accessor; single flags such as the mute state are read with
// atomic loads. Serial numbers have their own mutex and wake a waiting getSerialNumber. Other
// queries, such as the MOC states and the dialled key, keep nothing and read the device's feature
// usages on each call.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {

// Ten polls 50 ms apart bound the wait in getFeatureSupported to about half a second.
constexpr int kFeaturePolls = 10;
constexpr auto kFeaturePollPause = std::chrono::milliseconds(50);

} // namespace

bool BaseHostCommand::isExclusive()
{
    KRV_TRACE_SCOPE(OLDER_NAME("isExclusive"), kLoggerDeviceManager);
    // Bit 8 of the mode last given to registerSteps: 13 is binary 1101 and has it, 5 is 0101 and
    // has not.
    return (m_registerMode.load() & 8u) != 0;
}

bool BaseHostCommand::checkCallActive()
{
    constexpr const char* kName = OLDER_NAME("checkCallActive");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    // Loaded once, so the value in the log is the value returned even if the call state changes in
    // between.
    const bool active = m_voipCallActive.load();
    std::ostringstream line;
    line << "m_voipCallActive=" << (active ? 1 : 0);
    LogWriter_debugStream(line, kName, kLoggerDeviceManager);
    return active;
}

bool BaseHostCommand::getMuteState()
{
    KRV_TRACE_SCOPE(OLDER_NAME("getMuteState"), kLoggerDeviceManager);
    return m_muteState.load();
}

// Records the state for getMuteState; nothing is sent to the device.
void BaseHostCommand::setMuteState(bool mute)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setMuteState"), kLoggerDeviceManager);
    m_muteState = mute;
}

// Shared body of the version getters. The length is a capacity in characters on entry and the used
// count with the terminating zero on success: a 4-character text needs at least 5 and sets it to
// 5. On failure the length is left alone, so the needed size is not reported. The mutex spans
// check and copy, so the text cannot grow between them; it is not recursive, so callers must not
// hold it.
DMResult BaseHostCommand::getVersionText(std::wstring& text, wchar_t* buffer, uint32_t* length)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!buffer)
        return DM_RESULT_INVALID_ARGUMENT;
    // Tested before the length, so a missing answer is reported as DM_RESULT_NO_RESPONSE even when
    // the length is null or too small.
    if (text.empty())
        return DM_RESULT_NO_RESPONSE;
    if (!length || text.size() >= *length)
        return DM_RESULT_INVALID_ARGUMENT; // room for the text and its terminating zero
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    *length = static_cast<uint32_t>(text.size() + 1);
    return DM_RESULT_SUCCESS;
}

// A null version keeps the text already stored. The text must be one of the members guarded by
// m_stateMutex, since the lock is taken here and not by the caller.
void BaseHostCommand::setVersionText(std::wstring& text, const wchar_t* version)
{
    if (!version)
        return;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    text = version;
}

// Returns a copy made under the lock, so the caller can go on using it while the decoder stores a
// newer text.
std::wstring BaseHostCommand::versionText(const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return text;
}

DMResult BaseHostCommand::getBaseVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getBaseVersion"), kLoggerDeviceManager);
    return getVersionText(m_baseVersion, buffer, length);
}

void BaseHostCommand::setBaseVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setBaseVersion"), kLoggerDeviceManager);
    setVersionText(m_baseVersion, version);
}

DMResult BaseHostCommand::getRemoteVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getRemoteVersion"), kLoggerDeviceManager);
    return getVersionText(m_remoteVersion, buffer, length);
}

void BaseHostCommand::setRemoteVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setRemoteVersion"), kLoggerDeviceManager);
    setVersionText(m_remoteVersion, version);
}

DMResult BaseHostCommand::getPICVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getPICVersion"), kLoggerDeviceManager);
    return getVersionText(m_picVersion, buffer, length);
}

void BaseHostCommand::setPICVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setPICVersion"), kLoggerDeviceManager);
    setVersionText(m_picVersion, version);
}

DMResult BaseHostCommand::getBTFWVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getBTFWVersion"), kLoggerDeviceManager);
    return getVersionText(m_btfwVersion, buffer, length);
}

void BaseHostCommand::setBTFWVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setBTFWVersion"), kLoggerDeviceManager);
    setVersionText(m_btfwVersion, version);
}

// This class keeps no tuning-file version.
void BaseHostCommand::setTuningFileVersion(const wchar_t*) {}

void BaseHostCommand::setHeadsetID(uint32_t headsetId)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setHeadsetID"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_headsetId = headsetId;
}

// Gives 0xFF after a version request until setHeadsetID stores the device's value.
uint32_t BaseHostCommand::headsetId()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_headsetId;
}

// Blocks for up to about 500 ms while the mask is 0 and returns as soon as it is not. A result of
// 0 can mean that no report came or that the report itself held 0. If called on the thread that
// delivers the report, it would use up the whole wait, since the mask could not be stored
// meanwhile.
uint32_t BaseHostCommand::getFeatureSupported()
{
    KRV_TRACE_SCOPE(OLDER_NAME("getFeatureSupported"), kLoggerDeviceManager);
    // Locks for one read at a time. Holding the mutex across the pause would keep
    // setFeatureSupported from storing the value being waited for.
    auto mask = [this] {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_featureSupported;
    };
    // The version report fills the mask some time after the request.
    for (int attempt = 0; attempt < kFeaturePolls; ++attempt) {
        if (const uint32_t found = mask())
            return found;
        pause(kFeaturePollPause);
    }
    // One last look after the final pause, for a mask that arrived during it.
    return mask();
}

void BaseHostCommand::setFeatureSupported(uint32_t features)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setFeatureSupported"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_featureSupported = features;
}

// A null caller id is ignored and leaves the previous one in place.
void BaseHostCommand::setCallerId(const wchar_t* callerId)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setCallerId"), kLoggerDeviceManager);
    if (!callerId)
        return;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_callerId = callerId;
}

std::wstring BaseHostCommand::callerId()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_callerId;
}

void BaseHostCommand::setProductId(uint32_t productId)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setProductId"), kLoggerDeviceManager);
    m_productId = productId;
}

void BaseHostCommand::setVersionNumber(uint32_t versionNumber)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setVersionNumber"), kLoggerDeviceManager);
    m_versionNumber = versionNumber;
}

bool BaseHostCommand::isSecondaryDevice()
{
    constexpr const char* kName = OLDER_NAME("isSecondaryDevice");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!attributes()) {
        logAttributesNotInitialized(kName);
        return false;
    }
    if (!hasButton(kSecondaryDevice, kFeature))
        return false;
    // Starts as false and the read's result is not looked at, so a failed read that leaves it
    // untouched means not secondary.
    bool on = false;
    getFeatureUsage(kSecondaryDevice, &on);
    return on;
}

// Peripheral and secondary are one and the same question for this command, so a change to
// isSecondaryDevice changes this answer too.
bool BaseHostCommand::isPeripheralDevice()
{
    KRV_TRACE_SCOPE(OLDER_NAME("isPeripheralDevice"), kLoggerDeviceManager);
    return isSecondaryDevice();
}

DMResult BaseHostCommand::retrieveDialedKey(uint32_t* key)
{
    constexpr const char* kName = OLDER_NAME("retrieveDialedKey");
    // Cleared before the checks, so a caller never finds an old key after one of the early
    // returns.
    if (key)
        *key = 0;
    return tracedResult(kName, [&] {
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(kDialedKey, kFeature)) {
            LogWriter_debug("DialPadKey usage not found", kName, kLoggerDeviceManager);
            return DM_RESULT_NOT_SUPPORTED;
        }
        const DMResult read = getFeatureValue(kDialedKey, key);
        // A dialled digit is not written to the log.
        std::ostringstream line;
        line << "DialPadKey returned key: * object: " << static_cast<const void*>(this);
        LogWriter_debugStream(line, kName, kLoggerDeviceManager);
        return read;
    });
}

// These three operations do not exist on this command; the output arguments are not written, so
// callers must look at the result first.
DMResult BaseHostCommand::getHostDeviceProductId(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseHostCommand::getHostDeviceVersion(uint32_t, uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseHostCommand::setHostDeviceDFUMode() { return DM_RESULT_NOT_SUPPORTED; }

void BaseHostCommand::init() {}

// Combines five feature buttons into one mask. With usages 0x2A and 0x09 on, the result is 0x10 |
// 0x01 = 0x11; with all five on it is 0x1F.
uint32_t BaseHostCommand::getMOCStates()
{
    // Usage and its bit in the mask, in the order they are read.
    static constexpr std::pair<uint16_t, uint32_t> kStates[] = {
        {0x2A, 0x10}, {0x18, 0x04}, {0x1E, 0x08}, {0x09, 0x01}, {0x17, 0x02}};
    uint32_t mask = 0;
    bool on = false; // shared by the reads: a read that fails keeps the last state
    // A usage that cannot be read adds no bit, because the result is tested along with the state.
    // A cleared bit can thus mean off or unreadable.
    for (const auto& [usage, bit] : kStates)
        if (getFeatureUsage(usage, &on) == DM_RESULT_SUCCESS && on)
            mask |= bit;
    return mask;
}

// Receiving end of requestSerialNumber. The source must hold at least as many bytes as the entry's
// array, because that many are copied and no length is passed in.
void BaseHostCommand::persistSerialNumber(int32_t deviceType, const uint8_t* serialNumber)
{
    constexpr const char* kName = OLDER_NAME("persistSerialNumber");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!serialNumber)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_serialMutex);
    SerialEntry* entry = deviceType == 1 ? &m_baseSerial : deviceType == 2 ? &m_headsetSerial : nullptr;
    if (!entry) {
        LogWriter_warn("Invalid device type sent", kName, kLoggerDeviceManager);
        return;
    }
    // The flag and the wake-up come before the copy, which works only because the mutex is held to
    // the end of the method: getSerialNumber reads the entry under the same mutex and so finds the
    // bytes complete. Keep all three steps under this lock.
    entry->received = true;
    entry->arrived.notify_all();
    std::copy_n(serialNumber, entry->bytes.size(), entry->bytes.begin());
}

} // namespace KRVDeviceCore
