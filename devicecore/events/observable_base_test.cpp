/*
 * Exercises the subscriber list ObservableBase, both directly and through the DMUtility subscribe
 * and unsubscribe wrappers. Recorders write each call into a shared journal, so that comparing the
 * journal checks who was called, with which value and in what order. Their optional actions change
 * the list, fire it again or throw in the middle of a delivery. The trace tests compare the log
 * lines the operations write, and the thread tests use a blocking subscriber and counters to check
 * what a cancellation guarantees once it returns. A cancelled entry stays in the list until a
 * complete delivery or a cleanup removes it, and many expected sizes and orders rest on that.
 */
#include "devicecore/events/observable_base.h"
#include "devicecore/events/dialed_key_registry.h"

#include "krvdevicecore/idevice_listener.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ITestCallback {
    virtual void onEvent(const int& value) = 0;
    virtual ~ITestCallback() = default;
};

using List = DMUtility::detail::ObservableBase<ITestCallback>;

// Records its calls in a shared journal and runs an optional action each time.
struct Recorder : ITestCallback {
    Recorder(std::string name, std::vector<std::string>& journal) : name(std::move(name)), journal(journal) {}
    void onEvent(const int& value) override
    {
        // The call is noted before the action runs, so a call whose action throws or fires again
        // still stands in the journal, ahead of whatever the action causes.
        journal.push_back(name + std::to_string(value));
        if (action)
            action();
    }
    std::string name;
    std::vector<std::string>& journal;
    std::function<void()> action;
};

// The recorders refer to this object's journal and the list is given their addresses, so the cases
// build one in place and pass it by reference.
struct Subscribers {
    List list;
    std::vector<std::string> journal;
    Recorder a{"A", journal}, b{"B", journal}, c{"C", journal}, d{"D", journal};

    // Goes through stable_fire, which swallows a subscriber's exception; a test that wants to see
    // the exception calls list.fire itself.
    void fire(int value) { list.stable_fire(&ITestCallback::onEvent, value); }
};

// Inheriting Subscribers lets the test bodies name the list, journal and recorders directly.
// GoogleTest builds a new fixture for each test, so nothing carries over.
struct ObservableBaseTest : ::testing::Test, Subscribers {};

TEST_F(ObservableBaseTest, RegistrationResults)
{
    struct Case {
        const char* what;
        std::function<std::vector<DMResult>(Subscribers&)> steps;
        std::vector<DMResult> expected;
    };
    const Case cases[] = {
        {"null subscribe and unsubscribe", [](Subscribers& t) {
             return std::vector<DMResult>{DMUtility::subscribe(t.list, nullptr),
                                          DMUtility::unsubscribe(t.list, nullptr)};
         }, {DM_RESULT_INVALID_ARGUMENT, DM_RESULT_INVALID_ARGUMENT}},
        {"subscribe twice", [](Subscribers& t) {
             // The elements of a braced list are evaluated from left to right, so the results
             // stand in the order of the calls: the first is accepted, the repeat refused.
             return std::vector<DMResult>{DMUtility::subscribe(t.list, &t.a), DMUtility::subscribe(t.list, &t.a)};
         }, {DM_RESULT_SUCCESS, DM_RESULT_ERROR}},
        {"subscribe, cancel, subscribe again", [](Subscribers& t) {
             return std::vector<DMResult>{DMUtility::subscribe(t.list, &t.a), DMUtility::unsubscribe(t.list, &t.a),
                                          DMUtility::subscribe(t.list, &t.a)};
         }, {DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, DM_RESULT_SUCCESS}},
        {"cancel twice, cancel a stranger", [](Subscribers& t) {
             // This result is left out of the comparison; the row is only about the three
             // cancellations that follow.
             DMUtility::subscribe(t.list, &t.a);
             return std::vector<DMResult>{DMUtility::unsubscribe(t.list, &t.a), DMUtility::unsubscribe(t.list, &t.a),
                                          DMUtility::unsubscribe(t.list, &t.b)};
         }, {DM_RESULT_SUCCESS, DM_RESULT_NOT_FOUND, DM_RESULT_NOT_FOUND}},
    };
    for (const auto& c : cases) {
        // A fresh set for each row, so that a subscription left by one row cannot change the
        // results of the next.
        Subscribers t;
        EXPECT_EQ(c.steps(t), c.expected) << c.what;
    }
    // The raw list results behind those faces.
    EXPECT_EQ(list.subscribe(nullptr), 0);
    // The raw codes pair with the wrapper results above: 4 for a change that was made
    // (DM_RESULT_SUCCESS), 2 for a repeated subscription (DM_RESULT_ERROR) and 1 for a
    // cancellation that finds no live subscription (DM_RESULT_NOT_FOUND).
    EXPECT_EQ(list.subscribe(&a), 4);
    EXPECT_EQ(list.subscribe(&a), 2);
    EXPECT_EQ(list.cancel_subscription(&b), 1);
    EXPECT_EQ(list.cancel_subscription(&a), 4);
    EXPECT_EQ(list.cancel_subscription(&a), 1);
    EXPECT_EQ(list.cancel_subscription(nullptr), 0);
}

