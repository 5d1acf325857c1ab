// The first four HID and serial firmware drivers. The Mirrow record reader
// with the record CRC over a 4 MiB file, beside srec_cat's CRC-16/XMODEM of the
// same bytes; and 1 MiB through GantryTM4CDFU, TamberDFU (pty) and VnyDFU
// against their device models, at zero latency (no reply delay, bwPollTimeout
// 0) and with the driver rig's virtual time (a sleep costs 1/100 of its
// length in real time). Counters: the reports (or serial packets) the host
// sent per update.

#include "bench/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/driver_bench_support.h"
#include "flashmanager/drivers/gantry_dfu.h"
#include "flashmanager/drivers/mirrow_protocol.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/drivers/tamber_dfu.h"
#include "flashmanager/drivers/vny_dfu.h"
#include "flashmanager/manager/update_test_support.h"
#include "sim/dfu/vny_device.h"
#include "sim/gantry/gantry_device.h"
#include "sim/tamber/tamber_device.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using krvtest::drivers::SimDriverRig;

// The drivers' object files (and with them their registrations) are linked in.

constexpr size_t kMirrowFile = 4u << 20;
constexpr size_t kImage = 1u << 20;
constexpr uint16_t kGantryPid = 0x01A0;
constexpr uint16_t kGantryDfuPid = 0xA1A0;
constexpr uint16_t kTamberPid = 0x0170;
constexpr uint16_t kVnyPid = 0x0180;
constexpr uint16_t kVnyDfuPid = 0xA180;

// Kept apart from rig() so that main can end the rig without creating one: if no benchmark asked
// for it, the reset acts on an empty pointer.
std::unique_ptr<SimDriverRig>& rigSlot()
{
    static std::unique_ptr<SimDriverRig> rig;
    return rig;
}

SimDriverRig& rig()
{
    // The rig is built on the first call, so a run filtered to the CRC benchmarks never starts
    // one. A new device benchmark must add its product ids to this list, including the one its
    // device takes in download mode.
    auto& slot = rigSlot();
    if (!slot)
        slot = std::make_unique<SimDriverRig>(
            std::vector<uint16_t>{kGantryPid, kGantryDfuPid, kTamberPid, kVnyPid, kVnyDfuPid});
    return *slot;
}

