// The Brisk and Halcyon decoders on their simulated devices: a volume key
// fires its button event while the desktop's volume stays where it was (the
// older decoder, for comparison, moves it).

#include "devicecore/legacyhandlers/brisk_event.h"
#include "devicecore/legacyhandlers/halcyon_event.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/events/base_device_events2_test_rig.h"
#include "devicecore/legacyhandlers/brisk_command.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/halcyon_command.h"
#include "platform/audio/memory_backend.h"
#include "sim/families/brisk_model.h"
#include "sim/families/halcyon_model.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::BaseDeviceEvents;
using krvtest::events2::Recorder;
using Strings = std::vector<std::string>;

// Chooses the simulated model, the product id, the usage table and the host command, which have to
// match one another.
enum class Family { Brisk, Halcyon };
// Chosen apart from the family: Family takes the events class written for the device and Older
// takes BaseDeviceEvents. Two rows with the same family therefore differ in the decoder alone.
enum class Decoder { Family, Older };

class VolumeKeyRig {
public:
    // Builds the chain from the simulated device up to the decoder but does not attach it. A test
    // calls attach() itself, once the recorder is registered, so that no button event is missed.
    VolumeKeyRig(Family family, Decoder decoder) : family_(family)
    {
        // The last number, -20.0, is the level the speaker starts at. The first test expects to
        // read exactly this value back when a decoder leaves the volume alone.
        speaker = audio->addEndpoint(platform::audio::Flow::Render,
                                     {L"Speakers (Simulated Headset)", -65.25f, 0.0f, 0.0f, 100, -20.0f});
        audio->addEndpoint(platform::audio::Flow::Capture, {L"Microphone (Simulated Headset)"});
        platform::audio::testhooks::setAudioSystem(audio);
        sim::DeviceConfig config;
        config.id = "volume";
        config.product = L"Simulated Headset";
        config.version = 0x0123;
        // In both branches the descriptor goes into the config before plug() uses it, and the
        // responder follows afterwards because it is built on the plugged model.
        if (family == Family::Brisk) {
            config.productId = 0xAD60;
            config.descriptor = sim::headset::UsageTable(sim::families::briskUsageRows({})).descriptor();
            model = bus->plug(config);
            brisk = std::make_shared<sim::families::BriskModel>(*model, sim::families::BriskOptions{});
            model->setResponder(brisk);
        } else {
            config.productId = 0xAD41;
            config.descriptor = sim::headset::UsageTable(sim::families::halcyonUsageRows()).descriptor();
            model = bus->plug(config);
            halcyon = std::make_shared<sim::families::HalcyonModel>(*model);
            model->setResponder(halcyon);
        }
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        KRVDeviceCore::BaseHostCommand* command = nullptr;
        if (family == Family::Brisk)
            command = new KRVDeviceCore::BriskCommand(device);
        else
            command = new KRVDeviceCore::HalcyonCommand(device);
        // Set before registerCommand, so the command already has the test's clock when
        // registration runs.
        command->setWaitClock(clock);
        // The raw command pointer is used again below, which relies on the device keeping this
        // shared_ptr. The same holds for the events pointer.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        // The mixer follows only a device the application holds exclusively.
        EXPECT_EQ(command->registerCommand(13), DM_RESULT_SUCCESS);
        if (decoder == Decoder::Older)
            events = new BaseDeviceEvents(device);
        else if (family == Family::Brisk)
            events = new KRVDeviceCore::BriskEvent(device);
        else
            events = new KRVDeviceCore::HalcyonEvent(device);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        events->regCbDeviceEvents(&recorder);
    }
    // Detach comes first, then the release, and the audio system is taken away last. The members
    // are destroyed only after this body, so the bus, the model and the recorder still exist while
    // the device shuts down.
    ~VolumeKeyRig()
    {
        device->detach();
        device->Release();
        platform::audio::testhooks::setAudioSystem(nullptr);
    }

    // Usage 0 stands for no key held, so the tests call hold(0) to let go of a key. Only the model
    // of the rig's own family exists; the other pointer is null, which is why family_ decides.
    void hold(uint16_t usage)
    {
        if (family_ == Family::Brisk)
            brisk->holdVolumeKey(usage);
        else
            halcyon->holdVolumeKey(usage);
    }

    std::shared_ptr<platform::audio::MemoryAudioSystem> audio = std::make_shared<platform::audio::MemoryAudioSystem>();
    std::shared_ptr<platform::audio::MemoryEndpoint> speaker;
    // Declared ahead of the models, so it is destroyed after them.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::families::BriskModel> brisk;
    std::shared_ptr<sim::families::HalcyonModel> halcyon;
    std::shared_ptr<krvtest::older::RecordingClock> clock = std::make_shared<krvtest::older::RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    // Not owned here: the shared_ptr handed to the device releases it through IDisposableDeleter.
    BaseDeviceEvents* events = nullptr;
    Recorder recorder;

private:
    Family family_;
};

