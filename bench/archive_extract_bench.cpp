// ExtractFiles on a generated firmware archive (one 64 MiB entry of mixed
// data and 1000 small entries) and `unzip -qo` on the same archive, timed in
// one program on wall-clock time.

#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/zip_archive.h"
#include "testsupport/temp_dir.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;


// The program's scratch folder, removed when the program ends.
const fs::path& folder()
{
    return krvtest::processScratch();
}

const fs::path& archive()
{
    static const fs::path file = [] {
        std::vector<archivetest::Entry> entries;
        entries.push_back({"base.bin", archivetest::mixedData(size_t{64} << 20, 7)});
        for (int i = 0; i < 1000; ++i)
            entries.push_back({"lang/" + std::to_string(i) + ".dat", archivetest::mixedData(2000 + 7 * i, i)});
        const fs::path zip = folder() / "firmware.zip";
        archivetest::writeZip(zip, entries);
        return zip;
    }();
    return file;
}

// The small entries go into a sub-folder that ExtractFiles does not make:
// they are opened, found and counted but not written. Making it first lets
// both programs write every byte.
fs::path freshOutput(const char* name)
{
    const fs::path out = folder() / name;
    fs::remove_all(out);
    fs::create_directories(out / "lang");
    return out;
}

void BM_ExtractFiles(benchmark::State& state)
{
    const std::string zip = archive().string();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = freshOutput("extract");
        state.ResumeTiming();
        if (!zip::ExtractFiles(zip, out.string()))
            state.SkipWithError("ExtractFiles failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ((int64_t{64} << 20) + 5496500));
}
BENCHMARK(BM_ExtractFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UnzipCommand(benchmark::State& state)
{
    const std::string zip = archive().string();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = freshOutput("unzip");
        state.ResumeTiming();
        int status = -1;
        archivetest::runProgram({"unzip", "-qo", zip, "-d", out.string()}, status);
        if (status != 0)
            state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ((int64_t{64} << 20) + 5496500));
}
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
