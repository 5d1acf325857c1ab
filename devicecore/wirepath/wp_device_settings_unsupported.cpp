// Setting and command operations of the settings faces that this engine does
// not carry: each answers 5 (not supported) without sending anything.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/runtime/exception_barriers.h"

namespace KRVDeviceCore {

DMResult WPDeviceSettings::getMuteTone(uint32_t* value)
{
    return notSupported();
}

DMResult WPDeviceSettings::setMuteTone(uint32_t value)
{
    return notSupported();
}

DMResult WPDeviceSettings::getData(int32_t kind)
{
    return notSupported();
}

DMResult WPDeviceSettings::getDECTMode(bool* enabled)
{
    return notSupported();
}

DMResult WPDeviceSettings::restoreDefaultSettings()
{
    return notSupported();
}

DMResult WPDeviceSettings::getDialToneActive(bool* active)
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

std::wstring WPDeviceSettings::getFirmwareVersion()
{
    return {};
}

} // namespace KRVDeviceCore
