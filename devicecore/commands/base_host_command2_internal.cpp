// The newer command's store of what the event decoders learn about the
// device (version texts, headset id, feature word, device type, caller id,
// product id and version number, the last dialled key) and the few live
// queries beside it: call active, mute state, mobile call state, peripheral.
//
// The event decoders write the store from their threads while callers read
// it: every member sits under m_stateMutex, held only for the copy; the call
// flag and the dialled key are atomics.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/call_control_usages.h"
#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"

#include <cwchar>

namespace KRVDeviceCore {

using namespace callusage;
using newerusage::kFeature;
using newerusage::kPage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {

constexpr uint32_t kNoKey = 255;

// The text with its terminator when buffer and length are given and the
// length leaves room for both; the length then counts the terminator. Else 3,
// nothing changed.
DMResult copyOut(const std::wstring& text, wchar_t* buffer, uint32_t* length)
{
    if (!buffer || !length || text.size() >= *length)
        return DM_RESULT_INVALID_ARGUMENT;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<uint32_t>(text.size() + 1);
    return DM_RESULT_SUCCESS;
}

} // namespace

// --- IHostCommandInternal ---

bool BaseHostCommand2::checkCallActive()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("checkCallActive"), kLoggerDeviceManager);
    return m_voipCallActive;
}

bool BaseHostCommand2::getMuteState()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getMuteState"), kLoggerDeviceManager);
    bool muted = false;
    if (getMute(&muted) != DM_RESULT_SUCCESS)
        return false;
    return muted;
}

void BaseHostCommand2::setMuteState(bool mute)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setMuteState"), kLoggerDeviceManager);
    setHeadsetMute(mute);
}

DMResult BaseHostCommand2::getBaseVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getBaseVersion"), kLoggerDeviceManager);
    return copyOut(cachedText(m_baseVersion), buffer, length);
}

DMResult BaseHostCommand2::getRemoteVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getRemoteVersion"), kLoggerDeviceManager);
    return copyOut(cachedText(m_remoteVersion), buffer, length);
}

DMResult BaseHostCommand2::getPICVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getPICVersion"), kLoggerDeviceManager);
    return copyOut(cachedText(m_picVersion), buffer, length);
}

DMResult BaseHostCommand2::getBTFWVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getBTFWVersion"), kLoggerDeviceManager);
    return copyOut(cachedText(m_btfwVersion), buffer, length);
}

void BaseHostCommand2::setHeadsetID(uint32_t headsetId)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setHeadsetID"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_headsetId = headsetId;
}

uint32_t BaseHostCommand2::getFeatureSupported()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getFeatureSupported"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_featureSupported;
}

void BaseHostCommand2::setFeatureSupported(uint32_t features)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setFeatureSupported"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_featureSupported = features;
}

void BaseHostCommand2::setCallerId(const wchar_t* callerId)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setCallerId"), kLoggerDeviceManager);
    storeText(m_callerId, callerId);
}

void BaseHostCommand2::setProductId(uint32_t productId)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setProductId"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_productId = productId;
}

void BaseHostCommand2::setVersionNumber(uint32_t versionNumber)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setVersionNumber"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_versionNumber = versionNumber;
}

bool BaseHostCommand2::isPeripheralDevice()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("isPeripheralDevice"), kLoggerDeviceManager);
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isSecondaryDevice");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return false;
    }
    if (!hasButton(kPeripheral, kFeature))
        return false;
    bool on = false;
    getFeatureUsage(kPage, kPeripheral, &on);
    return on;
}

DMResult BaseHostCommand2::retrieveDialedKey(uint32_t* key)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("retrieveDialedKey"), kLoggerDeviceManager);
    if (!key)
        return DM_RESULT_INVALID_ARGUMENT; // the key stays for a caller that can take it
    // One exchange: a key cached meanwhile is neither lost nor handed out twice.
    *key = m_dialedKey.exchange(kNoKey);
    return DM_RESULT_SUCCESS;
}

// --- IHostCommandInternal2 ---

DMResult BaseHostCommand2::cacheDialedKey(uint32_t key)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("cacheDialedKey");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    m_dialedKey = key;
    // Dialled digits stay out of the log.
    LogWriter_debug("Key: *", kName, kLoggerDeviceManager);
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand2::getMobileCallState(uint32_t* state)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getMobileCallState");
    return tracedResult(kName, [&] {
        if (!state)
            return DM_RESULT_INVALID_ARGUMENT;
        *state = 0;
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(kMobileCallState, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        int32_t value = 0;
        const DMResult result = getFeatureValue(kPage, kMobileCallState, &value);
        if (result != DM_RESULT_SUCCESS)
            return result;
        *state = static_cast<uint32_t>(value);
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand2::getVoicePromptLanguage(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getVoicePromptLanguage"), kLoggerDeviceManager);
    return copyOut(cachedText(m_voicePromptLanguage), buffer, length);
}

DMResult BaseHostCommand2::getVoicePromptVersion(wchar_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getVoicePromptVersion"), kLoggerDeviceManager);
    return copyOut(cachedText(m_voicePromptVersion), buffer, length);
}

DMResult BaseHostCommand2::getDeviceType(uint32_t* type)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getDeviceType"), kLoggerDeviceManager);
    if (!type)
        return DM_RESULT_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    *type = m_deviceType;
    return DM_RESULT_SUCCESS;
}

void BaseHostCommand2::setDeviceType(uint32_t type)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setDeviceType"), kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_deviceType = type;
}

} // namespace KRVDeviceCore
