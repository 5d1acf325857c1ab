/*
 * Checks what the device manager does with arrivals, removals, suspend and resume, using simulated
 * devices on a fake bus. Tests either plug and unplug devices, so that events come in through the
 * notifiers, or call the static handlers directly on the test thread. Results are read from
 * recording callbacks, the listed ids, the captured log and reference counts. Manager arrivals and
 * removals are announced on a worker thread, so a test waits for a count before it relies on an
 * event and flushes before it asserts that none came.
 */
#include "devicecore/manager/device_decorator.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/manager_test_support.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using namespace krvtest::manager;
using KRVDeviceCore::DeviceManager;
using KRVDeviceCore::makeDeviceId;

class NotificationTest : public ManagerTest {};

TEST_F(NotificationTest, PlugAndUnplugWhileRunning)
{
    // Started before the plug, so the device comes in as an arrival and is announced.
    startManager();
    auto headset = plug(device("headset", 0xC056, kNewerInterface));
    const std::wstring path = hidPath(headset->config());
    const std::wstring id = makeDeviceId(path);
    // The generic callbacks get an id made from the raw USB path, so their events are looked up
    // under this id and not under the HID one.
    const std::wstring rawId = makeDeviceId(usbPath(headset->config()));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, id, 1));
    ASSERT_TRUE(generic.waitForCount(GenericEvent::Added, rawId, 1));
    EXPECT_EQ(1u, headset->openReaders()) << "the device was attached";
    EXPECT_EQ((std::vector<std::wstring>{id}), listedIds());

    bus->unplug(headset);
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, id, 1));
    ASSERT_TRUE(generic.waitForCount(GenericEvent::Removed, rawId, 1));
    // The table's reference went before the removal was announced.
    EXPECT_EQ(0u, headset->openReaders());
    EXPECT_TRUE(listedIds().empty());

    const auto recorded = events.events();
    // Exactly one arrival and one removal; a duplicate of either would show up here.
    ASSERT_EQ(2u, recorded.size());
    EXPECT_EQ(path, recorded[0].path);
    EXPECT_EQ(L"BaseDevice2", recorded[0].name);
    EXPECT_EQ(path, recorded[1].path);
    // Both on the manager's one worker thread.
    EXPECT_EQ(recorded[0].thread, recorded[1].thread);
    EXPECT_NE(std::this_thread::get_id(), recorded[0].thread);
    // notifyGenericDeviceAdded passes null as the first argument of the callback.
    EXPECT_EQ(nullptr, generic.log.snapshot().front().reserved);

    // Plugged again: announced again.
    bus->plug(headset);
    // The counts run over the whole test, so the second arrival makes two.
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, id, 2));
}

TEST_F(NotificationTest, DeviceOfAnotherVendorOnlyReachesTheGenericCallbacks)
{
    startManager();
    // The path carries vendor 1234, so the HID handler does not find its own vendor id in it and
    // takes the foreign branch.
    auto mouse = plug(device("mouse", 0x0042, kGenericDesktop, 0, L"", 0x1234));
    const std::wstring id = makeDeviceId(hidPath(mouse->config()));
    ASSERT_TRUE(generic.waitForCount(GenericEvent::NonKrv, id, 1));
    // Without the flush the zero below could merely mean that an announcement was still queued.
    flushNotifications();
    EXPECT_EQ(0u, events.count(ManagerEvent::Added, id));
    EXPECT_TRUE(log.contains("Not a KRV device."));
    EXPECT_TRUE(log.contains("Non krv device detected"));
    EXPECT_TRUE(listedIds().empty());
    // Its removal is passed on like any HID removal.
    bus->unplug(mouse);
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, id, 1));
}

TEST_F(NotificationTest, BlockedDevicesAreNotAnnounced)
{
    startManager();
    // Blacklisted: opened and kept, never announced.
    auto hidden = plug(device("hidden", 0xAEFF, kNewerInterface));
    // Explicitly unsupported: not even opened.
    auto blocked = plug(device("blocked", 0xC7A1, kNewerInterface));
    flushNotifications();
    const std::wstring hiddenId = makeDeviceId(hidPath(hidden->config()));
    EXPECT_EQ(0u, events.count(ManagerEvent::Added));
    EXPECT_TRUE(log.contains("Unable to open device."));
    // The blacklist check comes after the device was opened and put into the table, so the hidden
    // device is listed although no callback heard of it.
    EXPECT_EQ((std::vector<std::wstring>{hiddenId}), listedIds());
    EXPECT_EQ(1u, hidden->openReaders());
    EXPECT_EQ(0u, blocked->openReaders());
}

