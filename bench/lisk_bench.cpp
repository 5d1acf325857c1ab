// LiskDFU. The HEX reader over the Intel HEX text of a 4 MiB image (64-byte
// records, as srec_cat writes them), file read included, with srec_cat's time
// on the same file and the reader's share of it as counters of the same run
// (share_of_srec_cat); srec_cat reading the file into a binary (a process per
// iteration); and 1 MiB through LiskDFU against
// the simulated Lisk device at zero latency, with the driver rig's device
// manager and virtual time. Counter: the reports the host sent per update.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "flashmanager/drivers/lisk_dfu.h"
#include "flashmanager/drivers/lisk_dfu_test_rig.h"
#include "flashmanager/drivers/lisk_hex.h"
#include "platform/safefs/whole_file.h"
#include "sim/lisk/lisk_device.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The driver's object file, and with it its registration, is linked in.

constexpr size_t kHexImage = 4u << 20;
constexpr size_t kImage = 1u << 20;
constexpr uint32_t kBase = 0x08010000;

// A file in the program's scratch folder (removed when the program ends).
std::string tempPath(const char* name) { return (krvtest::processScratch() / name).string(); }

// The image as srec_cat writes it: a type-04 record, then 64-byte data records.
std::string hexFile(size_t size, const char* name)
{
    const std::string bin = tempPath(name) + ".bin";
    const std::string hex = tempPath(name) + ".hex";
    {
        std::ofstream out(bin, std::ios::binary);
        for (size_t i = 0; i < size; ++i)
            out.put(static_cast<char>(i * 7 + 3));
    }
    const std::string command = "srec_cat " + bin + " -binary -offset 0x08010000 -o " + hex +
                                " -intel -obs=64 -disable=exec_start_address";
    const int result = std::system(command.c_str());
    std::remove(bin.c_str());
    return result == 0 ? hex : std::string();
}

std::string readAll(const std::string& path)
{
    std::string text;
    platform::safefs::readWholeFile(path, text);
    return text;
}

// Wall seconds of one srec_cat process reading the HEX file into a binary,
// started directly (no shell); a negative value when it did not succeed.
double srecCatSeconds(const std::string& path)
{
    std::vector<std::string> args = {"srec_cat", path, "-intel", "-offset", "-0x08010000", "-o", "/dev/null", "-binary"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "srec_cat", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

void BM_LiskHexRead(benchmark::State& state)
{
    const std::string path = hexFile(kHexImage, "lisk_hex_bench");
    if (path.empty()) {
        state.SkipWithError("srec_cat failed");
        return;
    }
    size_t records = 0;
    std::chrono::duration<double> reading{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        flashmanager::drivers::lisk::HexImage image;
        const auto result = flashmanager::drivers::lisk::readHex(readAll(path), image);
        reading += std::chrono::steady_clock::now() - start;
        if (!result.ok) {
            state.SkipWithError(result.reason.c_str());
            break;
        }
        records = image.records.size();
        benchmark::DoNotOptimize(image.header.checksum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHexImage));
    state.counters["records"] = double(records);
    // srec_cat on the same file in the same run: the best of three processes,
    // and this reader's time per read as a share of it.
    double srec = -1;
    for (int i = 0; i < 3; ++i) {
        const double took = srecCatSeconds(path);
        if (took < 0) {
            srec = -1;
            break;
        }
        srec = srec < 0 ? took : std::min(srec, took);
    }
    if (srec > 0 && state.iterations() > 0) {
        const double perRead = reading.count() / double(state.iterations());
        state.counters["srec_cat_ms"] = srec * 1000;
        state.counters["read_ms"] = perRead * 1000;
        state.counters["share_of_srec_cat"] = perRead / srec;
    }
    std::remove(path.c_str());
}

// srec_cat reading the same file into a binary.
void BM_SrecCatHexToBinary(benchmark::State& state)
{
    const std::string path = hexFile(kHexImage, "lisk_srec_bench");
    const std::string command = "srec_cat " + path + " -intel -offset -0x08010000 -o /dev/null -binary";
    for (auto _ : state)
        if (path.empty() || std::system(command.c_str()) != 0) {
            state.SkipWithError("srec_cat failed");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHexImage));
    std::remove(path.c_str());
}

void BM_LiskDfu(benchmark::State& state)
{
    auto& rig = krvtest::lisk::rig();
    const std::string path = hexFile(kImage, "lisk_dfu_bench");
    const std::string text = readAll(path);
    std::remove(path.c_str());
    const Bytes file(text.begin(), text.end());
    flashmanager::DFUConfiguration configuration;
    configuration.pid = krvtest::lisk::kLiskPid;
    configuration.corrupt = {0x047F, krvtest::lisk::kDownloadPid, 0xFFA0};
    size_t reports = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::lisk::LiskSwitches switches;
        switches.normalPid = krvtest::lisk::kLiskPid;
        switches.downloadPid = krvtest::lisk::kDownloadPid;
        auto device = std::make_shared<sim::lisk::LiskDevice>(rig.bus(), switches);
        device->plug(false);
        rig.waitDevice(krvtest::lisk::kLiskPid);
        state.ResumeTiming();
        const bool ok = rig.run("LiskDFU", krvtest::lisk::kLiskPid, file, configuration, "firmware.hex");
        state.PauseTiming();
        reports = device->reports().size();
        const size_t flashed = device->image(kBase).size();
        const bool finished = device->finished();
        const bool whole = flashed == kImage && finished;
        rig.unplugAll();
        rig.waitDeviceGone(krvtest::lisk::kLiskPid);
        state.ResumeTiming();
        if (!ok || !whole) {
            const auto errors = rig.errors();
            const std::string why = errors.empty() ? std::string(ok ? "ran, " : "did not run, ") + std::to_string(rig.reports().size()) + " reports, image: " + std::to_string(flashed) + " bytes, " +
                                                         (finished ? "finished" : "not finished")
                                                   : errors.front();
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
    state.counters["reports_sent"] = double(reports);
}

} // namespace

BENCHMARK(BM_LiskHexRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SrecCatHexToBinary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LiskDfu)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
