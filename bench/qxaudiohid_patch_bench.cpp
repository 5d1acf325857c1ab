// The audio-chip library's patch paths on large inputs: check runs of S37
// files beside srec_cat reading the same files, the chunk collector up to its
// 256 KiB, the SFS image walk and plan of an 8 MiB image, and EepromPatch of
// a 128 KiB ".ptc" on a QX2070x and of a 1 MiB ".sfs" on a ZO20805 against
// simulated chips that answer at once (pauses skipped through the time seam).

#include "QxAudioHid.h"
#include "qxaudiohid/s37_patch.h"
#include "qxaudiohid/sfs_test_image.h"
#include "qxaudiohid/time_seam.h"

#include "platform/hid/sim_backend.h"
#include "sim/qxaudio/qxaudio_chip.h"
#include "sim/qxaudio/zo20805_chip.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;


// A file in the program's scratch folder (removed when the program ends).
fs::path scratch(const std::string& name)
{
    return krvtest::processScratch() / name;
}

void writeBytes(const fs::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An S3 record (32-bit address) with its line end.
std::string s3(uint32_t address, const uint8_t* data, size_t length)
{
    const uint8_t count = uint8_t(4 + length + 1);
    unsigned sum = count;
    char text[16];
    std::snprintf(text, sizeof text, "S3%02X%08X", count, address);
    std::string line = text;
    for (int shift = 24; shift >= 0; shift -= 8)
        sum += (address >> shift) & 0xFF;
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, "%02X", data[i]);
        line += text;
        sum += data[i];
    }
    std::snprintf(text, sizeof text, "%02X\n", ~sum & 0xFF);
    return line + text;
}

// `image` from address 0, 32 bytes a record, an optional tail, the end record.
std::string s37Of(const Bytes& image, const std::string& tail = {})
{
    std::string text;
    text.reserve(image.size() / 32 * 79 + 64);
    for (size_t at = 0; at < image.size(); at += 32)
        text += s3(uint32_t(at), image.data() + at, std::min<size_t>(32, image.size() - at));
    return text + tail + "S70500000000FA\n";
}

Bytes randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// An S37 file of `dataBytes` random bytes (cached per size).
const fs::path& s37File(size_t dataBytes)
{
    static std::map<size_t, fs::path> files;
    auto& path = files[dataBytes];
    if (path.empty()) {
        path = scratch("data-" + std::to_string(dataBytes) + ".s37");
        const std::string text = s37Of(randomBytes(dataBytes, unsigned(dataBytes)));
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    return path;
}


void fileCounters(benchmark::State& state, const fs::path& file, size_t dataBytes)
{
    const auto fileBytes = int64_t(fs::file_size(file));
    state.SetBytesProcessed(int64_t(state.iterations()) * fileBytes);
    state.counters["file_bytes"] = double(fileBytes);
    state.counters["data_bytes"] = double(dataBytes);
}

// ---- S37 ----

// A full record line is 79 characters for 32 data bytes: the data that makes
// a file of about `fileBytes`.
size_t dataForFile(int64_t fileBytes)
{
    return size_t(fileBytes) / 79 * 32;
}

void BM_CheckRun(benchmark::State& state)
{
    const size_t dataBytes = dataForFile(state.range(0));
    const fs::path& file = s37File(dataBytes);
    const std::wstring path = file.wstring();
    for (auto _ : state) {
        S37File info{};
        info.size = sizeof info;
        if (QxMemoryPatchCheckFile(path.c_str(), &info) != 0 || info.dataBytes != dataBytes)
            state.SkipWithError("check run failed");
    }
    fileCounters(state, file, dataBytes);
}

void BM_HandleS37Records(benchmark::State& state)
{
    const size_t dataBytes = size_t(state.range(0));
    const fs::path& file = s37File(dataBytes);
    const std::wstring path = file.wstring();
    for (auto _ : state) {
        qxaudio::S37MemoryChunks chunks{};
        if (qxaudio::HandleS37Records(qxaudio::kChunkOption, path.c_str(), nullptr, 0, &chunks, sizeof chunks) != 0 ||
            chunks.chunkCount != 1)
            state.SkipWithError("HandleS37Records failed");
        std::free(chunks.buffer);
    }
    fileCounters(state, file, dataBytes);
}

// srec_cat reading the same file into a flat binary, process start included.
void srecCat(benchmark::State& state, size_t dataBytes)
{
    const fs::path& file = s37File(dataBytes);
    const std::string out = scratch("srec_cat.bin").string();
    for (auto _ : state)
        if (krvtest::runProgram({"srec_cat", file.string(), "-Motorola", "-o", out, "-binary"}) != 0)
            state.SkipWithError("srec_cat failed (package srecord)");
    fileCounters(state, file, dataBytes);
}
// Beside the check run (argument: file bytes) and beside HandleS37Records (data bytes).
void BM_SrecCatFile(benchmark::State& state)
{
    srecCat(state, dataForFile(state.range(0)));
}
void BM_SrecCatData(benchmark::State& state)
{
    srecCat(state, size_t(state.range(0)));
}

// The largest run that fits the collector: one chunk of data, its 12-byte header and marker.
constexpr int64_t kChunkData = qxaudio::kChunkCapacity - 16;

BENCHMARK(BM_CheckRun)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SrecCatFile)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandleS37Records)->Arg(64 << 10)->Arg(kChunkData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SrecCatData)->Arg(64 << 10)->Arg(kChunkData)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- SFS image walk and plan ----

