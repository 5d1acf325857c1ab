// Setting and command operations of the settings faces that this engine does
// not carry: each answers 5 (not supported) without sending anything.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/runtime/exception_barriers.h"

namespace KRVDeviceCore {

DMResult WPDeviceSettings::getData(int32_t kind)
{
    return notSupported();
}

DMResult WPDeviceSettings::getDECTMode(bool* enabled)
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

DMResult WPDeviceSettings::getGorselSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return notSupported();
}

DMResult WPDeviceSettings::setGorselSerialNumber(const uint8_t* data, uint32_t size)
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

} // namespace KRVDeviceCore
