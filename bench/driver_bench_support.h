#pragma once

// What the driver benchmarks on the simulated bus share.

#include <benchmark/benchmark.h>

#include "flashmanager/drivers/sim_driver_rig.h"

namespace krvbench {

// Ends a benchmark whose run failed (`ran` false) or left the image
// incomplete, with the driver's log on stderr (every line but the trace
// lines, or the errors only) and the run's first error in the reason.
void skipFailedRun(benchmark::State& state, krvtest::drivers::SimDriverRig& rig, bool ran, bool errorsOnly = false);

} // namespace krvbench
