// 1 MiB through TIDFU against the simulated TI headset, at zero latency (the
// device answers each WriteVerify packet at once) and with the driver rig's
// virtual time (a sleep costs 1/100 of its length in real time). The
// argument is the pipe's output report length: 16 (8 data bytes a packet,
// the headset's own) and 64 (56). Counter: the pipe reports the host sent.

#include "bench/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/driver_bench_support.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/drivers/ti_dfu.h"
#include "flashmanager/manager/update_test_support.h"
#include "sim/ti/ti_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
using krvtest::drivers::SimDriverRig;

constexpr size_t kImage = 1u << 20;
constexpr uint16_t kTiPid = 0xAC70;

std::unique_ptr<SimDriverRig>& rigSlot()
{
    static std::unique_ptr<SimDriverRig> rig;
    return rig;
}

SimDriverRig& rig()
{
    auto& slot = rigSlot();
    if (!slot)
        slot = std::make_unique<SimDriverRig>(std::string(R"({ "devices": [
          { "Name": "TI Headset", "ProductID": "AC70", "usagePage": "0xFFA2",
            "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })"));
    return *slot;
}

Bytes image(size_t size)
{
    Bytes file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    return file;
}

void BM_TI(benchmark::State& state)
{
    const Bytes file = image(kImage);
    size_t reports = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::ti::TiSwitches switches;
        switches.pid = kTiPid;
        switches.outputReportLength = static_cast<size_t>(state.range(0));
        auto device = std::make_shared<sim::ti::TiDevice>(rig().bus(), switches);
        device->setKeepPackets(false);
        device->plug();
        rig().waitDevice(kTiPid);
        rig().settleOnSleep(kTiPid);
        krvtest::update::takeLog();
        state.ResumeTiming();
        const bool ok = rig().run("TIDFU", kTiPid, file);
        state.PauseTiming();
        reports = device->commands().size();
        const bool whole = device->image() == file;
        rig().settleOnSleep(std::nullopt);
        rig().unplugAll();
        rig().waitDeviceGone(kTiPid);
        state.ResumeTiming();
        if (!ok || !whole) {
            krvbench::skipFailedRun(state, rig(), ok, true);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
    state.counters["reports_sent"] = double(reports);
}

} // namespace

BENCHMARK(BM_TI)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The rig (and with it the device manager's threads) ends before static
// destruction, while the HID backend it uses still exists.
int main(int argc, char** argv)
{
    const int status = krvbench::runBenchmarks(argc, argv);
    rigSlot().reset();
    return status;
}
