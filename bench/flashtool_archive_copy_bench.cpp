// ArchiveCopy (the archive read once into a sealed memory file) on files of
// 1 MiB to 256 MiB: the time grows with the size, at the rate of a plain copy.

#include "flashtool/archive_copy.h"
#include "testsupport/temp_dir.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;


// A file of `bytes` bytes that ends as a zip file does (an empty end of
// central directory record); what comes before does not matter to a copy. In
// the program's scratch folder, removed when the program ends.
std::string fileOf(int64_t bytes)
{
    const fs::path file = krvtest::processScratch() / (std::to_string(bytes) + ".zip");
    if (!fs::exists(file)) {
        std::ofstream out(file, std::ios::binary);
        const std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
        const std::string block(1 << 20, 'k');
        for (int64_t written = 0; written < bytes; written += static_cast<int64_t>(block.size()))
            out << (written + static_cast<int64_t>(block.size()) < bytes ? block
                                                                          : block.substr(end.size()) + end);
    }
    return file.string();
}

void BM_ArchiveCopy(benchmark::State& state)
{
    const std::string file = fileOf(state.range(0));
    for (auto _ : state) {
        flashtool::ArchiveCopy copy(file, uint64_t{1} << 31);
        if (!copy.made())
            state.SkipWithError(copy.why().c_str());
        benchmark::DoNotOptimize(copy.path());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArchiveCopy)->RangeMultiplier(4)->Range(1 << 20, 256 << 20)->Unit(benchmark::kMillisecond);

} // namespace
