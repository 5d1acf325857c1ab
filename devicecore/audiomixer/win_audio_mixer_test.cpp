// The mixer on the in-memory audio system: endpoint search, volume steps,
// own and foreign mute, failures, and notifications racing detach.

#include "devicecore/audiomixer/win_audio_mixer.h"

#include "platform/audio/memory_backend.h"
#include "testsupport/component_lines.h"
#include "testsupport/joining_thread.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>
#include <thread>

namespace {

using namespace platform::audio;
using KRVAudioMixer::WinAudioMixer;

// Exercises the mixer against simulated endpoints in two parts. The first part checks state left
// on the endpoints: registered sinks, mute and the history of levels written. The second runs a
// table of actions and compares the log lines of each with a full expected list. Both build a Rig,
// which puts its own audio system behind getAudioMixer, and then take a mixer from it. Change
// notifications arrive on another thread, so a check that depends on one calls waitIdle first.
const std::wstring kHeadset = L"Headset Earphone (XY 123 Stereo)";

// Installs its system for the whole process and clears it on destruction, so two rigs must not
// overlap. Tests that loop over cases build a new one in each pass for that reason.
struct Rig {
    std::shared_ptr<MemoryAudioSystem> system = std::make_shared<MemoryAudioSystem>();
    std::shared_ptr<MemoryEndpoint> speaker;
    std::shared_ptr<MemoryEndpoint> microphone;

    // Only the render endpoint varies. The capture endpoint shares the text "XY 123 Stereo" with
    // kHeadset, so one partial name finds both, which attach needs in order to succeed.
    explicit Rig(MemoryEndpointConfig render = {kHeadset})
    {
        speaker = system->addEndpoint(Flow::Render, render);
        microphone = system->addEndpoint(Flow::Capture, {L"Headset Microphone (XY 123 Stereo)"});
        testhooks::setAudioSystem(system);
    }
    ~Rig() { testhooks::setAudioSystem(nullptr); }

