#pragma once

// One thread rings while another signs off and on (as a detach on the
// notification thread does when the headset is unplugged): no write may use an
// output report that the sign-off has released. Shared by the tests of both
// host commands; the ThreadSanitizer tree is what sees a violation.

#include "krvdevicecore/dm_result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace krvtest {

template <class Command>
void ringWhileSigningOffAndOn(Command& command)
{
    std::atomic<bool> done{false};
    std::thread ringer([&] {
        for (int i = 0; i < 200; ++i) {
            const DMResult result = command.setRing(i % 2 == 0);
            EXPECT_TRUE(result == DM_RESULT_SUCCESS || result == DM_RESULT_ERROR) << result;
        }
        done = true;
    });
    for (int i = 0; !done && i < 200; ++i) {
        command.registerCommand(2);
        command.registerCommand(13);
    }
    ringer.join();
    EXPECT_EQ(command.registerCommand(13), DM_RESULT_SUCCESS);
    EXPECT_EQ(command.setRing(true), DM_RESULT_SUCCESS);
}

} // namespace krvtest