TEST_F(ObservableBaseTest, DeliversOncePerEventInSubscriptionOrder)
{
    fire(0); // an empty list calls nobody and stays empty
    EXPECT_EQ(list.size(), 0u);

    DMUtility::subscribe(list, &a);
    DMUtility::subscribe(list, &b);
    // The repeat is refused, so A is neither called twice nor moved behind B.
    DMUtility::subscribe(list, &a);
    DMUtility::subscribe(list, &c);
    fire(1);
    EXPECT_EQ(journal, (std::vector<std::string>{"A1", "B1", "C1"}));
}

TEST_F(ObservableBaseTest, ResubscribedCallbackKeepsItsPlace)
{
    // No delivery runs between the cancellation and the second subscription, so A's cancelled
    // entry is still in the list. Subscribing again revives it where it stands, which puts A ahead
    // of B although B was subscribed in between.
    DMUtility::subscribe(list, &a);
    DMUtility::unsubscribe(list, &a);
    DMUtility::subscribe(list, &b);
    DMUtility::subscribe(list, &a);
    fire(1);
    // The second event shows that the cleanup ending the first delivery left the revived entry
    // alone.
    fire(2);
    EXPECT_EQ(journal, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
}

TEST_F(ObservableBaseTest, ChangesFromInsideADelivery)
{
    struct Case {
        const char* what;
        std::function<void(Subscribers&)> arrange; // sets the actions
        std::vector<std::string> expected;               // after two events
        // Read between the two events, so it shows whether the first delivery already removed the
        // entries cancelled during it.
        size_t sizeAfterFirst;
    };
    const Case cases[] = {
        {"B cancels the later C", [](Subscribers& t) {
             // C comes after B, so it misses even the event during which it is cancelled. Event 2
             // runs the action again, where the cancellation finds nothing and changes nothing.
             t.b.action = [&t] { DMUtility::unsubscribe(t.list, &t.c); };
         }, {"A1", "B1", "A2", "B2"}, 2},
        {"B cancels the earlier A", [](Subscribers& t) {
             // A has already received event 1 when B cancels it, so the cancellation shows only in
             // event 2.
             t.b.action = [&t] { DMUtility::unsubscribe(t.list, &t.a); };
         }, {"A1", "B1", "C1", "B2", "C2"}, 2},
        {"A cancels itself", [](Subscribers& t) {
             t.a.action = [&t] { DMUtility::unsubscribe(t.list, &t.a); };
         }, {"A1", "B1", "C1", "B2", "C2"}, 2},
        {"A cancels everybody", [](Subscribers& t) {
             // B and C are still to come when A clears the list, so both miss event 1. The cleanup
             // at the end leaves no entries, and event 2 reaches nobody.
             t.a.action = [&t] { t.list.cancel_all_subscriptions(); };
         }, {"A1"}, 0},
        {"A subscribes D", [](Subscribers& t) {
             // D joins during event 1 and counts in the size at once, 3 + 1 = 4, but the delivery
             // under way does not reach it. In event 2 the repeated subscription is refused, so D
             // is called once.
             t.a.action = [&t] { DMUtility::subscribe(t.list, &t.d); };
         }, {"A1", "B1", "C1", "A2", "B2", "C2", "D2"}, 4},
        {"A fires again on the same list", [](Subscribers& t) {
             // The inner delivery of 9 runs to its end inside A's call for 1, so B and C see 9
             // before they see 1. The outer delivery then goes on from B.
             t.a.action = [&t] {
                 t.a.action = nullptr;
                 t.fire(9);
             };
         }, {"A1", "A9", "B9", "C9", "B1", "C1", "A2", "B2", "C2"}, 3},
    };
    for (const auto& c : cases) {
        Subscribers t;
        DMUtility::subscribe(t.list, &t.a);
        DMUtility::subscribe(t.list, &t.b);
        DMUtility::subscribe(t.list, &t.c);
        c.arrange(t);
        t.fire(1);
        EXPECT_EQ(t.list.size(), c.sizeAfterFirst) << c.what;
        t.fire(2);
        EXPECT_EQ(t.journal, c.expected) << c.what;
    }
}

TEST_F(ObservableBaseTest, ThrowingSubscriberEndsOnlyThatDelivery)
{
    DMUtility::subscribe(list, &a);
    DMUtility::subscribe(list, &b);
    DMUtility::subscribe(list, &c);
    DMUtility::unsubscribe(list, &c);
    bool thrown = false;
    // Throws on the first event only, so the second delivery can get past A to B.
    a.action = [&] {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("subscriber failed");
        }
    };
    // Plain fire lets the exception through to its caller. B is not reached, which is why the
    // journal has no B1.
    EXPECT_THROW(list.fire(&ITestCallback::onEvent, 1), std::runtime_error);
    EXPECT_NO_THROW(fire(2)); // the source never sees it through stable_fire
    EXPECT_EQ(journal, (std::vector<std::string>{"A1", "A2", "B2"}));

    // The throw skipped the cleanup: C's cancelled entry waited for the next
    // complete delivery.
    Subscribers t;
    DMUtility::subscribe(t.list, &t.a);
    DMUtility::subscribe(t.list, &t.b);
    DMUtility::unsubscribe(t.list, &t.b);
    t.a.action = [] { throw std::runtime_error("again"); };
    t.fire(1);
    EXPECT_EQ(t.list.size(), 2u);
    // With A no longer throwing, the next delivery is complete and removes B's entry, taking the
    // size from 2 to 1.
    t.a.action = nullptr;
    t.fire(2);
    EXPECT_EQ(t.list.size(), 1u);
}

