// The Orvel listener: its request slots over a device of fakes (no command, a
// command without the Orvel interfaces, null out-parameters), its event
// translation, and the whole chain on the simulated Orvel with the real
// command and decoder.

#include "devicecore/legacyhandlers/orvel_device_listener.h"

#include "devicecore/events/listener_test_rig.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/orvel_event.h"
#include "devicecore/legacyhandlers/orvel_test_rig.h"
#include "devicecore/events/observable_base.h"
#include "platform/audio/memory_backend.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using KRVDeviceCore::OrvelDeviceListener;
using krvtest::listeners::Application;
using krvtest::listeners::ListenerDevice;
using krvtest::listeners::RecordingCommand;
using Strings = std::vector<std::string>;

// An events object with the generic interfaces only, or with IOrvelEvents too.
class PlainEvents : public IDeviceEvents, public IDeviceEventsExt {
public:
    // No query object is offered here, yet SubscribesToWhatTheEventsObjectOffers expects events
    // from every list of these fakes, so the listener must not depend on getting its interfaces
    // through this call.
    IDeviceEventsQuery* getInterfaceQuery() override { return nullptr; }
    // Registration goes into a real ObservableBase through DMUtility::subscribe, not into a stub,
    // so cancelling, cleanup and waiting for a running delivery behave as they do in the library's
    // own lists.
    DMResult regCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::subscribe(device, cb); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::unsubscribe(device, cb); }
    // Reports are accepted and dropped. Nothing is decoded in this fake, so an event reaches the
    // listener only when a test fires one of the lists itself.
    DMResult setInputReport(const uint8_t*, int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return DMUtility::subscribe(ext, cb); }
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return DMUtility::unsubscribe(ext, cb); }

    // The lists are public because the tests are the event source: they call fire on them directly
    // and later check what is still subscribed.
    DMUtility::detail::ObservableBase<IDeviceEventsCallback> device;
    DMUtility::detail::ObservableBase<IDeviceEventsExtCallback> ext;
};

// Adds the third event interface next to the two generic ones. Running the same listener over
// PlainEvents and over this class shows that the Orvel subscription is optional and that the
// generic ones work without it.
class OrvelEvents : public PlainEvents, public IOrvelEvents {
public:
    DMResult regCbOrvelEvents(IOrvelEventsCallback* cb) override { return DMUtility::subscribe(orvel, cb); }
    DMResult unregCbOrvelEvents(IOrvelEventsCallback* cb) override { return DMUtility::unsubscribe(orvel, cb); }

    DMUtility::detail::ObservableBase<IOrvelEventsCallback> orvel;
};

// Which field counts depends on the event it is passed to: onButtonPressed publishes the id,
// onAudioStateChanged the press state, and onMuteStateChanged chooses its value from the flag. For
// example, button(8, 2) given to onAudioStateChanged is expected as "state 2 2", with the 8
// unused.
ButtonEventArgs button(uint32_t id, uint32_t press = 0, bool flag = false)
{
    ButtonEventArgs args;
    args.buttonId = id;
    args.pressState = press;
    args.onOff = flag;
    return args;
}

// A device of fakes: `withCommand` gives it the older command (no Orvel
// interfaces), else none.
struct FakeRig {
    // The order matters: the command needs the device, and the command and events must be on the
    // device before the listener is built, because the listener subscribes inside its constructor.
    // The events pointer is not owned, so the caller's object has to outlive the rig.
    explicit FakeRig(bool withCommand, IDeviceEvents* events = nullptr)
    {
        device = std::make_unique<ListenerDevice>(&attributes, L"orvel-1");
        if (withCommand) {
            // The rig keeps ownership of the command and the device gets only the raw pointer.
            // Without a command that pointer is left as ListenerDevice sets it up.
            command = std::make_unique<RecordingCommand>(device.get());
            device->command = command.get();
        }
        device->events = events;
        // Created with a plain new because the listener destroys itself in Release; a smart
        // pointer with the default deleter would bypass that path.
        listener = new OrvelDeviceListener(device.get());
        listener->registerCallback(&app);
    }
    // The destructor body runs before any member is destroyed, so the listener cancels its
    // subscriptions while the device, the command and the application still exist.
    ~FakeRig() { listener->Release(); }

    // Declaration order is part of the design: the device holds the address of the attributes and
    // the command that of the device, and members are destroyed in reverse, so each goes before
    // what it points to.
    krvtest::hostcommand::FakeAttributes attributes;
    std::unique_ptr<ListenerDevice> device;
    std::unique_ptr<RecordingCommand> command;
    Application app;
    OrvelDeviceListener* listener = nullptr;
};

// One request slot per entry: the call to make and the number it must return when the device has
// no host command. The numbers differ between slots, which is why each is listed rather than
// shared.
struct SlotCase {
    const char* name;
    std::function<DMResult(IDeviceListener&)> call;
    int noCommand;
};

