// The older input-report decoder and the family decoders, one table entry a
// decoder, each on a device of its family's report descriptor on the
// simulated bus (no command behind it, so nothing is answered). The first
// byte picks the decoder; then come the input reports, each a length byte
// (at most 64) and its bytes. Whatever the reports say, the decoder reads
// nothing past a report's end and takes every report without failing the
// process, and every record it hands its subscribers keeps what the records
// promise:
//  - a button record of the audio button (8) says the link came up (1),
//    went down (2) or neither (0);
//  - a headset state's name and text, a presence's caller id and a call's
//    names end inside their fields;
//  - a base event holds at most its 64 data bytes;
//  - a presence's call state is one of the five mobile call states; a MOC
//    record's states are MOC state bits; an audio-sense record is of the
//    speaker (1) or the microphone (2);
//  - a completed HID-pipe message is of kind 1 to 3 with at most 4 calls,
//    and a HID-pipe record holds at most its 64 bytes.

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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "legacy decoders: %s\n", what);
    std::abort();
}

template <size_t N, typename Char>
void ended(const Char (&field)[N], const char* what)
{
    if (std::find(field, field + N, Char{0}) == field + N)
        fail(what);
}

// Subscribes to every event interface a decoder has and checks each record.
class Checker final : public IDeviceEventsCallback,
                      public IDeviceEventsExtCallback,
                      public IBaseEventsCallback,
                      public IMobilePresenceEventsCallback,
                      public IMOCEventsCallback,
                      public IMOCEventsExtCallback,
                      public IHIDPipeEventsCallback,
                      public IAudioSenseEventsCallback {
public:
    void subscribe(IDeviceEvents* events)
    {
        events->regCbDeviceEvents(this);
        if (auto* e = dynamic_cast<IDeviceEventsExt*>(events))
            e->regCbDeviceEventsExt(this);
        if (auto* e = dynamic_cast<IBaseEvents*>(events))
            e->regCbBaseEvents(this);
        if (auto* e = dynamic_cast<IMobilePresenceEvents*>(events))
            e->regCbMobilePresenceEvents(this);
        if (auto* e = dynamic_cast<IMOCEvents*>(events))
            e->regCbMOCEvents(this);
        if (auto* e = dynamic_cast<IMOCEventsExt*>(events))
            e->regCbMOCEventsExt(this);
        if (auto* e = dynamic_cast<IHIDPipeEvents*>(events))
            e->regCbHIDPipeEvents(this);
        if (auto* e = dynamic_cast<IAudioSenseEvents*>(events))
            e->regCbAudioSenseEvents(this);
    }

    void onTalkButtonPressed(const ButtonEventArgs& args) override { button(args); }
    void onButtonPressed(const ButtonEventArgs& args) override { button(args); }
    void onMuteStateChanged(const ButtonEventArgs& args) override { button(args); }
    void onAudioStateChanged(const ButtonEventArgs& args) override { button(args); }
    void onFlashButtonPressed(const ButtonEventArgs& args) override { button(args); }
    void onSmartButtonPressed(const ButtonEventArgs& args) override { button(args); }
    void onBatteryLevelChanged(const uint32_t&) override {}
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override
    {
        ended(args.name, "a headset state's name does not end inside its field");
        ended(args.text, "a headset state's text does not end inside its field");
    }
    void onBaseEventReceived(const BaseEventArgs& args) override
    {
        if (args.size > sizeof args.data)
            fail("a base event says it holds more than its 64 bytes");
    }
    void onPresenceChanged(const MobilePresenceEventArgs& args) override
    {
        ended(args.callerId, "a caller id does not end inside its field");
        if (args.callState > MOBILE_CALL_STATE_CALLER_ID)
            fail("a call state that is none of the mobile call states");
    }
    void onMOCStateChanged(const MOCEventArgs& args) override { moc(args); }
    void onMOCHookChanged(const MOCEventArgs& args) override { moc(args); }
    void onMOCReportReceived(const MOCEventArgs& args) override { moc(args); }
    void onCallInfoReceived(const CallInfoEventArgs& args) override
    {
        if (args.kind < 1 || args.kind > 3 || args.count > 4)
            fail("a HID-pipe message of another kind or with more than 4 calls");
        for (const CallInfo& call : args.calls) {
            ended(call.callerName, "a caller name does not end inside its field");
            ended(call.friendlyName, "a friendly name does not end inside its field");
        }
    }
    void onHIDPipeDataReceived(const HidPipeEventArgs& args) override
    {
        if (args.size > sizeof args.data)
            fail("a HID-pipe record says it holds more than its 64 bytes");
    }
    void onAudioSenseChanged(const AudioSenseEventArgs& args) override
    {
        if (args.kind != 1 && args.kind != 2)
            fail("an audio-sense record of neither the speaker nor the microphone");
    }

private:
    static void button(const ButtonEventArgs& args)
    {
        if (args.buttonId == 8 && args.pressState > 2)
            fail("the audio button's record says neither up nor down");
    }
    static void moc(const MOCEventArgs& args)
    {
        if (args.states & ~uint32_t{0x3F})
            fail("MOC states beyond the MOC state bits");
    }
};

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
    static Checker checkers[kFamilyCount];
    checkers[index].subscribe(decoder);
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