// 8 MiB, two partitions of 1020 blocks, each an encapsulation holding
// one-block files (so that the walk reads every block), an image block and
// a padding block; then a protected file and the END block.
qxtest::SfsImage eightMiBImage()
{
    constexpr uint32_t kBlocks = 2048, kPartition = 1020, kAreaFirst = 2, kAreaLast = kAreaFirst + 2 * kPartition - 1;
    qxtest::SfsImage image(kBlocks);
    image.rivane(0, 0x30000, kBlocks, kAreaFirst, kAreaLast).rivane(1, 0x30000, kBlocks, kAreaFirst, kAreaLast);
    for (uint32_t p = 0; p < 2; ++p) {
        const uint32_t first = kAreaFirst + p * kPartition;
        image.item(first, 'M', kPartition - 1);
        for (uint32_t b = first + 1; b < first + kPartition - 2; ++b)
            image.item(b, 'F', 1);
        image.item(first + kPartition - 2, 'J', 1).item(first + kPartition - 1, 'K', 1);
    }
    image.item(kAreaLast + 1, 'F', 2).item(kBlocks - 1, 'O', 1);
    return image;
}

void BM_HandleImageFileAndPlan(benchmark::State& state)
{
    const fs::path file = scratch("eight.sfs");
    writeBytes(file, eightMiBImage().bytes());
    const std::wstring path = file.wstring();
    SpimemInfoBlock flash{};
    flash.version = 0x30000;
    flash.partitioned = flash.numberOfPartitions = 2;
    flash.partitionSize = 1020;
    flash.activePartition = 0;
    uint32_t planBlocks = 0;
    for (auto _ : state) {
        SfsImageInfo info{};
        UpgradeInfo plan{};
        if (HandleImageFile(path.c_str(), &info) != 0 || GenerateUpgradeInfo(3, &info, &flash, &plan) != 0) {
            state.SkipWithError("HandleImageFile or GenerateUpgradeInfo failed");
            break;
        }
        planBlocks = plan.totalBlocks;
        benchmark::DoNotOptimize(plan);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(file)));
    state.counters["plan_total_blocks"] = planBlocks;
}
BENCHMARK(BM_HandleImageFileAndPlan)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- EepromPatch against simulated chips ----

// A simulated bus as the process's HID backend, waits skipped (read
// time-outs stay: a reply is never late, they only bound a lost one).
class SimulatedBus {
public:
    SimulatedBus() : bus_(std::make_shared<sim::Bus>())
    {
        platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus_));
        qxaudio::testhooks::setTimeSeam([](qxaudio::WaitKind kind, std::chrono::milliseconds asked) {
            return kind == qxaudio::WaitKind::ReadTimeout ? asked : std::chrono::milliseconds(0);
        });
    }
    ~SimulatedBus()
    {
        QxAudioHidDevDisconnect();
        qxaudio::testhooks::setTimeSeam(nullptr);
        platform::hid::testhooks::setBackend(nullptr);
    }
    std::shared_ptr<sim::Bus> bus_;
};

// Reports the host sent to the model since the last call.
double takeSent(sim::DeviceModel& model)
{
    const double sent = double(model.writes().size());
    model.clearWrites();
    return sent;
}