// The lines the two notification handlers write, by event: the whole ordered
// list of the device manager core's own lines (the manager, its blacklist
// check and the device object) under "DeviceManager"; the handler objects'
// lines are their own Parts'.
TEST_F(NotificationTest, HandlerLinesByEvent)
{
    // The device is plugged and flushed before the rows run, so the first rows find it already in
    // the table and attached.
    startManager();
    auto hidden = plug(device("hidden", 0xAEFF, kNewerInterface));
    flushNotifications();
    const std::wstring hiddenPath = hidPath(hidden->config());
    const std::wstring hidClass = L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // A foreign vendor id, so the handler stops before it tries to open anything.
    const std::wstring foreignPath = L"\\\\?\\hid#vid_1234&pid_0042#7&1a2b3c4d&0&0000" + hidClass;
    // The right vendor id, but no such device is on the bus: the handler tries to open it and gets
    // null.
    const std::wstring absentPath = L"\\\\?\\hid#vid_047f&pid_c0de#7&5e6f7a8b&0&0000" + hidClass;
    using Handler = void (*)(int, const wchar_t*);
    // Both handlers are static and share one signature, so a row can name either as a plain
    // function pointer.
    const Handler hid = &DeviceManager::HandleHidDeviceNotification;
    const Handler usb = &DeviceManager::HandleUsbRawDeviceNotification;
    constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL,
                  kInfo = log4cplus::INFO_LOG_LEVEL;
    using Line = krvtest::CapturedRecord;
    const std::string dm = "KRVDeviceCore::DeviceManager::";
    const auto line = [](int level, std::string text) { return Line{level, "DeviceManager", std::move(text)}; };
    // Puts the lines a function's scope writes around those written inside it, so nested calls
    // read as nested expressions in the table.
    const auto traced = [](const std::string& function, std::vector<Line> inner = {}) {
        return krvtest::scopeLines("DeviceManager", function, std::move(inner));
    };
    const auto joined = krvtest::joinLines;
    struct Row {
        const char* event;
        Handler handler;
        int kind;
        std::wstring path;
        std::vector<Line> lines;
    };
    const std::string device = "KRVDeviceCore::Device::";
    // Written only when attach creates a report reader, so they are expected just in the row that
    // opens the device afresh.
    const std::vector<Line> attached = {line(kInfo, device + "attach - Creating report reader"),
                                        line(kInfo, device + "attach - ReportReader created."),
                                        line(kInfo, device + "attach - Device attached")};
    // The rows run in order and build on each other. Suspend detaches the device, so the
    // destructor on resume has no detach in it; the arrival after that opens a new object, and its
    // removal shows a detach inside the destructor. In the first blacklisted arrival the device is
    // already known, so getDeviceImp merely adds a reference.
    const Row rows[] = {
        {"foreign arrival", hid, 0, foreignPath,
         traced(dm + "HandleHidDeviceNotification",
                joined({{line(kDebug, dm + "HandleHidDeviceNotification - Not a KRV device.")},
                        traced(dm + "notifyNonKrvDeviceAdded",
                               {line(kInfo, dm + "notifyNonKrvDeviceAdded - Non krv device detected")})}))},
        {"arrival that cannot be opened", hid, 0, absentPath,
         traced(dm + "HandleHidDeviceNotification",
                joined({traced(dm + "getDeviceImp"),
                        {line(kDebug, dm + "HandleHidDeviceNotification - Unable to open device.")}}))},
        {"blacklisted arrival", hid, 0, hiddenPath,
         traced(dm + "HandleHidDeviceNotification",
                joined({traced(dm + "getDeviceImp", traced(device + "addRef")), traced("KRVDeviceCore::isBlacklisted"),
                        traced(device + "Release")}))},
        {"suspend", hid, 2, L"",
         traced(dm + "HandleHidDeviceNotification",
                traced(dm + "notifySuspend",
                       joined({{line(kInfo, dm + "notifySuspend - System going into sleep mode")},
                               traced(device + "addRef"), traced(device + "detach"), traced(device + "Release")})))},
        {"resume", hid, 3, L"",
         traced(dm + "HandleHidDeviceNotification",
                traced(dm + "notifyResume",
                       joined({{line(kInfo, dm + "notifyResume - System resuming from sleep mode")},
                               traced(device + "Release", traced(device + "~Device"))})))},
        {"arrival of a device known no more", hid, 0, hiddenPath,
         traced(dm + "HandleHidDeviceNotification",
                joined({traced(dm + "getDeviceImp",
                               joined({traced(device + "Device"),
                                       traced(dm + "isSupportedDevice", traced(dm + "getDeviceFilterEnabled")),
                                       traced(dm + "setDeviceBehavior"),
                                       {line(kDebug, dm + "getDeviceImp - " + dm + "getDeviceImp Found Korvane device "
                                                     "HID usage page which IS supported, PID: aeff UsagePage: ffa2")},
                                       traced(device + "attach", attached),
                                       traced(device + "addRef")})),
                        traced("KRVDeviceCore::isBlacklisted"), traced(device + "Release")}))},
        {"removal of an attached device", hid, 1, hiddenPath,
         traced(dm + "HandleHidDeviceNotification",
                traced(dm + "notifyDeviceRemoved",
                       traced(device + "Release", traced(device + "~Device", traced(device + "detach")))))},
        {"removal of a path never known", hid, 1, absentPath,
         traced(dm + "HandleHidDeviceNotification", traced(dm + "notifyDeviceRemoved"))},
        {"generic arrival", usb, 0, L"abc",
         traced(dm + "HandleUsbRawDeviceNotification", traced(dm + "notifyGenericDeviceAdded"))},
        {"generic removal", usb, 1, L"abc",
         traced(dm + "HandleUsbRawDeviceNotification", traced(dm + "notifyGenericDeviceRemoved"))},
        {"generic suspend", usb, 2, L"",
         traced(dm + "HandleUsbRawDeviceNotification",
                traced(dm + "notifyGenericSuspend",
                       {line(kInfo, dm + "notifyGenericSuspend - System going into sleep mode")}))},
        {"generic resume", usb, 3, L"",
         traced(dm + "HandleUsbRawDeviceNotification",
                traced(dm + "notifyGenericResume",
                       {line(kInfo, dm + "notifyGenericResume - System resuming from sleep mode")}))},
    };
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        // Cleared for each row, so only the lines of this one event are compared.
        log.clear();
        row.handler(row.kind, row.path.c_str());
        // The handler has returned, so its own lines are complete. No row announces an arrival,
        // whose trace lines the worker would write at an uncertain moment.
        EXPECT_EQ(coreLines({dm, device, "KRVDeviceCore::isBlacklisted"}), row.lines);
    }
    EXPECT_EQ(0u, events.count(ManagerEvent::Added));
}

