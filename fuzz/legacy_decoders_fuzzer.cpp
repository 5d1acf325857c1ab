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
// For the older decoder (on the Vardel keys and on a wide table of the vendor
// page's usages) a model of the usage-list road, written from the device's
// report layout alone, says which events each input report must give: the
// buttons of the report's id that are set are its active usages; those not
// active in the previous such report are makes, those that were and are no
// more are breaks, and each make and break gives the events of the older
// decoder's make and break tables (a base event of its type and no data, a
// button, the talk and flash pairs, the audio link up or down, a headset
// state, nothing for a mute whose state cannot be read without a command
// behind the device, a button 0 for a make the table does not know). Reports of another length or id lose
// the model its previous state until the next full report; a report whose
// changes include a usage whose event needs more than the report (presence,
// MOC, battery, conference, dock, dial pad, Windows audio) is not compared.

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
#include <map>
#include <utility>
#include <optional>
#include <set>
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

    // Every record handed over since the last take, as "what value".
    std::multiset<std::string> take() { return std::exchange(seen_, {}); }

    void onTalkButtonPressed(const ButtonEventArgs& args) override { button("talk", args); }
    void onButtonPressed(const ButtonEventArgs& args) override { button("button", args); }
    void onMuteStateChanged(const ButtonEventArgs& args) override
    {
        button("mute", args);
        note("mute state", args.onOff ? 1 : 0);
    }
    void onAudioStateChanged(const ButtonEventArgs& args) override
    {
        button("audio", args);
        note("audio link", args.pressState);
    }
    void onFlashButtonPressed(const ButtonEventArgs& args) override { button("flash", args); }
    void onSmartButtonPressed(const ButtonEventArgs& args) override { button("smart", args); }
    void onBatteryLevelChanged(const uint32_t& level) override { note("battery", level); }
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override
    {
        note("headset state", args.kind);
        ended(args.name, "a headset state's name does not end inside its field");
        ended(args.text, "a headset state's text does not end inside its field");
    }
    void onBaseEventReceived(const BaseEventArgs& args) override
    {
        if (args.size > sizeof args.data)
            fail("a base event says it holds more than its 64 bytes");
        note("base", args.eventType);
        note("base size", args.size);
    }
    void onPresenceChanged(const MobilePresenceEventArgs& args) override
    {
        note("presence", args.callState);
        ended(args.callerId, "a caller id does not end inside its field");
        if (args.callState > MOBILE_CALL_STATE_CALLER_ID)
            fail("a call state that is none of the mobile call states");
    }
    void onMOCStateChanged(const MOCEventArgs& args) override { moc("moc state", args); }
    void onMOCHookChanged(const MOCEventArgs& args) override { moc("moc hook", args); }
    void onMOCReportReceived(const MOCEventArgs& args) override { moc("moc report", args); }
    void onCallInfoReceived(const CallInfoEventArgs& args) override
    {
        note("call info", args.kind);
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
        note("pipe", args.kind);
    }
    void onAudioSenseChanged(const AudioSenseEventArgs& args) override
    {
        note("audio sense", args.kind);
        if (args.kind != 1 && args.kind != 2)
            fail("an audio-sense record of neither the speaker nor the microphone");
    }

private:
    void note(const char* what, uint32_t value) { seen_.insert(std::string(what) + " " + std::to_string(value)); }
    void button(const char* what, const ButtonEventArgs& args)
    {
        if (args.buttonId == 8 && args.pressState > 2)
            fail("the audio button's record says neither up nor down");
        note(what, args.buttonId);
    }
    void moc(const char* what, const MOCEventArgs& args)
    {
        if (args.states & ~uint32_t{0x3F})
            fail("MOC states beyond the MOC state bits");
        note(what, args.states);
    }

    std::multiset<std::string> seen_;
};

using Rows = std::vector<sim::headset::UsageRow>;
using MakeDecoder = std::function<IDeviceEventsDisposable*(IDevice*)>;
using Events = std::multiset<std::string>;

// The older decoder's make and break tables as its description gives them:
// each usage's events, or none where its events need more than the report.
struct Action {
    uint16_t usage;
    std::vector<std::string> make;
    std::vector<std::string> brk;
};

std::vector<std::string> base(uint32_t type) { return {"base " + std::to_string(type), "base size 0"}; }
std::vector<std::string> pressed(uint32_t id) { return {"button " + std::to_string(id)}; }

