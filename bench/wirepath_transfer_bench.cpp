// The host's share of a firmware update over Wirepath file transfer: a file
// of 1 or 8 MiB written to the simulated device's file store, opened, written
// block by block, checksummed and closed. The device answers at once, on the
// caller's thread; the time the device model spends (joining reports, running
// its file store, cutting its answers) is counted apart as device_ms, so
// host_ms is the host's own work (building, serialising, segmenting, reading
// and matching packets).
//
// HostOnlyTransfer/<block bytes> replays a recorded conversation: the port
// answers each request at once with the device's recorded answer, so only the
// host's work is timed.
// Counters: bytes per second, output reports sent and blocks per transfer.

#include "devicecore/wirepath/wp_device_settings.h"
#include "sim/wirepath/file_store.h"
#include "sim/wirepath/wirepath_hid_endpoint.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kMiB = 1 << 20;
using Clock = std::chrono::steady_clock;
constexpr uint8_t kReportId = 2;
constexpr uint16_t kReportLength = 64;

// The engine's output reports go straight into the simulated device, whose
// input reports come straight back into the engine's receive path.
class ImmediateDevice final : public KRVDeviceCore::WPOutputPort {
public:
    ImmediateDevice()
        : endpoint_(kReportId, kReportLength, [this](const sim::wirepath::Bytes& report) { onInput(report); })
    {
        // The store keeps a checksum of the file, not its bytes, so that the
        // benchmark's memory does not grow with the file.
        store_->setKeepsData(false);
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
        const auto start = Clock::now();
        const auto hostBefore = hostInDevice_;
        endpoint_.onOutputReport(std::span<const uint8_t>(report, length));
        deviceTime_ += (Clock::now() - start) - (hostInDevice_ - hostBefore);
        return DM_RESULT_SUCCESS;
    }

    // Seconds the device model spent, the engine's receive path excluded.
    double deviceSeconds() const { return std::chrono::duration<double>(deviceTime_).count(); }

    // Every answer the engine received, with the count of reports sent when it
    // came.
    void record(std::vector<std::pair<size_t, std::vector<uint8_t>>>* answers) { answers_ = answers; }

private:
    void onInput(const sim::wirepath::Bytes& report)
    {
        if (auto message = joiner_.add(report)) {
            if (answers_)
                answers_->emplace_back(reportsSent_, *message);
            const auto start = Clock::now();
            engine_->setWPData(10, message->data(), static_cast<uint32_t>(message->size()));
            hostInDevice_ += Clock::now() - start;
        }
    }

    std::shared_ptr<sim::wirepath::FileStore> store_ = std::make_shared<sim::wirepath::FileStore>();
    sim::wirepath::SegmentJoiner joiner_;
    sim::wirepath::WirepathHidEndpoint endpoint_;
    KRVDeviceCore::WPDeviceSettings* engine_ = nullptr;
    size_t reportsSent_ = 0;
    Clock::duration deviceTime_{};
    Clock::duration hostInDevice_{};
    std::vector<std::pair<size_t, std::vector<uint8_t>>>* answers_ = nullptr;
};

using Answers = std::vector<std::pair<size_t, std::vector<uint8_t>>>;

// Answers at once with recorded answers, each after the same output report as
// when it was recorded; no device model runs.
class ReplayPort final : public KRVDeviceCore::WPOutputPort {
public:
    explicit ReplayPort(const Answers& answers) : answers_(answers) {}

    void attach(KRVDeviceCore::WPDeviceSettings* engine) { engine_ = engine; }
    size_t reportsSent() const { return reportsSent_; }

    bool speaksWirepath() override { return true; }

    bool outputReport(KRVDeviceCore::WPOutputReport& report) override
    {
        report.reportId = kReportId;
        report.length = kReportLength;
        return true;
    }

    DMResult writeReport(const uint8_t*, uint32_t) override
    {
        ++reportsSent_;
        while (next_ < answers_.size() && answers_[next_].first == reportsSent_) {
            const auto& answer = answers_[next_++].second;
            engine_->setWPData(10, answer.data(), static_cast<uint32_t>(answer.size()));
        }
        return DM_RESULT_SUCCESS;
    }

private:
    const Answers& answers_;
    KRVDeviceCore::WPDeviceSettings* engine_ = nullptr;
    size_t reportsSent_ = 0;
    size_t next_ = 0;
};

// The file to send: byte i is i * 31 + 7 (mod 256), a pattern that repeats
// every 256 bytes, so any block is a window into one short buffer and the
// benchmark's memory does not grow with the file.
class FirmwareImage {
public:
    static constexpr uint32_t kPeriod = 256;
    static constexpr uint32_t kMaxBlock = 4096;

