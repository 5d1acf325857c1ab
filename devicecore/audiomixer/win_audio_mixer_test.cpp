// The mixer on the in-memory audio system: endpoint search, volume steps,
// own and foreign mute, failures, and notifications racing detach.

#include "devicecore/audiomixer/win_audio_mixer.h"

#include "platform/audio/memory_backend.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace platform::audio;
using KRVAudioMixer::WinAudioMixer;

const std::wstring kHeadset = L"Headset Earphone (XY 123 Stereo)";

struct Rig {
    std::shared_ptr<MemoryAudioSystem> system = std::make_shared<MemoryAudioSystem>();
    std::shared_ptr<MemoryEndpoint> speaker;
    std::shared_ptr<MemoryEndpoint> microphone;

    explicit Rig(MemoryEndpointConfig render = {kHeadset})
    {
        speaker = system->addEndpoint(Flow::Render, render);
        microphone = system->addEndpoint(Flow::Capture, {L"Headset Microphone (XY 123 Stereo)"});
        testhooks::setAudioSystem(system);
    }
    ~Rig() { testhooks::setAudioSystem(nullptr); }

    IAudioMixer* make()
    {
        IAudioMixer* mixer = nullptr;
        EXPECT_EQ(getAudioMixer(&mixer), 0);
        return mixer;
    }
};

TEST(AudioMixer, FindsEndpointsByAnyPartOfTheNameIgnoringAsciiCase)
{
    struct Case {
        const wchar_t* name;
        bool found;
    } cases[] = {{L"xy 123", true}, {L"Y 1", true}, {L"xz 123", false}, {L"", true}};
    for (const auto& c : cases) {
        Rig rig;
        krvtest::LogCapture log;
        IAudioMixer* mixer = rig.make();
        EXPECT_EQ(mixer->attach(c.name), c.found) << c.name;
        EXPECT_EQ(rig.speaker->hasSinks(), c.found);
        EXPECT_EQ(rig.microphone->hasSinks(), c.found);
        EXPECT_EQ(log.contains("Could not find a matching audio end point"), !c.found) << c.name;
        mixer->Release();
        EXPECT_FALSE(rig.speaker->hasSinks());
    }
}

TEST(AudioMixer, NonAsciiLettersCompareExactly)
{
    Rig rig({L"Kopfhörer ÄB"});
    rig.system->addEndpoint(Flow::Capture, {L"Kopfhörer Mikro"});
    IAudioMixer* mixer = rig.make();
    EXPECT_FALSE(mixer->attach(L"HÖRER"));
    EXPECT_TRUE(mixer->attach(L"Hör"));
    mixer->Release();
}

TEST(AudioMixer, FirstRegistrableMatchWins)
{
    Rig rig({L"Speakers"});
    auto first = rig.system->addEndpoint(Flow::Render, {kHeadset, -10, 0, 0, 100, -5});
    auto second = rig.system->addEndpoint(Flow::Render, {kHeadset + L" 2", -10, 0, 0, 100, -5});
    first->fail(MemoryOp::Register, kFail);
    IAudioMixer* mixer = rig.make();
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    EXPECT_FALSE(first->hasSinks());
    EXPECT_TRUE(second->hasSinks());
    mixer->Release();

    first->fail(MemoryOp::Register, kOk);
    mixer = rig.make();
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    EXPECT_TRUE(first->hasSinks());
    EXPECT_FALSE(second->hasSinks());
    mixer->Release();
}

TEST(AudioMixer, FailedSearchesAndInitialisationAreReported)
{
    Rig rig;
    krvtest::LogCapture log;
    EXPECT_EQ(getAudioMixer(nullptr), -1);

    rig.system->failInitialize(kFail);
    IAudioMixer* mixer = reinterpret_cast<IAudioMixer*>(1);
    EXPECT_EQ(getAudioMixer(&mixer), -1);
    EXPECT_EQ(mixer, nullptr);
    EXPECT_TRUE(log.contains("Unable to initialise COM: 80004005"));
    rig.system->failInitialize(kOk);

    rig.system->failEnumerate(kServerUnavailable);
    mixer = rig.make();
    EXPECT_FALSE(mixer->attach(L"xy 123"));
    EXPECT_TRUE(log.contains("COM call failed with HR = -2147014835"));
    rig.system->failEnumerate(kOk);

    // A match whose activation fails: its result, in decimal.
    rig.speaker->fail(MemoryOp::Activate, kInvalidArg);
    EXPECT_FALSE(mixer->attach(L"xy 123"));
    EXPECT_TRUE(log.contains("COM call failed with HR = -2147024809"));
    mixer->Release();
}

TEST(AudioMixer, StepIsATwentyFourthOfTheRangeAndAtLeastOneDecibel)
{
    struct Case {
        float minDb;
        float step;
    } cases[] = {{-65.25f, 2.71875f}, {-10.0f, 1.0f}};
    for (const auto& c : cases) {
        Rig rig({kHeadset, c.minDb, 0.0f});
        IAudioMixer* mixer = rig.make();
        ASSERT_TRUE(mixer->attach(L"xy 123"));
        EXPECT_FLOAT_EQ(static_cast<WinAudioMixer*>(mixer)->volumeStepDb(), c.step);
        mixer->Release();
    }
}

