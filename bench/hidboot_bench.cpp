// Download and backup of 1 MiB through the HID DFU engine against the
// simulated device at zero latency (bwPollTimeout 0), with feature reports of
// 64 and 1024 bytes; and the DFU file CRC over 4 MiB.

#include "hidboot/crc32.h"
#include "hidboot/hid_boot_engine.h"
#include "platform/hid/sim_backend.h"
#include "sim/dfu/dfu_hid_device.h"
#include "testsupport/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kImage = 1 << 20;

std::vector<uint8_t> image()
{
    std::vector<uint8_t> b(kImage);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 13 + 1);
    // Bytes 10 to 13 carry the image size, low byte first: 1 MiB is 0x00100000, stored as 00 00 10
    // 00.
    for (int i = 0; i < 4; ++i)
        b[10 + i] = static_cast<uint8_t>(kImage >> (8 * i));
    return b;
}

// The image as a DFU file in `path`.
void writeDfuFile(const std::vector<uint8_t>& content, const std::string& path)
{
    std::vector<uint8_t> b = content;
    // These 12 bytes and the 4-byte CRC form the 16-byte DFU suffix, whose length is the last
    // value here. The CRC covers the content and these 12 bytes but not itself.
    const uint8_t suffix[] = {0x01, 0x00, 0xFE, 0xFF, 0x12, 0x0A, 0x00, 0x01, 'U', 'F', 'D', 16};
    b.insert(b.end(), suffix, suffix + sizeof suffix);
    const uint32_t crc = hidboot::Crc32().Update(b.data(), b.size());
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void transfer(benchmark::State& state, bool upgrade)
{
    // Declared first and so destroyed last: the simulated bus outlives the engine connected to it.
    platform::hid::testhooks::ScopedSimBus bus;
    sim::dfu::DfuSwitches sw;
    sw.featureLength = static_cast<uint16_t>(state.range(0));
    const auto content = image();
    // The device starts out holding the image, which gives a backup its data. Only a download
    // needs a file written beforehand.
    auto dfu = std::make_shared<sim::dfu::DfuHidDevice>(sw, content);
    auto model = sim::dfu::plugDfuDevice(bus.bus(), dfu, 0x0A12, 0x0001);
    const krvtest::TempDir folder;
    const std::string file = (folder / (upgrade ? "download.dfu" : "backup.dfu")).string();
    if (upgrade)
        writeDfuFile(content, file);
    hidboot::CHidBootEngine engine;
    if (engine.Connect(0x0A12, 0x0001, 0, 0) != 0) {
        state.SkipWithError("no device");
        return;
    }
    size_t reports = 0;
    for (auto _ : state) {
        // Cleared per run, so that the size added below counts this run's writes alone.
        model->clearWrites();
        const int started = upgrade ? engine.Upgrade(file.c_str()) : engine.Backup(file.c_str());
        // The call above reports whether the transfer started, GetResult how it ended, so the
        // result is read only after the wait.
        engine.Wait(0);
        if (started != 0 || engine.GetResult() != 0) {
            state.SkipWithError(engine.GetLastError());
            break;
        }
        reports += model->writes().size();
    }
    // Rounds up with 6 bytes of each report not used for data: 64-byte reports carry 58 bytes and
    // need 18079 blocks, 1024-byte reports carry 1018 and need 1031. The backup counter is this
    // calculated figure, while the download counter is an average of recorded writes.
    const size_t blocks = (kImage + sw.featureLength - 7) / (sw.featureLength - 6);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
    state.counters["reports_sent"] = upgrade ? double(reports) / double(state.iterations()) : 0.0;
    state.counters["reports_read"] = upgrade ? 0.0 : double(blocks);
}

void BM_Download(benchmark::State& state)
{
    transfer(state, true);
}
void BM_Backup(benchmark::State& state)
{
    transfer(state, false);
}
BENCHMARK(BM_Download)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Backup)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileCrc(benchmark::State& state)
{
    std::vector<uint8_t> data(4 << 20, 0x5A);
    // A new Crc32 object per iteration starts each pass from the initial value.
    for (auto _ : state)
        benchmark::DoNotOptimize(hidboot::Crc32().Update(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_FileCrc)->Unit(benchmark::kMillisecond);

} // namespace