// A listener whose button callback throws; the others do nothing.
struct ThrowingOnButton : IDeviceListenerCallback {
    void onHeadsetButtonEvent(const DeviceListenerEventArgs&) override { throw std::runtime_error("x"); }
    void onHeadsetStateEvent(const DeviceListenerEventArgs&) override {}
    void onBaseEvent(const DeviceListenerEventArgs&) override {}
    void onBaseStateEvent(const DeviceListenerEventArgs&) override {}
    void onMobileStateEvent(const DeviceListenerEventArgs&) override {}
};

TEST(ObservableBaseTrace, NamesCarryTheCallbackTypeAndNest)
{
    ThrowingOnButton listener;
    DMUtility::detail::ObservableBase<IDeviceListenerCallback> callbacks;
    // Capturing starts before the subscription, because the subscription's own two lines are part
    // of the expected sequence.
    krvtest::LogCapture cap;
    callbacks.subscribe(&listener);
    callbacks.stable_fire(&IDeviceListenerCallback::onHeadsetButtonEvent, DeviceListenerEventArgs());

    // The name is compared character by character, including the word struct before each type and
    // the space before the asterisk.
    const std::string prefix =
        "DMUtility::detail::ObservableBase<struct IDeviceListenerCallback,struct IDeviceListenerCallback *>::";
    std::vector<std::string> texts;
    // Searching backwards from position 0 can match only at the start of the text, so this keeps
    // the lines that begin with the prefix and cuts it off. Lines from other sources are passed
    // over.
    for (auto& text : cap.texts())
        if (text.rfind(prefix, 0) == 0)
            texts.push_back(text.substr(prefix.size()));
    // The space after "exit" belongs to the text of a normal exit. There is no cleanup line,
    // because the exception left fire before that step.
    EXPECT_EQ(texts, (std::vector<std::string>{"subscribe - entry", "subscribe - exit ", "stable_fire - entry",
                                               "fire - entry", "fire - exit on exception", "stable_fire - exit "}));
}

