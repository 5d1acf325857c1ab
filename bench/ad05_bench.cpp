// 1 MiB through AD05DFU against the simulated AD05 chip at zero latency (the
// chip answers each report at once), with the driver rig's device manager
// and virtual time. Counters: the reports the host sent per update.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "flashmanager/drivers/ad05_dfu.h"
#include "bench/driver_bench_support.h"
#include "bench/run_benchmarks.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "sim/ad05/ad05_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
using krvtest::drivers::SimDriverRig;


constexpr size_t kImage = 1u << 20;
constexpr uint16_t kPid = 0x0AD5;

std::unique_ptr<SimDriverRig>& rigSlot()
{
    static std::unique_ptr<SimDriverRig> rig;
    return rig;
}

SimDriverRig& rig()
{
    auto& slot = rigSlot();
    if (!slot)
        slot = std::make_unique<SimDriverRig>(std::vector<uint16_t>{kPid});
    return *slot;
}

// The image and the file's 16-byte trailer, which is not sent.
Bytes file()
{
    Bytes bytes(kImage + 16, 0xEE);
    for (size_t i = 0; i < kImage; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

void BM_AD05(benchmark::State& state)
{
    // A use of the driver's object file, so that its registration is linked in.
    benchmark::DoNotOptimize(&flashmanager::AD05DFU::kInitialize);
    const Bytes firmware = file();
    const Bytes image(firmware.begin(), firmware.end() - 16);
    size_t reports = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::ad05::Ad05Options options;
        options.productId = kPid;
        auto device = std::make_shared<sim::ad05::Ad05Device>(rig().bus(), options);
        device->plug();
        rig().waitDevice(kPid);
        state.ResumeTiming();
        const bool ok = rig().run("AD05DFU", kPid, firmware);
        state.PauseTiming();
        reports = device->reports().size();
        const bool whole = device->flash() == image && device->finalized();
        for (const auto& model : rig().bus()->devices())
            rig().bus()->unplug(model);
        rig().waitDeviceGone(kPid);
        state.ResumeTiming();
        if (!ok || !whole) {
            krvbench::skipFailedRun(state, rig(), ok);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
    state.counters["reports_sent"] = double(reports);
}

} // namespace

BENCHMARK(BM_AD05)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The rig (and with it the device manager's threads and its scratch folder)
// ends before static destruction, while the HID backend it uses still exists.
int main(int argc, char** argv)
{
    const int status = krvbench::runBenchmarks(argc, argv);
    rigSlot().reset();
    return status;
}
