// The host's share of a firmware update over Wirepath file transfer: a 1 MiB
// file written to the simulated device's file store, opened, written block by
// block, checksummed and closed. The device answers at once, on the caller's
// thread, so the time measured is the host's own work (building, serialising,
// segmenting, reading and matching packets) plus the simulated device's.
// Counters: bytes per second and output reports sent per transfer.

#include "devicecore/wirepath/wp_device_settings.h"
#include "sim/wirepath/file_store.h"
#include "sim/wirepath/wirepath_hid_endpoint.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t kFileBytes = 1 << 20;
constexpr uint8_t kReportId = 2;
constexpr uint16_t kReportLength = 64;

// The engine's output reports go straight into the simulated device, whose
// input reports come straight back into the engine's receive path.
class ImmediateDevice final : public KRVDeviceCore::WPOutputPort {
public:
    ImmediateDevice()
        : endpoint_(kReportId, kReportLength, [this](const sim::wirepath::Bytes& report) { onInput(report); })
    {
        endpoint_.device().addFeature(store_);
    }

    void attach(KRVDeviceCore::WPDeviceSettings* engine) { engine_ = engine; }
    size_t reportsSent() const { return reportsSent_; }
    const sim::wirepath::FileStore& store() const { return *store_; }

    bool speaksWirepath() override { return true; }

    bool outputReport(KRVDeviceCore::WPOutputReport& report) override
    {
        report.reportId = kReportId;
        report.length = kReportLength;
        return true;
    }

    DMResult writeReport(const uint8_t* report, uint32_t length) override
    {
        ++reportsSent_;
        endpoint_.onOutputReport(std::span<const uint8_t>(report, length));
        return DM_RESULT_SUCCESS;
    }

private:
    void onInput(const sim::wirepath::Bytes& report)
    {
        if (auto message = joiner_.add(report))
            engine_->setWPData(10, message->data(), static_cast<uint32_t>(message->size()));
    }

    std::shared_ptr<sim::wirepath::FileStore> store_ = std::make_shared<sim::wirepath::FileStore>();
    sim::wirepath::SegmentJoiner joiner_;
    sim::wirepath::WirepathHidEndpoint endpoint_;
    KRVDeviceCore::WPDeviceSettings* engine_ = nullptr;
    size_t reportsSent_ = 0;
};

std::vector<uint8_t> firmwareImage()
{
    std::vector<uint8_t> bytes(kFileBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

// One transfer: `blockSize` bytes a block; every `acknowledgeEvery`-th block
// waits for the device's acknowledgement, the others do not.
void transfer(benchmark::State& state, uint32_t blockSize, int acknowledgeEvery)
{
    const auto image = firmwareImage();
    auto device = std::make_shared<ImmediateDevice>();
    KRVDeviceCore::WPDeviceSettings engine(device, nullptr);
    device->attach(&engine);
    size_t reportsBefore = 0;

    for (auto _ : state) {
        reportsBefore = device->reportsSent();
        uint32_t handle = 0;
        if (engine.OpenFileForWriteX("fw.bin", 0, kFileBytes, &handle) != DM_RESULT_SUCCESS) {
            state.SkipWithError("open failed");
            return;
        }
        int block = 0;
        for (uint32_t offset = 0; offset < kFileBytes; offset += blockSize, ++block) {
            const uint32_t length = std::min(blockSize, kFileBytes - offset);
            const bool acknowledged = (block + 1) % acknowledgeEvery == 0;
            const DMResult written =
                acknowledged ? engine.WriteNextBlockX(handle, offset, image.data() + offset, length)
                             : engine.WriteNextBlockNoAckX(handle, offset, image.data() + offset, length);
            if (written != DM_RESULT_SUCCESS) {
                state.SkipWithError("write failed");
                return;
            }
        }
        uint32_t checksum = 0;
        if (engine.GetFileChecksumX(handle, &checksum) != DM_RESULT_SUCCESS ||
            engine.CloseFileWithCRCX(handle, checksum) != DM_RESULT_SUCCESS) {
            state.SkipWithError("close failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
    state.counters["reports"] = static_cast<double>(device->reportsSent() - reportsBefore);
    state.counters["blocks"] = static_cast<double>((kFileBytes + blockSize - 1) / blockSize);
}

// Every block acknowledged, 400 bytes each.
void BM_TransferAcknowledged(benchmark::State& state)
{
    transfer(state, 400, 1);
}

// Ten blocks of 102 bytes without acknowledgement, then one with.
void BM_TransferMostlyUnacknowledged(benchmark::State& state)
{
    transfer(state, 102, 11);
}

// The largest blocks one packet can carry, all acknowledged.
void BM_TransferLargestBlocks(benchmark::State& state)
{
    transfer(state, 4077, 1);
}

BENCHMARK(BM_TransferAcknowledged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferMostlyUnacknowledged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferLargestBlocks)->Unit(benchmark::kMillisecond);

} // namespace
