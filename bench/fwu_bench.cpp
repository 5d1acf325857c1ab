// The DECT module update's host side under load: serving a 4 MiB .fwu image
// as the module asks for it (128-byte block requests, then CRC-32 requests of
// eight 16 KiB pieces) against a module that answers at once and acks every
// report; and CRC-32/JAMCRC over 4 MiB alone. The same 4 MiB are written to
// "fwu_bench_image.bin" in the working folder for a side-by-side
// `srec_cat fwu_bench_image.bin -binary -crc32-l-e 0x400000 -o - -hex-dump`.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flashmanager/drivers/fwu/fwu_api.h"
#include "flashmanager/drivers/fwu/fwu_checksums.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "flashmanager/drivers/fwu/fwu_test_files.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace flashmanager::drivers::fwu;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kImageBytes = 4u << 20;
constexpr uint32_t kFileBlock = 64u << 10;
constexpr uint32_t kRequestBlock = 128;
constexpr uint16_t kCrcPiece = 16384;
constexpr uint8_t kCrcPieces = 8;

const Bytes& image()
{
    static const Bytes bytes = [] {
        Bytes b(kImageBytes);
        uint32_t x = 0x12345678;
        for (auto& v : b) {
            x = x * 1103515245u + 12345u;
            v = uint8_t(x >> 16);
        }
        return b;
    }();
    return bytes;
}

// The .fwu file, in the program's scratch folder (removed when the program ends).
const std::string& fwuPath()
{
    static const std::string file = [] {
        testfiles::ImageSpec lo;
        lo.size = kImageBytes;
        lo.deviceId = 0x1234;
        lo.linkDate[0] = 0x25;
        for (uint32_t at = 0; at < kImageBytes; at += kFileBlock)
            lo.blocks.push_back({at, Bytes(image().begin() + at, image().begin() + at + kFileBlock)});
        testfiles::ImageSpec hi = lo;
        hi.deviceId = 0x9999;
        const std::string file = (krvtest::processScratch() / "bench.fwu").string();
        testfiles::writeFile(file, testfiles::buildFwu(lo, hi));
        testfiles::writeFile("fwu_bench_image.bin", image());
        setFwuLogPath("/dev/null");
        return file;
    }();
    return file;
}

// The module's side: it takes every report (counting the bytes) and acks it.
struct Module : FwuEvents {
    uint64_t reportBytes = 0;
    void Status(int, int, unsigned) override {}
    void Progress(int, int, unsigned, int) override {}
    void TxReport(const void*, int length) override { reportBytes += uint64_t(length); }
};

void put32(Bytes& m, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m.push_back(uint8_t(v >> (8 * i)));
}

Bytes deviceMail(uint16_t primitive)
{
    Bytes m = {uint8_t(primitive), uint8_t(primitive >> 8)};
    if (primitive == 0x4F02)
        m.push_back(1); // present
    m.push_back(0);     // device 0
    put32(m, 0x1234);
    put32(m, 0);
    m.push_back(0);
    const uint8_t date[5] = {0x24, 1, 2, 3, 4};
    m.insert(m.end(), date, date + 5);
    put32(m, 0);
    put32(m, kImageBytes);
    return m;
}

void deliver(FwuApi& api, const Bytes& mail)
{
    api.ApiFwuAxdIndOld(mail.data(), mail.size());
    for (int ack = 0; ack < 4; ++ack)
        api.FlushTx();
}

void BM_ServeFwuImage(benchmark::State& state)
{
    const std::string& path = fwuPath();
    uint64_t bytes = 0;
    for (auto _ : state) {
        Module module;
        FwuApi api(&module);
        api.SetReportInfo(4, 64);
        api.setFile(path.c_str());
        api.SetMode(true);
        deliver(api, {0x01, 0x4F, 0x00});
        deliver(api, deviceMail(0x4F02));
        deliver(api, deviceMail(0x4F05));
        const uint32_t context = 1;
        for (uint32_t at = 0; at < kImageBytes; at += kRequestBlock) {
            Bytes request = {0x07, 0x4F, 0x00};
            put32(request, context);
            put32(request, at);
            put32(request, kRequestBlock);
            deliver(api, request);
        }
        for (uint32_t at = 0; at < kImageBytes; at += kCrcPiece * kCrcPieces) {
            Bytes request = {0x14, 0x4F, 0x00};
            put32(request, context);
            put32(request, at);
            request.push_back(kCrcPieces);
            for (int i = 0; i < kCrcPieces; ++i) {
                request.push_back(uint8_t(kCrcPiece));
                request.push_back(uint8_t(kCrcPiece >> 8));
            }
            deliver(api, request);
        }
        api.Close();
        benchmark::DoNotOptimize(module.reportBytes);
        bytes += kImageBytes;
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ServeFwuImage)->Unit(benchmark::kMillisecond);

void BM_Crc32Of4MiB(benchmark::State& state)
{
    const Bytes& bytes = image();
    for (auto _ : state)
        benchmark::DoNotOptimize(fwu_crc32(bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["crc"] = double(fwu_crc32(bytes.data(), bytes.size()));
}
BENCHMARK(BM_Crc32Of4MiB)->Unit(benchmark::kMillisecond);

} // namespace
