// Decoding one input report through hidal_get_usages, with the logging front
// never initialised (nothing can be written) and initialised at its default
// level (trace scopes on the path are below it and must cost next to nothing).

#include "devicecore/hid/hidal_parsing.h"
#include "krvdevicecore/logging.h"
#include "platform/hid/hid_parser.h"

#include "testdata/hid/descriptors.h"
#include "testsupport/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

KRVHID::HIDAL_Parser telephonyParser()
{
    std::vector<std::shared_ptr<const platform::hid::PreparsedData>> collections;
    platform::hid::parseReportDescriptor(krvtest::descriptors::kTelephony, collections, nullptr);
    return KRVHID::HIDAL_Parser{collections.at(0), nullptr};
}

void decode(benchmark::State& state)
{
    const KRVHID::HIDAL_Parser parser = telephonyParser();
    const uint8_t report[] = {0x01, 0x03}; // report 1: hook switch and phone mute on
    uint16_t usages[8];
    for (auto _ : state) {
        uint32_t length = 8;
        benchmark::DoNotOptimize(KRVHID::hidal_get_usages(parser, KRVHID::HIDAL_REPORT_INPUT, 0x0B, usages, &length,
                                                          report, sizeof(report)));
        benchmark::DoNotOptimize(usages);
    }
}

void BM_GetUsagesLoggingOff(benchmark::State& state)
{
    decode(state);
}

void BM_GetUsagesLoggingDefault(benchmark::State& state)
{
    const krvtest::TempDir folder;
    InitLogger(nullptr, folder.path().c_str(), "bench", nullptr);
    decode(state);
    StopLogger();
}

BENCHMARK(BM_GetUsagesLoggingOff);
BENCHMARK(BM_GetUsagesLoggingDefault);

} // namespace
