#pragma once

// The three barriers that keep exceptions inside the library: each runs a body,
// logs what it catches at debug level and turns it into a result.

#include "devicecore/runtime/dev_mgr_exc.h"
#include "krvdevicecore/dm_result.h"

#include <exception>
#include <utility>

namespace krv::barrier {
void logDevMgrExc(const char* barrier, const DevMgrExc& e);
void logStdException(const char* barrier, const std::exception& e);
void logUnknownException(const char* barrier);
} // namespace krv::barrier

template <typename Body>
DMResult DM_xcptnet(Body&& body)
{
    try {
        return static_cast<DMResult>(std::forward<Body>(body)());
    } catch (const DevMgrExc& e) {
        krv::barrier::logDevMgrExc("DM_xcptnet", e);
        return static_cast<DMResult>(e.code);
    } catch (const std::exception& e) {
        krv::barrier::logStdException("DM_xcptnet", e);
        return DM_RESULT_ERROR;
    } catch (...) {
        krv::barrier::logUnknownException("DM_xcptnet");
        return DM_RESULT_ERROR;
    }
}

template <typename T, typename Body>
T xcptnet(T fallback, Body&& body)
{
    try {
        return std::forward<Body>(body)();
    } catch (const DevMgrExc& e) {
        krv::barrier::logDevMgrExc("xcptnet", e);
    } catch (const std::exception& e) {
        krv::barrier::logStdException("xcptnet", e);
    } catch (...) {
        krv::barrier::logUnknownException("xcptnet");
    }
    return fallback;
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
