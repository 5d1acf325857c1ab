/*
 * Writes one error line, under the caller's operation name, for operations that find no device
 * attributes.
 */
#include "devicecore/commands/host_command_frame.h"

namespace KRVDeviceCore::hostcommand {

void logAttributesNotInitialized(const char* function)
{
    LogWriter_error("DeviceAttributes are not initialized", function, kLoggerDeviceManager);
}

} // namespace KRVDeviceCore::hostcommand
