#pragma once

// A check run in a mount namespace of the test's own (runInOwnMounts): its
// body hands back the failures it found, or "skip: " and why it cannot run
// here (mounts a SilentFuse could not make, say).

#include "testsupport/isolated_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace krvtest {

struct OwnMountsRun {
    std::string failures;
    std::string skipped;  // why the check cannot run here; empty when it ran
};

inline OwnMountsRun inOwnMounts(const std::function<std::string()>& body)
{
    std::string whyNot;
    const auto result = runInOwnMounts(body, &whyNot);
    if (!result)
        return {"", whyNot};
    if (result->rfind("skip: ", 0) == 0)
        return {"", result->substr(6)};
    return {*result, ""};
}

} // namespace krvtest

// The test's last statement on such a run: skipped when the check could not
// run here, else no failure expected. (GTEST_SKIP returns from the test.)
#define KRV_EXPECT_NO_FAILURES_IN_OWN_MOUNTS(run)                        \
    do {                                                                  \
        const ::krvtest::OwnMountsRun& krvOwnMountsRun_ = (run);          \
        if (!krvOwnMountsRun_.skipped.empty())                            \
            GTEST_SKIP() << krvOwnMountsRun_.skipped;                     \
        EXPECT_EQ(krvOwnMountsRun_.failures, "");                         \
    } while (false)
