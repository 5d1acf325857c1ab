// The three listeners: the event-to-record maps, the call-control slots, the
// paced mute and the Quillon relay, over a device of fakes.

#include "devicecore/events/base_device_listener.h"
#include "devicecore/events/base_device_listener2.h"
#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/events/listener_event_args.h"
#include "devicecore/events/listener_test_rig.h"
#include "devicecore/events/paced_mute.h"
#include "devicecore/manager/generic_handlers.h"
#include "testsupport/event.h"
#include "testsupport/component_lines.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace krvtest::listeners;
using KRVDeviceCore::BaseDeviceListener;
using KRVDeviceCore::BaseDeviceListener2;
using KRVDeviceCore::BaseDisplayDeviceListener;

// The order matters for messages: failure text prints the enumerator as a number, so "listener 0"
// is Older, 1 is Display and 2 is Newer. Rig::make turns each value into its listener class.
enum class Kind { Older, Display, Newer };

// A device of fakes with the older mute usage 0xB5 as a feature button.
struct Rig {
    // The steps build on one another: the device takes the address of the attributes, the command
    // takes the device, and the device must hold its command before make() builds a listener on
    // it. A test that needs the listener to be built on a changed device calls remake()
    // afterwards.
    explicit Rig(Kind kind, std::wstring id = L"device-1", bool muteUsage = true) : kind(kind)
    {
        attributes.caps.usagePage = 0xFFA0;
        // With muteUsage false the button map stays empty, which is the case where the older
        // listener refuses setMute.
        if (muteUsage)
            attributes.olderButtons.insert({0xB5, 2});
        device = std::make_unique<ListenerDevice>(&attributes, std::move(id));
        command = std::make_unique<RecordingCommand>(device.get());
        device->command = command.get();
        listener = make(kind);
        listener->registerCallback(&app);
    }
    ~Rig()
    {
        // The listener is a raw pointer owned by the rig and given back through Release(). This
        // runs before any member is destroyed, so the listener can still reach the device, the
        // command and the pacing while it unsubscribes.
        listener->Release();
    }
    // Returns a new listener that the caller owns and must Release(). It doesn't register the
    // application, so the caller does that when it wants to see records.
    IDeviceListenerDisposable* make(Kind kind)
    {
        switch (kind) {
        case Kind::Older: return new BaseDeviceListener(device.get(), pacing.seam());
        case Kind::Display: return new BaseDisplayDeviceListener(device.get(), pacing.seam());
        case Kind::Newer: return new BaseDeviceListener2(device.get(), pacing.seam());
        }
        // Every enumerator returns above, so this is reached only by a value outside the enum.
        return nullptr;
    }
    // The listener made again, after a change to the device.
    void remake()
    {
        // The old listener goes first, since the next line overwrites the one pointer to it. The
        // application is registered again because its registration belonged to the released
        // object.
        listener->Release();
        listener = make(kind);
        listener->registerCallback(&app);
    }
    // Casts across from the listener's main interface to another one it implements, and gives null
    // when it has no such face. The event table calls through the result unchecked, so it may use
    // only faces that all three listeners have; onFace() checks for null instead.
    template <class Face>
    Face* face()
    {
        return dynamic_cast<Face*>(listener);
    }

    // Kept so that a table row can build a second listener of the same class on this rig, as the
    // "construction and Release" row does.
    Kind kind;
    // The declaration order is also the lifetime order. The device points to these attributes and
    // the command points to the device, and members are destroyed in reverse, so neither is left
    // with a pointer to something already gone.
    krvtest::hostcommand::FakeAttributes attributes;
    std::unique_ptr<ListenerDevice> device;
    std::unique_ptr<RecordingCommand> command;
    Pacing pacing;
    Application app;
    IDeviceListenerDisposable* listener = nullptr;
};

// subKind matters for kind 13: the older and newer listeners deliver state 20 for subkind 4 and
// nothing for subkind 5, while the display listener delivers state 0 for both.
HeadsetStateEventArgs headsetState(uint32_t kind, uint32_t subKind = 0)
{
    HeadsetStateEventArgs args;
    args.kind = kind;
    args.subKind = subKind;
    return args;
}

BaseEventArgs baseEvent(uint32_t type)
{
    BaseEventArgs args;
    args.eventType = type;
    return args;
}

// One event and what becomes of it. A record is written as a word, its kind and its value:
// pressing button 3 gives "button 1 3", where 1 is the kind that makeListenerButtonEventArgs sets.
struct EventCase {
    const char* name;
    // Runs once per listener, on a fresh rig, and plays the device's part by calling the
    // listener's event face directly.
    std::function<void(Rig&)> raise;
    std::string older, display, newer; // the record each listener delivers ("" none)
};