const std::map<uint16_t, Action>& actions()
{
    static const std::map<uint16_t, Action> table = [] {
        const std::vector<Action> rows = {
            {0x21, base(19), base(19)}, {0x34, base(32), base(33)}, {0x59, {"headset state 16"}, {}},
            {0x5B, pressed(34), {}},    {0x60, base(6), {}},        {0x61, base(5), {}},
            {0x62, base(24), {}},       {0x63, base(9), {}},        {0x64, base(8), {}},
            {0x65, base(25), {}},       {0x66, base(23), {}},       {0x67, base(20), {}},
            {0x6A, base(7), {}},        {0x6B, base(29), {}},       {0x6C, base(28), {}},
            {0x6F, base(31), {}},       {0x70, base(21), {}},       {0x72, base(22), {}},
            {0x73, base(10), {}},       {0x82, {"headset state 1"}, {"headset state 2"}},
            {0x8C, {}, {}},             {0xA1, {"audio 8", "audio link 1"}, {"audio 8", "audio link 2"}},
            {0xA6, base(3), base(3)},   {0xB1, pressed(1), {}},     {0xB2, pressed(2), {}},
            {0xB3, {"button 3", "flash 3"}, {}},                    {0xB4, pressed(4), {}},
            {0xB6, pressed(6), {}},     {0xB7, {"talk 7", "button 7"}, {}},
            {0xB9, pressed(9), {}},     {0xBA, pressed(10), {}},    {0xBB, pressed(13), {}},
            {0xBC, pressed(14), {}},    {0xBD, pressed(11), {}},    {0xBE, pressed(12), {}},
            {0xBF, pressed(15), {}},    {0xC6, base(27), base(27)}, {0xD1, base(17), base(18)},
            {0xD2, base(15), base(16)}, {0xD3, base(11), base(12)}, {0xD4, base(13), base(14)},
            {0xD5, base(4), base(4)},   {0xDD, pressed(33), {}},
        };
        std::map<uint16_t, Action> byUsage;
        for (const Action& row : rows)
            byUsage.emplace(row.usage, row);
        return byUsage;
    }();
    return table;
}

// Usages whose events need the device's command, its other reports or the
// report's values: a report that makes or breaks one is not compared.
bool unmodelled(uint16_t usage)
{
    static const std::set<uint16_t> kinds = {0x32, 0x80, 0x81, 0x8A, 0x8B, 0x9D, 0xD0, 0xF8, 0xF9};
    return kinds.count(usage) != 0;
}

// The usage-list road of the older decoder over the device's own layout.
class UsageListModel {
    static bool input(const sim::headset::UsageRow& row, uint16_t usage)
    {
        return row.kind == sim::headset::ReportKind::Input && row.page == 0xFFA0 && row.usage == usage;
    }

public:
    explicit UsageListModel(Rows rows) : rows_(std::move(rows))
    {
        std::map<uint8_t, size_t> bits;
        for (const auto& row : rows_) {
            if (row.kind != sim::headset::ReportKind::Input)
                continue;
            size_t& at = bits[row.reportId];
            if (row.button && row.page == 0xFFA0 && row.usage != 0)
                buttons_[row.reportId].push_back({row.usage, 8 + at});
            at += static_cast<size_t>(row.button ? 1 : row.bits) * row.count;
        }
        for (const auto& [id, n] : bits)
            length_ = std::max(length_, (n + 7) / 8 + 1);
        // Reports of their own go down other roads: the MOC report (id 7 on
        // every device) and the reports carrying the version (0x84, else
        // 0xAA), 0x88, the base station (0x30), MOC (0x8C), Lisk version
        // (0xE7) and wearing state (0x71) usages.
        otherRoads_.insert(7);
        const bool version = std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return input(row, 0x84); });
        for (const auto& row : rows_)
            for (uint16_t usage : {uint16_t(version ? 0x84 : 0xAA), uint16_t(0x88), uint16_t(0x30), uint16_t(0x8C),
                                   uint16_t(0xE7), uint16_t(0x71)})
                if (input(row, usage))
                    otherRoads_.insert(row.reportId);
    }

    // The events the report must give; nullopt when it is not compared.
    std::optional<Events> expect(const std::vector<uint8_t>& report)
    {
        if (otherRoads_.count(report[0]))
            return std::nullopt;
        const auto layout = buttons_.find(report[0]);
        if (layout == buttons_.end() || report.size() != length_) {
            previous_.reset();
            return std::nullopt;
        }
        std::set<uint16_t> active;
        for (const auto& [usage, bit] : layout->second)
            if ((report[bit / 8] >> (bit % 8)) & 1)
                active.insert(usage);
        const std::optional<std::set<uint16_t>> previous = std::exchange(previous_, active);
        if (!previous)
            return std::nullopt;
        Events events;
        for (uint16_t usage : active) {
            if (previous->count(usage))
                continue;
            if (unmodelled(usage))
                return std::nullopt;
            for (const std::string& e : make(usage))
                events.insert(e);
        }
        for (uint16_t usage : *previous) {
            if (active.count(usage))
                continue;
            if (unmodelled(usage))
                return std::nullopt;
            const auto found = actions().find(usage);
            if (found != actions().end())
                for (const std::string& e : found->second.brk)
                    events.insert(e);
        }
        return events;
    }