// The missing code belongs to the slot and not to the getter or setter kind: getMute gives 1 but
// setMute gives 5, while for the mixer state it is the getter that gives 5 and the setter 1.
TEST(OrvelListenerSlots, WithoutAHostCommandEachSlotGivesItsMissingCode)
{
    // Real variables stand behind the out-parameters because a null one would give 3 and hide the
    // missing code. The lambdas capture them by reference, so they must live as long as the table.
    uint32_t u = 7;
    bool b = true;
    const SlotCase cases[] = {
        {"ring", [](IDeviceListener& l) { return l.ring(true); }, 1},
        {"setAudioState", [](IDeviceListener& l) { return l.setAudioState(1); }, 1},
        {"getMute", [&](IDeviceListener& l) { return l.getMute(&b); }, 1},
        {"setMute", [](IDeviceListener& l) { return l.setMute(true); }, 5},
        {"getDocksense", [&](IDeviceListener& l) { return l.getDocksense(&b); }, 5},
        {"setDocksense", [](IDeviceListener& l) { return l.setDocksense(true); }, 5},
        {"getAudioMixerState", [&](IDeviceListener& l) { return l.getAudioMixerState(&u); }, 5},
        {"setAudioMixerState", [](IDeviceListener& l) { return l.setAudioMixerState(1); }, 1},
        {"getDefaultLine", [&](IDeviceListener& l) { return l.getDefaultLine(&u); }, 1},
        {"setDefaultLine", [](IDeviceListener& l) { return l.setDefaultLine(0); }, 5},
        {"setDefaultLine 3", [](IDeviceListener& l) { return l.setDefaultLine(3); }, 5},
        {"inCall", [](IDeviceListener& l) { return l.inCall(true); }, 5},
        {"setActiveLink", [](IDeviceListener& l) { return l.setActiveLink(0, true); }, 1},
        {"isLineActive", [&](IDeviceListener& l) { return l.isLineActive(0, &b); }, 1},
        {"hold", [](IDeviceListener& l) { return l.hold(0, true); }, 1},
        {"getHoldState", [&](IDeviceListener& l) { return l.getHoldState(0, &b); }, 1},
    };
    FakeRig rig(false);
    for (const auto& c : cases)
        EXPECT_EQ(c.noCommand, static_cast<int>(c.call(*rig.listener))) << c.name;
    // Starts at 9 so that a write can be seen. The slot reports 1 for the missing command and
    // still sets the state to 0, so a caller that ignores the result reads 0 and not its old
    // value.
    int32_t state = 9;
    EXPECT_EQ(1, rig.listener->getAudioState(&state));
    EXPECT_EQ(0, state);
    // These two slots also clear their out-parameter while failing: both go from 9 to 0 although
    // the result is 5.
    uint32_t link = 9, location = 9;
    EXPECT_EQ(5, rig.listener->getAudioLinkState(&link));
    EXPECT_EQ(5, rig.listener->getAudioLocation(&location));
    EXPECT_EQ(0u, link);
    EXPECT_EQ(0u, location);
}

TEST(OrvelListenerSlots, NullOutParametersGiveThree)
{
    // Both rigs are needed to show that the null check comes first: without a command the slots
    // would otherwise give 1 or 5, and with one the request could reach the command.
    for (bool withCommand : {false, true}) {
        FakeRig rig(withCommand);
        IDeviceListener& l = *rig.listener;
        EXPECT_EQ(3, l.getAudioState(nullptr));
        EXPECT_EQ(3, l.getMute(nullptr));
        EXPECT_EQ(3, l.getDocksense(nullptr));
        EXPECT_EQ(3, l.getAudioMixerState(nullptr));
        EXPECT_EQ(3, l.getDefaultLine(nullptr));
        EXPECT_EQ(3, l.isLineActive(0, nullptr));
        EXPECT_EQ(3, l.getHoldState(0, nullptr));
        EXPECT_EQ(3, l.getAudioLinkState(nullptr));
        EXPECT_EQ(3, l.getAudioLocation(nullptr));
        // An empty record proves that the null pointer was stopped in the listener and not passed
        // on for the command to refuse.
        if (rig.command)
            EXPECT_EQ(Strings{}, rig.command->take());
    }
}

TEST(OrvelListenerSlots, ACommandWithoutTheOrvelInterfacesAndTheDefaultLine)
{
    FakeRig rig(true);
    // Unlike getAudioState without a command, this slot leaves the caller's value alone when the
    // interface is lacking: the 9 is still there after the result 5.
    uint32_t state = 9;
    EXPECT_EQ(5, rig.listener->getAudioMixerState(&state));
    EXPECT_EQ(9u, state);
    // The same 1 as with no command at all. A caller cannot tell from this code whether the device
    // lacks a command or the command lacks the interface.
    EXPECT_EQ(1, rig.listener->setAudioMixerState(1));
    EXPECT_EQ(3, rig.listener->setDefaultLine(3));
    EXPECT_EQ(Strings{}, rig.command->take());
    EXPECT_EQ(0, rig.listener->setDefaultLine(0));
    EXPECT_EQ(Strings{"line 0"}, rig.command->take());
    // getMute gives the command's own result.
    rig.command->getMuteResult = static_cast<DMResult>(8);
    bool muted = true;
    // The slot's own codes here are 1 for a missing command and 3 for a null pointer, so an 8 can
    // only have come through unchanged from the command.
    EXPECT_EQ(8, rig.listener->getMute(&muted));
}