    // The caller ends the mixer with Release. EXPECT is used because ASSERT works only in
    // functions returning void, so after a failure the caller gets a null pointer.
    IAudioMixer* make()
    {
        IAudioMixer* mixer = nullptr;
        EXPECT_EQ(getAudioMixer(&mixer), 0);
        return mixer;
    }
};

TEST(AudioMixer, FindsEndpointsByAnyPartOfTheNameIgnoringAsciiCase)
{
    // "Y 1" lies inside "XY 123", so a match may begin in the middle of a word. "xz 123" differs
    // by one letter and must fail, and the empty name is part of every name.
    struct Case {
        const wchar_t* name;
        bool found;
    } cases[] = {{L"xy 123", true}, {L"Y 1", true}, {L"xz 123", false}, {L"", true}};
    for (const auto& c : cases) {
        Rig rig;
        // A new capture for each case keeps the message of the failing "xz 123" out of the check
        // for the empty name that follows it.
        krvtest::LogCapture log;
        IAudioMixer* mixer = rig.make();
        EXPECT_EQ(mixer->attach(c.name), c.found) << c.name;
        EXPECT_EQ(rig.speaker->hasSinks(), c.found);
        EXPECT_EQ(rig.microphone->hasSinks(), c.found);
        EXPECT_EQ(log.contains("Could not find a matching audio end point"), !c.found) << c.name;
        // Release has to work after a failed attach as well, and leaves no sink behind in either
        // case.
        mixer->Release();
        EXPECT_FALSE(rig.speaker->hasSinks());
    }
}

TEST(AudioMixer, NonAsciiLettersCompareExactly)
{
    Rig rig({L"Kopfhörer ÄB"});
    // The rig's own capture endpoint does not contain "hör". Without this second one the
    // successful attach below would fail for want of a microphone.
    rig.system->addEndpoint(Flow::Capture, {L"Kopfhörer Mikro"});
    IAudioMixer* mixer = rig.make();
    // Only A to Z fold. "HÖRER" fails on Ö against ö although its other letters would match, while
    // "Hör" needs just H folded to h to be found in "Kopfhörer".
    EXPECT_FALSE(mixer->attach(L"HÖRER"));
    EXPECT_TRUE(mixer->attach(L"Hör"));
    mixer->Release();
}

TEST(AudioMixer, FirstRegistrableMatchWins)
{
    Rig rig({L"Speakers"});
    // After the name the values are minimum, maximum and increment in dB, the step count and the
    // starting level. The rig's "Speakers" comes earlier in the list but does not match, so the
    // search has to pass over it.
    auto first = rig.system->addEndpoint(Flow::Render, {kHeadset, -10, 0, 0, 100, -5});
    auto second = rig.system->addEndpoint(Flow::Render, {kHeadset + L" 2", -10, 0, 0, 100, -5});
    // The first match refuses registration, and the search must go on to the second instead of
    // giving up.
    first->fail(MemoryOp::Register, kFail);
    IAudioMixer* mixer = rig.make();
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    EXPECT_FALSE(first->hasSinks());
    EXPECT_TRUE(second->hasSinks());
    mixer->Release();

    // With the refusal lifted both endpoints could register, and the earlier one must be chosen.
    // The old mixer was released above, so a sink on the second could only come from the new one.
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
    // A bogus non-null start value lets the null check below prove that a failed call overwrites
    // the caller's pointer.
    IAudioMixer* mixer = reinterpret_cast<IAudioMixer*>(1);
    EXPECT_EQ(getAudioMixer(&mixer), -1);
    EXPECT_EQ(mixer, nullptr);
    // This message prints the result in hexadecimal, whereas "COM call failed" prints it as a
    // signed decimal. The same kFail therefore shows as 80004005 here and as -2147467259 in the
    // table further down.
    EXPECT_TRUE(log.contains("Unable to initialise COM: 80004005"));
    rig.system->failInitialize(kOk);

    rig.system->failEnumerate(kServerUnavailable);
    // One mixer serves both failures that follow, so a failed attach must leave it fit for another
    // try.
    mixer = rig.make();
    EXPECT_FALSE(mixer->attach(L"xy 123"));
    EXPECT_TRUE(log.contains("COM call failed with HR = -2147014835"));
    rig.system->failEnumerate(kOk);

    // A match whose activation fails: its result, in decimal.
    rig.speaker->fail(MemoryOp::Activate, kInvalidArg);
    EXPECT_FALSE(mixer->attach(L"xy 123"));
    // 0x80070057 read as a signed 32-bit number is -2147024809.
    EXPECT_TRUE(log.contains("COM call failed with HR = -2147024809"));
    mixer->Release();
}

TEST(AudioMixer, StepIsATwentyFourthOfTheRangeAndAtLeastOneDecibel)
{
    // 65.25 / 24 = 2.71875 is used as it is. 10 / 24 is about 0.42, below the floor, so the step
    // becomes 1.
    struct Case {
        float minDb;
        float step;
    } cases[] = {{-65.25f, 2.71875f}, {-10.0f, 1.0f}};
    for (const auto& c : cases) {
        Rig rig({kHeadset, c.minDb, 0.0f});
        IAudioMixer* mixer = rig.make();
        ASSERT_TRUE(mixer->attach(L"xy 123"));
        // The step is not part of IAudioMixer. The cast is unchecked and holds only while
        // getAudioMixer hands out a WinAudioMixer for the rig's system.
        EXPECT_FLOAT_EQ(static_cast<WinAudioMixer*>(mixer)->volumeStepDb(), c.step);
        mixer->Release();
    }
}

// Each step starts from the current level with its fraction cut off towards zero. From -20 the
// first goes to -20 - 2.71875 = -22.71875; the second starts from -22, not -22.71875, and reaches
// -24.71875. Rounding down to -23 would give -25.71875 instead.
TEST(AudioMixer, VolumeStepsFollowTheIntegerGrid)
{
    Rig rig({kHeadset, -65.25f, 0.0f, 0.0f, 100, -20.0f});
    IAudioMixer* mixer = rig.make();
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    mixer->decrementVolume();
    mixer->decrementVolume();
    // Puts the level at the top of the range, so the next increment computes 2.71875 and must be
    // held at 0. The history has three entries because it records the mixer's writes and not this
    // call.
    rig.speaker->setLevel(0.0f);
    mixer->incrementVolume();
    EXPECT_EQ(rig.speaker->levelHistory(), (std::vector<float>{-22.71875f, -24.71875f, 0.0f}));
    mixer->Release();
}

// The limits in the mixer start at 0, so a step held to them would jump to 0 dB, the loudest level
// here. An unread range must therefore stop the step altogether.
TEST(AudioMixer, NoVolumeStepBeforeTheRangeIsRead)
{
    Rig rig({kHeadset, -65.25f, 0.0f, 0.0f, 100, -20.0f});
    IAudioMixer* mixer = rig.make();
    mixer->incrementVolume(); // not attached: the range was never read
    // An unreadable range does not make attach fail: the endpoints are registered and mute still
    // works, but volume steps stay off.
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
    // The mixer learns who made a change from the notification. Without this wait the question
    // below could be answered from the state before the mute.
    rig.system->waitIdle();
    // IAudioMixer and IAudioMixerExt are separate bases of the mixer, so getting from one to the
    // other takes a dynamic_cast.
    EXPECT_TRUE(dynamic_cast<IAudioMixerExt*>(mixer)->getNexoModifiedMuteState());
    EXPECT_TRUE(mixer->getMicrophoneMute());
    mixer->detach();
    EXPECT_FALSE(rig.microphone->muted());

    // The microphone is unmuted again at this point, so the mute from outside is a real change and
    // the last one the mixer hears of.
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
    // No attach has been called; the setter finds and registers the capture endpoint by itself.
    mixer->setMicrophoneMute(true); // empty name: any named endpoint
    EXPECT_TRUE(rig.microphone->muted());
    rig.microphone->fail(MemoryOp::GetMute, kFail);
    // False also stands for a failed read: the microphone is still muted here, and only the log
    // tells the two apart.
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
    // Built straight from the system and destroyed with delete, so that the destructor's own
    // clean-up is tested without going through Release.
    auto* mixer = new WinAudioMixer(rig.system);
    ASSERT_TRUE(mixer->attach(L"xy 123"));
    ASSERT_TRUE(rig.microphone->hasSinks());
    delete mixer;
    EXPECT_FALSE(rig.speaker->hasSinks());
    EXPECT_FALSE(rig.microphone->hasSinks());
    rig.system->muteFromOutside(rig.microphone, true); // reaches nobody
    // Lets the notification go out before the test ends. A sink left registered would be called
    // here, inside the mixer just deleted.
    rig.system->waitIdle();
}

// Calls the sink directly on the test's thread with a stand-alone state object, so no endpoint or
// waiting is involved.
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
    // Origin 2 marks a change without the mixer's context and 1 a change that carries it. Both
    // calls send the same mute, so only the context makes the difference.
    EXPECT_EQ(state.origin, 2);
    n.context = KRVAudioMixer::MixerEventContext;
    sink.OnNotify(&n);
    EXPECT_EQ(state.origin, 1);
    EXPECT_EQ(state.muted, 1);
    // Starts non-null so that the check after the refused interface proves the pointer is cleared.
    void* out = &state;
    EXPECT_EQ(sink.QueryInterface(KRVAudioMixer::Guid{}, &out), KRVAudioMixer::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sink.QueryInterface(KRVAudioMixer::IID_IUnknown, &out), KRVAudioMixer::S_OK);
    // The sink hands out itself. The reference taken is not given back, which is harmless because
    // the count does not decide when the sink is destroyed.
    EXPECT_EQ(out, &sink);
}