// An empty string and a zero value are different results. For headset kind 8 the older and newer
// listeners deliver nothing, while the display listener still delivers a record with state 0. The
// value -1 in "mobile 6 -1" is what mobileState also holds in a record of another kind. The same
// event can change kind as well as value: base event 11 is "basestate 4 1" for the older listener
// and "basestate 1 1" for the newer.
const EventCase kEventCases[] = {
    {"HeadsetKind13SubKind4", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(13, 4)); },
     "state 2 20", "state 2 0", "state 2 20"},
    {"HeadsetKind13SubKind5", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(13, 5)); },
     "", "state 2 0", ""},
    {"HeadsetKind8", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(8)); },
     "", "state 2 0", ""},
    {"HeadsetKind12", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(12)); },
     "state 2 15", "state 2 15", "state 2 15"},
    {"HeadsetKind14", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(14)); },
     "", "state 2 0", "state 2 29"},
    {"HeadsetKind15", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(15)); },
     "", "state 2 0", "state 2 30"},
    {"HeadsetKind20", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(20)); },
     "", "state 2 0", "state 2 31"},
    {"HeadsetKind21", [](Rig& r) { r.face<IDeviceEventsExtCallback>()->onHeadsetStateChanged(headsetState(21)); },
     "", "state 2 0", "state 2 32"},
    {"Base31", [](Rig& r) { r.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(31)); },
     "mobile 6 6", "", "mobile 6 6"},
    {"Base35", [](Rig& r) { r.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(35)); },
     "", "", "basestate 1 18"},
    {"Base32", [](Rig& r) { r.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(32)); },
     "basestate 4 16", "", ""},
    {"Base11", [](Rig& r) { r.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(11)); },
     "basestate 4 1", "basestate 4 1", "basestate 1 1"},
    {"Base28", [](Rig& r) { r.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(28)); }, "", "", ""},
    {"Base5", [](Rig& r) { r.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(5)); },
     "base 3 2", "", "base 3 2"},
    {"Base17", [](Rig& r) { r.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(17)); },
     "mobile 6 4", "mobile 6 4", "mobile 6 4"},
    {"CallState9", [](Rig& r) { MobilePresenceEventArgs a; a.callState = 9; r.face<IMobilePresenceEventsCallback>()->onPresenceChanged(a); },
     "mobile 6 -1", "mobile 6 -1", "mobile 6 -1"},
    {"CallState4", [](Rig& r) { MobilePresenceEventArgs a; a.callState = 4; r.face<IMobilePresenceEventsCallback>()->onPresenceChanged(a); },
     "mobile 6 7", "mobile 6 -1", "mobile 6 7"},
    {"CallState2", [](Rig& r) { MobilePresenceEventArgs a; a.callState = 2; r.face<IMobilePresenceEventsCallback>()->onPresenceChanged(a); },
     "mobile 6 3", "mobile 6 3", "mobile 6 3"},
    {"Button3", [](Rig& r) { ButtonEventArgs a; a.buttonId = 3; r.face<IDeviceEventsCallback>()->onButtonPressed(a); },
     "button 1 3", "button 1 3", "button 1 3"},
    {"MuteOn", [](Rig& r) { ButtonEventArgs a; a.onOff = true; r.face<IDeviceEventsCallback>()->onMuteStateChanged(a); },
     "state 2 5", "state 2 5", "state 2 5"},
    {"AudioState3", [](Rig& r) { ButtonEventArgs a; a.pressState = 3; r.face<IDeviceEventsCallback>()->onAudioStateChanged(a); },
     "state 2 0", "state 2 0", "state 2 0"},
    {"Talk", [](Rig& r) { ButtonEventArgs a; a.buttonId = 7; r.face<IDeviceEventsCallback>()->onTalkButtonPressed(a); }, "", "", ""},
};

class ListenerEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(ListenerEvents, EachListenerMapsTheEventByItsTable)
{
    const EventCase& c = GetParam();
    const std::pair<Kind, std::string> expected[] = {
        {Kind::Older, c.older}, {Kind::Display, c.display}, {Kind::Newer, c.newer}};
    for (const auto& [kind, record] : expected) {
        // A new rig for each listener keeps the records apart, so a record left by one can't
        // satisfy the check of the next.
        Rig rig(kind);
        c.raise(rig);
        // No record means an empty list, not a list holding one empty string. Comparing whole
        // lists also catches an event that is delivered twice.
        const Strings want = record.empty() ? Strings{} : Strings{record};
        EXPECT_EQ(rig.app.take(), want) << "listener " << static_cast<int>(kind);
    }
}

// GoogleTest builds the test names from these strings, so a new row needs a unique name made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ListenerEvents, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListenerRecords, BuildersFillOneFieldAndCutLongTexts)
{
    // 1500 characters are more than the record's path field takes. The text is cut to the first
    // 1023, and reading it back as a string relies on the terminator that follows them.
    const std::wstring longPath(1500, L'p');
    const auto button = KRVDeviceCore::makeListenerButtonEventArgs(4, longPath.c_str(), L"");
    EXPECT_EQ(button.kind, 1u);
    EXPECT_EQ(button.headsetButton, 4u);
    // One sum covers the four fields this record must leave at zero. mobileState is checked apart
    // because its unset value is -1, not 0.
    EXPECT_EQ(button.headsetState + button.baseEvent + button.dialedKey + button.baseState, 0u);
    EXPECT_EQ(button.mobileState, -1);
    EXPECT_EQ(std::wstring(button.devicePath), longPath.substr(0, 1023));
    EXPECT_EQ(button.deviceId[0], L'\0');
    const auto key = KRVDeviceCore::makeListenerDialedKeyEventArgs(9, L"p", L"i");
    EXPECT_EQ(key.kind, 3u);
    // A dialed-key record carries two values: the key itself and base event 14. Its kind is 3, the
    // same as that of the "base 3 2" record in the event table.
    EXPECT_EQ(key.baseEvent, 14u);
    EXPECT_EQ(key.dialedKey, 9u);
    const auto mobile = KRVDeviceCore::makeListenerMobileStateEventArgs(6, L"p", L"i");
    EXPECT_EQ(mobile.kind, 6u);
    EXPECT_EQ(mobile.mobileState, 6);
}

