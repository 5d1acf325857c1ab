/*
 * Drives the notifier from a simulated device bus and checks what its callbacks hear, which paths
 * it knows and which log lines it writes. The callbacks are plain functions without a context
 * argument, so they record into the global heard, which has to point at the notifier under test
 * before Init starts its thread. Events are handled on that thread, so tests wait on heard, on the
 * expected number of log lines or on a sentinel device plugged last before they compare.
 */
#include "devicecore/hid/device_notification.h"

#include "platform/hid/sim_backend.h"
#include "sim/descriptors.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using KRVHID::DeviceNotification;

struct Event {
    int kind;
    std::wstring path;
    // What HasArrived answered for the path while the callback ran.
    bool knownDuringCallback;
    friend bool operator==(const Event&, const Event&) = default;
    friend void PrintTo(const Event& e, std::ostream* out)
    {
        *out << "{" << e.kind << ", " << std::string(e.path.begin(), e.path.end()) << ", " << e.knownDuringCallback
             << "}";
    }
};

// What the plain C callbacks saw; one notifier under test at a time.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> first;   // by firstCallback
    std::vector<Event> second;  // by secondCallback
    // Read by the callbacks without the mutex, so it has to be set before Init starts the thread
    // that calls them.
    DeviceNotification* notifier = nullptr;

    void reset(DeviceNotification* n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        first.clear();
        second.clear();
        notifier = n;
    }
    // True once firstCallback has recorded count events of either kind; false after
    // krvtest::kHangBound, so a lost event fails the test instead of hanging it. The second list
    // is not looked at.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, krvtest::kHangBound, [&] { return first.size() >= count; });
    }
    // Counts removals alone, for tests in which the number of arrivals told is not fixed.
    bool waitForRemovals(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, krvtest::kHangBound, [&] {
            return static_cast<size_t>(std::count_if(first.begin(), first.end(), [](auto& e) { return e.kind == 1; })) >= count;
        });
    }
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return first;
    }
} heard;

void record(std::vector<Event> Heard::*list, int kind, const wchar_t* path)
{
    // Asked before heard.mutex is taken, so the notifier's path lock is not nested inside it. The
    // push below copies the path into a wstring, as the pointer is valid only during the call.
    const bool known = heard.notifier->HasArrived(path);
    std::lock_guard<std::mutex> lock(heard.mutex);
    (heard.*list).push_back({kind, path, known});
    heard.changed.notify_all();
}

extern "C" void firstCallback(int kind, const wchar_t* path) { record(&Heard::first, kind, path); }
extern "C" void secondCallback(int kind, const wchar_t* path) { record(&Heard::second, kind, path); }
extern "C" void selfRemovingCallback(int kind, const wchar_t* path)
{
    // Runs while the notifier holds its callback lock on this same thread, which works because
    // that lock is recursive. The event goes to the second list, so waitFor keeps counting
    // firstCallback alone.
    heard.notifier->Unregister(selfRemovingCallback);
    record(&Heard::second, kind, path);
}

class DeviceNotificationTest : public ::testing::Test {
protected:
    sim::DeviceConfig device(std::string id, bool installed = true)
    {
        sim::DeviceConfig c;
        c.id = std::move(id);
        c.productId = 0xC056;
        c.descriptor = sim::descriptors::kVendorHeadset;
        c.installed = installed;
        return c;
    }
    static std::wstring pathOf(const sim::DeviceConfig& c)
    {
        return platform::hid::SimBackend::interfacePaths(c, platform::hid::kHidInterfaceClass).at(0);
    }
    // Plugs one more device and waits until it is told: every earlier event
    // has been handled by then.
    void settle(size_t told)
    {
        // told must be the exact number of events due before the sentinel: with 2, the wait ends
        // at the third. A number too low would end the wait before the earlier events are handled.
        bus->plug(device("sentinel" + std::to_string(sentinels_++)));
        ASSERT_TRUE(heard.waitFor(told + 1));
    }

    std::unique_ptr<DeviceNotification> start(const wchar_t* name = L"HIDWindow",
                                              platform::hid::Guid cls = platform::hid::kHidInterfaceClass)
    {
        auto n = std::make_unique<DeviceNotification>(name, cls);
        // Comes before Register and Init, so that the first callback finds its notifier and empty
        // lists.
        heard.reset(n.get());
        EXPECT_EQ(n->Register(firstCallback), 0u);
        EXPECT_EQ(n->Init(), 0);
        return n;
    }

    platform::hid::testhooks::ScopedSimBus bus;
    krvtest::LogCapture log;

private:
    int sentinels_ = 0;
};

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

using Line = krvtest::CapturedRecord;
constexpr int kTrace = log4cplus::TRACE_LOG_LEVEL, kDebug = log4cplus::DEBUG_LOG_LEVEL,
              kInfo = log4cplus::INFO_LOG_LEVEL;