// A null name is refused, while the name itself is not looked up anywhere. Mute is plain memory
// that starts as off.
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
    // Declared after rig and stop, both of which it captures by reference, so it is destroyed
    // before them even when an ASSERT leaves the test early. The second function is what ends the
    // loop when the thread is joined.
    krvtest::JoiningThread outside(
        [&] {
            bool muted = false;
            while (!stop.load()) {
                // Flips the value on each pass so that every call is a real change.
                rig.system->muteFromOutside(rig.microphone, muted = !muted);
                rig.system->waitIdle();
            }
        },
        [&] { stop = true; });
    // The two remainders combine over six passes: mute or unmute, with a detach before Release or
    // with the detach left to Release. Pass 0 mutes and detaches, pass 1 unmutes and only
    // releases.
    for (int i = 0; i < 200; ++i) {
        IAudioMixer* mixer = rig.make();
        ASSERT_TRUE(mixer->attach(L"xy 123"));
        mixer->setMicrophoneMute(i % 2 == 0);
        if (i % 3 == 0)
            mixer->detach();
        mixer->Release();
    }
    outside.join();
    EXPECT_FALSE(rig.microphone->hasSinks());
}

} // namespace

// Every operation and failure path, with the whole ordered list of lines it
// writes. The notification sink writes on the audio system's own thread, so its
// lines are compared as a second ordered list of their own.
namespace {

using namespace platform::audio;
using krvtest::Lines;
using krvtest::operator+;

// One case of the table. A null setup means that no mixer is made, for rows that test
// getAudioMixer itself; a row that wants an untouched mixer uses nothing instead. The functions
// take the mixer pointer by reference so that act can fill it or, after releasing the mixer, set
// it to null.
struct Row {
    const char* name;
    MemoryEndpointConfig speaker;
    std::function<void(Rig&, IAudioMixer*&)> setup; // before the capture; the mixer is made already
    std::function<void(Rig&, IAudioMixer*&)> act;
    Lines lines;         // on the calling thread
    Lines notifications; // on the notification thread
    // The endpoint is let go right after the change: its notification may
    // still reach the sink, or not.
    bool notificationMayMiss = false;
};

// The names and shared lists here feed kRange and rows, which are built at start-up in order of
// declaration, so they have to stay above them.
const std::string kMixer = "KRVAudioMixer::WinAudioMixer::";
const std::string kSink = "CAudioEndpointVolumeCallback::";

// Puts body between the entry and exit lines of a function that returns normally. Nested calls are
// expressed by passing one trace as part of another's body.
Lines trace(const std::string& function, const Lines& body)
{
    return krvtest::tracedLines("<>", function, body);
}

Lines join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto& part : parts)
        all = all + part;
    return all;
}