TEST(ListenerRecords, RecordsCarryTheDevicePathAndId)
{
    // Keeps the two texts of a button record; the rig's own application stays registered beside
    // it.
    struct PathApp : Application {
        void onHeadsetButtonEvent(const DeviceListenerEventArgs& a) override
        {
            path = a.devicePath;
            id = a.deviceId;
        }
        std::wstring path, id;
    };
    // A failed read is no text, whatever the device left in the buffer.
    for (const bool readsFail : {false, true}) {
        for (Kind kind : {Kind::Older, Kind::Display, Kind::Newer}) {
            SCOPED_TRACE(std::to_string(int(kind)) + (readsFail ? " reads fail" : ""));
            Rig rig(kind, L"the-id");
            if (readsFail) {
                // The rig's first listener was built while the reads still worked. The result is
                // changed first and the listener remade after it, so that the new one meets the
                // failing reads from its construction on.
                rig.device->textResult = DM_RESULT_ERROR;
                rig.remake();
            }
            PathApp app;
            rig.listener->registerCallback(&app);
            ButtonEventArgs press;
            press.buttonId = 2;
            rig.face<IDeviceEventsCallback>()->onButtonPressed(press);
            // The fake device answers "path" for its path and the string given to the rig for its
            // id. When the reads fail, the record must still arrive, with both texts empty.
            EXPECT_EQ(app.path, readsFail ? L"" : L"path");
            EXPECT_EQ(app.id, readsFail ? L"" : L"the-id");
        }
    }
}

TEST(ListenerQueries, EachListenerAnswersForItsOwnFaces)
{
    for (Kind kind : {Kind::Older, Kind::Display, Kind::Newer}) {
        Rig rig(kind);
        IDeviceListenerQuery* query = rig.listener->getInterfaceQuery();
        ASSERT_NE(query, nullptr);
        // A non-null marker that is never dereferenced. It shows that a refused query overwrites
        // the caller's pointer with null: had the query left it alone, display would still be 1
        // and the null check below would fail.
        IDisplayDeviceListener* display = reinterpret_cast<IDisplayDeviceListener*>(1);
        IBrannockListener* brannock = reinterpret_cast<IBrannockListener*>(1);
        IDeviceListener* self = nullptr;
        EXPECT_EQ(query->query(&display), kind == Kind::Display);
        EXPECT_EQ(display != nullptr, kind == Kind::Display);
        EXPECT_EQ(query->query(&brannock), kind == Kind::Newer);
        // Every listener answers for its own IDeviceListener, because DeviceListenerQuery hands
        // out the owner pointer itself there and needs no cast.
        EXPECT_TRUE(query->query(&self));
        EXPECT_EQ(self, static_cast<IDeviceListener*>(rig.listener));
    }
}