// A line of the notifier, under "<>"; `name` is the member's own name.
Line line(int level, const std::string& name, const std::string& message)
{
    return {level, "<>", "KRVHID::DeviceNotification::" + name + " - " + message};
}
std::vector<Line> scoped(const std::string& name, std::vector<Line> inner = {})
{
    // An entry line, the inner lines and an exit line under the member's name; without inner lines
    // just the two.
    return krvtest::scopeLines("<>", "KRVHID::DeviceNotification::" + name, std::move(inner));
}
constexpr auto joined = krvtest::joinLines;

// The lines under "<>" once `count` of them have been written (the window
// thread writes the last exit lines after its callbacks returned).
std::vector<Line> notifierLines(const krvtest::LogCapture& log, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // On a timeout the lines so far are returned, so the comparison in the test fails and shows
    // them.
    while (log.componentLines().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    std::vector<Line> lines;
    for (auto l : log.componentLines()) {
        // The tick count and handle values vary from run to run.
        l.text = krvtest::maskDigitsAfter(l.text, {"time: ", "handle: 0x"});
        lines.push_back(l);
    }
    return lines;
}

// Every operation of the notifier, on the caller's thread and on the window
// thread, with its whole sequence of lines under "<>", in order.
TEST_F(DeviceNotificationTest, RegisterAndUnregisterResultsAndTheirTraces)
{
    krvtest::ComponentLoggers loggers({"<>"});
    log.clear();
    auto n = std::make_unique<DeviceNotification>(L"HIDWindow", platform::hid::kHidInterfaceClass);
    EXPECT_EQ(notifierLines(log, 2), scoped("DeviceNotification"));
    log.clear();
    heard.reset(n.get());

    struct Row {
        const char* operation;
        std::function<uint32_t()> call;
        uint32_t result;
        std::vector<Line> lines;
    };
    const auto headset = device("headset"), bare = device("bare", false);
    const std::string path = narrow(pathOf(headset)), barePath = narrow(pathOf(bare));
    std::shared_ptr<sim::DeviceModel> model, bareModel;
    // Every event the window handles runs through both window procedures.
    const auto windowProc = [](std::vector<Line> inner) {
        return scoped("StaticWindowProc", {scoped("WindowProc", std::move(inner))});
    };
    // firstCallback asks HasArrived while it is told.
    const std::vector<Line> told = scoped("DoTheCallback", scoped("HasArrived"));
    // The rows run in order and build on each other: the first Register of firstCallback gives 0,
    // the same call again 3, and the last two Unregister rows give 0 and then 2.
    const Row rows[] = {
        {"Register", [&] { return n->Register(nullptr); }, 4u, scoped("Register")},
        {"Register", [&] { return n->Register(firstCallback); }, 0u, scoped("Register")},
        {"Register", [&] { return n->Register(firstCallback); }, 3u, scoped("Register")},
        {"Unregister", [&] { return n->Unregister(secondCallback); }, 2u, scoped("Unregister")},
        {"HasArrived", [&] { return uint32_t(n->HasArrived(L"\\\\?\\hid#vid_047f&pid_c056")); }, 0u,
         scoped("HasArrived")},
        {"arrival",
         [&] {
             model = bus->plug(headset);
             return uint32_t(heard.waitFor(1));
         },
         1u,
         windowProc(joined({scoped("getDevicePath"), scoped("is_installed"),
                            {line(kDebug, "WindowProc",
                                  "DBT_DEVICEARRIVAL : path: " + path + ", time: #, installed: 1")},
                            told}))},
        {"removal",
         [&] {
             bus->unplug(model);
             return uint32_t(heard.waitFor(2));
         },
         1u,
         windowProc(joined({scoped("getDevicePath"),
                            {line(kDebug, "WindowProc", "DBT_DEVICEREMOVECOMPLETE : path: " + path + ", time: #")},
                            told}))},
        {"arrival not installed",
         [&] {
             // No callback follows, so there is nothing in heard to wait for; notifierLines below
             // waits for the log lines instead.
             bareModel = bus->plug(bare);
             return 1u;
         },
         1u,
         windowProc(joined({scoped("getDevicePath"), scoped("is_installed"),
                            {line(kDebug, "WindowProc",
                                  "DBT_DEVICEARRIVAL : path: " + barePath + ", time: #, installed: 0")}}))},
        {"power event",
         [&] {
             bus->powerEvent(4);
             return 1u;
         },
         1u, windowProc({line(kDebug, "WindowProc", "WM_POWERBROADCAST: PBT_APMSUSPEND")})},
        {"Unregister", [&] { return n->Unregister(firstCallback); }, 0u, scoped("Unregister")},
        {"Unregister", [&] { return n->Unregister(firstCallback); }, 2u, scoped("Unregister")},
    };
    bool started = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        // Init runs just before the first arrival, so the rows above show that registering and
        // HasArrived work without the thread.
        if (!started && std::string(row.operation) == "arrival") {
            // Init: its own lines on the caller's thread, the window thread's
            // start on that thread; each in order.
            EXPECT_EQ(n->Init(), 0);
            std::vector<Line> caller, window;
            // Ten lines: four from the caller (Init and get_all_device_paths, entry and exit each)
            // and six from the window thread (threadEntry's entry, two for createWindow, three for
            // subscribeForDeviceMessages). The two threads may interleave, so the lines are split
            // by their text before the order within each is compared.
            for (auto& l : notifierLines(log, 10))
                (l.text.find("::Init - ") != std::string::npos || l.text.find("get_all_device_paths") != std::string::npos
                     ? caller
                     : window)
                    .push_back(l);
            EXPECT_EQ(caller,
                      joined({{line(kTrace, "Init", "entry")},
                              {{kTrace, "<>", "DMUtility::WinPathUtils::get_all_device_paths - entry"},
                               {kTrace, "<>", "DMUtility::WinPathUtils::get_all_device_paths - exit "}},
                              {line(kTrace, "Init", "exit ")}}));
            EXPECT_EQ(window, joined({{line(kTrace, "threadEntry", "entry")}, scoped("createWindow"),
                                      scoped("subscribeForDeviceMessages",
                                             {line(kInfo, "subscribeForDeviceMessages",
                                                   "Opened handle: 0x# for device notifications")})}));
            log.clear();
            started = true;
        }
        EXPECT_EQ(row.call(), row.result);
        EXPECT_EQ(notifierLines(log, row.lines.size()), row.lines);
        log.clear();
    }
    n.reset();
    // threadEntry's exit line appears only now, as its thread stayed in the message loop until the
    // destructor closed the window. The join puts it before the destructor's own exit line, which
    // fixes the order of all six.
    EXPECT_EQ(notifierLines(log, 6),
              joined({{line(kTrace, "~DeviceNotification", "entry")},
                      scoped("unsubscribeForDeviceMessages",
                             {line(kInfo, "unsubscribeForDeviceMessages", "UnregisterDeviceNotification handle: 0x#")}),
                      {line(kTrace, "threadEntry", "exit ")},
                      {line(kTrace, "~DeviceNotification", "exit ")}}));
}