std::string writeTemp(const Bytes& bytes, const char* name)
{
    const std::string path = (krvtest::processScratch() / name).string();
    // The stream is a temporary that closes at the end of this statement, so the file is flushed
    // before its path is handed to a reader.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Records of 0x01, 960 bytes of data with 0x01, 0x04 and 0x10 escaped, 0x04,
// up to 4 MiB.
Bytes mirrowFile()
{
    Bytes file;
    uint32_t value = 5;
    // A record takes at most 1922 bytes (two framing bytes and 960 data bytes, all escaped), so
    // the 2100-byte margin keeps the file below 4 MiB and lets it end on a whole record.
    while (file.size() + 2100 < kMirrowFile) {
        file.push_back(0x01);
        for (int i = 0; i < 960; ++i) {
            // The fixed seed gives the same bytes on each call, so the three CRC benchmarks work
            // on equal input.
            value = value * 1103515245u + 12345u;
            const auto byte = static_cast<uint8_t>(value >> 16);
            // A data byte 0x04 is stored as 0x10 0x04, which leaves a bare 0x04 free to mean the
            // end of a record.
            if (byte == 0x01 || byte == 0x04 || byte == 0x10)
                file.push_back(0x10);
            file.push_back(byte);
        }
        file.push_back(0x04);
    }
    return file;
}

void BM_MirrowRecordsWithCrc(benchmark::State& state)
{
    const std::string path = writeTemp(mirrowFile(), "mirrow_bench");
    size_t records = 0;
    uint16_t crc = 0;
    for (auto _ : state) {
        // Opening the file is part of each iteration, so the time covers loading, record
        // splitting, unescaping and the CRC together.
        flashmanager::drivers::Firmware firmware(path);
        if (!firmware.IsOpen()) {
            state.SkipWithError("file not read");
            break;
        }
        Bytes record;
        // Reset per iteration, so that the counter gives the records of one pass and not a sum
        // over all passes.
        records = 0;
        while (firmware.GetNextRecord(record) > 0) {
            const Bytes plain = flashmanager::drivers::remove_escapes(record);
            // Folding each record's CRC into one value that is used after the loop keeps the
            // calculation from being optimised away.
            crc ^= flashmanager::drivers::calculate_crc(plain.data(), plain.size());
            ++records;
        }
    }
    benchmark::DoNotOptimize(crc);
    // The size is read from the file itself, so this has to come before the removal below.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
    state.counters["records"] = double(records);
    std::remove(path.c_str());
}

// Runs the CRC over the stored bytes, framing and escapes included, in one call. The gap to the
// record benchmark is the cost of reading and unescaping.
void BM_MirrowCrcWhole(benchmark::State& state)
{
    const Bytes file = mirrowFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(flashmanager::drivers::calculate_crc(file.data(), file.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

// srec_cat's CRC-16/XMODEM of the same bytes (a process per iteration).
void BM_SrecCatCrc(benchmark::State& state)
{
    const Bytes file = mirrowFile();
    const std::string path = writeTemp(file, "mirrow_srec");
    // The file size is passed as the address of the CRC, which places it directly behind the data.
    // The output is discarded, as only the time counts.
    const std::string command = "srec_cat " + path + " -binary -crc16-b-e " + std::to_string(file.size()) +
                                " -xmodem -o /dev/null -binary";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("srec_cat failed");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    std::remove(path.c_str());
}

// The pattern steps by 7 modulo 256 (3, 10, 17 and so on), so neighbouring bytes differ and a
// dropped or shifted byte shows up when the device's copy is compared with the file.
Bytes image(size_t size)
{
    Bytes file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    return file;
}

size_t writesOnTheBus()
{
    size_t writes = 0;
    for (const auto& device : rig().bus()->devices())
        writes += device->writes().size();
    return writes;
}

void BM_Gantry(benchmark::State& state)
{
    flashmanager::DFUConfiguration configuration;
    // The driver's configuration and the device model below must carry the same DFU product id.
    configuration.corrupt = {0x047F, kGantryDfuPid, 0xFFA0};
    const Bytes file = image(kImage);
    size_t reports = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::gantry::GantrySwitches switches;
        switches.normalPid = kGantryPid;
        switches.dfuPid = kGantryDfuPid;
        auto device = std::make_shared<sim::gantry::GantryDevice>(rig().bus(), switches);
        device->plug(false);
        // The update starts only once the rig has seen the device, and this wait falls outside the
        // measured time.
        rig().waitDevice(kGantryPid);
        state.ResumeTiming();
        const bool ok = rig().run("GantryTM4CDFU", kGantryPid, file, configuration);
        state.PauseTiming();
        reports = device->commands().size();
        // The driver's own success is not enough: the image held by the model must also equal the
        // file.
        const bool whole = device->image() == file;
        rig().unplugAll();
        // Both ids are waited for, whichever the device had last, so that the next run cannot find
        // an entry left from this one.
        rig().waitDeviceGone(kGantryPid);
        rig().waitDeviceGone(kGantryDfuPid);
        // Timing resumes before the check, so the pause is matched on the failing path as well.
        state.ResumeTiming();
        if (!ok || !whole) {
            krvbench::skipFailedRun(state, rig(), ok);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
    state.counters["reports_sent"] = double(reports);
}

void BM_Tamber(benchmark::State& state)
{
    Bytes file = image(kImage);
    // The first word of the pattern is replaced by 0x12345678, stored low byte first. The
    // comparison below uses this changed file.
    file[0] = 0x78;
    file[1] = 0x56;
    file[2] = 0x34;
    file[3] = 0x12;
    size_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_shared<sim::tamber::TamberDevice>(rig().bus(), sim::tamber::TamberSwitches{});
        auto hid = device->plug(kTamberPid);
        rig().waitDevice(kTamberPid);
        state.ResumeTiming();
        const bool ok = rig().run("TamberDFU", kTamberPid, file);
        state.PauseTiming();
        // Worked out from the model's block list, not counted on the wire: 1000 blocks would give
        // 1003 packets. A change to the fixed packets of the protocol needs a change here.
        packets = 3 + device->blockSizes().size(); // hello, header, blocks, footer
        const bool whole = device->image() == file;
        device->stop();
        rig().unplugAll();
        rig().waitDeviceGone(kTamberPid);
        state.ResumeTiming();
        if (!ok || !whole) {
            krvbench::skipFailedRun(state, rig(), ok);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
    state.counters["packets_sent"] = double(packets);
}

void BM_Vny(benchmark::State& state)
{
    flashmanager::DFUConfiguration configuration;
    configuration.pid = kVnyPid;
    configuration.corrupt = {0x047F, kVnyDfuPid, 0xFFA0};
    const Bytes file = image(kImage);
    size_t reports = 0;
    size_t reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::dfu::VnySwitches switches;
        switches.normalPid = kVnyPid;
        switches.downloadPid = kVnyDfuPid;
        // The model reads the rig's virtual clock, so its idea of elapsed time agrees with the
        // driver's shortened sleeps.
        auto device = std::make_shared<sim::dfu::VnyDevice>(rig().bus(), switches, [] { return rig().time().now(); });
        device->plug(false);
        rig().waitDevice(kVnyPid);
        state.ResumeTiming();
        const bool ok = rig().run("VnyDFU", kVnyPid, file, configuration);
        state.PauseTiming();
        const auto looks = device->looks();
        // The model's list holds one entry per exchange. Those equal to "S8" count as sent and all
        // others as read, so 10 entries with 4 of "S8" give 4 and 6.
        reports = static_cast<size_t>(std::count(looks.begin(), looks.end(), "S8"));
        reads = looks.size() - reports;
        const bool whole = device->downloaded() == file;
        rig().unplugAll();
        rig().waitDeviceGone(kVnyPid);
        rig().waitDeviceGone(kVnyDfuPid);
        state.ResumeTiming();
        if (!ok || !whole) {
            krvbench::skipFailedRun(state, rig(), ok);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
    state.counters["reports_sent"] = double(reports);
    state.counters["reports_read"] = double(reads);
}

} // namespace

BENCHMARK(BM_MirrowRecordsWithCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrowCrcWhole)->Unit(benchmark::kMillisecond);
// The work happens in a child process, which this process's CPU time would miss, so wall-clock
// time is used.
BENCHMARK(BM_SrecCatCrc)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// One iteration is one complete update of 1 MiB. Real time is used because the driver's sleeps and
// waits cost no CPU time but belong to the result.
BENCHMARK(BM_Gantry)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Tamber)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Vny)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The rig (and with it the device manager's threads) ends before static
// destruction, while the HID backend it uses still exists.
int main(int argc, char** argv)
{
    const int status = krvbench::runBenchmarks(argc, argv);
    rigSlot().reset();
    return status;
}