TEST_F(NotificationTest, SuspendDetachesAndResumeForgetsTheDevices)
{
    // Both products name the same listener handler, so each device gets a listener and the count
    // of unregister calls can be checked.
    writeDeviceTable(R"([{"Name": "Counted", "ProductID": "C056", "usagePage": "FFA2",
                          "DeviceListenerHandler": "TestListener"},
                         {"Name": "Counted too", "ProductID": "C057", "usagePage": "FFA2",
                          "DeviceListenerHandler": "TestListener"}])");
    auto first = plug(device("first", 0xC056, kNewerInterface));
    auto second = plug(device("second", 0xC057, kNewerInterface));
    startManager();
    // All listeners report to the same counters, so the count below is a sum over the devices.
    impl().AddBehaveDL(L"TestListener", [&](IDevice*) { return newCountingListener(counts); });
    ASSERT_EQ(2u, listedIds().size());
    IDevice* held = nullptr;
    const std::wstring path = hidPath(first->config());
    // Held across the resume so that the old object stays alive. Otherwise the new one could get
    // the same address and the comparison below would mean nothing.
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &held));

    // Kind 2 is suspend. Called directly, it runs to its end on this thread, so the results can be
    // read without waiting.
    DeviceManager::HandleHidDeviceNotification(2, L"");
    EXPECT_EQ(1u, events.count(ManagerEvent::Suspending));
    EXPECT_FALSE(held->isAttached());
    EXPECT_EQ(0u, first->openReaders());
    // One call for each of the two devices.
    EXPECT_EQ(2, counts.unregisterAll.load());
    IDevice* same = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &same));
    EXPECT_EQ(held, same) << "suspended devices stay registered";
    // Each successful getDevice gives a reference that has to be returned, here the second one on
    // the same object.
    same->Release();

    // Kind 3 is resume: the table lets go of its devices, and the next lookup has to open the path
    // again.
    DeviceManager::HandleHidDeviceNotification(3, L"");
    EXPECT_EQ(1u, events.count(ManagerEvent::Resuming));
    IDevice* reopened = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &reopened));
    EXPECT_NE(held, reopened) << "resumed devices are opened afresh";
    EXPECT_TRUE(reopened->isAttached());
    reopened->Release();
    // Kept until after the comparison; the table gave up its own reference to this object on
    // resume.
    held->Release();

    DeviceManager::HandleUsbRawDeviceNotification(2, L"");
    DeviceManager::HandleUsbRawDeviceNotification(3, L"");
    // Just one of each, although the HID handler saw the same two kinds before: HID power events
    // do not reach the generic callbacks.
    EXPECT_EQ(1u, generic.count(GenericEvent::Suspending));
    EXPECT_EQ(1u, generic.count(GenericEvent::Resuming));
    EXPECT_TRUE(log.contains("System going into sleep mode"));
    EXPECT_TRUE(log.contains("System resuming from sleep mode"));
}