TEST_F(DeviceNotificationTest, KnowsThePresentInstalledPathsAtInit)
{
    const auto present = device("present"), notInstalled = device("bare", false);
    // Plugged before the notifier exists, so what it knows comes from the list Init reads and not
    // from arrival events.
    bus->plug(present);
    bus->plug(notInstalled);
    auto n = start();
    EXPECT_TRUE(n->HasArrived(pathOf(present).c_str()));
    EXPECT_FALSE(n->HasArrived(pathOf(notInstalled).c_str()));
    // No lower-casing here: callers pass lower-case paths.
    std::wstring upper = pathOf(present);
    for (auto& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    EXPECT_FALSE(n->HasArrived(upper.c_str()));
}

TEST_F(DeviceNotificationTest, ArrivalAndRemovalReachEveryCallbackOnceInOrder)
{
    auto n = start();
    ASSERT_EQ(n->Register(firstCallback), 3u);
    ASSERT_EQ(n->Register(secondCallback), 0u);
    const auto c = device("headset");
    auto model = bus->plug(c);
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_TRUE(n->HasArrived(pathOf(c).c_str()));
    bus->unplug(model);
    settle(2);
    EXPECT_FALSE(n->HasArrived(pathOf(c).c_str()));
    // The path is known while its arrival and its removal are told.
    const std::vector<Event> expected = {{0, pathOf(c), true}, {1, pathOf(c), true}};
    // Both rounds ended before the sentinel's began.
    auto events = heard.events();
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 2), expected);
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        // At least two and not exactly two, since secondCallback may already have heard the
        // sentinel as well.
        ASSERT_GE(heard.second.size(), 2u);
        EXPECT_EQ(std::vector<Event>(heard.second.begin(), heard.second.begin() + 2), expected);
    }
    EXPECT_TRUE(log.contains("KRVHID::DeviceNotification::WindowProc - DBT_DEVICEARRIVAL : path: " +
                             narrow(pathOf(c)) + ", time: "));
    EXPECT_TRUE(log.contains(", installed: 1"));
    EXPECT_TRUE(log.contains("KRVHID::DeviceNotification::WindowProc - DBT_DEVICEREMOVECOMPLETE : path: "));
}

