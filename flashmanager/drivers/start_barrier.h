#pragma once

// The barrier around a driver's Start: the steps run inside it, and an
// exception that leaves them becomes exactly one report_error (its text) and
// the result false. No exception leaves Start.

#include <exception>
#include <string>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/manager/fw_update.h"

namespace flashmanager::drivers {

template <class Steps>
bool runStartSteps(IFWUpdate& driver, const char* function, Steps&& steps) noexcept
{
    std::string failure;
    try {
        return steps();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = std::string("Unexpected failure in ") + function;
    }
    std::ostringstream text;
    text << function << " failed: " << failure;
    LogErrorStream(text, function);
    try {
        driver.report_error(failure);
    } catch (...) {
        // The report could not be made (out of memory); the result still says it.
    }
    return false;
}

} // namespace flashmanager::drivers