// The display listeners' list of dialled-key receivers names its interface
// as every other list names its own: without a namespace.
TEST(ObservableBaseTrace, TheDialledKeyListNamesItsInterfaceLikeTheOthers)
{
    struct Receiver : IDialedKeyReceiver {
        void onDialedKeyReceived(const uint32_t&) override {}
    } receiver;
    // Built before the capture starts, so that the comparison below, which takes every captured
    // line unfiltered, sees only what the subscription writes.
    KRVDeviceCore::DialedKeyChannel channel;
    krvtest::LogCapture cap;
    channel.receivers.subscribe(&receiver);
    const std::string name =
        "DMUtility::detail::ObservableBase<struct IDialedKeyReceiver,struct IDialedKeyReceiver *>::subscribe";
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{name + " - entry", name + " - exit "}));
}

// Every operation of a list, with the whole sequence of its lines: each
// operation traces "entry" and "exit " under the template's name for its
// interface and the logger "DeviceManager"; stable_fire runs fire inside it,
// fire ends with cleanup, and a subscriber's exception unwinds fire (no
// cleanup) and is swallowed by stable_fire.
TEST(ObservableBaseTrace, EveryOperationWritesItsLinesInOrder)
{
    ThrowingOnButton listener, other;
    const std::string list =
        "DMUtility::detail::ObservableBase<struct IDeviceListenerCallback,struct IDeviceListenerCallback *>::";
    // Puts the given lines between an operation's entry and exit. Nesting it follows the calls:
    // stable_fire around fire around cleanup makes six lines, three entries and then three exits
    // in reverse order.
    const auto op = [&](const std::string& name, krvtest::CapturedLines inside = {}) {
        return krvtest::scopeLines("DeviceManager", list + name, std::move(inside));
    };
    // The same for a scope left by an exception, whose last line differs from that of a normal
    // exit.
    const auto unwound = [&](const std::string& name, krvtest::CapturedLines inside = {}) {
        return krvtest::unwoundScopeLines("DeviceManager", list + name, std::move(inside));
    };
    using L = IDeviceListenerCallback;
    DMUtility::detail::ObservableBase<IDeviceListenerCallback> callbacks;
    struct Row {
        const char* name;
        std::function<void()> run;
        krvtest::CapturedLines lines;
    };
    // The rows share one list and run in this order, each starting from what the rows before it
    // left behind, so moving a row can change what a later one meets. A null given to the list
    // itself is still traced, while the wrappers turn it away first and leave no lines.
    const Row rows[] = {
        {"subscribe of null", [&] { callbacks.subscribe(nullptr); }, op("subscribe")},
        {"subscribe", [&] { callbacks.subscribe(&listener); }, op("subscribe")},
        {"subscribe again", [&] { callbacks.subscribe(&listener); }, op("subscribe")},
        {"DMUtility::subscribe", [&] { DMUtility::subscribe(callbacks, &other); }, op("subscribe")},
        {"DMUtility::subscribe of null: the list is not reached", [&] { DMUtility::subscribe(callbacks, nullptr); },
         {}},
        {"stable_fire to a subscriber that throws",
         [&] { callbacks.stable_fire(&L::onHeadsetButtonEvent, DeviceListenerEventArgs()); },
         op("stable_fire", unwound("fire"))},
        {"stable_fire", [&] { callbacks.stable_fire(&L::onBaseEvent, DeviceListenerEventArgs()); },
         op("stable_fire", op("fire", op("cleanup")))},
        {"fire", [&] { callbacks.fire(&L::onBaseEvent, DeviceListenerEventArgs()); }, op("fire", op("cleanup"))},
        {"cancel_subscription", [&] { callbacks.cancel_subscription(&other); }, op("cancel_subscription")},
        {"cancel_subscription of one cancelled", [&] { callbacks.cancel_subscription(&other); },
         op("cancel_subscription")},
        {"cancel_subscription of null", [&] { callbacks.cancel_subscription(nullptr); }, op("cancel_subscription")},
        {"DMUtility::unsubscribe", [&] { DMUtility::unsubscribe(callbacks, &listener); }, op("cancel_subscription")},
        {"DMUtility::unsubscribe of null: the list is not reached",
         [&] { DMUtility::unsubscribe(callbacks, nullptr); }, {}},
        {"cancel_all_subscriptions", [&] { callbacks.cancel_all_subscriptions(); }, op("cancel_all_subscriptions")},
        {"cleanup", [&] { callbacks.cleanup(); }, op("cleanup")},
        {"stable_fire on an empty list", [&] { callbacks.stable_fire(&L::onBaseEvent, DeviceListenerEventArgs()); },
         op("stable_fire", op("fire", op("cleanup")))},
    };
    krvtest::LogCapture cap;
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the lines of the rows before, so each row is compared with its own lines only.
        cap.clear();
        row.run();
        EXPECT_EQ(cap.componentLines({{"DeviceManager"}, {list}}), row.lines);
    }
    EXPECT_EQ(callbacks.size(), 0u);
}