// The result codes are part of the contract: 0 for done, 1 for a callback that is already
// registered, 3 for null and 4 for removing one that is not registered.
TEST(OrvelListenerSlots, CallbackRegistration)
{
    FakeRig rig(false);
    Application other;
    EXPECT_EQ(0, rig.listener->registerCallback(&other));
    EXPECT_EQ(1, rig.listener->registerCallback(&other));
    EXPECT_EQ(3, rig.listener->registerCallback(nullptr));
    // Calling the event method directly skips the subscriptions, so the test depends only on the
    // listener's own callback list. Both registered applications receive the record.
    rig.listener->onButtonPressed(button(2));
    EXPECT_EQ(Strings{"button 1 2"}, other.take());
    EXPECT_EQ(0, rig.listener->unregisterCallback(&other));
    EXPECT_EQ(4, rig.listener->unregisterCallback(&other));
    EXPECT_EQ(3, rig.listener->unregisterCallback(nullptr));
    rig.listener->onButtonPressed(button(2));
    EXPECT_EQ(Strings{}, other.take());
    EXPECT_EQ(0, rig.listener->registerCallback(&other));
    // Clears every callback, including the rig's own application, which is why the event that
    // follows reaches nobody.
    EXPECT_EQ(0, rig.listener->unregisterAllCallbacks());
    rig.listener->onButtonPressed(button(2));
    EXPECT_EQ(Strings{}, other.take());
    // Three events were sent and two arrived: the first with both applications registered, the
    // second after only the other one had left, and the third after the list was emptied.
    EXPECT_EQ((Strings{"button 1 2", "button 1 2"}), rig.app.take());
}

TEST(OrvelListenerEvents, EachEventBecomesItsRecord)
{
    struct Case {
        // The expected records are a list so that an event that must publish nothing can be
        // written as an empty one and checked in the same way as the rest.
        std::function<void(OrvelDeviceListener&)> event;
        Strings records;
    };
    // The code is captured by value because the returned lambda runs long after this call has
    // ended; a reference to the parameter would dangle by then.
    auto base = [](uint32_t code) {
        return [code](OrvelDeviceListener& l) { l.onBaseButtonPressed(OrvelBaseEventArgs(code)); };
    };
    auto headset = [](uint32_t kind) {
        return [kind](OrvelDeviceListener& l) {
            HeadsetStateEventArgs args;
            args.kind = kind;
            l.onHeadsetStateChanged(args);
        };
    };
    // Base codes are not mapped by a simple offset. Codes 1 and 8 keep their number, 9 and 10
    // become mobile 4 and 5, and 11 to 14 become basestate 1, 3, 2 and 4. Code 15 gives nothing,
    // and basestate 5 comes from the call mute event, whatever its state. Headset kinds 1 and 5
    // give 8 and 12, which is the kind plus 7, while 0 and 6 give 0.
    const Case cases[] = {
        {base(1), {"base 3 1"}},
        {base(8), {"base 3 8"}},
        {base(9), {"mobile 6 4"}},
        {base(10), {"mobile 6 5"}},
        {base(11), {"basestate 4 1"}},
        {base(12), {"basestate 4 3"}},
        {base(13), {"basestate 4 2"}},
        {base(14), {"basestate 4 4"}},
        {base(16), {"basestate 4 6"}},
        {base(17), {"basestate 4 7"}},
        {base(0), {}},
        {base(15), {}},
        {base(18), {}},
        {base(19), {}},
        {base(20), {}},
        {base(21), {}},
        {base(22), {}},
        {base(23), {}},
        {[](OrvelDeviceListener& l) { l.onCallMuteChanged(0); }, {"basestate 4 5"}},
        {[](OrvelDeviceListener& l) { l.onCallMuteChanged(1); }, {"basestate 4 5"}},
        {headset(1), {"state 2 8"}},
        {headset(5), {"state 2 12"}},
        {headset(6), {"state 2 0"}},
        {headset(0), {"state 2 0"}},
        {[](OrvelDeviceListener& l) { l.onButtonPressed(button(7)); }, {"button 1 7"}},
        {[](OrvelDeviceListener& l) { l.onMuteStateChanged(button(5, 0, true)); }, {"state 2 5"}},
        {[](OrvelDeviceListener& l) { l.onMuteStateChanged(button(5, 0, false)); }, {"state 2 6"}},
        {[](OrvelDeviceListener& l) { l.onAudioStateChanged(button(8, 1)); }, {"state 2 1"}},
        {[](OrvelDeviceListener& l) { l.onAudioStateChanged(button(8, 2)); }, {"state 2 2"}},
        {[](OrvelDeviceListener& l) { l.onAudioStateChanged(button(8, 0)); }, {"state 2 0"}},
        {[](OrvelDeviceListener& l) { l.onBatteryLevelChanged(4); }, {"state 2 7"}},
        {[](OrvelDeviceListener& l) { l.onTalkButtonPressed(button(7)); }, {}},
        {[](OrvelDeviceListener& l) { l.onFlashButtonPressed(button(3)); }, {}},
        {[](OrvelDeviceListener& l) { l.onSmartButtonPressed(button(6)); }, {}},
        {[](OrvelDeviceListener& l) { l.onDeviceConfigReceived(DeviceConfigEventArgs{}); }, {}},
        {[](OrvelDeviceListener& l) { l.onDeviceVersionReceived(DeviceVersionEventArgs{}); }, {}},
    };
    // No command is needed: translating an event works from its arguments alone and asks the
    // device nothing.
    FakeRig rig(false);
    int i = 0;
    for (const auto& c : cases) {
        c.event(*rig.listener);
        // Taking the records after every event keeps the cases independent, so a late or extra
        // record shows up at the case that caused it or the one right after.
        EXPECT_EQ(c.records, rig.app.take()) << "case " << i;
        ++i;
    }
}