Lines debug(const std::string& function, const std::string& text)
{
    return {krvtest::logLine("<>", 'D', function, text)};
}

// The sink handed out under its callback interface, its count now `ref`.
Lines queryInterface(int ref)
{
    // The sink's count starts at 1 and goes up by one with each request, so the first request in a
    // mixer's life logs 2. An attach makes two requests, 2 and 3, a second attach logs 4 and 5,
    // and a detach after one attach logs 4.
    return trace(kSink + "QueryInterface",
                 join({debug(kSink + "QueryInterface", "__uuidof(IAudioEndpointVolumeCallback)"),
                       trace(kSink + "AddRef", debug(kSink + "AddRef", "ref = " + std::to_string(ref)))}));
}

Lines registered(int ref)
{
    // The @ stands in the expected text wherever a pointer is logged, since addresses change from
    // run to run.
    return trace(kMixer + "attach_endpoint",
                 join({queryInterface(ref), debug(kMixer + "attach_endpoint", "this = @ volume->RegisterControlChangeNotify")}));
}

Lines plain(const std::string& function)
{
    return trace(kMixer + function, {});
}

// The sink's line comes first and the mixer's SaveEndpointMuteState is nested within the same
// call, so one change gives a fixed run of lines on the notification thread.
Lines notified()
{
    return trace(kSink + "OnNotify", join({debug(kSink + "OnNotify", "state_ = @, data = @, this = @"),
                                           plain("SaveEndpointMuteState")}));
}

// attach's own lines after a walk that found nothing to register.
Lines failedAttach(Lines search, const std::string& text, int ref)
{
    // A failed attach calls detach itself, and detach asks for the sink's interface even with
    // nothing registered. Here ref is the count that detach logs: 2 if the search never tried to
    // register, 3 if it did.
    return trace(kMixer + "attach", join({search, debug(kMixer + "attach", text),
                                          trace(kMixer + "detach", join({queryInterface(ref), plain("getNexoModifiedMuteState")}))}));
}

// A search without result leaves attach_endpoint by an exception, so its last line differs from
// the one trace would add. The body holds what was logged before the throw, such as the request
// for the sink when registration is refused.
Lines searchFailed(Lines body = {})
{
    body.insert(body.begin(), "<> T " + kMixer + "attach_endpoint - entry");
    body.push_back("<> T " + kMixer + "attach_endpoint - exit on exception");
    return body;
}

const Lines kRange = join({debug(kMixer + "attach", "step: 69, count: 100"),
                           debug(kMixer + "attach", " Volume min: -65.25, Volume max: 0, Volume increment: 0.5")});

// Serves both as setup and as the action under test. A failed ASSERT leaves only this helper, and
// the row then carries on.
void attached(Rig&, IAudioMixer*& mixer)
{
    ASSERT_TRUE(mixer->attach(L"xy 123"));
}

// Does nothing but is not null, so the mixer is made before the capture and the line of its
// creation stays out of the row.
void nothing(Rig&, IAudioMixer*&) {}

