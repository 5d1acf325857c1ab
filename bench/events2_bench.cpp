/*
 * Times two input paths of the device core: button reports handed to an events object, and a
 * 4096-byte packet joined from 64-byte segments. Both benchmarks build their reports before the
 * timed loop, gather evidence of success inside it, and turn a failure into a skipped benchmark
 * only afterwards.
 */
#include "devicecore/events/base_device_events2_test_rig.h"
#include "devicecore/events/wirepath_segment_buffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A press and a release of talk on report 0x10: one make and one break each.
void BM_UsageListRoad(benchmark::State& state)
{
    krvtest::events2::NewerRig rig;
    // With the recorder unregistered, its callbacks take no part in the timing.
    rig.events->unregCbDeviceEvents(&rig.recorder);
    const auto& usages = sim::headset::newerButtonUsages();
    // Slots in the report are numbered from one: a usage at index 0 of the list is sent as 1,
    // since 0 stands for no button.
    const auto talk = static_cast<uint8_t>(std::find(usages.begin(), usages.end(), 0xB7) - usages.begin() + 1);
    const uint8_t pressed[21] = {sim::headset::events::kButtons, talk};
    const uint8_t released[21] = {sim::headset::events::kButtons};
    bool delivered = true;
    for (auto _ : state) {
        delivered &= rig.events->setInputReport(pressed, sizeof(pressed)) == DM_RESULT_SUCCESS;
        delivered &= rig.events->setInputReport(released, sizeof(released)) == DM_RESULT_SUCCESS;
    }
    if (!delivered)
        state.SkipWithError("setInputReport refused a report");
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_UsageListRoad);

void BM_JoinFourKilobytePacket(benchmark::State& state)
{
    constexpr size_t kReport = 64;
    constexpr size_t kData = kReport - 3;
    std::vector<uint8_t> packet(4096, 0x5A);
    packet[0] = 0x1F;
    packet[1] = 0xFE;
    // Rounds up: 4096 bytes at 61 per report need 68 reports, the first 67 full and the last with
    // 9 bytes and zero padding.
    const size_t count = (packet.size() + kData - 1) / kData;
    std::vector<std::vector<uint8_t>> reports;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> report(kReport, 0);
        report[0] = 1;
        report[1] = static_cast<uint8_t>(i + 1);
        report[2] = static_cast<uint8_t>(count);
        const size_t n = std::min(kData, packet.size() - i * kData);
        std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(i * kData), n, report.begin() + 3);
        reports.push_back(std::move(report));
    }
    KRVDeviceCore::WirepathSegmentBuffer buffer;
    int64_t joinedPackets = 0;
    for (auto _ : state) {
        for (const auto& report : reports) {
            // The buffer keeps its state between calls, so each pass must complete its packet
            // before the next begins.
            auto joined = buffer.add(report.data(), report.size());
            if (joined && joined->size() == packet.size())
                ++joinedPackets;
            benchmark::DoNotOptimize(joined);
        }
    }
    if (joinedPackets != int64_t(state.iterations()))
        state.SkipWithError("the segments did not join into one 4 KB packet per run");
    state.counters["segments"] = double(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_JoinFourKilobytePacket);

} // namespace