// Every request slot's and every event callback's lines, whole and in order:
// the listener's trace, its list's delivery and what it reads of the record.
TEST(OrvelListenerLines, EveryOperationWritesExactlyItsLines)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    // Wraps the inner lines in the scope of one listener operation. The nesting is checked as
    // well, so a delivery traced after its operation had ended would fail the row.
    auto own = [](const std::string& op, const Lines& inner = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::OrvelDeviceListener::" + op, inner);
    };
    const Lines delivered = krvtest::delivery("IDeviceListenerCallback", "DeviceManager");
    // Reading the code of a base event writes lines of its own. They come before the delivery, and
    // they are expected even when the code turns out to have no record.
    const Lines read = krvtest::scopeLines("<>", "OrvelBaseEventArgs::get_OrvelBaseEvent");
    auto list = [](const std::string& op) {
        return krvtest::scopeLines("DeviceManager", krvtest::observerList("IDeviceListenerCallback") + op);
    };
    Application other;
    uint32_t u = 0;
    int32_t state = 0;
    bool b = false;
    // Code 11 maps to a record and 15 does not, so together they show the read in both cases and
    // the delivery only in the first.
    const OrvelBaseEventArgs line0(11), unmapped(15);
    HeadsetStateEventArgs headsetState;
    headsetState.kind = 1;
    struct Row {
        const char* name;
        std::function<void(OrvelDeviceListener&)> call;
        Lines expected;
    };
    // The rows share one listener and run from top to bottom. The other application must be
    // registered before the row that removes it, and the row that clears the list stays last, so
    // that the event rows run with the rig's application still registered.
    const Row rows[] = {
        {"ring", [](auto& l) { l.ring(true); }, own("ring")},
        {"getAudioState", [&](auto& l) { l.getAudioState(&state); }, own("getAudioState")},
        {"setAudioState", [](auto& l) { l.setAudioState(1); }, own("setAudioState")},
        {"getMute", [&](auto& l) { l.getMute(&b); }, own("getMute")},
        {"setMute", [](auto& l) { l.setMute(true); }, own("setMute")},
        {"getDocksense", [&](auto& l) { l.getDocksense(&b); }, own("getDocksense")},
        {"setDocksense", [](auto& l) { l.setDocksense(true); }, own("setDocksense")},
        {"getAudioMixerState", [&](auto& l) { l.getAudioMixerState(&u); }, own("getAudioMixerState")},
        {"setAudioMixerState", [](auto& l) { l.setAudioMixerState(1); }, own("setAudioMixerState")},
        {"getDefaultLine", [&](auto& l) { l.getDefaultLine(&u); }, own("getDefaultLine")},
        {"setDefaultLine", [](auto& l) { l.setDefaultLine(0); }, own("setDefaultLine")},
        {"inCall", [](auto& l) { l.inCall(true); }, own("inCall")},
        {"setActiveLink", [](auto& l) { l.setActiveLink(0, true); }, own("setActiveLink")},
        {"isLineActive", [&](auto& l) { l.isLineActive(0, &b); }, own("isLineActive")},
        {"hold", [](auto& l) { l.hold(0, true); }, own("hold")},
        {"getHoldState", [&](auto& l) { l.getHoldState(0, &b); }, own("getHoldState")},
        {"getAudioLinkState", [&](auto& l) { l.getAudioLinkState(&u); }, own("getAudioLinkState")},
        {"getAudioLocation", [&](auto& l) { l.getAudioLocation(&u); }, own("getAudioLocation")},
        {"registerCallback", [&](auto& l) { l.registerCallback(&other); }, own("registerCallback", list("subscribe"))},
        {"unregisterCallback", [&](auto& l) { l.unregisterCallback(&other); },
         own("unregisterCallback", list("cancel_subscription"))},
        {"onButtonPressed", [](auto& l) { l.onButtonPressed(button(7)); }, own("onButtonPressed", delivered)},
        {"onTalkButtonPressed", [](auto& l) { l.onTalkButtonPressed(button(7)); }, own("onTalkButtonPressed")},
        {"onMuteStateChanged", [](auto& l) { l.onMuteStateChanged(button(5, 0, true)); },
         own("onMuteStateChanged", delivered)},
        {"onAudioStateChanged", [](auto& l) { l.onAudioStateChanged(button(8, 1)); },
         own("onAudioStateChanged", delivered)},
        {"onFlashButtonPressed", [](auto& l) { l.onFlashButtonPressed(button(3)); }, own("onFlashButtonPressed")},
        {"onSmartButtonPressed", [](auto& l) { l.onSmartButtonPressed(button(6)); }, own("onSmartButtonPressed")},
        {"onBatteryLevelChanged", [](auto& l) { l.onBatteryLevelChanged(4); }, own("onBatteryLevelChanged", delivered)},
        {"onHeadsetStateChanged", [&](auto& l) { l.onHeadsetStateChanged(headsetState); },
         own("onHeadsetStateChanged", delivered)},
        {"onBaseButtonPressed", [&](auto& l) { l.onBaseButtonPressed(line0); },
         own("onBaseButtonPressed", read + delivered)},
        {"onBaseButtonPressed of no record", [&](auto& l) { l.onBaseButtonPressed(unmapped); },
         own("onBaseButtonPressed", read)},
        {"onCallMuteChanged", [](auto& l) { l.onCallMuteChanged(1); }, own("onCallMuteChanged", delivered)},
        {"onDeviceConfigReceived", [](auto& l) { l.onDeviceConfigReceived(DeviceConfigEventArgs{}); },
         own("onDeviceConfigReceived")},
        {"onDeviceVersionReceived", [](auto& l) { l.onDeviceVersionReceived(DeviceVersionEventArgs{}); },
         own("onDeviceVersionReceived")},
        {"unregisterAllCallbacks", [](auto& l) { l.unregisterAllCallbacks(); },
         own("unregisterAllCallbacks", list("cancel_all_subscriptions"))},
    };
    FakeRig rig(true);
    // Only lines from functions matching these names are compared, so whatever else logs under the
    // two loggers does not disturb the expected rows. An operation that begins to trace through
    // another function needs its name added here.
    const std::vector<std::string> functions = {"KRVDeviceCore::OrvelDeviceListener::", "OrvelBaseEventArgs::",
                                                "DM_xcptnet", krvtest::observerList("IDeviceListenerCallback")};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Loggers and capture are created anew for each row, so no line of an earlier row can be
        // counted in a later one.
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        row.call(*rig.listener);
        EXPECT_EQ(log.componentLines({{"<>", "DeviceManager"}, functions}), row.expected);
    }
    // Drops the records that the event rows left with the application; this test is about log
    // lines only.
    rig.app.take();
    // Construction registers and Release destroys, each inside its own trace.
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    (new OrvelDeviceListener(rig.device.get()))->Release();
    // The filter is wider than in the rows because Register and Unregister are not members of the
    // listener class and would be left out by the narrower names. Their scopes are empty here, as
    // this rig has no events object to subscribe to.
    EXPECT_EQ(log.componentLines({{"<>", "DeviceManager"}, {"KRVDeviceCore::"}}),
              own("OrvelDeviceListener", krvtest::scopeLines("<>", "KRVDeviceCore::Register")) +
                  own("Release", own("~OrvelDeviceListener", krvtest::scopeLines("<>", "KRVDeviceCore::Unregister"))));
}