    explicit FirmwareImage(uint32_t fileBytes) : size_(fileBytes), pattern_(kPeriod + kMaxBlock)
    {
        for (size_t i = 0; i < pattern_.size(); ++i)
            pattern_[i] = static_cast<uint8_t>(i * 31 + 7);
    }

    uint32_t size() const { return size_; }
    // The bytes from `offset` on, enough for one block of at most kMaxBlock.
    const uint8_t* block(uint32_t offset) const { return pattern_.data() + offset % kPeriod; }

private:
    uint32_t size_;
    std::vector<uint8_t> pattern_;
};

// One file written through the engine: `blockSize` bytes a block; every
// `acknowledgeEvery`-th block waits for the device's acknowledgement, the
// others do not. Empty text on success, else what failed.
const char* writeFile(KRVDeviceCore::WPDeviceSettings& engine, const FirmwareImage& image, uint32_t blockSize,
                      int acknowledgeEvery)
{
    const uint32_t fileBytes = image.size();
    uint32_t handle = 0;
    if (engine.OpenFileForWriteX("fw.bin", 0, fileBytes, &handle) != DM_RESULT_SUCCESS)
        return "open failed";
    int block = 0;
    for (uint32_t offset = 0; offset < fileBytes; offset += blockSize, ++block) {
        const uint32_t length = std::min(blockSize, fileBytes - offset);
        const bool acknowledged = (block + 1) % acknowledgeEvery == 0;
        const uint8_t* bytes = image.block(offset);
        const DMResult written = acknowledged ? engine.WriteNextBlockX(handle, offset, bytes, length)
                                              : engine.WriteNextBlockNoAckX(handle, offset, bytes, length);
        if (written != DM_RESULT_SUCCESS)
            return "write failed";
    }
    uint32_t checksum = 0;
    if (engine.GetFileChecksumX(handle, &checksum) != DM_RESULT_SUCCESS ||
        engine.CloseFileWithCRCX(handle, checksum) != DM_RESULT_SUCCESS)
        return "close failed";
    return "";
}

// state.range(0): the file's size in MiB.
void transfer(benchmark::State& state, uint32_t blockSize, int acknowledgeEvery)
{
    const auto fileBytes = static_cast<uint32_t>(state.range(0)) * kMiB;
    const FirmwareImage image(fileBytes);
    auto device = std::make_shared<ImmediateDevice>();
    KRVDeviceCore::WPDeviceSettings engine(device, nullptr);
    device->attach(&engine);
    size_t reportsBefore = 0;

    const auto start = Clock::now();
    for (auto _ : state) {
        reportsBefore = device->reportsSent();
        if (const char* error = writeFile(engine, image, blockSize, acknowledgeEvery); *error) {
            state.SkipWithError(error);
            return;
        }
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fileBytes);
    state.counters["reports"] = static_cast<double>(device->reportsSent() - reportsBefore);
    state.counters["blocks"] = static_cast<double>((fileBytes + blockSize - 1) / blockSize);
    state.counters["device_ms"] = device->deviceSeconds() * 1000 / iterations;
    state.counters["host_ms"] = (total - device->deviceSeconds()) * 1000 / iterations;
}

// A 1 MiB transfer of `state.range(0)`-byte blocks, every block acknowledged,
// against answers recorded once from the simulated device.
void HostOnlyTransfer(benchmark::State& state)
{
    const auto blockSize = static_cast<uint32_t>(state.range(0));
    const FirmwareImage image(kMiB);
    Answers answers;
    {
        auto device = std::make_shared<ImmediateDevice>();
        KRVDeviceCore::WPDeviceSettings engine(device, nullptr);
        device->attach(&engine);
        device->record(&answers);
        if (const char* error = writeFile(engine, image, blockSize, 1); *error) {
            state.SkipWithError(error);
            return;
        }
    }
    size_t reports = 0;
    for (auto _ : state) {
        // A fresh engine a transfer, so that its requests match the recording.
        auto port = std::make_shared<ReplayPort>(answers);
        KRVDeviceCore::WPDeviceSettings engine(port, nullptr);
        port->attach(&engine);
        if (const char* error = writeFile(engine, image, blockSize, 1); *error) {
            state.SkipWithError(error);
            return;
        }
        reports = port->reportsSent();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
    state.counters["reports"] = static_cast<double>(reports);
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

BENCHMARK(BM_TransferAcknowledged)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferMostlyUnacknowledged)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferLargestBlocks)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(HostOnlyTransfer)->Arg(102)->Arg(400)->Arg(4077)->Unit(benchmark::kMillisecond);

} // namespace
