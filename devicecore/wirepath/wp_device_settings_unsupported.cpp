// Setting and command operations of the settings faces that this engine does
// not carry: each answers 5 (not supported) without sending anything; the
// file-operation stubs of IWPCommands write their entry and exit lines, as
// every operation of that face does.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/logwriter/log_writer.h"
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
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::FileOperationStubA", kLoggerDeviceManager);
    return notSupported();
}

DMResult WPDeviceSettings::FileOperationStubB(uint32_t first, uint32_t second)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::FileOperationStubB", kLoggerDeviceManager);
    return notSupported();
}

DMResult WPDeviceSettings::FileOperationStubC(uint32_t argument)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::FileOperationStubC", kLoggerDeviceManager);
    return notSupported();
}

} // namespace KRVDeviceCore
