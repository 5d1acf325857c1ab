#pragma once

// The frame every host-command operation runs in: a trace scope that logs
// "entry" and "exit %s" under the operation's qualified name, and, where the
// operation has one, an exception barrier inside it that turns anything thrown
// below into a result. No exception crosses a command interface.

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/dm_result.h"

#include <cstdint>
#include <utility>
#include <vector>

// The qualified operation names the newer command traces under.
#define KRV_HOST_COMMAND2_NAME(op) "KRVDeviceCore::BaseHostCommand2::" op

namespace KRVDeviceCore::hostcommand {

// Trace scope and the DMResult barrier ("DM_xcptnet"): a DevMgrExc gives its
// code, any other exception 1.
template <typename Body>
DMResult tracedResult(const char* function, Body&& body)
{
    LogWriterScope scope(function, kLoggerDeviceManager);
    return DM_xcptnet(std::forward<Body>(body));
}

// Trace scope and the value barrier ("xcptnet"): any exception gives false.
template <typename Body>
bool tracedBool(const char* function, Body&& body)
{
    LogWriterScope scope(function, kLoggerDeviceManager);
    return xcptnet<bool>(false, std::forward<Body>(body));
}

// The error line of an operation that needs the device attributes and has none.
void logAttributesNotInitialized(const char* function);

// A copy of a caller's read-only request, for an operation that fills the
// buffer it is given (setData's raw read); empty for a null request or a size
// below 1.
inline std::vector<uint8_t> copyOfRequest(const uint8_t* bytes, int32_t size)
{
    if (!bytes || size <= 0)
        return {};
    return std::vector<uint8_t>(bytes, bytes + size);
}

} // namespace KRVDeviceCore::hostcommand