TEST_F(NotificationTest, RemovalWithAnEmptyPathReachesEverySubscriber)
{
    startManager();
    // A second subscriber, to show that a removal is queued for every callback and not just the
    // first.
    RecordingCallback second;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&second));
    // Nothing was plugged, so the table has no entry to remove, yet the removal is still
    // announced.
    DeviceManager::HandleHidDeviceNotification(1, L"");
    DeviceManager::HandleUsbRawDeviceNotification(1, L"");
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, L"2166136261", 1));
    ASSERT_TRUE(second.waitForCount(ManagerEvent::Removed, L"2166136261", 1));
    EXPECT_EQ(L"", second.events().front().path);
    // Needs no wait, since generic callbacks run inside the handler call, while the manager
    // callbacks above come from the worker.
    EXPECT_EQ(1u, generic.count(GenericEvent::Removed, L"2166136261"));
    // The callback is local to this test and must be off the manager's list before it is
    // destroyed.
    manager->unregisterCallback(&second);
}

// Holds the HID notifier thread in the first foreign arrival after close()
// until open(): what the bus does meanwhile waits behind it, as on a loaded
// machine. The bound only ends a hang.
class NotifierHold : public IGenericDeviceCallback {
public:
    // The manager gets a pointer to this object, so it must outlive its registration; the
    // destructor ends that registration.
    explicit NotifierHold(IDeviceManager* manager) : manager_(manager) { manager_->registerCallback(this); }
    ~NotifierHold() override
    {
        // Opened first, so that a notifier thread still waiting in the callback can go on, even
        // when a test ends early on a failed check.
        open();
        manager_->unregisterCallback(this);
    }
    void onGenericDeviceAdded(void*, const wchar_t*) override {}
    void onGenericDeviceRemoved(const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
    void onNonKrvDeviceAdded(const wchar_t*) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Just the first foreign arrival after close() is held; later ones find armed_ false and
        // pass straight through.
        if (!armed_)
            return;
        armed_ = false;
        holding_ = true;
        // Wakes waitHolding(), which must not return before the notifier thread is really in here.
        changed_.notify_all();
        // The wait gives up the mutex, which is how open() and waitHolding() can get it meanwhile.
        // If open() came before the arrival, the condition is already true and nothing is held.
        changed_.wait_for(lock, kWatchdog, [&] { return !closed_; });
        holding_ = false;
    }

    // Has to be called before the foreign device is plugged, or that arrival passes unheld.
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // armed_ picks the next arrival, and closed_ keeps it inside until open().
        armed_ = closed_ = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Changed under the mutex, so the holder cannot miss the change between testing
            // closed_ and going to sleep. Calling this without a close() before does no harm.
            closed_ = false;
        }
        changed_.notify_all();
    }
    // False if no arrival was held within the bound, so tests assert on the result before they go
    // on.
    bool waitHolding()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWatchdog, [&] { return holding_; });
    }

