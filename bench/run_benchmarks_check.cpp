// Two small benchmarks for the check of the benchmark programs' main: one
// that measures, one that reports an error.

#include "bench/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void BM_Sum(benchmark::State& state)
{
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += 7;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Sum);

void BM_ReportsAnError(benchmark::State& state)
{
    state.SkipWithError("the device did not answer");
    for (auto _ : state) {
    }
}
BENCHMARK(BM_ReportsAnError);

} // namespace

int main(int argc, char** argv) { return krvbench::runBenchmarks(argc, argv); }
