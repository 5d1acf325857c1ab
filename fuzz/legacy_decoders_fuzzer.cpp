// The older input-report decoder and the family decoders, one table entry a
// decoder, each on a device of its family's report descriptor on the
// simulated bus (no command behind it, so nothing is answered). The first
// byte picks the decoder; then come the input reports, each a length byte
// (at most 64) and its bytes. Whatever the reports say, the decoder reads
// nothing past a report's end and takes every report without failing the
// process.

#include "devicecore/events/base_device_events.h"
#include "devicecore/legacyhandlers/brisk_event.h"
#include "devicecore/legacyhandlers/corvo5_event.h"
#include "devicecore/legacyhandlers/corvo_event.h"
#include "devicecore/legacyhandlers/halcyon_event.h"
#include "devicecore/legacyhandlers/ka70_event.h"
#include "devicecore/legacyhandlers/orvel_event.h"
#include "devicecore/legacyhandlers/ravik_event.h"
#include "devicecore/legacyhandlers/vardel_event.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "fuzz/length_prefixed.h"
#include "platform/audio/memory_backend.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/brisk_model.h"
#include "sim/families/corvo5_model.h"
#include "sim/families/corvo_model.h"
#include "sim/families/halcyon_model.h"
#include "sim/families/host_families_model.h"
#include "sim/families/ka70_model.h"
#include "sim/families/orvel_model.h"
#include "sim/families/ravik_model.h"
#include "sim/families/vardel_model.h"
#include "sim/headset/usage_table_headset.h"
#include "testsupport/sim_device.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<sim::headset::UsageRow>;
using MakeDecoder = std::function<IDeviceEventsDisposable*(IDevice*)>;

struct Family {
    const char* name;
    uint16_t productId;
    std::function<Rows()> rows;
    MakeDecoder decoder;
};

template <class Decoder>
MakeDecoder make()
{
    return [](IDevice* device) -> IDeviceEventsDisposable* { return new Decoder(device); };
}

const Family kFamilies[] = {
    {"older", 0xAD12, [] { return sim::families::vardelUsageRows(); }, make<KRVDeviceCore::BaseDeviceEvents>()},
    {"brisk", 0xAD60, [] { return sim::families::briskUsageRows({}); }, make<KRVDeviceCore::BriskEvent>()},
    {"halcyon", 0xAD41, [] { return sim::families::halcyonUsageRows(); }, make<KRVDeviceCore::HalcyonEvent>()},
    {"corvo", 0xAD78, [] { return sim::families::corvoUsageRows(); }, make<KRVDeviceCore::CorvoEvent>()},
    {"corvo5", 0xAD80, [] { return sim::families::corvo5UsageRows(); }, make<KRVDeviceCore::Corvo5Event>()},
    {"ka70", 0xAB70, [] { return sim::families::ka70UsageRows(); }, make<KRVDeviceCore::KA70Event>()},
    {"orvel", 0xAE30, [] { return sim::families::orvelUsageRows(); }, make<KRVDeviceCore::OrvelEvent>()},
    {"ravik", 0x0414, [] { return sim::families::ravikUsageRows(); }, make<KRVDeviceCore::RavikEvent>()},
    {"vardel", 0xAD12, [] { return sim::families::vardelUsageRows(); }, make<KRVDeviceCore::VardelEvent>()},
};
constexpr size_t kFamilyCount = std::size(kFamilies);

// One device a family, made at its first report and kept for the process.
struct Opened {
    KRVDeviceCore::Device* device = nullptr;
    IDeviceEvents* events = nullptr;
};

Opened& opened(size_t index)
{
    static platform::hid::testhooks::ScopedSimBus bus;
    static const bool audio = [] {
        auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
        system->addEndpoint(platform::audio::Flow::Render, {L"Headset Earphone (Simulated Headset)"});
        system->addEndpoint(platform::audio::Flow::Capture, {L"Headset Microphone (Simulated Headset)"});
        platform::audio::testhooks::setAudioSystem(system);
        return true;
    }();
    (void)audio;
    static Opened devices[kFamilyCount];
    Opened& entry = devices[index];
    if (entry.device)
        return entry;
    const Family& family = kFamilies[index];
    sim::DeviceConfig config;
    config.id = family.name;
    config.product = L"Simulated Headset";
    config.productId = family.productId;
    config.version = 0x0100;
    config.descriptor = sim::headset::UsageTable(family.rows()).descriptor();
    auto model = bus->plug(config);
    const krvtest::SimDevice sim = krvtest::openSimDevice(*model);
    sim.device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(sim.hid));
    IDeviceEventsDisposable* decoder = family.decoder(sim.device);
    sim.device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(decoder, IDisposableDeleter()));
    entry.device = sim.device;
    entry.events = decoder;
    return entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Opened& entry = opened(data[0] % kFamilyCount);
    krvfuzz::forEachPiece(data, size, 1, 64, [&](const std::vector<uint8_t>& report) {
        entry.events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
    });
    return 0;
}