const MemoryEndpointConfig kSpeaker{kHeadset, -65.25f, 0.0f, 0.5f, 100, -20.0f};

// Each row gives the complete output, so a line added to, removed from or moved within the mixer's
// logging has to be changed here as well.
Row rows[] = {
    {"a new mixer", kSpeaker, nullptr,
     [](Rig&, IAudioMixer*& mixer) { ASSERT_EQ(getAudioMixer(&mixer), 0); },
     trace("getAudioMixer", {}), {}},
    {"a null out-pointer", kSpeaker, nullptr,
     [](Rig&, IAudioMixer*&) { EXPECT_EQ(getAudioMixer(nullptr), -1); },
     trace("getAudioMixer", {}), {}},
    {"audio that cannot be initialised", kSpeaker, nullptr,
     [](Rig& rig, IAudioMixer*& mixer) {
         rig.system->failInitialize(kFail);
         EXPECT_EQ(getAudioMixer(&mixer), -1);
         rig.system->failInitialize(kOk);
     },
     trace("getAudioMixer", debug("getAudioMixer", "Unable to initialise COM: 80004005")), {}},
    {"attach", kSpeaker, nothing, attached,
     trace(kMixer + "attach", join({registered(2), kRange, registered(3)})), {}},
    {"attach, a second time", kSpeaker, attached, attached,
     trace(kMixer + "attach", join({registered(4), kRange, registered(5)})), {}},
    {"attach, the step info unreadable", kSpeaker,
     [](Rig& rig, IAudioMixer*&) { rig.speaker->fail(MemoryOp::StepInfo, kFail); }, attached,
     trace(kMixer + "attach", join({registered(2), debug(kMixer + "attach", "step: 0, count: 0"), registered(3)})), {}},
    {"attach, the range unreadable", kSpeaker,
     [](Rig& rig, IAudioMixer*&) { rig.speaker->fail(MemoryOp::Range, kFail); }, attached,
     trace(kMixer + "attach",
           join({registered(2), debug(kMixer + "attach", "step: 69, count: 100"),
                 debug(kMixer + "attach", " Volume min: 0, Volume max: 0, Volume increment: 0"), registered(3)})),
     {}},
    {"attach, no endpoint of that name", kSpeaker, nothing,
     [](Rig&, IAudioMixer*& mixer) { EXPECT_FALSE(mixer->attach(L"xz 123")); },
     failedAttach(searchFailed(), "Could not find a matching audio end point", 2), {}},
    {"attach, the endpoints unlisted", kSpeaker,
     [](Rig& rig, IAudioMixer*&) { rig.system->failEnumerate(kServerUnavailable); },
     [](Rig&, IAudioMixer*& mixer) { EXPECT_FALSE(mixer->attach(L"xy 123")); },
     failedAttach(searchFailed(), "COM call failed with HR = -2147014835", 2), {}},
    {"attach, the registration refused", kSpeaker,
     [](Rig& rig, IAudioMixer*&) { rig.speaker->fail(MemoryOp::Register, kFail); },
     [](Rig&, IAudioMixer*& mixer) { EXPECT_FALSE(mixer->attach(L"xy 123")); },
     failedAttach(searchFailed(queryInterface(2)), "COM call failed with HR = -2147467259", 3), {}},
    {"attach, the capture endpoint missing", {kHeadset, -10.0f, 0.0f, 0.0f, 11, -10.0f},
     [](Rig& rig, IAudioMixer*&) { rig.system->removeEndpoint(rig.microphone); },
     [](Rig&, IAudioMixer*& mixer) { EXPECT_FALSE(mixer->attach(L"xy 123")); },
     trace(kMixer + "attach",
           join({registered(2), debug(kMixer + "attach", "step: 0, count: 11"),
                 debug(kMixer + "attach", " Volume min: -10, Volume max: 0, Volume increment: 0"), searchFailed(),
                 debug(kMixer + "attach", "Could not find a matching audio end point"),
                 trace(kMixer + "detach",
                       join({queryInterface(3), plain("getNexoModifiedMuteState"),
                             debug(kMixer + "detach", "volume_->UnregisterControlChangeNotify")}))})),
     {}},
    {"detach", kSpeaker, attached, [](Rig&, IAudioMixer*& mixer) { mixer->detach(); },
     trace(kMixer + "detach", join({queryInterface(4), plain("getNexoModifiedMuteState"),
                                     debug(kMixer + "detach", "mute_->UnregisterControlChangeNotify"),
                                     debug(kMixer + "detach", "volume_->UnregisterControlChangeNotify")})),
     {}},
    {"detach, not attached", kSpeaker, nothing, [](Rig&, IAudioMixer*& mixer) { mixer->detach(); },
     trace(kMixer + "detach", join({queryInterface(2), plain("getNexoModifiedMuteState")})), {}},
    {"detach after the mixer's own mute", kSpeaker,
     [](Rig&, IAudioMixer*& mixer) {
         ASSERT_TRUE(mixer->attach(L"xy 123"));
         // Belongs to the setup, so its notification has arrived before the capture starts. The
         // detach then knows the mute as the mixer's own and undoes it, which is why its trace
         // contains a setMicrophoneMute.
         mixer->setMicrophoneMute(true);
     },
     [](Rig&, IAudioMixer*& mixer) { mixer->detach(); },
     trace(kMixer + "detach", join({queryInterface(4), plain("getNexoModifiedMuteState"), plain("setMicrophoneMute"),
                                     debug(kMixer + "detach", "mute_->UnregisterControlChangeNotify"),
                                     debug(kMixer + "detach", "volume_->UnregisterControlChangeNotify")})),
     notified(), true},
    {"Release", kSpeaker, attached,
     [](Rig&, IAudioMixer*& mixer) { std::exchange(mixer, nullptr)->Release(); },
     trace(kMixer + "Release",
           join({debug(kMixer + "Release", "this = @"),
                 trace(kMixer + "detach", join({queryInterface(4), plain("getNexoModifiedMuteState"),
                                                 debug(kMixer + "detach", "mute_->UnregisterControlChangeNotify"),
                                                 debug(kMixer + "detach", "volume_->UnregisterControlChangeNotify")}))})),
     {}},
    {"setMicrophoneMute", kSpeaker, attached, [](Rig&, IAudioMixer*& mixer) { mixer->setMicrophoneMute(true); },
     plain("setMicrophoneMute"), notified()},
    {"setMicrophoneMute, refused", kSpeaker,
     [](Rig& rig, IAudioMixer*& mixer) {
         attached(rig, mixer);
         rig.microphone->fail(MemoryOp::SetMute, kFail);
     },
     [](Rig&, IAudioMixer*& mixer) { mixer->setMicrophoneMute(true); },
     trace(kMixer + "setMicrophoneMute", debug(kMixer + "setMicrophoneMute", "Unable to set microphone mute: 80004005")),
     {}},
    {"setMicrophoneMute, attaching its endpoint", kSpeaker, nothing,
     [](Rig&, IAudioMixer*& mixer) { mixer->setMicrophoneMute(true); },
     trace(kMixer + "setMicrophoneMute", registered(2)), notified()},
    {"setMicrophoneMute, no endpoint to attach", kSpeaker,
     [](Rig& rig, IAudioMixer*&) { rig.system->removeEndpoint(rig.microphone); },
     [](Rig&, IAudioMixer*& mixer) { mixer->setMicrophoneMute(true); },
     trace(kMixer + "setMicrophoneMute",
           join({searchFailed(), debug(kMixer + "setMicrophoneMute", "Could not find a matching audio end point")})),
     {}},
    {"getMicrophoneMute", kSpeaker, attached, [](Rig&, IAudioMixer*& mixer) { EXPECT_FALSE(mixer->getMicrophoneMute()); },
     plain("getMicrophoneMute"), {}},
    {"getMicrophoneMute, unreadable", kSpeaker,
     [](Rig& rig, IAudioMixer*& mixer) {
         attached(rig, mixer);
         rig.microphone->fail(MemoryOp::GetMute, kFail);
     },
     [](Rig&, IAudioMixer*& mixer) { EXPECT_FALSE(mixer->getMicrophoneMute()); },
     trace(kMixer + "getMicrophoneMute", debug(kMixer + "getMicrophoneMute", "Unable to get microphone mute: 80004005")),
     {}},
    {"decrementVolume", kSpeaker, attached, [](Rig&, IAudioMixer*& mixer) { mixer->decrementVolume(); },
     trace(kMixer + "decrementVolume", join({debug(kMixer + "decrementVolume", "Current Volume: -20"),
                                              debug(kMixer + "decrementVolume", "Master Volume set: -22.7188")})),
     notified()},
    {"decrementVolume, refused", kSpeaker,
     [](Rig& rig, IAudioMixer*& mixer) {
         attached(rig, mixer);
         // The new level is logged before it is written, so the line appears even when the write
         // is refused. No change takes place, hence no notification.
         rig.speaker->fail(MemoryOp::SetLevel, kFail);
     },
     [](Rig&, IAudioMixer*& mixer) { mixer->decrementVolume(); },
     trace(kMixer + "decrementVolume", join({debug(kMixer + "decrementVolume", "Current Volume: -20"),
                                              debug(kMixer + "decrementVolume", "Master Volume set: -22.7188"),
                                              debug(kMixer + "decrementVolume", "Unable to set new master volume: 80004005")})),
     {}},
    {"decrementVolume, the level unreadable", kSpeaker,
     [](Rig& rig, IAudioMixer*& mixer) {
         attached(rig, mixer);
         // Without a current level there is nothing to step from: the call ends with no line of
         // its own and writes no level.
         rig.speaker->fail(MemoryOp::GetLevel, kFail);
     },
     [](Rig&, IAudioMixer*& mixer) { mixer->decrementVolume(); }, plain("decrementVolume"), {}},
    {"incrementVolume at the top", {kHeadset, -65.25f, 0.0f, 0.5f, 100, 0.0f}, attached,
     [](Rig&, IAudioMixer*& mixer) { mixer->incrementVolume(); },
     trace(kMixer + "incrementVolume", join({debug(kMixer + "incrementVolume", "Current Volume: 0"),
                                              debug(kMixer + "incrementVolume", "Master Volume set: 0")})),
     notified()},
    {"incrementVolume, refused", kSpeaker,
     [](Rig& rig, IAudioMixer*& mixer) {
         attached(rig, mixer);
         // The level aimed at is -20 + 2.71875 = -17.28125, logged with six significant digits. It
         // is an exact tie and goes to the even digit, -17.2812, just as -22.71875 becomes
         // -22.7188.
         rig.speaker->fail(MemoryOp::SetLevel, kFail);
     },
     [](Rig&, IAudioMixer*& mixer) { mixer->incrementVolume(); },
     trace(kMixer + "incrementVolume", join({debug(kMixer + "incrementVolume", "Current Volume: -20"),
                                              debug(kMixer + "incrementVolume", "Master Volume set: -17.2812"),
                                              debug(kMixer + "incrementVolume", "Unable to set new volume: 80004005")})),
     {}},
    {"incrementVolume before the range was read", kSpeaker, nothing,
     [](Rig&, IAudioMixer*& mixer) { mixer->incrementVolume(); }, trace(kMixer + "incrementVolume", registered(2)), {}},
    {"a mute made by another program", kSpeaker, attached,
     [](Rig& rig, IAudioMixer*&) { rig.system->muteFromOutside(rig.microphone, true); }, {}, notified()},
};