private:
    std::vector<std::string> make(uint16_t usage) const
    {
        // Mute (0xB5 on a device that is not of the Quorvex chip, 0x9C): the
        // state is read from the device's command, and with none behind the
        // device a state that cannot be read is no change: nothing.
        if (usage == 0xB5 || usage == 0x9C)
            return {};
        const auto found = actions().find(usage);
        return found == actions().end() ? pressed(0) : found->second.make;
    }

    Rows rows_;
    std::map<uint8_t, std::vector<std::pair<uint16_t, size_t>>> buttons_;
    size_t length_ = 0;
    std::set<uint8_t> otherRoads_;
    std::optional<std::set<uint16_t>> previous_ = std::set<uint16_t>{};
};

// A device of the older decoder carrying most of its usage-list usages, in
// two input reports, with a usage the tables do not know (0x35), and a MOC
// report of its own.
Rows wideUsageRows()
{
    using sim::headset::ReportKind;
    Rows rows = {{3, ReportKind::Feature, 0xA1, true}};
    for (uint16_t usage : {0x21, 0x34, 0x35, 0x59, 0x5B, 0x60, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x6A, 0x6B, 0x6C,
                           0x6F, 0x70, 0x72, 0x73, 0x82, 0x9C, 0xA1, 0xA6, 0xB1, 0xB2, 0xB3, 0xB5, 0xB7})
        rows.push_back({5, ReportKind::Input, usage, true});
    for (uint16_t usage : {0x61, 0xA1, 0xB4, 0xB6, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC6, 0xD1, 0xD2, 0xD3,
                           0xD4, 0xD5, 0xDD, 0x80})
        rows.push_back({6, ReportKind::Input, usage, true});
    rows.push_back({6, ReportKind::Input, 0, false, 5});
    rows.push_back({8, ReportKind::Input, 0x8C, true});
    rows.push_back({8, ReportKind::Input, 0, false, 7});
    return rows;
}

struct Family {
    const char* name;
    uint16_t productId;
    std::function<Rows()> rows;
    MakeDecoder decoder;
    bool modelled = false; // the usage-list model applies
};

template <class Decoder>
MakeDecoder make()
{
    return [](IDevice* device) -> IDeviceEventsDisposable* { return new Decoder(device); };
}

const Family kFamilies[] = {
    {"older", 0xAD12, [] { return sim::families::vardelUsageRows(); }, make<KRVDeviceCore::BaseDeviceEvents>(), true},
    {"brisk", 0xAD60, [] { return sim::families::briskUsageRows({}); }, make<KRVDeviceCore::BriskEvent>()},
    {"halcyon", 0xAD41, [] { return sim::families::halcyonUsageRows(); }, make<KRVDeviceCore::HalcyonEvent>()},
    {"corvo", 0xAD78, [] { return sim::families::corvoUsageRows(); }, make<KRVDeviceCore::CorvoEvent>()},
    {"corvo5", 0xAD80, [] { return sim::families::corvo5UsageRows(); }, make<KRVDeviceCore::Corvo5Event>()},
    {"ka70", 0xAB70, [] { return sim::families::ka70UsageRows(); }, make<KRVDeviceCore::KA70Event>()},
    {"orvel", 0xAE30, [] { return sim::families::orvelUsageRows(); }, make<KRVDeviceCore::OrvelEvent>()},
    {"ravik", 0x0414, [] { return sim::families::ravikUsageRows(); }, make<KRVDeviceCore::RavikEvent>()},
    {"vardel", 0xAD12, [] { return sim::families::vardelUsageRows(); }, make<KRVDeviceCore::VardelEvent>()},
    {"older-wide", 0xAD12, wideUsageRows, make<KRVDeviceCore::BaseDeviceEvents>(), true},
};
constexpr size_t kFamilyCount = std::size(kFamilies);

// One device a family, made at its first report and kept for the process.
struct Opened {
    KRVDeviceCore::Device* device = nullptr;
    IDeviceEvents* events = nullptr;
    Checker* checker = nullptr;
    std::optional<UsageListModel> model;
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
    entry.checker = &checkers[index];
    if (family.modelled)
        entry.model.emplace(family.rows());
    return entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Opened& entry = opened(data[0] % kFamilyCount);
    krvfuzz::forEachPiece(data, size, 1, 64, [&](const std::vector<uint8_t>& report) {
        entry.checker->take();
        entry.events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
        const Events seen = entry.checker->take();
        if (!entry.model || report.empty())
            return;
        const std::optional<Events> expected = entry.model->expect(report);
        if (expected && *expected != seen) {
            std::string text = "a usage-list report gave";
            for (const std::string& e : seen)
                text += " [" + e + "]";
            text += " where its makes and breaks give";
            for (const std::string& e : *expected)
                text += " [" + e + "]";
            fail(text.c_str());
        }
    });
    return 0;
}
