#pragma once

// Runs the benchmarks the command line selects, as Google Benchmark's own
// main does, with its flags (--benchmark_filter, --benchmark_format,
// --benchmark_out and the others), and answers the program's exit status: 1
// when an argument was not understood or a benchmark reported an error
// (SkipWithError), so that a run that measured nothing is not taken for a
// result; else 0.

namespace krvbench {

int runBenchmarks(int argc, char** argv);

} // namespace krvbench