TEST(AudioMixerLines, EveryOperationAndFailureWritesTheWholeSequence)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(row.speaker);
        IAudioMixer* mixer = nullptr;
        if (row.setup) {
            mixer = rig.make();
            row.setup(rig, mixer);
            // Notifications caused by the setup must be over before the capture begins, or they
            // would be counted as the action's.
            rig.system->waitIdle();
        }
        // Tells the two threads' lines apart by function name. How they interleave is not fixed,
        // but the order within each list is, so each can be compared exactly.
        const auto notification = [](const std::string& line) {
            return line.find(kSink + "OnNotify") != std::string::npos ||
                   line.find(kMixer + "SaveEndpointMuteState") != std::string::npos;
        };
        Lines lines, notifications;
        for (auto& line : krvtest::linesWritten(
                 [&] {
                     row.act(rig, mixer);
                     // Waits inside the capture so that the notifications of the action are
                     // collected too.
                     rig.system->waitIdle();
                 },
                 [](const std::string&) { return true; }))
            (notification(line) ? notifications : lines).push_back(line);
        EXPECT_EQ(lines, row.lines);
        // A row marked notificationMayMiss passes with no notification lines, but if some did
        // arrive they must be the whole sequence.
        if (!(row.notificationMayMiss && notifications.empty()))
            EXPECT_EQ(notifications, row.notifications);
        // Null when act released the mixer itself or none was made. This Release runs after the
        // capture, so its lines are not compared.
        if (mixer)
            mixer->Release();
    }
}

} // namespace
