// Cost of the report-descriptor engine on a headset: parsing its descriptor
// (once per opened interface) and decoding one input report into the usages
// that are on (once per report the device sends).

#include "platform/hid/hid_parser.h"
#include "platform/hid/hid_report.h"
#include "testdata/hid/descriptors.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace platform::hid;

void BM_ParseHeadsetDescriptor(benchmark::State& state)
{
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    for (auto _ : state) {
        const Status status = parseReportDescriptor(krvtest::descriptors::kHeadset, collections);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(collections.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof krvtest::descriptors::kHeadset));
}
BENCHMARK(BM_ParseHeadsetDescriptor);

// Report 2 of the telephony collection: Hook Switch and Phone Mute on, key 5
// in the key pad slot.
void BM_DecodeTelephonyInputReport(benchmark::State& state)
{
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    if (parseReportDescriptor(krvtest::descriptors::kHeadset, collections) != Status::Success) {
        state.SkipWithError("headset descriptor refused");
        return;
    }
    const PreparsedData& telephony = *collections.at(1);
    const std::vector<uint8_t> report = {0x02, 0x03, 0x06};
    std::vector<uint16_t> usages(maxUsageListLength(telephony, ReportType::Input, 0x0B));
    for (auto _ : state) {
        uint32_t count = 0;
        const Status status = getUsages(telephony, ReportType::Input, 0x0B, 0, usages, count, report);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(usages.data());
    }
}
BENCHMARK(BM_DecodeTelephonyInputReport);

} // namespace
