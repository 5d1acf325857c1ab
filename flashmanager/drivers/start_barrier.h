#pragma once

// The barrier around a driver's Start: the steps run inside it, and an
// exception that leaves them becomes exactly one report_error (its text) and
// the result false. No exception leaves Start. The barrier writes no line of
// its own: report_error logs the text.

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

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
    try {
        driver.report_error(failure);
    } catch (...) {
        // The report could not be made (out of memory); the result still says it.
    }
    return false;
}

// One step of a driver's start sequence and the error reported when it fails.
struct StartStep {
    std::function<bool()> run;
    const char* error;
};

// The start sequence most drivers share: the steps that make ready, the
// "started" status, the steps of the update, the "completed" status. The first
// step that fails reports its error, and the result is false.
inline bool runStepTable(IFWUpdate& driver, std::initializer_list<StartStep> before, const char* started,
                         std::initializer_list<StartStep> update, const char* completed)
{
    const auto run = [&driver](std::initializer_list<StartStep> steps) {
        for (const StartStep& step : steps) {
            if (!step.run()) {
                driver.report_error(step.error);
                return false;
            }
        }
        return true;
    };
    if (!run(before))
        return false;
    driver.report_status(FWU_STATUS_STARTED, started);
    if (!run(update))
        return false;
    driver.report_status(FWU_STATUS_COMPLETED, completed);
    return true;
}

} // namespace flashmanager::drivers