TEST(ListenerSlots, LinesMixerAndMuteRefusals)
{
    Rig older(Kind::Older);
    EXPECT_EQ(older.listener->setDefaultLine(3), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(older.listener->setDefaultLine(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(older.command->take(), Strings{"line 1"});
    uint32_t mixer = 0;
    EXPECT_EQ(older.listener->getAudioMixerState(&mixer), DM_RESULT_NOT_SUPPORTED);

    Rig display(Kind::Display);
    uint32_t line = 0;
    EXPECT_EQ(display.listener->getDefaultLine(&line), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(line, 1u);
    EXPECT_EQ(display.listener->setDefaultLine(1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(display.listener->inCall(true), DM_RESULT_SUCCESS);

    // The newer listener passes every line on, 3 included.
    Rig newer(Kind::Newer);
    EXPECT_EQ(newer.listener->setDefaultLine(3), DM_RESULT_SUCCESS);
    EXPECT_EQ(newer.command->take(), Strings{"line 3"});
    // Without feature value 0xC3 of page 0xFFA2 the device is not asked.
    EXPECT_EQ(newer.listener->getDefaultLine(&line), DM_RESULT_NOT_SUPPORTED);

    // This listener sits on the older rig's device, which does have the 0xB5 usage, and yet it
    // refuses both mute and unmute. The empty command list shows that neither request got as far
    // as the host command.
    KRVDeviceCore::VardelDeviceListener vardel(older.device.get(), older.pacing.seam());
    EXPECT_EQ(vardel.setMute(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(vardel.setMute(false), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(older.command->take().empty());
}

// The calls passed on to the host command as they are answer 1 when the
// device has none.
TEST(ListenerSlots, WithoutAHostCommandThePlainForwardersAnswerOne)
{
    for (Kind kind : {Kind::Older, Kind::Display}) {
        SCOPED_TRACE(int(kind));
        Rig rig(kind);
        // The command is taken away before remake(), so the new listener is built on a device that
        // has none. The rig's command object itself stays alive; just the device's pointer to it
        // is cleared.
        rig.device->command = nullptr;
        rig.remake();
        int32_t state = 0;
        bool muted = false;
        EXPECT_EQ(rig.listener->ring(true), DM_RESULT_ERROR);
        EXPECT_EQ(rig.listener->getAudioState(&state), DM_RESULT_ERROR);
        EXPECT_EQ(rig.listener->setAudioState(1), DM_RESULT_ERROR);
        EXPECT_EQ(rig.listener->getMute(&muted), DM_RESULT_ERROR);
    }
}

TEST(ListenerSlots, OlderMuteWithoutTheMuteUsageIsRefusedWithItsMessage)
{
    krvtest::LogCapture log;
    // The false leaves out the 0xB5 button, which is the one difference from the other rigs of
    // this kind.
    Rig rig(Kind::Older, L"device-1", false);
    EXPECT_EQ(rig.listener->setMute(true), DM_RESULT_NOT_SUPPORTED);
    // The refusal is logged under SetDeviceMute although the caller used setMute, so look for that
    // name in a log. The entered value is logged too, even though nothing is sent.
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseDeviceListener::SetDeviceMute - Can't set mute, device doesn't have Mute usage"));
    EXPECT_TRUE(log.contains("Enter setMute value: 1"));
    EXPECT_TRUE(rig.command->take().empty());
}

// Paced mute: the same rules on the three listeners.
class PacedMuteTest : public ::testing::TestWithParam<Kind> {};

TEST_P(PacedMuteTest, AnUnmute200msAfterAMuteLandsWhenTheWindowEnds)
{
    Rig rig(GetParam());
    // Time stands at 0 here. This send opens a window of 1000 ms, in which later requests are
    // held.
    EXPECT_EQ(rig.listener->setMute(true), DM_RESULT_SUCCESS); // the first request is never held
    EXPECT_EQ(rig.command->take(), Strings{"mute 1"});
    rig.pacing.advance(200);
    // A held request answers success at once, before anything is sent. The caller therefore
    // doesn't learn through this result whether the later send worked.
    EXPECT_EQ(rig.listener->setMute(false), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.command->take().empty());
    // The timer is armed for what is left of the window, not for a full one: 1000 - 200 = 800 ms.
    EXPECT_EQ(rig.pacing.armed(), std::vector<int64_t>{800});
    ASSERT_TRUE(rig.pacing.fire());
    EXPECT_EQ(rig.command->take(), Strings{"mute 0"});
}

TEST_P(PacedMuteTest, TheLatestRequestInsideTheWindowWins)
{
    Rig rig(GetParam());
    // The requests come at 0 ms (mute, sent), 100 ms (unmute, held) and 200 ms (mute, which
    // replaces the held unmute). When the timer fires there is one command, "mute 1", and the
    // unmute is never sent.
    rig.listener->setMute(true);
    rig.command->take();
    rig.pacing.advance(100);
    rig.listener->setMute(false);
    rig.pacing.advance(100);
    rig.listener->setMute(true);
    EXPECT_TRUE(rig.command->take().empty());
    ASSERT_TRUE(rig.pacing.fire());
    // Sent although the device already is muted.
    EXPECT_EQ(rig.command->take(), Strings{"mute 1"});
    // The value the device already has, with nothing held: nothing is sent.
    rig.pacing.advance(2000);
    // 2000 ms have passed, more than the 1000 ms window, so this request isn't being held. It is
    // dropped because the device is already muted, and the caller still gets success.
    EXPECT_EQ(rig.listener->setMute(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.command->take().empty());
}

TEST_P(PacedMuteTest, AFailedSendAtOnceIsTheResult)
{
    Rig rig(GetParam());
    // The code 8 must come back unchanged. This works for a request that is sent at once; a held
    // one has already returned by the time it is sent.
    rig.command->setMuteResult = static_cast<DMResult>(8);
    EXPECT_EQ(rig.listener->setMute(true), 8);
}

INSTANTIATE_TEST_SUITE_P(Listeners, PacedMuteTest, ::testing::Values(Kind::Older, Kind::Display, Kind::Newer));

TEST(PacedMuteReads, AFailedReadEndsTheOlderRequestButNotTheNewer)
{
    Rig older(Kind::Older);
    // setMute reads the device's state before it decides whether to send. For the older listener a
    // failed read ends the request: the read's own code becomes the result and no mute command
    // goes out.
    older.command->getMuteResult = DM_RESULT_NO_RESPONSE;
    EXPECT_EQ(older.listener->setMute(false), DM_RESULT_NO_RESPONSE);
    EXPECT_TRUE(older.command->take().empty());

    // No known state: even the value the device may already have is sent.
    Rig newer(Kind::Newer);
    newer.command->getMuteResult = DM_RESULT_NO_RESPONSE;
    EXPECT_EQ(newer.listener->setMute(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(newer.command->take(), Strings{"mute 0"});
}

// The listeners' mute window is measured on the steady clock when no test
// clock is given, so a change of the wall clock neither opens nor holds it.
TEST(PacedMuteClock, TheProductClockIsTheSteadyClock)
{
    using std::chrono::milliseconds;
    // No clock is passed, so this pacing uses its default one.
    const auto pacing = KRVDeviceCore::makeTimerPacing("Timer_Test");
    const auto steadyNow = [] {
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    };
    // The pacing's reading is taken between two readings of the steady clock and must lie between
    // them. Equality is allowed because all three can fall within the same millisecond. A clock
    // that counts from another epoch would normally fall outside.
    const milliseconds before = steadyNow();
    const milliseconds now = pacing->now();
    const milliseconds after = steadyNow();
    EXPECT_LE(before.count(), now.count());
    EXPECT_LE(now.count(), after.count());
}

// The real timer: its expiry races requests made on other threads.
TEST(PacedMuteRace, ExpiryRacingRequests)
{
    // Built by hand and not with Rig, whose pacing is driven by the test. Here the timer is real
    // and only the clock is replaced.
    krvtest::hostcommand::FakeAttributes attributes;
    attributes.olderButtons.insert({0xB5, 2});
    ListenerDevice device(&attributes, L"race");
    RecordingCommand command(&device);
    device.command = &command;
    // The counter is shared by pointer and the clock lambda holds its own reference, so it stays
    // valid for as long as the pacing keeps the clock. It is atomic because more than one thread
    // reads it while the loop below changes it.
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    auto clock = [now] { return std::chrono::milliseconds(now->load()); };
    {
        // The inner scope ends the listener before the commands are read, and before the device
        // and the command it uses are destroyed.
        BaseDeviceListener2 listener(&device, KRVDeviceCore::makeTimerPacing("Timer_Test", clock));
        std::atomic<bool> stop{false};
        // Competes with the loop below by alternating mute and unmute without pause until stop is
        // set.
        std::thread other([&] {
            for (int i = 0; !stop; ++i)
                listener.setMute(i % 2 == 0);
        });
        for (int round = 0; round < 200; ++round) {
            // 999 ms into the window: the held request expires after 1 ms.
            now->fetch_add(1999);
            listener.setMute(round % 2 == 0);
            now->fetch_sub(1000);
            listener.setMute(round % 2 != 0);
            now->fetch_add(1000);
        }
        // The thread uses listener and stop by reference, so it must be joined before the scope
        // ends. Destroying a std::thread that is still joinable would also terminate the process.
        stop = true;
        other.join();
    }
    // Which requests are sent, and in what order, depends on the threads, so no exact list can be
    // expected. The check is that something was sent; otherwise the test shows that the race ends
    // without a crash or a hang.
    EXPECT_FALSE(command.take().empty());
}

TEST(Quillon, MessagesReachTheQuillonSubscribersAlsoAfterUnregisterAll)
{
    struct QuillonApp : IQuillonListenerCallback {
        void onQuillonReceived(const QuillonEventArgs& args) override
        {
            lengths.push_back(args.length);
            first = args.data[0];
        }
        std::vector<uint16_t> lengths;
        uint8_t first = 0;
    } quillon;
    Rig rig(Kind::Newer);
    auto* relay = rig.face<IQuillonListener>();
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->registerCallback(&quillon), DM_RESULT_SUCCESS);
    // A second registration of the same callback is refused with 1, and null is refused with its
    // own code.
    EXPECT_EQ(relay->registerCallback(&quillon), 1);
    EXPECT_EQ(relay->registerCallback(nullptr), DM_RESULT_INVALID_ARGUMENT);
    // Clears the application's callbacks but not the Quillon subscribers, which are kept apart and
    // leave only through the relay's own unregisterCallback.
    EXPECT_EQ(rig.listener->unregisterAllCallbacks(), DM_RESULT_SUCCESS);
    auto message = std::make_unique<QuillonEventArgs>();
    message->length = 20;
    message->data[0] = 0xA5;
    rig.face<IQuillonEventsCallback>()->onQuillonReceived(*message);
    // One length, not two, confirms that the refused second registration added no second entry.
    EXPECT_EQ(quillon.lengths, std::vector<uint16_t>{20});
    EXPECT_EQ(quillon.first, 0xA5);
    EXPECT_EQ(relay->unregisterCallback(&quillon), DM_RESULT_SUCCESS);
    // The first removal took out the one entry, so a second finds nothing. Removing an unknown
    // callback is reported, not ignored.
    EXPECT_EQ(relay->unregisterCallback(&quillon), DM_RESULT_NOT_FOUND);
}

TEST(Brannock, ReportsBecomeHeadsetStates)
{
    Rig rig(Kind::Newer);
    IBrannockListener* brannock = nullptr;
    // The interface is fetched through the query object, as a host would do it; the newer listener
    // is the one that answers this query.
    ASSERT_TRUE(rig.listener->getInterfaceQuery()->query(&brannock));
    brannock->onBrannockStateChanged(true);
    brannock->onBrannockStateChanged(false);
    brannock->onBrannockMuteChanged(true);
    // The reports end up as ordinary headset states. True and false become 29 and 30, the same
    // states that headset kinds 14 and 15 give on this listener, and a mute report gives 5, as the
    // MuteOn event does.
    EXPECT_EQ(rig.app.take(), (Strings{"state 2 29", "state 2 30", "state 2 5"}));
}

TEST(DialedKeys, EveryDisplayListenerOfTheDeviceGetsTheKey)
{
    Rig first(Kind::Display, L"dial-pad");
    Application secondApp;
    // A second listener on the same device, while the rig named other has a different device id.
    // The key must reach the first two and not the third.
    auto second = std::make_unique<BaseDisplayDeviceListener>(first.device.get(), first.pacing.seam());
    second->registerCallback(&secondApp);
    Rig other(Kind::Display, L"another-device");
    // Base event 26 carries no key. The listener gets it from the host command, so the fake's
    // value has to be set before the event is raised.
    first.command->dialedKey = 5;
    // The event is raised on the first listener alone, yet both applications get the key, once
    // each.
    first.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(26));
    EXPECT_EQ(first.app.take(), Strings{"key 3 5"});
    EXPECT_EQ(secondApp.take(), Strings{"key 3 5"});
    EXPECT_TRUE(other.app.take().empty());
    // A key left at 0xFF fires nothing; a destroyed listener leaves the other receiving.
    first.command->dialedKey = 0xFF;
    second->onBaseEventReceived(baseEvent(26));
    EXPECT_TRUE(first.app.take().empty());
    first.command->dialedKey = 3;
    // secondApp is declared before second and so outlives it. After this reset the key must still
    // reach the first listener.
    second.reset();
    first.face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(26));
    EXPECT_EQ(first.app.take(), Strings{"key 3 3"});
}

// What a host's static object does as the process ends, after the statics
// made since it went: a display listener built then, and a key dialled then,
// still find the device's channel.
struct ListenersAtExit {
    std::unique_ptr<Rig> rig;
    // Runs during static destruction, so it can't use the test macros to report to the parent
    // process. It repeats the two-listener check and passes the outcome on through the exit code.
    ~ListenersAtExit()
    {
        Application secondApp;
        auto second = std::make_unique<BaseDisplayDeviceListener>(rig->device.get(), rig->pacing.seam());
        second->registerCallback(&secondApp);
        rig->command->dialedKey = 5;
        rig->face<IBaseEventsCallback>()->onBaseEventReceived(baseEvent(26));
        const bool both = rig->app.take() == Strings{"key 3 5"} && secondApp.take() == Strings{"key 3 5"};
        // The second listener must go before the rig, because it uses the rig's device and pacing.
        second.reset();
        rig.reset();
        // Calling std::exit again while the process is already exiting is undefined, so a failure
        // leaves through _Exit, which runs no more destructors. Code 3 replaces the 0 that the
        // test expects.
        if (!both)
            std::_Exit(3);
    }
};

TEST(DialedKeysDeathTest, TheChannelsOutliveTheStaticsMadeAfterTheHosts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, where no listener was built yet
    // Statics are destroyed in the reverse order of their construction. atExit is constructed
    // before the first display listener is built, so any static first made by that listener would
    // be destroyed before atExit's destructor runs, which is the situation under test.
    EXPECT_EXIT(
        {
            static ListenersAtExit atExit;
            atExit.rig = std::make_unique<Rig>(Kind::Display, L"dial-pad");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ListenerFactory, GenericListenersAreTheRealClasses)
{
    Rig rig(Kind::Older);
    // The flag chooses the class: false gives the older listener and true the newer. Both belong
    // to the caller, who must Release() them before the device goes away.
    auto* older = KRVDeviceCore::newGenericDeviceListener(rig.device.get(), false);
    auto* newer = KRVDeviceCore::newGenericDeviceListener(rig.device.get(), true);
    EXPECT_NE(dynamic_cast<BaseDeviceListener*>(older), nullptr);
    EXPECT_NE(dynamic_cast<BaseDeviceListener2*>(newer), nullptr);
    EXPECT_EQ(older->registerCallback(&rig.app), DM_RESULT_SUCCESS);
    older->Release();
    newer->Release();
}

} // namespace

// Every slot and event face of the three listeners, with the whole ordered
// list of the lines each listener writes (its own, its subscription steps, its
// display encoder's and its barrier's).
namespace {

using krvtest::Lines;
using krvtest::operator+;

// body holds the lines written while the function runs, so traces can be nested: the constructor's
// trace contains that of RegisterForDeviceEvents.
Lines traced(const std::string& function, const Lines& body = {})
{
    return krvtest::tracedLines("DeviceManager", function, body);
}

// The three prefixes end in "::" so that a slot's name can simply be appended.
const std::string kOlder = "KRVDeviceCore::BaseDeviceListener::";
const std::string kDisplay = "KRVDeviceCore::BaseDisplayDeviceListener::";
const std::string kNewer = "KRVDeviceCore::BaseDeviceListener2::";

// The same slot traced by the older and the newer listener, and not by the
// display listener.
struct ListenerLines {
    // An empty list is a real expectation: that listener must write nothing at all.
    Lines older, display, newer;
};
ListenerLines tracedByTwo(const std::string& slot)
{
    return {traced(kOlder + slot), {}, traced(kNewer + slot)};
}

struct LineRow {
    const char* name;
    // May be null, when a fresh rig is all the row needs. Lines written here aren't compared.
    std::function<void(Rig&)> setup; // before the capture
    std::function<void(Rig&)> act;
    ListenerLines lines;
};

// Wraps a call on one event face as a row's action. A listener without that face skips the call,
// so its expected list is empty.
template <class Face, class Call>
std::function<void(Rig&)> onFace(Call call)
{
    return [call](Rig& rig) {
        if (Face* face = rig.face<Face>())
            call(*face);
    };
}

std::vector<LineRow> lineRows()
{
    // Turns a call on the listener's main interface into a row's action.
    auto slot = [](auto call) { return [call](Rig& rig) { call(*rig.listener); }; };
    // Leaves a request held: the mute goes out at 0 ms and the unmute at 200 ms waits. The row's
    // action then fires the timer, so its lines come from the expiry alone.
    const auto mutedOnce = [](Rig& rig) {
        ASSERT_EQ(rig.listener->setMute(true), DM_RESULT_SUCCESS);
        rig.pacing.advance(200);
        ASSERT_EQ(rig.listener->setMute(false), DM_RESULT_SUCCESS);
    };
    // Rows that look uneven are meant to match the text exactly. For setMute the newer listener
    // writes a single line that names the class twice, with no trace around it. The unregister
    // function is spelled UnRegisterForDeviceEvents for the older listener and
    // UnregisterForDeviceEvents for the newer. The row without the mute usage clears the buttons
    // after the listener was built, so the older listener looks them up at the call; the other two
    // write no error there.
    return {
        {"construction and Release",
         nullptr,
         [](Rig& rig) { rig.make(rig.kind)->Release(); },
         {traced(kOlder + "BaseDeviceListener", traced("KRVDeviceCore::RegisterForDeviceEvents")) +
              traced(kOlder + "~BaseDeviceListener", traced("KRVDeviceCore::UnRegisterForDeviceEvents")),
          {},
          traced(kNewer + "BaseDeviceListener2", traced("KRVDeviceCore::RegisterForDeviceEvents")) +
              traced(kNewer + "~BaseDeviceListener2", traced("KRVDeviceCore::UnregisterForDeviceEvents"))}},
        {"getInterfaceQuery", nullptr, slot([](IDeviceListener& l) { l.getInterfaceQuery(); }),
         tracedByTwo("getInterfaceQuery")},
        {"ring", nullptr, slot([](IDeviceListener& l) { l.ring(true); }), tracedByTwo("ring")},
        {"getAudioState", nullptr, slot([](IDeviceListener& l) { int32_t s = 0; l.getAudioState(&s); }),
         tracedByTwo("getAudioState")},
        {"setAudioState", nullptr, slot([](IDeviceListener& l) { l.setAudioState(1); }), tracedByTwo("setAudioState")},
        {"getMute", nullptr, slot([](IDeviceListener& l) { bool m = false; l.getMute(&m); }), tracedByTwo("getMute")},
        {"setMute", nullptr, slot([](IDeviceListener& l) { l.setMute(true); }),
         {traced(kOlder + "setMute", {"DeviceManager I " + kOlder + "setMute - Enter setMute value: 1"}),
          traced(kDisplay + "setMute", {"DeviceManager I " + kDisplay + "setMute - Enter setMute value: 1"}),
          {"DeviceManager I " + kNewer + "setMute - Enter " + kNewer + "setMute value: 1"}}},
        {"setMute, the device without the mute usage", [](Rig& rig) { rig.attributes.olderButtons.clear(); },
         slot([](IDeviceListener& l) { l.setMute(true); }),
         {traced(kOlder + "setMute", {"DeviceManager I " + kOlder + "setMute - Enter setMute value: 1",
                                      "DeviceManager E " + kOlder +
                                          "SetDeviceMute - Can't set mute, device doesn't have Mute usage"}),
          traced(kDisplay + "setMute", {"DeviceManager I " + kDisplay + "setMute - Enter setMute value: 1"}),
          {"DeviceManager I " + kNewer + "setMute - Enter " + kNewer + "setMute value: 1"}}},
        {"setMute, held for the timer", mutedOnce, [](Rig& rig) { ASSERT_TRUE(rig.pacing.fire()); },
         {traced(kOlder + "DelayedMuteTimerExpired"), traced(kDisplay + "DelayedMuteTimerExpired"),
          traced(kNewer + "DelayedMuteTimerExpired")}},
        {"getDocksense", nullptr, slot([](IDeviceListener& l) { bool e = false; l.getDocksense(&e); }),
         tracedByTwo("getDocksense")},
        {"setDocksense", nullptr, slot([](IDeviceListener& l) { l.setDocksense(true); }), tracedByTwo("setDocksense")},
        {"getAudioMixerState", nullptr, slot([](IDeviceListener& l) { uint32_t s = 0; l.getAudioMixerState(&s); }),
         tracedByTwo("getAudioMixerState")},
        {"setAudioMixerState", nullptr, slot([](IDeviceListener& l) { l.setAudioMixerState(1); }),
         tracedByTwo("setAudioMixerState")},
        {"getDefaultLine", nullptr, slot([](IDeviceListener& l) { uint32_t s = 0; l.getDefaultLine(&s); }),
         tracedByTwo("getDefaultLine")},
        {"setDefaultLine", nullptr, slot([](IDeviceListener& l) { l.setDefaultLine(1); }), tracedByTwo("setDefaultLine")},
        {"inCall", nullptr, slot([](IDeviceListener& l) { l.inCall(true); }), tracedByTwo("inCall")},
        {"setActiveLink", nullptr, slot([](IDeviceListener& l) { l.setActiveLink(1, true); }),
         tracedByTwo("setActiveLink")},
        {"isLineActive", nullptr, slot([](IDeviceListener& l) { bool a = false; l.isLineActive(1, &a); }),
         tracedByTwo("isLineActive")},
        {"hold", nullptr, slot([](IDeviceListener& l) { l.hold(1, true); }), tracedByTwo("hold")},
        {"getHoldState", nullptr, slot([](IDeviceListener& l) { bool h = false; l.getHoldState(1, &h); }),
         tracedByTwo("getHoldState")},
        {"getAudioLinkState", nullptr, slot([](IDeviceListener& l) { uint32_t s = 0; l.getAudioLinkState(&s); }),
         tracedByTwo("getAudioLinkState")},
        {"getAudioLocation", nullptr, slot([](IDeviceListener& l) { uint32_t s = 0; l.getAudioLocation(&s); }),
         tracedByTwo("getAudioLocation")},
        {"registerCallback and unregisterCallback", nullptr,
         [](Rig& rig) {
             // A local application is enough because it is unregistered again before it goes out
             // of scope.
             Application other;
             rig.listener->registerCallback(&other);
             rig.listener->unregisterCallback(&other);
         },
         {}},
        {"unregisterAllCallbacks", nullptr, slot([](IDeviceListener& l) { l.unregisterAllCallbacks(); }),
         {traced(kOlder + "unregisterAllCallbacks"), traced(kDisplay + "unregisterAllCallbacks"), {}}},
        {"onButtonPressed", nullptr,
         onFace<IDeviceEventsCallback>([](IDeviceEventsCallback& f) { f.onButtonPressed(ButtonEventArgs{}); }),
         tracedByTwo("onButtonPressed")},
        {"onMuteStateChanged", nullptr,
         onFace<IDeviceEventsCallback>([](IDeviceEventsCallback& f) { f.onMuteStateChanged(ButtonEventArgs{}); }),
         tracedByTwo("onMuteStateChanged")},
        {"onAudioStateChanged", nullptr,
         onFace<IDeviceEventsCallback>([](IDeviceEventsCallback& f) { f.onAudioStateChanged(ButtonEventArgs{}); }),
         tracedByTwo("onAudioStateChanged")},
        {"onTalkButtonPressed", nullptr,
         onFace<IDeviceEventsCallback>([](IDeviceEventsCallback& f) { f.onTalkButtonPressed(ButtonEventArgs{}); }),
         tracedByTwo("onTalkButtonPressed")},
        {"onFlashButtonPressed", nullptr,
         onFace<IDeviceEventsCallback>([](IDeviceEventsCallback& f) { f.onFlashButtonPressed(ButtonEventArgs{}); }),
         tracedByTwo("onFlashButtonPressed")},
        {"onSmartButtonPressed", nullptr,
         onFace<IDeviceEventsCallback>([](IDeviceEventsCallback& f) { f.onSmartButtonPressed(ButtonEventArgs{}); }),
         tracedByTwo("onSmartButtonPressed")},
        {"onBatteryLevelChanged", nullptr,
         onFace<IDeviceEventsExtCallback>([](IDeviceEventsExtCallback& f) { f.onBatteryLevelChanged(50u); }),
         tracedByTwo("onBatteryLevelChanged")},
        {"onHeadsetStateChanged", nullptr,
         onFace<IDeviceEventsExtCallback>([](IDeviceEventsExtCallback& f) { f.onHeadsetStateChanged(headsetState(1)); }),
         tracedByTwo("onHeadsetStateChanged")},
        {"onBaseEventReceived", nullptr,
         onFace<IBaseEventsCallback>([](IBaseEventsCallback& f) { f.onBaseEventReceived(baseEvent(5)); }),
         tracedByTwo("onBaseEventReceived")},
        {"onPresenceChanged", nullptr,
         onFace<IMobilePresenceEventsCallback>(
             [](IMobilePresenceEventsCallback& f) { f.onPresenceChanged(MobilePresenceEventArgs{}); }),
         tracedByTwo("onPresenceChanged")},
        {"onQuillonReceived", nullptr,
         onFace<IQuillonEventsCallback>([](IQuillonEventsCallback& f) { f.onQuillonReceived(QuillonEventArgs{}); }),
         {{}, {}, traced(kNewer + "onQuillonReceived")}},
        {"audio-intelligence reports", nullptr,
         onFace<IAudioIntelligenceEventsCallback>([](IAudioIntelligenceEventsCallback& f) {
             // 85.5, 2.25 and 70.5 are exact in binary floating point, so the logged text shows
             // them without rounding digits.
             AALAcousticIncidentReport incident;
             incident.activeLimiters = 3;
             incident.incidentDuration = 40;
             incident.preLimiterSplEstimate = 85.5f;
             incident.gainReduction = 2.25f;
             f.onAALAcousticIncidentReportRecieved(incident);
             AALTWAReport twa;
             twa.preLimiterLongTermSplEstimate = 70.5f;
             twa.longTermAverageSplEstimate = 68;
             f.onAALTWAReportRecieved(twa);
             // The third report reuses the second one's data and writes no line, which is why two
             // lines are expected for three calls.
             f.onAALReservedReportRecieved(twa);
         }),
         {{},
          {},
          {"DeviceManager I " + kNewer +
               "onAALAcousticIncidentReportRecieved - AAL acoustic incident report: active limiters: 3, incident "
               "duration: 40, pre limiter SPL estimate: 85.5, gain Reduction: 2.25",
           "DeviceManager I " + kNewer +
               "onAALTWAReportRecieved - AAL TWA report: pre Limiter Long Term SPL Estimate: 70.5, "
               "estimateOfTheLongTermAverageSPL: 68"}}},
        {"HID-pipe data and dialed keys", nullptr,
         [](Rig& rig) {
             // Each face is checked on its own, since a listener may have one and not the other.
             // Those that have them must stay silent.
             if (auto* pipe = rig.face<IHIDPipeEventsCallback>())
                 pipe->onHIDPipeDataReceived(HidPipeEventArgs{});
             if (auto* keys = rig.face<IDialedKeyReceiver>())
                 keys->onDialedKeyReceived(5);
         },
         {}},
        {"Brannock reports", nullptr,
         onFace<IBrannockListener>([](IBrannockListener& f) {
             f.onBrannockMuteChanged(true);
             f.onBrannockStateChanged(true);
         }),
         {}},
        {"display messages", nullptr,
         onFace<IDisplayDeviceListener>([](IDisplayDeviceListener& f) {
             // Five calls but four traces: GetDisplayValue writes no line.
             f.SetLocale(0x0409);
             f.SetPresence(1, 2);
             f.SetDefaultSoftphone(2);
             f.SetSoftphoneName(2, L"AB");
             f.GetDisplayValue();
         }),
         {{},
          traced("HidPipeDataEncode::SetLocale") + traced("HidPipeDataEncode::SetPresence") +
              traced("HidPipeDataEncode::SetDefaultSoftphone") + traced("HidPipeDataEncode::SetSoftphoneName"),
          {}}},
    };
}

// The listener's lines: every component line but the observer lists' and the
// host command's own.
template <class Act>
Lines listenerLines(Act&& act)
{
    // Both patterns begin with a space so that they match where a function's name starts. Without
    // the filter, the lists would also hold lines from the observer lists and the host command,
    // which the rows don't expect.
    return krvtest::linesWritten(act, [](const std::string& line) {
        return line.find(" DMUtility::") == std::string::npos &&
               line.find(" KRVDeviceCore::BaseHostCommand") == std::string::npos;
    });
}

TEST(ListenerLines, EverySlotAndEventFaceWritesTheWholeSequence)
{
    for (const auto& row : lineRows()) {
        const std::pair<Kind, Lines> expected[] = {
            {Kind::Older, row.lines.older}, {Kind::Display, row.lines.display}, {Kind::Newer, row.lines.newer}};
        for (const auto& [kind, lines] : expected) {
            SCOPED_TRACE(std::string(row.name) + ", listener " + std::to_string(static_cast<int>(kind)));
            // The rig is built before the capture starts and released after it ends, so lines from
            // its own construction and release don't get into the comparison.
            Rig rig(kind);
            if (row.setup)
                row.setup(rig);
            // Whole lists are compared, so an extra line, a lost line or a changed order fails the
            // row.
            EXPECT_EQ(listenerLines([&] { row.act(rig); }), lines);
        }
    }
}

} // namespace
