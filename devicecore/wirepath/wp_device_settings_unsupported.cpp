// Setting and command operations of the settings faces that this engine does
// not carry: each answers 5 (not supported) without sending anything.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/runtime/exception_barriers.h"

namespace KRVDeviceCore {

DMResult WPDeviceSettings::getData(int32_t kind)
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

} // namespace KRVDeviceCore