TEST(AudioMixer, VolumeStepsFollowTheIntegerGrid)
{
    Rig rig({kHeadset, -65.25f, 0.0f, 0.0f, 100, -20.0f});
    IAudioMixer* mixer = rig.make();
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    mixer->decrementVolume();
    mixer->decrementVolume();
    rig.speaker->setLevel(0.0f);
    mixer->incrementVolume();
    EXPECT_EQ(rig.speaker->levelHistory(), (std::vector<float>{-22.71875f, -24.71875f, 0.0f}));
    mixer->Release();
}

TEST(AudioMixer, NoVolumeStepBeforeTheRangeIsRead)
{
    Rig rig({kHeadset, -65.25f, 0.0f, 0.0f, 100, -20.0f});
    IAudioMixer* mixer = rig.make();
    mixer->incrementVolume(); // not attached: the range was never read
    rig.speaker->fail(MemoryOp::Range, kFail);
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    mixer->decrementVolume();
    EXPECT_TRUE(rig.speaker->levelHistory().empty());
    mixer->Release();
}

TEST(AudioMixer, DetachUndoesOwnMuteAndKeepsForeignMute)
{
    Rig rig;
    IAudioMixer* mixer = rig.make();
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    mixer->setMicrophoneMute(true);
    rig.system->waitIdle();
    EXPECT_TRUE(dynamic_cast<IAudioMixerExt*>(mixer)->getNexoModifiedMuteState());
    EXPECT_TRUE(mixer->getMicrophoneMute());
    mixer->detach();
    EXPECT_FALSE(rig.microphone->muted());

    ASSERT_TRUE(mixer->attach(L"xy 123"));
    rig.system->muteFromOutside(rig.microphone, true);
    rig.system->waitIdle();
    EXPECT_FALSE(dynamic_cast<IAudioMixerExt*>(mixer)->getNexoModifiedMuteState());
    mixer->detach();
    EXPECT_TRUE(rig.microphone->muted());
    mixer->Release();
}

TEST(AudioMixer, OperationsAttachTheirEndpointOnDemand)
{
    Rig rig;
    krvtest::LogCapture log;
    IAudioMixer* mixer = rig.make();
    mixer->setMicrophoneMute(true); // empty name: any named endpoint
    EXPECT_TRUE(rig.microphone->muted());
    rig.microphone->fail(MemoryOp::GetMute, kFail);
    EXPECT_FALSE(mixer->getMicrophoneMute());
    EXPECT_TRUE(log.contains("Unable to get microphone mute: 80004005"));
    rig.microphone->fail(MemoryOp::SetMute, kFail);
    mixer->setMicrophoneMute(false);
    EXPECT_TRUE(log.contains("Unable to set microphone mute: 80004005"));
    mixer->Release();
}

TEST(AudioMixer, DestroyingTheMixerUnregistersItsSink)
{
    Rig rig;
    auto* mixer = new WinAudioMixer(rig.system);
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    ASSERT_TRUE(rig.microphone->hasSinks());
    delete mixer;
    EXPECT_FALSE(rig.speaker->hasSinks());
    EXPECT_FALSE(rig.microphone->hasSinks());
    rig.system->muteFromOutside(rig.microphone, true); // reaches nobody
    rig.system->waitIdle();
}

TEST(AudioMixer, NotificationSinkChecksItsData)
{
    struct State : IEndpointMuteState {
        int32_t origin = 0, muted = 0;
        void SaveEndpointMuteState(int32_t o, int32_t m) override { origin = o, muted = m; }
    } state;
    KRVAudioMixer::CAudioEndpointVolumeCallback sink(&state);
    EXPECT_EQ(sink.OnNotify(nullptr), KRVAudioMixer::E_INVALIDARG);
    ChangeNotification n;
    n.muted = true;
    EXPECT_EQ(sink.OnNotify(&n), KRVAudioMixer::S_OK);
    EXPECT_EQ(state.origin, 2);
    n.context = KRVAudioMixer::MixerEventContext;
    sink.OnNotify(&n);
    EXPECT_EQ(state.origin, 1);
    EXPECT_EQ(state.muted, 1);
    void* out = &state;
    EXPECT_EQ(sink.QueryInterface(KRVAudioMixer::Guid{}, &out), KRVAudioMixer::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sink.QueryInterface(KRVAudioMixer::IID_IUnknown, &out), KRVAudioMixer::S_OK);
    EXPECT_EQ(out, &sink);
}

TEST(AudioMixer, NullMixerRemembersOnlyItsMute)
{
    NullAudioMixer mixer;
    EXPECT_FALSE(mixer.attach(nullptr));
    EXPECT_TRUE(mixer.attach(L"any"));
    EXPECT_FALSE(mixer.getMicrophoneMute());
    mixer.setMicrophoneMute(true);
    EXPECT_TRUE(mixer.getMicrophoneMute());
}

TEST(AudioMixer, NotificationsRacingDetachNeverReachAFreedMixer)
{
    Rig rig;
    std::atomic<bool> stop{false};
    std::thread outside([&] {
        bool muted = false;
        while (!stop.load()) {
            rig.system->muteFromOutside(rig.microphone, muted = !muted);
            rig.system->waitIdle();
        }
    });
    for (int i = 0; i < 200; ++i) {
        IAudioMixer* mixer = rig.make();
        ASSERT_TRUE(mixer->attach(L"xy 123"));
        mixer->setMicrophoneMute(i % 2 == 0);
        if (i % 3 == 0)
            mixer->detach();
        mixer->Release();
    }
    stop = true;
    outside.join();
    EXPECT_FALSE(rig.microphone->hasSinks());
}

} // namespace