// A subscriber that blocks inside its callback until released.
struct Gate : ITestCallback {
    // Announces its arrival, then sleeps until released. The wait gives up the mutex, so release
    // and isFinished can take it meanwhile. The finished flag is set last, so it tells that the
    // call got past the block.
    void onEvent(const int&) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        finished = true;
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before sleeping, so a subscriber that entered earlier is not
        // missed.
        changed.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool isFinished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
    // Guards the three flags below, which the delivering, cancelling and test threads share.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, finished = false;
};

TEST(ObservableBaseThreads, CancelFromAnotherThreadWaitsForTheCallInProgress)
{
    for (bool cancelAll : {false, true}) {
        List list;
        Gate gate;
        list.subscribe(&gate);
        std::thread deliverer([&] { list.stable_fire(&ITestCallback::onEvent, 1); });
        // Without this wait the cancellation could come before the delivery, and there would be no
        // call in progress to wait for.
        gate.waitEntered();

        // A plain bool is enough: the canceller writes it, and it is read only after that thread
        // has been joined.
        bool finishedWhenCancelReturned = false;
        std::thread canceller([&] {
            if (cancelAll)
                list.cancel_all_subscriptions();
            else
                list.cancel_subscription(&gate);
            finishedWhenCancelReturned = gate.isFinished();
        });
        // Release the subscriber only once the cancellation has been made.
        while (list.is_subscribed(&gate))
            std::this_thread::yield();
        gate.release();
        canceller.join();
        deliverer.join();
        EXPECT_TRUE(finishedWhenCancelReturned) << (cancelAll ? "cancel all" : "cancel one");
    }
}

TEST(ObservableBaseThreads, SelfCancelOnADeliveringThreadReturnsAtOnce)
{
    List list;
    std::vector<std::string> journal;
    Recorder a("A", journal);
    // The cancellation runs inside the very call that it would otherwise wait for. If it did wait,
    // the thread would wait for itself and the join below would hang.
    a.action = [&] { DMUtility::unsubscribe(list, &a); };
    list.subscribe(&a);
    std::thread deliverer([&] { list.stable_fire(&ITestCallback::onEvent, 1); });
    deliverer.join();
    EXPECT_EQ(journal, (std::vector<std::string>{"A1"}));
    EXPECT_EQ(list.size(), 0u);
}

TEST(ObservableBaseThreads, ConcurrentDeliveriesAndChanges)
{
    struct Counter : ITestCallback {
        // Both delivering threads can be in the same counter at once, so the count has to be
        // atomic.
        void onEvent(const int&) override { calls.fetch_add(1); }
        std::atomic<int> calls{0};
    };
    List list;
    Counter counters[4];
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            // Only the stop flag ends these loops, and a std::thread destroyed unjoined terminates
            // the process. The test must therefore always get as far as setting the flag and
            // joining.
            while (!stop)
                list.stable_fire(&ITestCallback::onEvent, 1);
        });
    // Each round adds one counter and cancels the one two places away: round 0 adds 0 and cancels
    // 2, round 2 adds 2 and cancels 0. Entries thus keep coming and going under the running
    // deliveries.
    for (int round = 0; round < 300; ++round) {
        auto& counter = counters[round % 4];
        list.subscribe(&counter);
        list.cancel_subscription(&counters[(round + 2) % 4]);
    }
    // Returns only when the calls in progress on both threads have ended, so the sum taken next is
    // final.
    list.cancel_all_subscriptions();
    const int settled = counters[0].calls + counters[1].calls + counters[2].calls + counters[3].calls;
    // Everything is cancelled and every call in progress has ended: no more calls.
    for (int i = 0; i < 20; ++i)
        list.stable_fire(&ITestCallback::onEvent, 1);
    EXPECT_EQ(counters[0].calls + counters[1].calls + counters[2].calls + counters[3].calls, settled);
    // Set only after the comparison, so the two threads were still firing on the emptied list
    // while the counts had to stay put.
    stop = true;
    for (auto& t : threads)
        t.join();
}

} // namespace