TEST(VolumeKeys, FireTheirButtonsAndLeaveTheDesktopVolumeAlone)
{
    struct Case {
        const char* name;
        Family family;
        Decoder decoder;
        bool volumeMoves;
    };
    const Case kCases[] = {
        {"Brisk", Family::Brisk, Decoder::Family, false},
        {"Halcyon", Family::Halcyon, Decoder::Family, false},
        {"older decoder on Brisk", Family::Brisk, Decoder::Older, true},
        {"older decoder on Halcyon", Family::Halcyon, Decoder::Older, true},
    };
    // Each row gets a rig of its own, so the level history and the recorded events start empty.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VolumeKeyRig rig(c.family, c.decoder);
        ASSERT_TRUE(rig.device->attach());
        rig.hold(0xB1);
        rig.hold(0);
        rig.hold(0xB2);
        rig.hold(0);
        // takeUntil waits for the second key's event and returns what came before it, without the
        // awaited line. Button 1 must be the only earlier event, so a doubled or stray one fails
        // here.
        EXPECT_EQ(rig.recorder.takeUntil("button 2 0 0"), Strings{"button 1 0 0"});
        // The older decoder sets the level once for each key, up and then down, which makes 2
        // entries. Counting entries also catches a decoder that moves the level and puts it back,
        // which the final level alone would not show.
        EXPECT_EQ(rig.speaker->levelHistory().size(), c.volumeMoves ? 2u : 0u);
        if (!c.volumeMoves)
            EXPECT_FLOAT_EQ(rig.speaker->level(), -20.0f);
    }
}

TEST(VolumeKeys, HalcyonTracesTheStepsItLeavesOut)
{
    // Declared outside the inner block because the destructor's trace appears only when the rig
    // goes at the end of that block. The counts are therefore read after it.
    krvtest::LogCapture log;
    {
        VolumeKeyRig rig(Family::Halcyon, Decoder::Family);
        ASSERT_TRUE(rig.device->attach());
        // The second key follows without a release in between; each volume step must still run
        // exactly once.
        rig.hold(0xB1);
        rig.hold(0xB2);
        rig.hold(0);
        EXPECT_EQ(rig.recorder.takeUntil("button 2 0 0"), Strings{"button 1 0 0"});
    }
    EXPECT_EQ(log.count("KRVDeviceCore::HalcyonEvent::AudioMixerIncreaseVolume - entry"), 1u);
    EXPECT_EQ(log.count("KRVDeviceCore::HalcyonEvent::AudioMixerDecreaseVolume - entry"), 1u);
    EXPECT_EQ(log.count("KRVDeviceCore::HalcyonEvent::~HalcyonEvent - entry"), 1u);
    EXPECT_EQ(log.count("Incrementing audio mixer volume"), 0u);
}

// The Halcyon decoder's own lines, each step's whole ordered list: its
// constructor and destructor trace around the older decoder's, and the two
// volume steps trace and do nothing else.
TEST(VolumeKeys, HalcyonEventWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    const std::string halcyon = "KRVDeviceCore::HalcyonEvent::";
    const std::string older = "KRVDeviceCore::BaseDeviceEvents::";
    // The rig carries the older decoder and is never attached. The Halcyon decoder under test is
    // created by hand below, and the log capture starts after the rig, so the rig's own
    // construction lines stay out.
    VolumeKeyRig rig(Family::Halcyon, Decoder::Older);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    KRVDeviceCore::HalcyonEvent* events = nullptr;
    // The rows depend on their order: the first fills events, the next two use it and the last
    // releases it. The base constructor's trace closes before the derived one opens, and
    // destruction runs the other way round.
    const struct {
        const char* name;
        std::function<void()> step;
        Lines lines;
    } kSteps[] = {
        {"construction", [&] { events = new KRVDeviceCore::HalcyonEvent(rig.device); },
         krvtest::joinLines({krvtest::scopeLines("DeviceManager", older + "BaseDeviceEvents",
                      krvtest::scopeLines("DeviceManager", older + "InitReportIDs")),
               krvtest::scopeLines("<>", halcyon + "HalcyonEvent")})},
        {"AudioMixerIncreaseVolume", [&] { events->AudioMixerIncreaseVolume(); },
         krvtest::scopeLines("<>", halcyon + "AudioMixerIncreaseVolume")},
        {"AudioMixerDecreaseVolume", [&] { events->AudioMixerDecreaseVolume(); },
         krvtest::scopeLines("<>", halcyon + "AudioMixerDecreaseVolume")},
        {"Release", [&] { events->Release(); },
         krvtest::joinLines({krvtest::scopeLines("<>", halcyon + "~HalcyonEvent"), krvtest::scopeLines("DeviceManager", older + "~BaseDeviceEvents")})},
    };
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.name);
        // Cleared before each step, so a row is compared with its own lines only.
        log.clear();
        s.step();
        EXPECT_EQ(loggedLines(log), s.lines);
    }
}

} // namespace
