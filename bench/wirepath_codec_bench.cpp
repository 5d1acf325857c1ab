// Writing and reading Wirepath packets: a get-setting request (the commonest
// packet) and a file-transfer block write of 4077 bytes, the largest block
// whose packet length fits the 12-bit length field (about 4 KB).

#include "krvdevicecore/wirepath/wp_packet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr unsigned kBlockBytes = 4077;

WPPacket settingRequest()
{
    WPPacket packet;
    packet.messageType = kWPGetSetting;
    packet.addElement(makeValueElement(static_cast<unsigned short>(0x0A18)));
    return packet;
}

// A block write as the engine builds it: code, handle, offset, count, then one
// byte element per data byte.
WPPacket fileBlock()
{
    WPPacket packet;
    packet.type.value = kWPPacketFileTransfer;
    packet.messageType = 1;
    packet.addElement(makeValueElement(static_cast<unsigned short>(6)));
    packet.addElement(std::make_shared<WPElement<unsigned int>>(7u));
    packet.addElement(std::make_shared<WPElement<unsigned int>>(0x100u));
    packet.addElement(std::make_shared<WPElement<unsigned int>>(kBlockBytes));
    for (unsigned i = 0; i < kBlockBytes; ++i)
        packet.addElement(makeValueElement(static_cast<unsigned char>(i)));
    return packet;
}

WPByteQueue bytesOf(const WPPacket& packet)
{
    WPByteQueue out;
    if (packet.serialize(out) != 0)
        std::abort();
    return out;
}

void serializeBench(benchmark::State& state, const WPPacket& packet)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        WPByteQueue out;
        benchmark::DoNotOptimize(packet.serialize(out));
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void parseBench(benchmark::State& state, const WPByteQueue& bytes)
{
    for (auto _ : state) {
        WPByteQueue in = bytes;
        WPPacket packet;
        benchmark::DoNotOptimize(packet.deserialize(in));
        benchmark::DoNotOptimize(packet);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_SerializeSettingRequest(benchmark::State& state)
{
    serializeBench(state, settingRequest());
}

void BM_ParseSettingRequest(benchmark::State& state)
{
    parseBench(state, bytesOf(settingRequest()));
}

// The answer a request is waiting for: setting 0x0A18 with a 32-character text.
void BM_ParseSettingAnswer(benchmark::State& state)
{
    WPPacket answer;
    answer.messageType = kWPSettingSuccess;
    answer.addElement(makeValueElement(static_cast<unsigned short>(0x0A18)));
    answer.addElement(makeValueElement(std::string(32, 'h')));
    parseBench(state, bytesOf(answer));
}

void BM_BuildAndSerializeFileBlock(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        WPByteQueue out;
        benchmark::DoNotOptimize(fileBlock().serialize(out));
        bytes += out.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_SerializeFileBlock(benchmark::State& state)
{
    serializeBench(state, fileBlock());
}

// What the receiving side does with a block write: the packet reads its code
// and leaves the data in the queue.
void BM_ParseFileBlock(benchmark::State& state)
{
    parseBench(state, bytesOf(fileBlock()));
}

} // namespace

BENCHMARK(BM_SerializeSettingRequest);
BENCHMARK(BM_ParseSettingRequest);
BENCHMARK(BM_ParseSettingAnswer);
BENCHMARK(BM_BuildAndSerializeFileBlock);
BENCHMARK(BM_SerializeFileBlock);
BENCHMARK(BM_ParseFileBlock);