private:
    IDeviceManager* manager_;
    // Guards the three flags. One condition variable serves both waits, the holder's for closed_
    // and waitHolding()'s for holding_, hence notify_all.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool closed_ = false;
    bool holding_ = false;
};

// A device object whose interface has left is handed out by no lookup from
// that moment, though the notifier has not taken the removal in yet (held
// here, while the device leaves and comes back under the same path); a
// device behind it goes with it. The removal is then announced once, and
// the device that came back is another object.
TEST_F(NotificationTest, ADeviceThatHasLeftIsNotHandedOutBeforeItsRemovalIsTakenIn)
{
    startManager();
    auto base = plug(device("base", 0xAF21, kNewerInterface));
    const std::wstring path = hidPath(base->config());
    const std::wstring id = makeDeviceId(path);
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, id, 1));
    // This reference keeps the departed object alive to the end, so a new device cannot get its
    // address and be mistaken for it.
    IDevice* old = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &old));
    FakeSerialCommand serial;
    FakeDevice child(L"", 0x0101, old);
    child.id = L"child-a";
    // Listing asks a child for its host command and fails without one, so the fake needs it to
    // show up at all.
    child.hostCommand = &serial;
    child.addRef(); // the reference handed to the manager
    impl().HandleWPDeviceNotification(0, &child, child.id.c_str());
    // Out of the table before it goes, whatever check fails first.
    struct Unlisted {
        DeviceManager& manager;
        // Declared after the child, so it is destroyed first and takes the child out of the table
        // while the child still exists.
        ~Unlisted() { manager.dropDevice(nullptr, L"child-a"); }
    } unlisted{impl()};
    // The child is attached by a worker task, so it is listed only after the flush.
    flushWorker();
    ASSERT_EQ((std::vector<std::wstring>{id, L"child-a"}), listedIds());

    NotifierHold hold(manager);
    hold.close();
    // Its arrival is the one that gets held; it has to be foreign, because the hold sits in
    // onNonKrvDeviceAdded.
    plug(device("foreign", 0x0042, kGenericDesktop, 0, L"", 0x1234));
    ASSERT_TRUE(hold.waitHolding());
    // Both events now wait behind the held arrival, while the bus itself already shows the device
    // gone and back.
    bus->unplug(base);
    bus->plug(base);

    using Found = std::vector<IDevice*>;
    // A failed lookup counts as finding nothing, which is allowed here: the test only forbids
    // handing out the old objects.
    const auto one = [](DMResult result, IDevice* device) {
        return result == DM_RESULT_SUCCESS && device ? Found{device} : Found{};
    };
    // Takes the devices out until the group returns null. Their references go to the caller, and
    // the group is released whatever the result was.
    const auto all = [](DMResult result, IDeviceGroup* group) {
        Found found;
        if (result == DM_RESULT_SUCCESS && group)
            while (IDevice* device = group->next())
                found.push_back(device);
        if (group)
            group->Release();
        return found;
    };
    struct Row {
        const char* lookup;
        std::function<Found()> run;
    };
    // Every row goes through the same two checks, so a lookup is covered by adding a row that
    // returns what it found.
    const std::vector<Row> rows = {
        {"getDevice by path", [&] { IDevice* d = nullptr; return one(manager->getDevice(path.c_str(), &d), d); }},
        {"getDevice by vendor", [&] { IDevice* d = nullptr; return one(manager->getDevice(0x047F, &d), d); }},
        {"getDevice by ids", [&] { IDevice* d = nullptr; return one(manager->getDevice(0x047F, 0xAF21, &d), d); }},
        {"the device behind it, by id",
         [&] { IDevice* d = nullptr; return one(manager->getDevice(L"child-a", &d), d); }},
        {"getDevices", [&] { IDeviceGroup* g = nullptr; return all(manager->getDevices(&g), g); }},
        {"getDevices by vendor", [&] { IDeviceGroup* g = nullptr; return all(manager->getDevices(0x047F, &g), g); }},
        {"getDevices by ids",
         [&] { IDeviceGroup* g = nullptr; return all(manager->getDevices(0x047F, 0xAF21, &g), g); }},
        {"getDevicesFiltered",
         [&] { IDeviceGroup* g = nullptr; return all(impl().getDevicesFiltered(false, &g), g); }},
    };
    for (const Row& row : rows) {
        for (IDevice* found : row.run()) {
            EXPECT_NE(old, found) << row.lookup << " handed out the device that has left";
            EXPECT_NE(static_cast<IDevice*>(&child), found) << row.lookup << " handed out the device behind it";
            // Returns the reference the lookup gave, whichever object it was.
            found->Release();
        }
    }
    EXPECT_EQ(0u, events.count(ManagerEvent::Removed, id)) << "the notifier announces the removal, not a lookup";

    hold.open();
    // The first arrival was the original plug, the second is the device that came back.
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, id, 2));
    flushNotifications();
    // Still one, even though lookups ran between the departure and the notifier's turn.
    EXPECT_EQ(1u, events.count(ManagerEvent::Removed, id));
    EXPECT_EQ(1u, events.count(ManagerEvent::Removed, L"child-a"));
    IDevice* back = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &back));
    EXPECT_NE(old, back);
    EXPECT_EQ((std::vector<std::wstring>{id}), listedIds());
    back->Release();
    // Released last, since the comparisons above need the old object's address to stay taken.
    old->Release();
}

