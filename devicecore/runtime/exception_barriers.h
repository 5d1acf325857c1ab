#pragma once

// The three barriers that keep exceptions inside the library: each runs a body,
// logs what it catches at debug level and turns it into a result.

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "krvdevicecore/dm_result.h"

#include <exception>
#include <utility>

namespace krv::barrier {
// Without a logger name the device manager's own is used; the family command
// classes name theirs (kLoggerPlain) through the forms that take a logger.
void logDevMgrExc(const char* barrier, const DevMgrExc& e, const char* logger = kLoggerDeviceManager);
void logStdException(const char* barrier, const std::exception& e, const char* logger = kLoggerDeviceManager);
void logUnknownException(const char* barrier, const char* logger = kLoggerDeviceManager);
} // namespace krv::barrier

// Logs what it catches under the caller's logger name.
template <typename Body>
DMResult DM_xcptnet(const char* logger, Body&& body)
{
    try {
        return static_cast<DMResult>(std::forward<Body>(body)());
    } catch (const DevMgrExc& e) {
        krv::barrier::logDevMgrExc("DM_xcptnet", e, logger);
        return static_cast<DMResult>(e.code);
    } catch (const std::exception& e) {
        krv::barrier::logStdException("DM_xcptnet", e, logger);
        return DM_RESULT_ERROR;
    } catch (...) {
        krv::barrier::logUnknownException("DM_xcptnet", logger);
        return DM_RESULT_ERROR;
    }
}

template <typename Body>
DMResult DM_xcptnet(Body&& body)
{
    return DM_xcptnet(kLoggerDeviceManager, std::forward<Body>(body));
}

template <typename T, typename Body>
T xcptnet(const char* logger, T fallback, Body&& body)
{
    try {
        return std::forward<Body>(body)();
    } catch (const DevMgrExc& e) {
        krv::barrier::logDevMgrExc("xcptnet", e, logger);
    } catch (const std::exception& e) {
        krv::barrier::logStdException("xcptnet", e, logger);
    } catch (...) {
        krv::barrier::logUnknownException("xcptnet", logger);
    }
    return fallback;
}

template <typename T, typename Body>
T xcptnet(T fallback, Body&& body)
{
    return xcptnet(kLoggerDeviceManager, std::move(fallback), std::forward<Body>(body));
}

template <typename Body>
void void_xcptnet(Body&& body)
{
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        // A DevMgrExc lands here too: its text only, without its code.
        krv::barrier::logStdException("void_xcptnet", e);
    } catch (...) {
        krv::barrier::logUnknownException("void_xcptnet");
    }
}

// The shared body of operations a class does not support.
template <typename... Args>
DMResult notSupported(Args&&...)
{
    return DM_RESULT_NOT_SUPPORTED;
}