TEST(OrvelListenerEvents, SubscribesToWhatTheEventsObjectOffers)
{
    // Declared outside the block because the rig's end still cancels subscriptions on it. Were it
    // destroyed first, the listener would be using a dead object.
    PlainEvents plain;
    {
        FakeRig rig(false, &plain);
        plain.device.fire(&IDeviceEventsCallback::onButtonPressed, button(4));
        plain.ext.fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, 3u);
        // The battery level itself is not passed on: level 3 here and level 4 in the translation
        // test both give "state 2 7".
        EXPECT_EQ((Strings{"button 1 4", "state 2 7"}), rig.app.take());
    }
    OrvelEvents orvel;
    // Holds just the address, because the listener is destroyed with the block and the check after
    // it needs something to look up.
    const void* gone = nullptr;
    {
        FakeRig rig(false, &orvel);
        // With several base classes, each callback base can sit at its own address inside the
        // listener. The cast picks the one that was registered, and the void pointer is later cast
        // back to that same type; starting from the listener's own address could look up the wrong
        // one.
        auto* callback = static_cast<IOrvelEventsCallback*>(rig.listener);
        gone = callback;
        EXPECT_TRUE(orvel.orvel.is_subscribed(callback));
        orvel.orvel.fire(&IOrvelEventsCallback::onBaseButtonPressed, OrvelBaseEventArgs(12));
        EXPECT_EQ(Strings{"basestate 4 3"}, rig.app.take());
    }
    // The listener's end cancelled all three subscriptions.
    EXPECT_FALSE(orvel.orvel.is_subscribed(static_cast<IOrvelEventsCallback*>(const_cast<void*>(gone))));
    // Cleanup comes before the sizes are read, so that entries already cancelled but still held in
    // a list are not counted as subscriptions.
    orvel.orvel.cleanup();
    orvel.device.cleanup();
    orvel.ext.cleanup();
    // The sizes are unsigned, so one sum is enough: it is zero when all three lists are empty.
    EXPECT_EQ(0u, orvel.orvel.size() + orvel.device.size() + orvel.ext.size());
}