// A device the manager has attached on a lookup by path before the notifier
// took its path in (as a lookup does while the notifier is still telling the
// removal of the device before it under the same path) is listed from then
// on, the same object: a driver that was handed the returned device found no
// device at all a moment later, and read that as the device's answer.
TEST_F(NotificationTest, ADeviceHandedOutByPathIsListedBeforeItsArrivalIsTakenIn)
{
    startManager();
    NotifierHold hold(manager);
    hold.close();
    plug(device("foreign", 0x0042, kGenericDesktop, 0, L"", 0x1234));
    ASSERT_TRUE(hold.waitHolding());
    // Plugged while the notifier is held, so its arrival stays unprocessed during the lookups
    // below.
    auto base = plug(device("base", 0xAF21, kNewerInterface));
    const std::wstring path = hidPath(base->config());
    const std::wstring id = makeDeviceId(path);

    IDevice* byPath = nullptr;
    // No arrival has been handled yet, so it is this lookup that opens the device and puts it into
    // the table.
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &byPath));
    struct Row {
        const char* lookup;
        std::function<DMResult(IDevice**)> run;
    };
    const std::vector<Row> rows = {
        {"getDevice by ids", [&](IDevice** d) { return manager->getDevice(0x047F, 0xAF21, d); }},
        {"getDevice by vendor", [&](IDevice** d) { return manager->getDevice(0x047F, d); }},
    };
    for (const Row& row : rows) {
        IDevice* found = nullptr;
        EXPECT_EQ(DM_RESULT_SUCCESS, row.run(&found)) << row.lookup;
        // Equal pointers show that the later lookups used the entry made by path and did not open
        // a second object.
        EXPECT_EQ(byPath, found) << row.lookup;
        if (found)
            found->Release();
    }
    EXPECT_EQ(0u, events.count(ManagerEvent::Added, id)) << "the notifier announces the arrival, not a lookup";

    hold.open();
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, id, 1));
    flushNotifications();
    // After the hold the arrival meets a device that is already listed; it must be announced once
    // and keep the same object.
    EXPECT_EQ(1u, events.count(ManagerEvent::Added, id));
    IDevice* listed = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(0x047F, 0xAF21, &listed));
    EXPECT_EQ(byPath, listed);
    listed->Release();
    byPath->Release();
}

