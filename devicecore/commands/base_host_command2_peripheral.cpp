// Peripheral-device queries of the newer command: a device attached through a
// host device reports that host's product id and version and can switch it
// into its firmware-update mode. HID only, no Wirepath fallback; every call
// asks the device afresh.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {
constexpr uint16_t kHostDeviceProductId = 0x3C; // value, feature; as a button in the output: firmware-update switch
constexpr uint16_t kHostDeviceVersion = 0x3D;   // value, feature
} // namespace

DMResult BaseHostCommand2::getHostDeviceProductId(uint32_t* productId)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getHostDeviceProductId");
    return tracedResult(kName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(kHostDeviceProductId, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        if (!productId)
            return DM_RESULT_INVALID_ARGUMENT;
        return getFeatureValue(kPage, kHostDeviceProductId, reinterpret_cast<int32_t*>(productId));
    });
}

DMResult BaseHostCommand2::getHostDeviceVersion(uint32_t kind, uint32_t* version)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getHostDeviceVersion");
    return tracedResult(kName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        // Kinds 1 and 2 read the same usage.
        if (kind != 1 && kind != 2)
            return DM_RESULT_NOT_SUPPORTED;
        if (!hasValue(kHostDeviceVersion, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        if (!version)
            return DM_RESULT_INVALID_ARGUMENT;
        return getFeatureValue(kPage, kHostDeviceVersion, reinterpret_cast<int32_t*>(version));
    });
}

DMResult BaseHostCommand2::setHostDeviceDFUMode()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("setHostDeviceDFUMode");
    return tracedResult(kName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasButton(kHostDeviceProductId, kOutput))
            return DM_RESULT_NOT_SUPPORTED;
        const DMResult pressed = setOutputUsage(kPage, kHostDeviceProductId, 1);
        if (pressed != DM_RESULT_SUCCESS)
            return pressed;
        // The press switches the host; the release's result is not looked at.
        setOutputUsage(kPage, kHostDeviceProductId, 0);
        return DM_RESULT_SUCCESS;
    });
}

} // namespace KRVDeviceCore
