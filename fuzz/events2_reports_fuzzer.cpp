// Fuzz target of the newer input-report decoder (BaseDeviceEvents2) with its
// report and usage tables and its Wirepath segment buffer, on simulated newer
// headsets of the descriptor variants the decoder meets: with and without the
// version report, its remote version, the dial-pad value, the local mute
// button. The host command answers the decoder's state reads from fields
// (the events rig's command), so nothing waits on the device. The first byte
// picks the variant; then come the input reports, each a length byte (at
// most 64) and its bytes. Whatever the reports say, the decoder reads
// nothing past a report's end and takes every report without failing the
// process, and on the roads of its own reports:
//  - a MOC report raises exactly one MOC event, none when it is shorter than
//    its three bytes, and nothing else;
//  - a version report raises no event and stores the seven version texts
//    (four hex digits, or empty for a value the report lacks) and the type;
//  - a HID-pipe report raises no event;
//  - a Wirepath packet handed to the Quillon subscribers holds at least its
//    header and no more than the largest packet and one report.
// Events of Wirepath packets come on the decoder's worker at any time, so
// the events of one report are those raised on the reader thread.

#include "devicecore/events/base_device_events2_test_rig.h"
#include "devicecore/events/wirepath_segment_buffer.h"
#include "fuzz/length_prefixed.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using sim::headset::NewerEventsOptions;
namespace ids = sim::headset::events;

[[noreturn]] void fail(const char* what, const std::vector<uint8_t>& report)
{
    std::fprintf(stderr, "events2 reports: %s (report id 0x%02x, %zu bytes)\n", what,
                 report.empty() ? 0u : report[0], report.size());
    std::abort();
}

NewerEventsOptions variant(bool version, bool remote, bool dialPad, bool muteLocal)
{
    NewerEventsOptions options;
    options.versionReport = version;
    options.remoteVersion = remote;
    options.dialPadValue = dialPad;
    options.muteLocal = muteLocal;
    return options;
}

const NewerEventsOptions kVariants[] = {
    variant(true, true, true, false),
    variant(true, false, true, false),
    variant(false, true, false, false),
    variant(true, true, true, true),
};
constexpr size_t kVariantCount = std::size(kVariants);

struct Opened {
    KRVDeviceCore::Device* device = nullptr;
    krvtest::events2::FakeNewerCommand* command = nullptr;
    KRVDeviceCore::BaseDeviceEvents2* events = nullptr;
    krvtest::events2::Recorder recorder;
};

// One device a variant, made at its first input and kept for the process.
Opened& opened(size_t index)
{
    static platform::hid::testhooks::ScopedSimBus bus;
    static Opened devices[kVariantCount];
    Opened& entry = devices[index];
    if (entry.device)
        return entry;
    const NewerEventsOptions& options = kVariants[index];
    auto model = bus->plug(
        sim::headset::newerEventsHeadsetConfig("newer" + std::to_string(index), 0xAC41, options));
    sim::headset::attachNewerEventsHeadset(model, options);
    const krvtest::SimDevice sim = krvtest::openSimDevice(*model);
    sim.device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(sim.hid));
    entry.command = new krvtest::events2::FakeNewerCommand(sim.device);
    sim.device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(entry.command, IDisposableDeleter()));
    entry.events = new KRVDeviceCore::BaseDeviceEvents2(sim.device);
    sim.device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(entry.events, IDisposableDeleter()));
    entry.events->regCbDeviceEvents(&entry.recorder);
    entry.events->regCbDeviceEventsExt(&entry.recorder);
    entry.events->regCbBaseEvents(&entry.recorder);
    entry.events->regCbMobilePresenceEvents(&entry.recorder);
    entry.events->regCbMOCEvents(&entry.recorder);
    entry.events->regCbQuillonEvents(&entry.recorder);
    entry.device = sim.device;
    return entry;
}

// The lines raised on the reader thread: the Wirepath worker raises only
// Quillon deliveries and base events.
std::vector<std::string> readerLines(krvtest::events2::Recorder& recorder)
{
    std::vector<std::string> lines;
    for (auto& line : recorder.take())
        if (line.rfind("quillon ", 0) != 0 && line.rfind("base ", 0) != 0)
            lines.push_back(std::move(line));
    return lines;
}

bool versionText(const std::wstring& stored)
{
    const size_t space = stored.find(L' ');
    if (space == std::wstring::npos)
        return false;
    const std::wstring value = stored.substr(space + 1);
    if (stored.rfind(L"type ", 0) == 0)
        return !value.empty();
    if (value.empty())
        return true;
    if (value.size() != 4)
        return false;
    for (wchar_t c : value)
        if (!std::iswxdigit(c) || std::iswupper(c))
            return false;
    return true;
}

void checkReport(Opened& entry, const NewerEventsOptions& options, const std::vector<uint8_t>& report)
{
    const std::vector<std::string> lines = readerLines(entry.recorder);
    const auto stored = std::exchange(entry.command->stored, {});
    for (const auto& packet : entry.recorder.takeQuillon())
        if (packet.size() < 2 ||
            packet.size() > KRVDeviceCore::WirepathSegmentBuffer::kMaxPacketBytes + ids::kInputLength)
            fail("a Wirepath packet of an impossible length reached the Quillon subscribers", report);
    if (report.empty())
        return;
    const uint8_t id = report[0];
    if (id == ids::kVersion && options.versionReport) {
        if (!lines.empty())
            fail("a version report raised an event", report);
        if (stored.size() != 8)
            fail("a version report did not store its seven texts and the type", report);
        for (const auto& text : stored)
            if (!versionText(text))
                fail("a stored version is not four lower-case hex digits", report);
    } else if (id == ids::kMoc) {
        const size_t expected = report.size() >= 3 ? 1 : 0;
        if (lines.size() != expected || (expected && lines[0].rfind("moc ", 0) != 0))
            fail("a MOC report did not raise exactly one MOC event (none when short)", report);
    } else if (id == ids::kPipe) {
        if (!lines.empty())
            fail("a HID-pipe report raised an event", report);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t variantIndex = data[0] % kVariantCount;
    Opened& entry = opened(variantIndex);
    // What the decoder handed on is not kept from one input to the next.
    entry.recorder.take();
    entry.recorder.takeQuillon();
    entry.command->stored.clear();
    entry.command->keys.clear();
    krvfuzz::forEachPiece(data, size, 1, 64, [&](const std::vector<uint8_t>& report) {
        entry.events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
        checkReport(entry, kVariants[variantIndex], report);
    });
    return 0;
}