TEST_F(NotificationTest, DevicesBehindABaseFollowTheirBase)
{
    // Plugged before the start, and the check for no arrivals further down counts on this base not
    // being announced either.
    auto base = plug(device("base", 0xAF21, kNewerInterface));
    startManager();
    RecordingCallback second;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&second));
    IDevice* baseDevice = nullptr;
    const std::wstring basePath = hidPath(base->config());
    const std::wstring baseId = makeDeviceId(basePath);
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(basePath.c_str(), &baseDevice));

    FakeSerialCommand serialA, serialB, serialC;
    // The first serial byte tells the children apart. A and B share 0x0A, so a listing shows just
    // one of them, and C with 0x0C appears as well.
    serialA.serial[0] = 0x0A;
    serialB.serial[0] = 0x0A; // the same identity as A
    serialC.serial[0] = 0x0C;
    FakeDevice a(L"", 0x0101, baseDevice), b(L"", 0x0102, baseDevice), c(L"", 0x0103, baseDevice);
    a.id = L"child-a";
    b.id = L"child-b";
    c.id = L"child-c";
    a.hostCommand = &serialA;
    b.hostCommand = &serialB;
    c.hostCommand = &serialC;
    // Its id is not in the table, so attachChildDevice refuses the orphan that names it as parent.
    FakeDevice stranger(L"", 0x0110); // never registered
    stranger.id = L"stranger";
    FakeDevice orphan(L"", 0x0104, &stranger);
    orphan.id = L"child-orphan";
    for (FakeDevice* child : {&a, &b, &c, &orphan}) {
        child->addRef(); // the reference handed to the manager
        impl().HandleWPDeviceNotification(0, child, child->id.c_str());
    }
    flushWorker();
    EXPECT_EQ(1, a.attaches.load());
    // Back to the one reference the fake itself starts with: the one handed to the manager was
    // returned.
    EXPECT_EQ(1, orphan.references.load()) << "an orphan is released at once";
    EXPECT_EQ(0, orphan.attaches.load());
    EXPECT_EQ(0u, events.count(ManagerEvent::Added)) << "children are announced by their own events object";

    // Listed after the base, once per identity; the product filter applies.
    EXPECT_EQ((std::vector<std::wstring>{baseId, L"child-a", L"child-c"}), listedIds());
    IDeviceGroup* group = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevices(0x047F, 0x0103, &group));
    EXPECT_EQ(&c, group->next());
    EXPECT_EQ(nullptr, group->next());
    // Returns the reference that next() gave out.
    c.Release();
    group->Release();

    // A child without a host command ends the listing, and nothing leaks.
    FakeDevice broken(L"", 0x0105, baseDevice);
    // Sorts after the other children, so the listing has already gone through them when it fails
    // on this one.
    broken.id = L"child-x";
    broken.hostCommandResult = DM_RESULT_NOT_SUPPORTED;
    broken.addRef();
    impl().HandleWPDeviceNotification(0, &broken, broken.id.c_str());
    flushWorker();
    EXPECT_EQ(DM_RESULT_ERROR, manager->getDevices(&group));
    IDevice* first = nullptr;
    EXPECT_EQ(DM_RESULT_NOT_FOUND, manager->getDevice(0x047F, &first));
    // The fake's own reference and the table's. A third would mean that the failed listing kept
    // one.
    EXPECT_EQ(2, a.references.load());
    // Working again, so that the steps after this do not run into the failing listing.
    broken.hostCommandResult = DM_RESULT_SUCCESS;

    // A child going away on its own.
    impl().HandleWPDeviceNotification(1, nullptr, L"child-b");
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, L"child-b", 1));
    EXPECT_EQ(1, b.references.load());

    // The base going away takes its children along, announced after it.
    baseDevice->Release();
    bus->unplug(base);
    // child-x is the last child by id, so once it has been announced the subscriber has the others
    // too. Each subscriber has its own tasks and needs its own wait.
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, L"child-x", 1));
    ASSERT_TRUE(second.waitForCount(ManagerEvent::Removed, L"child-x", 1));
    for (RecordingCallback* subscriber : {&events, &second}) {
        std::vector<std::wstring> removed;
        // Leaves out child-b, which was removed earlier by itself, and the ids starting with
        // flush, which are not part of this removal.
        for (const auto& e : subscriber->events())
            if (e.kind == ManagerEvent::Removed && e.id != L"child-b" && e.id.rfind(L"flush", 0) != 0)
                removed.push_back(e.id);
        EXPECT_EQ((std::vector<std::wstring>{baseId, L"child-a", L"child-c", L"child-x"}), removed);
    }
    // Each fake is back to its own single reference, so the table has given up the ones it took
    // over.
    for (FakeDevice* child : {&a, &c, &broken})
        EXPECT_EQ(1, child->references.load());
    EXPECT_EQ(0u, base->openReaders());
    manager->unregisterCallback(&second);
}

} // namespace