void BM_EepromPatchQx2070xPtc(benchmark::State& state)
{
    SimulatedBus sim;
    sim::qxaudio::ChipOptions options;
    options.family = "QX2070x";
    options.string41 = L"DROM_";
    options.eepromSize = 131072;
    options.eeprom.assign(131072, 0xFF);
    options.eeprom[0] = 0x4C, options.eeprom[1] = 0x08;
    options.eeprom[0x10000] = 0x01;  // not a mirror of address 0: the whole 128 KiB is there
    auto model = sim.bus_->create(sim::qxaudio::chipConfig("QX2070x", 0x1410));
    auto chip = std::make_shared<sim::qxaudio::QxAudioChip>(*model, options);
    model->setResponder(chip);
    sim.bus_->plug(model);
    IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
    if (!device || device->EepromGetSize() != 131072) {
        state.SkipWithError("no QX2070x with a 128 KiB EEPROM");
        return;
    }
    device->Release();

    // A firmware patch (type 1): the mark at 2, random bytes elsewhere. The
    // last record is left out: a file must end below the EEPROM's last
    // address (0x1FFFF), not at it.
    Bytes image = randomBytes(131072 - 32, 70);
    image[0] = 0x4C, image[1] = 0x08;
    static const char kMark[] = "(C) QUORVEX";
    std::copy(kMark, kMark + sizeof kMark, image.begin() + 2);
    image[20] = 0;
    const fs::path file = scratch("fw.ptc");
    const std::string text = s37Of(image);
    std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    const std::wstring path = file.wstring();

    double sent = 0;
    takeSent(*model);
    for (auto _ : state) {
        IOCallbackStatus result{};
        result.size = sizeof result;
        if (const QxAudioHidStatus status = device->EepromPatch(3, path.c_str(), &result); status != 0) {
            state.SkipWithError(("EepromPatch failed: " + std::to_string(status)).c_str());
            break;
        }
        sent += takeSent(*model);
    }
    const Bytes after = chip->eeprom();
    if (!std::equal(image.begin() + 32, image.end(), after.begin() + 32))
        state.SkipWithError("EEPROM differs from the file");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
    state.counters["reports_sent"] = benchmark::Counter(sent / double(state.iterations()));
    state.counters["file_bytes"] = double(text.size());
}
BENCHMARK(BM_EepromPatchQx2070xPtc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EepromPatchZo20805Sfs(benchmark::State& state)
{
    constexpr uint32_t kMiB = 1 << 20, kBlocks = kMiB / 4096;
    SimulatedBus sim;
    sim::qxaudio::Zo20805Options options;
    options.flash = sim::qxaudio::sfsFlashLayout(kMiB, 1);
    auto model = sim.bus_->create(sim::qxaudio::zo20805Config(0x047F, 0x0B20));
    auto board = std::make_shared<sim::qxaudio::Zo20805Chip>(sim.bus_, options);
    model->setResponder(board);
    sim.bus_->plug(model);
    int32_t connected = -1;
    IQxAudioHidDev* device = QxAudioHidDevConnectByPnpId(0x047F, 0x0B20, &connected);
    if (!device) {
        state.SkipWithError("no ZO20805");
        return;
    }

    // A Rivane image filling the flash: header, random data blocks, END last.
    qxtest::SfsImage image(kBlocks);
    image.rivane(0, 0x20000, kBlocks).item(kBlocks - 1, 'O', 1);
    const Bytes noise = randomBytes(size_t(kBlocks - 2) * 4096, 805);
    std::copy(noise.begin(), noise.end(), image.at(1));
    const fs::path file = scratch("fw.sfs");
    writeBytes(file, image.bytes());
    const std::wstring path = file.wstring();

    double sent = 0, planned = 0;
    takeSent(*model);
    for (auto _ : state) {
        IOCallbackStatus result{};
        result.size = sizeof result;
        if (const QxAudioHidStatus status = device->EepromPatch(3, path.c_str(), &result); status != 0) {
            state.SkipWithError(("EepromPatch failed: " + std::to_string(status)).c_str());
            break;
        }
        planned = result.done;
        sent += takeSent(*model);
    }
    if (board->flash() != image.bytes())
        state.SkipWithError("flash differs from the image");
    device->Release();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
    state.counters["reports_sent"] = benchmark::Counter(sent / double(state.iterations()));
    state.counters["done_bytes"] = planned;
}
BENCHMARK(BM_EepromPatchZo20805Sfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
