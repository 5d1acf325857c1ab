#include "bench/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace krvbench {
namespace {

// Counts the runs that reported an error and hands everything on to the
// reporter Google Benchmark's own flags choose (--benchmark_format: console,
// json or csv), so that the output is the one a script asked for.
class ErrorCountingReporter : public benchmark::BenchmarkReporter {
public:
    // The library's default reporter for --benchmark_format; it stays the
    // library's own (one per process).
    ErrorCountingReporter() : shown_(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.error_occurred)
                ++errors;
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }

    int errors = 0;

private:
    benchmark::BenchmarkReporter* shown_;
};

} // namespace

int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // --benchmark_out (with --benchmark_out_format) gets the library's own
    // file reporter beside this one.
    ErrorCountingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.errors == 0 ? 0 : 1;
}

} // namespace krvbench
