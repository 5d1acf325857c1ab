/*
 * Reports a failed driver run: the rig's errors are fetched, the captured log is filtered by level
 * onto stderr, and the state is skipped with a reason. Leaving the timing loop stays with the
 * caller.
 */
#include "bench/driver_bench_support.h"

#include <cstdio>
#include <string>

#include "flashmanager/manager/update_test_support.h"

namespace krvbench {

void skipFailedRun(benchmark::State& state, krvtest::drivers::SimDriverRig& rig, bool ran, bool errorsOnly)
{
    const auto errors = rig.errors();
    for (const auto& line : krvtest::update::takeLog())
        if (errorsOnly ? line.level == 2 : line.level != 6)
            std::fprintf(stderr, "%s: %s\n", line.function.c_str(), line.message.c_str());
    state.SkipWithError((std::string(ran ? "image not whole" : "update failed") +
                         (errors.empty() ? std::string() : ": " + errors.front()))
                            .c_str());
}

} // namespace krvbench
