// Setting and command operations of the settings faces that this engine does
// not carry: each answers 5 (not supported) without sending anything.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/runtime/exception_barriers.h"

namespace KRVDeviceCore {

namespace {

// A few of the call-control queries store a fixed answer before refusing.
template <typename T, typename V>
DMResult answerNotSupported(T* out, V value)
{
    if (out)
        *out = static_cast<T>(value);
    return DM_RESULT_NOT_SUPPORTED;
}

} // namespace

DMResult WPDeviceSettings::getMuteTone(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setMuteTone(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getToneVolume(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setToneVolume(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getMuteToneVolume(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setMuteToneVolume(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getActiveCallRing(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setActiveCallRing(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAntiStartleEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAntiStartleEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAudioLimit(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAudioLimit(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getG616Enabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setG616Enabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getOTAEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setOTAEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getDocksenseEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setDocksenseEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getPowerMode(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setPowerMode(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getData(int32_t kind)
{
    return notSupported();
}

DMResult WPDeviceSettings::setData(int32_t kind, const uint8_t* data, int32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::isPasswordProtected(bool* isProtected)
{
    return notSupported();
}

DMResult WPDeviceSettings::getDECTMode(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getTWAPeriod(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setTWAPeriod(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getPhoneLine(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setPhoneLine(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getBTInterfaceEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setBTInterfaceEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getBTAutoConnectEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setBTAutoConnectEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::restoreDefaultSettings()
{
    return notSupported();
}

DMResult WPDeviceSettings::getACLPollingEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setACLPollingEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getBTVoiceCommandEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setBTVoiceCommandEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVolumeControlOrientation(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVolumeControlOrientation(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getA2DPEnabled(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setA2DPEnabled(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getDialTone(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setDialTone(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAudioSensing(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAudioSensing(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getDialToneActive(bool* active)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAnswerOnDon(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAnswerOnDon(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAutoTransfer(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAutoTransfer(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAutoDisconnect(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAutoDisconnect(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAutoReject(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAutoReject(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getLockHookswitch(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setLockHookswitch(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAutoPause(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAutoPause(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVoicePrompt(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVoicePrompt(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getBatteryLevel(uint32_t* level)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetsInConference(uint32_t* count)
{
    return answerNotSupported(count, 0u);
}

DMResult WPDeviceSettings::setHeadsetMute(bool mute)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetType(uint32_t* type)
{
    return answerNotSupported(type, 0u);
}

DMResult WPDeviceSettings::sendVersionRequest()
{
    return notSupported();
}

DMResult WPDeviceSettings::setActiveLink(uint32_t line, bool active)
{
    return notSupported();
}

DMResult WPDeviceSettings::isLineActive(uint32_t line, bool* active)
{
    return answerNotSupported(active, false);
}

DMResult WPDeviceSettings::isLineConnected(uint32_t line, bool* connected)
{
    return notSupported();
}

DMResult WPDeviceSettings::hold(uint32_t line, bool hold)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHoldState(uint32_t line, bool* held)
{
    return answerNotSupported(held, false);
}

DMResult WPDeviceSettings::getAudioLinkState(uint32_t* state)
{
    return answerNotSupported(state, 3u);
}

DMResult WPDeviceSettings::isHeadsetDocked(bool* docked)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetProductName(wchar_t* buffer, uint32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAudioLocation(uint32_t* location)
{
    return answerNotSupported(location, 1u);
}

DMResult WPDeviceSettings::getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus)
{
    return notSupported();
}

DMResult WPDeviceSettings::sendSerialNumberReq(int32_t kind)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

bool WPDeviceSettings::isConstant(uint16_t usage)
{
    return false;
}

DMResult WPDeviceSettings::getProximity()
{
    return notSupported();
}

DMResult WPDeviceSettings::enableProximity(bool enable)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetState(uint32_t* state)
{
    return notSupported();
}

DMResult WPDeviceSettings::HeadsetPairing(bool start)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAnswerIgnoreVoiceCommand(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAnswerIgnoreVoiceCommand(uint8_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getCallerNameAnnouncementX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setCallerNameAnnouncementX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getMuteOffVoicePromptX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setMuteOffVoicePromptX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getMutePromptIntervalX(uint16_t* interval)
{
    return notSupported();
}

DMResult WPDeviceSettings::setMutePromptIntervalX(uint16_t interval)
{
    return notSupported();
}

DMResult WPDeviceSettings::getCallButtonLock(bool* locked)
{
    return notSupported();
}

DMResult WPDeviceSettings::setCallButtonLock(bool locked)
{
    return notSupported();
}

DMResult WPDeviceSettings::getCallStatus(uint8_t* status)
{
    return notSupported();
}

DMResult WPDeviceSettings::setSignalStrengthEventsX(const SignalStrengthConfiguration& configuration)
{
    return notSupported();
}

DMResult WPDeviceSettings::getCurrentSignalStrengthEventsX(uint8_t connection, uint8_t* first, uint8_t* second, uint32_t* level)
{
    return notSupported();
}

DMResult WPDeviceSettings::setPairingMode(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getPairingMode(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::callAnswer()
{
    return notSupported();
}

DMResult WPDeviceSettings::callEnd()
{
    return notSupported();
}

DMResult WPDeviceSettings::getUSBPID(uint16_t* productId)
{
    return notSupported();
}

DMResult WPDeviceSettings::getGorselGUID(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setGorselGUID(const uint8_t* data, uint32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getGorselSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setGorselSerialNumber(const uint8_t* data, uint32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSetting0A36(wchar_t* buffer, uint32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getTombstone(std::vector<uint8_t>& tombstone)
{
    return notSupported();
}

DMResult WPDeviceSettings::getConnectionStatus(uint8_t* first, uint32_t* firstSize, uint8_t* second, uint32_t* secondSize, uint8_t* state)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSignalStrengthConfiguration(uint8_t connection, SignalStrengthConfiguration* out)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAudioStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d)
{
    return notSupported();
}

DMResult WPDeviceSettings::getLedStatus(std::vector<uint16_t>& status)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSCOToneX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setSCOToneX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setFindHeadsetLEDAlert(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFindHeadsetLEDAlert(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAudioTransmitGainX(uint8_t gain)
{
    return notSupported();
}

DMResult WPDeviceSettings::setSpeakerVolume(bool enabled, uint16_t volume)
{
    return notSupported();
}

DMResult WPDeviceSettings::getWearingSensorEnabledX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setWearingSensorEnabledX(bool& enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVRCallRejectAnswer(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVRCallRejectAnswer(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFirstDateUsed(uint16_t* a, uint16_t* b, uint32_t* c)
{
    return notSupported();
}

DMResult WPDeviceSettings::setFirstDateUsed(uint16_t a, uint16_t b, uint32_t c)
{
    return notSupported();
}

DMResult WPDeviceSettings::getLastDateUsed(uint16_t* a, uint16_t* b, uint32_t* c)
{
    return notSupported();
}

DMResult WPDeviceSettings::setLastDateUsed(uint16_t a, uint16_t b, uint32_t c)
{
    return notSupported();
}

DMResult WPDeviceSettings::getLastDateConnected(uint16_t* a, uint16_t* b, uint32_t* c)
{
    return notSupported();
}

DMResult WPDeviceSettings::setLastDateConnected(uint16_t a, uint16_t b, uint32_t c)
{
    return notSupported();
}

DMResult WPDeviceSettings::getUserDefinedStorage(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setUserDefinedStorage(const uint8_t* data, uint32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAALAcousticIncidentReportingEnableX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAALAcousticIncidentReportingEnableX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAALAcousticIncidentReportingThresholdsX(int16_t* level, uint16_t* duration)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAALAcousticIncidentReportingThresholdsX(int16_t level, uint16_t duration)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAALTWAReportingEnableX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAALTWAReportingEnableX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAALTWAReportingTimePeriodX(uint32_t* period)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAALTWAReportingTimePeriodX(uint32_t period)
{
    return notSupported();
}

DMResult WPDeviceSettings::getConversationDynamicsReportingEnableX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setConversationDynamicsReportingEnableX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getConversationDynamicsReportingTimePeriodX(uint16_t* period)
{
    return notSupported();
}

DMResult WPDeviceSettings::setConversationDynamicsReportingTimePeriodX(uint16_t period)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFeatureLockMaskX(uint16_t* buffer, uint32_t* count)
{
    return notSupported();
}

DMResult WPDeviceSettings::setFeatureLockX(const uint16_t* values, uint32_t count)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFeatureLockX(uint16_t* buffer, uint32_t* count)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVellumSerialNumberX(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVellumSerialNumber(const uint8_t* data, uint32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVellumBuildCodeX(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVellumBuildCode(const uint8_t* data, uint32_t size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetConnectedState(bool* connected)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHTopSelector(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHTopSelector(uint8_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAutoMuteCallX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAutoMuteCallX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setMuteAlertX(uint8_t first, uint8_t second)
{
    return notSupported();
}

DMResult WPDeviceSettings::getMuteAlertX(uint32_t* first, uint32_t* second)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVoiceSilenceDetectionMode(uint32_t* mode)
{
    return notSupported();
}

DMResult WPDeviceSettings::setDspTuningCommand(const uint8_t* data, uint32_t size, uint32_t timeoutMs, uint8_t* answer, uint32_t* answerSize)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVolumeToneX(uint8_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVolumeToneX(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getMuteToneType(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setMuteToneType(uint8_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::FileOperationStubA(uint32_t argument)
{
    return notSupported();
}

DMResult WPDeviceSettings::FileOperationStubB(uint32_t first, uint32_t second)
{
    return notSupported();
}

DMResult WPDeviceSettings::FileOperationStubC(uint32_t argument)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetProductId(uint16_t productId)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetProductId(uint32_t* productId)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetGorselSerialNumber(const uint8_t* data, const uint32_t& size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetGorselSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetVellumSerialNumber(const uint8_t* data, const uint32_t& size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetVellumSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetVellumBuildCode(const uint8_t* data, const uint32_t& size)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetVellumBuildCode(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setFixedPartLinkQualityEnable(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFixedPartLinkQualityEnable(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setPortablePartLinkQualityEnable(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getPortablePartLinkQualityEnable(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setFixedPartLinkQualityPeriod(uint16_t period)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFixedPartLinkQualityPeriod(uint16_t* period)
{
    return notSupported();
}

DMResult WPDeviceSettings::setPortablePartLinkQualityPeriod(uint16_t period)
{
    return notSupported();
}

DMResult WPDeviceSettings::getPortablePartLinkQualityPeriod(uint16_t* period)
{
    return notSupported();
}

DMResult WPDeviceSettings::getActiveCallAudioOnDoffX(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setActiveCallAudioOnDoffX(uint8_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSidetoneVolumeX(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setSidetoneVolumeX(uint8_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getNotificationTonesModeX(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setNotificationTonesModeX(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getBatteryInfo(uint32_t* level, uint32_t* count, uint32_t* state, uint32_t* levelIndex)
{
    return notSupported();
}

uint32_t WPDeviceSettings::getAudioBandwidth(uint32_t line)
{
    return uint32_t{};
}

DMResult WPDeviceSettings::setAudioBandwidth(uint32_t line, uint8_t value)
{
    return notSupported();
}

std::wstring WPDeviceSettings::getFirmwareVersion()
{
    return {};
}

DMResult WPDeviceSettings::setSetID(int16_t a, int16_t b, int16_t c, int16_t d)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSetID(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d)
{
    return notSupported();
}

DMResult WPDeviceSettings::setSetIDWriteMode(bool writeMode)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSetIDWriteMode(bool* writeMode)
{
    return notSupported();
}

DMResult WPDeviceSettings::setBootloaderVersion(int16_t major, int16_t minor)
{
    return notSupported();
}

DMResult WPDeviceSettings::getBootloaderVersion(uint16_t* major, uint16_t* minor)
{
    return notSupported();
}

DMResult WPDeviceSettings::getLanguageVersion(uint16_t* major, uint16_t* minor)
{
    return notSupported();
}

DMResult WPDeviceSettings::getComponentVersion(uint8_t& component, uint16_t* major, uint16_t* minor)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVibrateOnRing(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVibrateOnRing(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVibrateOnCharge(bool enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVibrateOnCharge(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::setANCTimeout(uint8_t timeout)
{
    return notSupported();
}

DMResult WPDeviceSettings::getANCTimeout(uint32_t* timeout)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetProductIdX(uint16_t productId, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetProductIdX(uint32_t* productId, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetGorselSerialNumberX(const uint8_t* data, const uint32_t& size, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetGorselSerialNumberX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetVellumSerialNumberX(const uint8_t* data, const uint32_t& size, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetVellumSerialNumberX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setHeadsetVellumBuildCodeX(const uint8_t* data, const uint32_t& size, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetVellumBuildCodeX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setSetIDX(int16_t a, int16_t b, int16_t c, int16_t d, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSetIDX(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setSetIDWriteModeX(bool writeMode, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getSetIDWriteModeX(bool* writeMode, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setBootloaderVersionX(int16_t major, int16_t minor, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getBootloaderVersionX(uint16_t* major, uint16_t* minor, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getLanguageVersionX(uint16_t* major, uint16_t* minor, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getComponentVersionX(uint8_t& component, uint16_t* major, uint16_t* minor, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setFixedPartLinkQualityEnableX(bool enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFixedPartLinkQualityEnableX(bool* enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setPortablePartLinkQualityEnableX(bool enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getPortablePartLinkQualityEnableX(bool* enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setFixedPartLinkQualityPeriodX(uint16_t period, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getFixedPartLinkQualityPeriodX(uint16_t* period, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setPortablePartLinkQualityPeriodX(uint16_t period, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getPortablePartLinkQualityPeriodX(uint16_t* period, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVibrateOnRingX(bool enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVibrateOnRingX(bool* enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setVibrateOnChargeX(bool enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getVibrateOnChargeX(bool* enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setANCTimeoutX(uint8_t timeout, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getANCTimeoutX(uint32_t* timeout, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getAnswerIgnoreVoiceCommandX(bool* enabled, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::setAnswerIgnoreVoiceCommandX(uint8_t value, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getGorselGUIDX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    return notSupported();
}

DMResult WPDeviceSettings::getHeadsetProductNameRequest(wchar_t* buffer, uint32_t* length, WPContext context)
{
    return notSupported();
}

} // namespace KRVDeviceCore