TEST_F(DeviceNotificationTest, AnArrivalNotInstalledIsDroppedButItsRemovalIsTold)
{
    auto n = start();
    const auto bare = device("bare", false);
    auto model = bus->plug(bare);
    bus->unplug(model);
    settle(1);
    // The removal is the one event told before the sentinel. Its flag is false because the dropped
    // arrival never put the path in the set.
    EXPECT_EQ(heard.events().at(0), (Event{1, pathOf(bare), false}));
    EXPECT_TRUE(log.contains(", installed: 0"));
    EXPECT_FALSE(n->HasArrived(pathOf(bare).c_str()));
}

TEST_F(DeviceNotificationTest, PowerEventsAreOnlyLogged)
{
    auto n = start();
    bus->powerEvent(4);
    bus->powerEvent(0x1234);
    settle(0);
    // The one event is the sentinel's arrival; the two power events reached no callback.
    EXPECT_EQ(heard.events().size(), 1u);
    EXPECT_TRUE(log.contains("KRVHID::DeviceNotification::WindowProc - WM_POWERBROADCAST: PBT_APMSUSPEND"));
    EXPECT_TRUE(log.contains("WM_POWERBROADCAST: unknown"));
}

TEST_F(DeviceNotificationTest, UsbDeviceClassNotifiesUsbPaths)
{
    // The notifier watches one interface class, so the same headset is reported by its USB path
    // here, not its HID path.
    auto n = start(L"USBRAWWindow", platform::hid::kUsbDeviceInterfaceClass);
    auto model = bus->plug(device("headset"));
    ASSERT_TRUE(heard.waitFor(1));
    const auto event = heard.events().at(0);
    EXPECT_EQ(event.kind, 0);
    EXPECT_TRUE(event.path.starts_with(L"\\\\?\\usb#vid_047f&pid_c056#"));
}

TEST_F(DeviceNotificationTest, InitGivesUpWhenTheThreadIsNotReadyInTime)
{
    // Keeps the thread from finishing its subscription until the release below, so ready_ is not
    // set within the 50 ms.
    bus->holdSubscriptions();
    {
        DeviceNotification n(L"HIDWindow", platform::hid::kHidInterfaceClass, 50ms);
        EXPECT_EQ(n.Init(), -1);
        // Has to come before the end of the block: the destructor joins the thread, which could
        // not finish while its subscription is held.
        bus->releaseSubscriptions();
    }
    EXPECT_TRUE(log.contains("UnregisterDeviceNotification handle: "));
}

TEST_F(DeviceNotificationTest, ACallbackMayUnregisterItselfWithoutWaitingForItself)
{
    auto n = start();
    // Registered after firstCallback and so called after it within a round. The round for a is
    // complete before the one for b starts, so once firstCallback has heard both, the second list
    // holds the arrival of a, and that of b does not get there.
    ASSERT_EQ(n->Register(selfRemovingCallback), 0u);
    auto a = bus->plug(device("a"));
    auto b = bus->plug(device("b"));
    ASSERT_TRUE(heard.waitFor(2));
    std::lock_guard<std::mutex> lock(heard.mutex);
    ASSERT_EQ(heard.second.size(), 1u);
    EXPECT_EQ(heard.second[0].path, pathOf(device("a")));
}

TEST_F(DeviceNotificationTest, ARegistrationFromAnotherThreadWaitsForTheRoundInProgress)
{
    auto n = start();
    std::atomic<bool> stop{false};
    // Changes the callback list while rounds run on the notifier's thread; a call made during a
    // round has to wait for its end, and secondCallback may hear any number of the events.
    std::thread churn([&] {
        while (!stop) {
            n->Register(secondCallback);
            n->Unregister(secondCallback);
            std::this_thread::yield();
        }
    });
    std::vector<std::shared_ptr<sim::DeviceModel>> devices;
    for (int i = 0; i < 20; ++i)
        devices.push_back(bus->plug(device("d" + std::to_string(i))));
    for (auto& d : devices)
        bus->unplug(d);
    // An arrival whose device is gone by the time it is handled is dropped;
    // removals are always told.
    const bool allTold = heard.waitForRemovals(20);
    // Stopped and joined before the result is checked, as the thread uses n, and a std::thread
    // still joinable at its destruction ends the program.
    stop = true;
    churn.join();
    EXPECT_TRUE(allTold);
}

TEST_F(DeviceNotificationTest, DestroyingTheNotifierEndsItsThreadAndLogsTheHandles)
{
    {
        // Destroyed at the end of this block, so the thread is joined before the log is read and
        // both handle lines are in it.
        auto n = start();
    }
    EXPECT_TRUE(log.contains("KRVHID::DeviceNotification::subscribeForDeviceMessages - Opened handle: 0x"));
    EXPECT_TRUE(log.contains(" for device notifications"));
    EXPECT_TRUE(log.contains("KRVHID::DeviceNotification::unsubscribeForDeviceMessages - UnregisterDeviceNotification "
                             "handle: 0x"));
    EXPECT_FALSE(log.contains("RegisterDeviceNotification failed"));
}

} // namespace