// The events object delivers on its own thread while listeners come and go:
// a listener's end waits for a delivery to it that is under way, so none
// reaches a freed listener.
TEST(OrvelListenerEvents, EndingWhileTheEventsObjectDeliversIsSafe)
{
    // Shared by the firing thread and by every rig, so it is declared first and outlives them all.
    OrvelEvents orvel;
    std::atomic<bool> stop{false};
    // Fires the Orvel and the generic list in turn, without pause, so a listener may end during a
    // delivery from either. Until the join, nothing here may leave the test early: destroying a
    // thread that has not been joined terminates the program.
    std::thread source([&] {
        while (!stop) {
            orvel.orvel.fire(&IOrvelEventsCallback::onBaseButtonPressed, OrvelBaseEventArgs(11));
            orvel.device.fire(&IDeviceEventsCallback::onButtonPressed, button(1));
        }
    });
    // Each round builds, registers and releases a listener on this thread while the other one
    // fires. No records are checked, because how many arrive in a round depends on timing.
    for (int i = 0; i < 50; ++i) {
        FakeRig rig(false, &orvel);
        // Gives the firing thread a chance to run while the listener is subscribed; otherwise many
        // rounds could end before any delivery begins.
        std::this_thread::yield();
    }
    // Has to come before the join, since the loop ends only on this flag. The lists are cleaned
    // and measured after the join, when nothing fires any more.
    stop = true;
    source.join();
    orvel.orvel.cleanup();
    orvel.device.cleanup();
    EXPECT_EQ(0u, orvel.orvel.size() + orvel.device.size());
}

// Notes the raw MOC report 07 09 01 that the test sends after the reports it
// checks: the device hands it to its raw callbacks after the decoder.
class Sentinel : public IDeviceCallback {
public:
    void onDataReceived(const InputReportRecord& r) override
    {
        // All three bytes must match, so ordinary reports from the keys under test are not taken
        // for the marker.
        if (r.data[0] == 7 && r.data[1] == 9 && r.data[2] == 1) {
            // The report may arrive on a thread other than the one in wait, so the count is
            // changed under the same mutex that wait holds when it reads it.
            std::lock_guard<std::mutex> lock(mutex_);
            ++seen_;
            changed_.notify_all();
        }
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting on the count and not on the bare notification means that a marker which arrived
        // before the call still counts and a spurious wake-up does not. The time limit turns a
        // lost marker into a failed test instead of a hang.
        const bool seen = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_ > 0; });
        // Uses up one marker, so a second wait needs a second report and cannot succeed on the
        // first one.
        if (seen)
            --seen_;
        return seen;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int seen_ = 0;
};

// The Orvel command, decoder and listener on one simulated Orvel.
TEST(OrvelListenerOnTheDevice, KeysAndRequestsReachTheDevice)
{
    // Installed before the rig is built, so the device finds the in-memory audio system from the
    // start, and removed only after the block has destroyed the rig.
    platform::audio::testhooks::setAudioSystem(std::make_shared<platform::audio::MemoryAudioSystem>());
    {
        krvtest::OrvelRig orvel;
        // The decoder is on the device before the listener is created, because the listener
        // subscribes to the device's events object during construction.
        auto* events = new KRVDeviceCore::OrvelEvent(orvel.device);
        orvel.device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        auto* listener = new OrvelDeviceListener(orvel.device);
        // The device now shares ownership through a deleter made for disposable objects. The raw
        // pointer stays usable only while the device keeps this listener.
        orvel.device->setDeviceListener(std::shared_ptr<IDeviceListenerDisposable>(listener, IDisposableDeleter()));
        Application app;
        Sentinel sentinel;
        // Registered before the device is attached, so that no early record can be missed.
        ASSERT_EQ(0, listener->registerCallback(&app));
        orvel.device->registerCallback(&sentinel);
        ASSERT_TRUE(orvel.device->attach());

        auto& m = *orvel.orvel;
        m.setFeatureAsValue(0x90, 1);
        // These four calls are expected to give five records, so records and calls do not match
        // one to one. The order of the records is checked too.
        m.press({0xD3});
        m.press({0xD3, 0xD1});
        m.press({});
        m.press({0x90});
        orvel.model->waitIdle();
        // The marker goes last. Since the raw callbacks get a report after the decoder has had it,
        // seeing the marker means that all earlier reports are decoded and their records are
        // already with the application. Waiting for the model to be idle would not prove that.
        m.sendMoc(9, 1);
        ASSERT_TRUE(sentinel.wait());
        EXPECT_EQ((Strings{"basestate 4 1", "mobile 6 4", "mobile 6 5", "basestate 4 2", "basestate 4 5"}),
                  app.take());

        // Starts at 0 so that the 1 must have been written by the request.
        uint32_t callMute = 0;
        EXPECT_EQ(0, listener->getAudioMixerState(&callMute));
        EXPECT_EQ(1u, callMute);
        bool muted = true;
        // Makes a feature read fail, so that getMute has to report the failure. Only a result
        // other than 0 is required, because the slot passes on whatever the command returns.
        orvel.model->failReport(sim::Operation::GetFeature, 5, 31, 1);
        EXPECT_NE(0, listener->getMute(&muted));
        // Writes from earlier steps must be finished before they are counted, or one of them could
        // be blamed on the refused line below.
        orvel.model->waitIdle();
        const size_t writes = orvel.model->writes().size();
        EXPECT_EQ(3, listener->setDefaultLine(3));
        orvel.model->waitIdle();
        EXPECT_EQ(writes, orvel.model->writes().size());
        // The sentinel and the application are declared after the rig and so are destroyed before
        // it. The raw callback is removed and the device detached while both still exist.
        orvel.device->unregisterCallback(&sentinel);
        orvel.device->detach();
    }
    platform::audio::testhooks::setAudioSystem(nullptr);
}

