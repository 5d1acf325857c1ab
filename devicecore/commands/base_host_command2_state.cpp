// The parts of the newer command that other operations build on: the
// operations it hands to its Wirepath engine unchanged, Wirepath data that
// arrives from the device, the registration flag and the cached version texts.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {
// A mask for one bit, not a kind to compare with: 8, 9 and 12 have it set, 7 and 16 don't.
constexpr uint32_t kExclusiveBit = 8;
} // namespace

// --- operations the Wirepath engine answers (no frame of their own) ---

DMResult BaseHostCommand2::getConnectionStatus(std::vector<uint8_t>& data)
{
    // This and the forwards below don't test m_attributes, so unlike the value settings they ask
    // the engine even when the device has no attributes. The engine's result code goes back to the
    // caller as it is.
    return m_wpSettings.getConnectionStatusData(data);
}
// The pointer is passed on without a test or a default value, so what the caller finds in it after
// a failure is up to the engine.
DMResult BaseHostCommand2::getCallStatus(uint8_t* status) { return m_wpSettings.getCallStatus(status); }
DMResult BaseHostCommand2::callAnswer() { return m_wpSettings.callAnswer(); }
DMResult BaseHostCommand2::callEnd() { return m_wpSettings.callEnd(); }
DMResult BaseHostCommand2::setTestInterface(bool enabled) { return m_wpSettings.setTestInterface(enabled); }
DMResult BaseHostCommand2::setIndirectEventSimulation(uint16_t value, const SimulatedEvent& event)
{
    return m_wpSettings.setIndirectEventSimulation(value, event);
}
DMResult BaseHostCommand2::getUSBPID(uint16_t* productId) { return m_wpSettings.getUSBPID(productId); }
DMResult BaseHostCommand2::getGorselGUID(uint8_t* buffer, uint32_t* size)
{
    return m_wpSettings.getGorselGUID(buffer, size);
}
DMResult BaseHostCommand2::setGorselGUID(const uint8_t* data, uint32_t size)
{
    return m_wpSettings.setGorselGUID(data, size);
}
DMResult BaseHostCommand2::getHeadsetGorselSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return m_wpSettings.getHeadsetGorselSerialNumber(buffer, size);
}
DMResult BaseHostCommand2::setHeadsetGorselSerialNumber(const uint8_t* data, const uint32_t& size)
{
    // The size is a const reference here but a plain value in setGorselGUID. Each definition has
    // to match its declaration in the class, so the two can't be made alike in this file alone.
    return m_wpSettings.setHeadsetGorselSerialNumber(data, size);
}
DMResult BaseHostCommand2::getSetting0A36(wchar_t* buffer, uint32_t size)
{
    return m_wpSettings.getSetting0A36(buffer, size);
}
DMResult BaseHostCommand2::getLedStatus(std::vector<uint16_t>& status) { return m_wpSettings.getLedStatus(status); }
// No usage is looked up for this answer or the two after it: they come from the engine even on a
// headset that has the line's settings over HID.
DMResult BaseHostCommand2::isVOIPSupported(bool* supported) { return m_wpSettings.isVOIPSupported(supported); }
DMResult BaseHostCommand2::isPSTNSupported(bool* supported) { return m_wpSettings.isPSTNSupported(supported); }
DMResult BaseHostCommand2::isMobileSupported(bool* supported) { return m_wpSettings.isMobileSupported(supported); }

// --- registration flag and cached texts ---

bool BaseHostCommand2::isExclusive()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("isExclusive"), kLoggerDeviceManager);
    // The kind is loaded once and only bit 8 is kept, so other bits may be set beside it: 12 & 8
    // is 8 and gives true, 7 & 8 is 0 and gives false. A kind of 0 isn't exclusive.
    return (static_cast<uint32_t>(m_registerKind.load()) & kExclusiveBit) != 0;
}

// The seven text setters share one form: open a trace scope, then hand the member and the caller's
// text to storeText. They return nothing, so a caller can't learn from them whether a text was
// taken.
void BaseHostCommand2::setBaseVersion(const wchar_t* version)
{
    // The name is typed out in each setter, so a renamed or copied method needs its text changed
    // by hand or the trace will show the wrong one.
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setBaseVersion"), kLoggerDeviceManager);
    storeText(m_baseVersion, version);
}

void BaseHostCommand2::setRemoteVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setRemoteVersion"), kLoggerDeviceManager);
    storeText(m_remoteVersion, version);
}

void BaseHostCommand2::setPICVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setPICVersion"), kLoggerDeviceManager);
    storeText(m_picVersion, version);
}

void BaseHostCommand2::setBTFWVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setBTFWVersion"), kLoggerDeviceManager);
    storeText(m_btfwVersion, version);
}

void BaseHostCommand2::setTuningFileVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setTuningFileVersion"), kLoggerDeviceManager);
    storeText(m_tuningFileVersion, version);
}

void BaseHostCommand2::setVoicePromptVersion(const wchar_t* version)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setVoicePromptVersion"), kLoggerDeviceManager);
    storeText(m_voicePromptVersion, version);
}

// Takes the same path as the version texts: the language is free text here and isn't compared with
// any list of known languages.
void BaseHostCommand2::setVoicePromptLanguage(const wchar_t* language)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setVoicePromptLanguage"), kLoggerDeviceManager);
    storeText(m_voicePromptLanguage, language);
}

} // namespace KRVDeviceCore
