// Fuzz target of the newer input-report decoder (BaseDeviceEvents2) with its
// report and usage tables and its Wirepath segment buffer, on simulated newer
// headsets of the descriptor variants the decoder meets: with and without the
// version report, its remote version, the dial-pad value, the local mute
// button. The host command answers the decoder's state reads from fields
// (the events rig's command), so nothing waits on the device. The first byte
// picks the variant; then come the input reports, each a length byte (at
// most 64) and its bytes. Whatever the reports say, the decoder reads
// nothing past a report's end and takes every report without failing the
// process.

#include "devicecore/events/base_device_events2_test_rig.h"
#include "fuzz/length_prefixed.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using sim::headset::NewerEventsOptions;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Opened& entry = opened(data[0] % kVariantCount);
    krvfuzz::forEachPiece(data, size, 1, 64, [&](const std::vector<uint8_t>& report) {
        entry.events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
    });
    // What the decoder handed on is not kept from one input to the next.
    entry.recorder.take();
    entry.command->stored.clear();
    entry.command->keys.clear();
    return 0;
}