// On the simulated Orvel with the real command and decoder, each listener
// step writes exactly its lines, in order: its own trace under "<>" with the
// command's traces (Orvel command) and the callback lists' inside.
TEST(OrvelListenerOnTheDevice, EveryStepWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    const auto l = [](const std::string& op, const Lines& inside = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::OrvelDeviceListener::" + op, inside);
    };
    const auto c = [](const std::string& op, const Lines& inside = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::OrvelCommand::" + op, inside);
    };
    // The logger is a parameter because the lists do not share one: the generic lists and the
    // application's list write under "DeviceManager", the Orvel list under "<>".
    const auto list = [](const char* logger, const std::string& callback, const std::string& op,
                         const Lines& inside = {}) {
        return krvtest::scopeLines(logger,
                      "DMUtility::detail::ObservableBase<struct " + callback + ",struct " + callback + " *>::" + op,
                      inside);
    };
    const auto app = [&](const std::string& op) { return list("DeviceManager", "IDeviceListenerCallback", op); };
    // One delivery is three nested scopes: stable_fire around fire, and fire around the cleanup of
    // the list.
    const Lines fired = list("DeviceManager", "IDeviceListenerCallback", "stable_fire",
                             list("DeviceManager", "IDeviceListenerCallback", "fire", app("cleanup")));
    const Lines registered =
        krvtest::joinLines({list("DeviceManager", "IDeviceEventsCallback", "subscribe"),
              list("DeviceManager", "IDeviceEventsExtCallback", "subscribe"), list("<>", "IOrvelEventsCallback", "subscribe")});
    // Cancelling follows the same order as subscribing, generic, extended and then Orvel; it is
    // not reversed.
    const Lines unregistered = krvtest::joinLines({list("DeviceManager", "IDeviceEventsCallback", "cancel_subscription"),
                                     list("DeviceManager", "IDeviceEventsExtCallback", "cancel_subscription"),
                                     list("<>", "IOrvelEventsCallback", "cancel_subscription")});
    const Lines baseEvent = krvtest::scopeLines("<>", "OrvelBaseEventArgs::get_OrvelBaseEvent");

    platform::audio::testhooks::setAudioSystem(std::make_shared<platform::audio::MemoryAudioSystem>());
    {
        krvtest::OrvelRig orvel;
        auto* events = new KRVDeviceCore::OrvelEvent(orvel.device);
        orvel.device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        // Logging is captured only from here, so the lines written while the rig and the decoder
        // were set up do not count towards the first step.
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        // Unlike in the test above, the listener is not handed to the device. The first step
        // creates it and the last one ends it with Release, so no step may be placed after that
        // one.
        OrvelDeviceListener* listener = nullptr;
        Application application, other;
        uint32_t number = 0;
        bool flag = false;
        int32_t state = 0;
        HeadsetStateEventArgs headset;
        headset.kind = 1;
        const OrvelBaseEventArgs base12(12), base15(15);
        // The steps build on each other and cannot be reordered freely. Ring is the first output
        // write, so the sign-on line is expected there and in no later step. The removal steps
        // follow the event steps. Where a request shows no command line, as with setDefaultLine(3)
        // and getAudioLinkState, the listener answered it without calling the command.
        const struct {
            const char* name;
            std::function<void()> step;
            Lines lines;
        } kSteps[] = {
            {"construction", [&] { listener = new OrvelDeviceListener(orvel.device); },
             l("OrvelDeviceListener", krvtest::scopeLines("<>", "KRVDeviceCore::Register", registered))},
            {"registerCallback", [&] { listener->registerCallback(&application); },
             l("registerCallback", app("subscribe"))},
            // The first output write signs on exclusively.
            {"ring", [&] { listener->ring(true); }, l("ring", c("setRing", c("InitSignOnExclusive")))},
            {"getAudioState", [&] { listener->getAudioState(&state); }, l("getAudioState", c("getAudioState"))},
            {"setAudioState", [&] { listener->setAudioState(2); },
             l("setAudioState", c("setAudioState", c("setAudioEnable")))},
            {"getMute", [&] { listener->getMute(&flag); }, l("getMute", c("getMute"))},
            {"setMute", [&] { listener->setMute(false); },
             l("setMute", c("SetHeadsetMute", c("setHeadsetMute")))},
            {"getDocksense", [&] { listener->getDocksense(&flag); }, l("getDocksense", c("getDocksenseEnabled"))},
            {"setDocksense", [&] { listener->setDocksense(true); }, l("setDocksense", c("setDocksenseEnabled"))},
            {"getAudioMixerState", [&] { listener->getAudioMixerState(&number); },
             l("getAudioMixerState", c("getCallMuteState"))},
            {"setAudioMixerState", [&] { listener->setAudioMixerState(0); },
             l("setAudioMixerState", c("setCallMuteState"))},
            {"getDefaultLine", [&] { listener->getDefaultLine(&number); }, l("getDefaultLine", c("getPhoneLine"))},
            {"setDefaultLine(3)", [&] { listener->setDefaultLine(3); }, l("setDefaultLine")},
            {"setDefaultLine(0)", [&] { listener->setDefaultLine(0); }, l("setDefaultLine", c("setPhoneLine"))},
            {"inCall", [&] { listener->inCall(true); }, l("inCall", c("setVOIPCallActive"))},
            {"setActiveLink", [&] { listener->setActiveLink(0, true); }, l("setActiveLink", c("setActiveLink"))},
            {"isLineActive", [&] { listener->isLineActive(0, &flag); }, l("isLineActive", c("isLineActive"))},
            {"hold", [&] { listener->hold(0, true); }, l("hold", c("hold"))},
            {"getHoldState", [&] { listener->getHoldState(0, &flag); }, l("getHoldState", c("getHoldState"))},
            {"getAudioLinkState", [&] { listener->getAudioLinkState(&number); }, l("getAudioLinkState")},
            {"getAudioLocation", [&] { listener->getAudioLocation(&number); }, l("getAudioLocation")},
            {"getInterfaceQuery", [&] { listener->getInterfaceQuery(); }, {}},
            {"onTalkButtonPressed", [&] { listener->onTalkButtonPressed(button(7)); }, l("onTalkButtonPressed")},
            {"onButtonPressed", [&] { listener->onButtonPressed(button(7)); }, l("onButtonPressed", fired)},
            {"onMuteStateChanged", [&] { listener->onMuteStateChanged(button(5, 0, true)); },
             l("onMuteStateChanged", fired)},
            {"onAudioStateChanged", [&] { listener->onAudioStateChanged(button(8, 1)); },
             l("onAudioStateChanged", fired)},
            {"onFlashButtonPressed", [&] { listener->onFlashButtonPressed(button(3)); }, l("onFlashButtonPressed")},
            {"onSmartButtonPressed", [&] { listener->onSmartButtonPressed(button(6)); }, l("onSmartButtonPressed")},
            {"onBatteryLevelChanged", [&] { listener->onBatteryLevelChanged(4); }, l("onBatteryLevelChanged", fired)},
            {"onHeadsetStateChanged", [&] { listener->onHeadsetStateChanged(headset); },
             l("onHeadsetStateChanged", fired)},
            {"onBaseButtonPressed(12)", [&] { listener->onBaseButtonPressed(base12); },
             l("onBaseButtonPressed", krvtest::joinLines({baseEvent, fired}))},
            {"onBaseButtonPressed(15)", [&] { listener->onBaseButtonPressed(base15); },
             l("onBaseButtonPressed", baseEvent)},
            {"onCallMuteChanged", [&] { listener->onCallMuteChanged(1); }, l("onCallMuteChanged", fired)},
            {"onDeviceConfigReceived", [&] { listener->onDeviceConfigReceived(DeviceConfigEventArgs{}); },
             l("onDeviceConfigReceived")},
            {"onDeviceVersionReceived", [&] { listener->onDeviceVersionReceived(DeviceVersionEventArgs{}); },
             l("onDeviceVersionReceived")},
            {"unregisterCallback", [&] { listener->unregisterCallback(&application); },
             l("unregisterCallback", app("cancel_subscription"))},
            {"unregisterAllCallbacks", [&] { listener->unregisterAllCallbacks(); },
             l("unregisterAllCallbacks", app("cancel_all_subscriptions"))},
            {"Release", [&] { listener->Release(); },
             l("Release", l("~OrvelDeviceListener", krvtest::scopeLines("<>", "KRVDeviceCore::Unregister", unregistered)))},
        };
        for (const auto& s : kSteps) {
            SCOPED_TRACE(s.name);
            // One capture serves all the steps, so it is emptied before each; otherwise every
            // comparison would also contain the lines of the steps before.
            log.clear();
            s.step();
            EXPECT_EQ(loggedLines(log), s.lines);
        }
    }
    platform::audio::testhooks::setAudioSystem(nullptr);
}

} // namespace
