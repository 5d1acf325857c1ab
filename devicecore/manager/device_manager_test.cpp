/*
 * Runs a DeviceManager against simulated plugged devices and checks its results, its log lines and
 * the fate of the objects it hands out. One test follows a manager through its public operations,
 * its release and the start of a second one; another delays the notifiers past their start limit;
 * the last runs the handler creators. Bus, log, event recorders and manager come from the
 * ManagerTest fixture, and devices and settings are put in place before startManager. Log checks
 * compare whole ordered lists, so the log is cleared just before the step being measured, and
 * anything that step newly logs changes the expected list.
 */
#include "devicecore/manager/device_manager.h"

#include "devicecore/manager/device_id.h"
#include "devicecore/manager/handler_module.h"
#include "devicecore/manager/manager_test_support.h"
#include "devicecore/runtime/text_convert.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace krvtest::manager;
using KRVDeviceCore::DeviceManager;
using KRVDeviceCore::HandlerModule;
using KRVDeviceCore::makeDeviceId;

class LifecycleTest : public ManagerTest {};

// These are plain functions because the CanUnload export is stored as a function pointer, which a
// capturing lambda can't become. The reinterpret_cast drops their type, so a caller has to cast
// back to a function that takes nothing and returns bool.
bool agree() { return true; }
bool refuse() { return false; }

TEST_F(LifecycleTest, OneManagerUntilReleaseThenANewOne)
{
    // All three product ids name TestListener, so each device gets one counting listener; the
    // count of 3 after the release rests on that. The usage page has to agree with the 0xFFA2
    // asked for in the getDevice row further down.
    writeDeviceTable(R"([{"Name": "Counted", "ProductID": "C056", "usagePage": "FFA2",
                          "DeviceListenerHandler": "TestListener"},
                         {"Name": "Counted", "ProductID": "C057", "usagePage": "FFA2",
                          "DeviceListenerHandler": "TestListener"},
                         {"Name": "Counted", "ProductID": "C058", "usagePage": "FFA2",
                          "DeviceListenerHandler": "TestListener"}])");
    auto a = plug(device("a", 0xC056, kNewerInterface));
    auto b = plug(device("b", 0xC057, kNewerInterface));
    auto c = plug(device("c", 0xC058, kNewerInterface));
    startManager();
    EXPECT_EQ(DM_RESULT_INVALID_ARGUMENT, getDeviceManager(nullptr));
    // The handler factory holds exactly these names, case and all.
    const auto namesOf = [](const auto& creators) {
        // Collecting the keys in a set makes the comparison independent of the order in which the
        // creator map is walked.
        std::set<std::wstring> names;
        for (const auto& [name, creator] : creators)
            names.insert(name);
        return names;
    };
    // A handler added to the factory or taken out of it has to be changed here and in
    // HandlerFactoryTest, which counts the same 16 host commands, 11 events and 5 listeners.
    EXPECT_EQ(namesOf(impl().hostCommandCreatorMap()),
              (std::set<std::wstring>{L"VardelCommand", L"HalcyonCommand", L"TamberCommand", L"ZephanCommand",
                                      L"OrvelCommand", L"KA70Command", L"BriskCommand", L"CorvoCommand",
                                      L"Corvo5Command", L"RavikCommand", L"Q7DongleCommand", L"OlindCommand",
                                      L"Q7HostCommand", L"LiskHostCommand", L"FerrowHostCommand",
                                      L"BaseHostCommand2"}));
    EXPECT_EQ(namesOf(impl().deviceEventsCreatorMap()),
              (std::set<std::wstring>{L"VardelEvent", L"HalcyonEvent", L"TamberEvent", L"OrvelEvent", L"KA70Event",
                                      L"BriskEvent", L"CorvoEvent", L"Corvo5Event", L"RavikEvent", L"OlindEvent",
                                      L"BaseDeviceEvents2"}));
    EXPECT_EQ(namesOf(impl().deviceListenerCreatorMap()),
              (std::set<std::wstring>{L"VardelDeviceListener", L"TamberDeviceListener", L"OrvelDeviceListener",
                                      L"OlindDeviceListener", L"BaseDeviceListener2"}));
    // The set comparison would also pass for a map that ignores case in lookups; asking for a
    // lower-case spelling is what shows that the keys are matched exactly.
    EXPECT_EQ(0u, impl().hostCommandCreatorMap().count(L"basehostcommand2"));

    // Registered after the name checks, which allow exactly five listeners, and before the first
    // listing, so that the creator is known by the time the devices are built.
    impl().AddBehaveDL(L"TestListener", [&](IDevice*) { return newCountingListener(counts); });
    // This listing also leaves the three devices registered. The rows below count on it: their
    // listings expect an addRef per device and no constructor lines.
    ASSERT_EQ(3u, listedIds().size());
    IDeviceManager* again = nullptr;
    // Every operation of IDeviceManager: its result and the whole ordered list
    // of the device manager core's lines (the manager, the device object and
    // the device group) under "DeviceManager"; the handler objects' lines are
    // their own Parts'.
    using Line = krvtest::CapturedRecord;
    const std::string dm = "KRVDeviceCore::DeviceManager::", dev = "KRVDeviceCore::Device::";
    // Wraps the inner lines in the scope lines of one function, so an expected log can be written
    // as a nested call tree.
    const auto traced = [](const std::string& function, std::vector<Line> inner = {}) {
        return krvtest::scopeLines("DeviceManager", function, std::move(inner));
    };
    const auto joined = krvtest::joinLines;
    const auto debug = [](const std::string& text) { return Line{log4cplus::DEBUG_LOG_LEVEL, "DeviceManager", text}; };
    const std::wstring pathA = hidPath(a->config());
    // Takes the device or the group an operation handed out, and gives it back.
    IDevice* taken = nullptr;
    IDeviceGroup* group = nullptr;
    // The operation runs first, as the argument, and fills taken or group; the body then drops
    // that reference. The release thus happens inside the row's call, which is why rows end in
    // released or destroyed lines. Both pointers go back to null so that a later row whose
    // operation fails doesn't release the same object twice.
    const auto giveBack = [&](int result) {
        for (IDisposable* handedOut : {static_cast<IDisposable*>(taken), static_cast<IDisposable*>(group)})
            if (handedOut)
                handedOut->Release();
        taken = nullptr;
        group = nullptr;
        return result;
    };
    RecordingCallback other;
    RecordingGenericCallback otherGeneric;
    // The manager logs the callback's address as it received it, through the interface pointer.
    // Converting to IDeviceManagerCallback before void gives the same address even if that base
    // doesn't sit at the start of the object.
    std::ostringstream otherAddress;
    otherAddress << static_cast<const void*>(static_cast<IDeviceManagerCallback*>(&other));
    // A registered device handed out again, a device given back, one opened
    // and closed again, and the listing of n registered devices.
    const auto known = traced(dm + "getDeviceImp", traced(dev + "addRef"));
    // In released the manager's table still holds a reference, so Release writes only its own
    // scope. In destroyed the last reference goes and the destructor's lines appear inside
    // Release.
    const auto released = traced(dev + "Release");
    const auto made = traced(dev + "Device");
    const auto destroyed = traced(dev + "Release", traced(dev + "~Device"));
    // Expected lines for n matches: n lookups of registered devices, the count line, then the
    // filter with one key extraction per device. listing(1) has one of each, while listing(0)
    // keeps the count line, with 0, and an empty filter scope.
    const auto listing = [&](size_t n) {
        std::vector<std::vector<Line>> found(n, known), keys(n, traced(dm + "extractHardwareKeyFromDevicePath"));
        found.push_back({debug(dm + "getDevicesImpl - Device path list count: " + std::to_string(n))});
        found.push_back(traced(dm + "filterMultiKrvHidInterfaces", joined(keys)));
        return traced(dm + "getDevicesImpl", joined(found));
    };
    // The rows share state and run in the order written: callbacks are registered before they are
    // unregistered, the second removal expects found: 0 because the first one succeeded, and the
    // filter is switched on before it is read back as 1.
    struct Row {
        const char* operation;
        std::function<int()> call;
        int result;
        std::vector<Line> lines;
    };
    // The nesting shows who drops which reference. By vendor id, three devices are listed,
    // getDevice releases two itself and giveBack the third. With a usage page, new Device objects
    // are made instead of using the registered ones: two candidates are made and destroyed, the
    // third matches, and giveBack ends it because the caller holds its only reference. Releasing a
    // group releases the devices it still holds, hence three released lines after a listing of
    // three.
    const Row rows[] = {
        {"getDeviceManager", [&] { return getDeviceManager(&again); }, 0, traced(dm + "instance")},
        {"setOption", [&] { return static_cast<int>(manager->setOption(7, nullptr)); }, DM_RESULT_ERROR,
         traced(dm + "setOption")},
        {"getOption", [&] { return static_cast<int>(manager->getOption(7, nullptr, 0, nullptr)); }, DM_RESULT_ERROR,
         traced(dm + "getOption")},
        {"getDevice (path)", [&] { return giveBack(manager->getDevice(pathA.c_str(), &taken)); }, 0,
         joined({traced(dm + "getDevice", traced(dm + "getDeviceImp", traced(dev + "addRef"))),
                 traced(dev + "Release")})},
        {"getDevice (null path)", [&] { return giveBack(manager->getDevice(nullptr, &taken)); },
         DM_RESULT_INVALID_ARGUMENT, traced(dm + "getDevice")},
        {"getDevice (vendor id)", [&] { return giveBack(manager->getDevice(0x047Fu, &taken)); }, 0,
         joined({traced(dm + "getDevice", joined({traced(dm + "getDevices", listing(3)), released, released})),
                 released})},
        {"getDevice (vendor and product id)", [&] { return giveBack(manager->getDevice(0x047Fu, 0xC057u, &taken)); }, 0,
         joined({traced(dm + "getDevice", traced(dm + "getDevices", listing(1))), released})},
        {"getDevice (vendor and product id, usage page)",
         [&] { return giveBack(manager->getDevice(0x047Fu, 0xC058u, 0xFFA2, &taken)); }, 0,
         joined({traced(dm + "getDevice", joined({made, destroyed, made, destroyed, made})), destroyed})},
        {"getRawDevice", [&] { return giveBack(manager->getRawDevice(pathA.c_str(), &taken)); }, 0,
         joined({traced(dm + "getRawDevice", traced(dm + "getRawDeviceImp", made)), destroyed})},
        {"getDevices (vendor and product id)", [&] { return giveBack(manager->getDevices(0x047Fu, 0xC056u, &group)); },
         0, joined({traced(dm + "getDevices", listing(1)), released})},
        {"getDevices (vendor id)", [&] { return giveBack(manager->getDevices(0x047Fu, &group)); }, 0,
         joined({traced(dm + "getDevices", listing(3)), released, released, released})},
        {"getDevices ()", [&] { return giveBack(manager->getDevices(&group)); }, 0,
         joined({traced(dm + "getDevices", traced(dm + "getDevices", listing(3))), released, released, released})},
        {"getDevices, none", [&] { return giveBack(manager->getDevices(0x1234u, &group)); }, DM_RESULT_NOT_FOUND,
         traced(dm + "getDevices", listing(0))},
        {"registerCallback (generic)", [&] { return int(manager->registerCallback(&otherGeneric)); }, 0,
         traced(dm + "registerCallback")},
        {"registerCallback (manager)", [&] { return int(manager->registerCallback(&other)); }, 0,
         traced(dm + "registerCallback")},
        {"unregisterCallback (generic)", [&] { return int(manager->unregisterCallback(&otherGeneric)); }, 0,
         traced(dm + "unregisterCallback")},
        {"unregisterCallback (manager)", [&] { return int(manager->unregisterCallback(&other)); }, 0,
         traced(dm + "unregisterCallback", {debug(dm + "unregisterCallback - callback: " + otherAddress.str()),
                                            debug(dm + "unregisterCallback - found: 1")})},
        {"unregisterCallback (manager), not registered", [&] { return int(manager->unregisterCallback(&other)); }, 1,
         traced(dm + "unregisterCallback", {debug(dm + "unregisterCallback - callback: " + otherAddress.str()),
                                            debug(dm + "unregisterCallback - found: 0")})},
        {"unregisterCallback (manager), null",
         [&] { return int(manager->unregisterCallback(static_cast<IDeviceManagerCallback*>(nullptr))); }, 1,
         traced(dm + "unregisterCallback")},
        {"setDeviceFilterEnabled", [&] { return int(manager->setDeviceFilterEnabled(true)); }, 0,
         traced(dm + "setDeviceFilterEnabled")},
        {"getDeviceFilterEnabled", [&] { return int(manager->getDeviceFilterEnabled()); }, 1,
         traced(dm + "getDeviceFilterEnabled")},
        // The devices' view of the manager.
        {"getNonOperDeviceInfo", [&] { return impl().getNonOperDeviceInfo(nullptr, nullptr, nullptr); }, 1,
         traced(dm + "getNonOperDeviceInfo")},
        {"issueAPB", [&] { return impl().issueAPB(0x1234, L"X"); }, 0, traced(dm + "issueAPB")},
        {"cancelAPB", [&] { return impl().cancelAPB(0x1234, L"X"); }, 0, traced(dm + "cancelAPB")},
        {"dropDevice of an id not there", [&] { return impl().dropDevice(nullptr, L"1"); }, DM_RESULT_NOT_FOUND, {}},
    };
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        log.clear();
        EXPECT_EQ(row.result, row.call());
        // The DeviceGroup prefix is asked for although no row expects such a line, so a group that
        // began to log would fail the comparison.
        EXPECT_EQ(coreLines({dm, dev, "KRVDeviceCore::DeviceGroup::"}), row.lines);
    }
    // Both calls gave out the same object, and again needs no release of its own: the single
    // Release further down is expected to destroy the manager.
    EXPECT_EQ(manager, again);
    IDevice* held = nullptr;
    const std::wstring path = hidPath(a->config());
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &held));

    int freed = 0;
    auto unloadable = std::make_shared<HandlerModule>([&] { ++freed; });
    unloadable->addExport("CanUnload", reinterpret_cast<HandlerModule::ExportedFunction>(agree));
    // The test keeps its own pointer to this module so that it can still ask isLoaded after the
    // manager has gone.
    auto stubborn = std::make_shared<HandlerModule>([&] { ++freed; });
    stubborn->addExport("CanUnload", reinterpret_cast<HandlerModule::ExportedFunction>(refuse));
    impl().addHandlerModule(L"unloadable", unloadable);
    impl().addHandlerModule(L"stubborn", stubborn);
    impl().addHandlerModule(L"bare", std::make_shared<HandlerModule>([&] { ++freed; }));
    // Only a module whose CanUnload export answers true is dropped. A refusal keeps the module,
    // and so does having no such export, which leaves freed at 1 out of three.
    impl().unloadHandlerModules();
    EXPECT_FALSE(impl().hasHandlerModule(L"unloadable"));
    EXPECT_TRUE(impl().hasHandlerModule(L"stubborn"));
    EXPECT_TRUE(impl().hasHandlerModule(L"bare"));
    EXPECT_EQ(1, freed);

    // Release: Exit detaches and releases the registered devices in key order,
    // then the manager goes.
    {
        // The set puts the ids in the key order that Exit follows. They are gathered before
        // log.clear() because the listing writes lines of its own.
        std::set<std::wstring> ids;
        for (const auto& id : listedIds())
            ids.insert(id);
        // The device the host still holds is only let go of; the others end.
        std::vector<std::vector<Line>> exit;
        for (const auto& id : ids) {
            exit.push_back(traced(dev + "detach"));
            exit.push_back(id == makeDeviceId(path) ? traced(dev + "Release")
                                                     : traced(dev + "Release", traced(dev + "~Device")));
        }
        log.clear();
        releaseManager();
        EXPECT_EQ(coreLines({dm, dev}), traced(dm + "Release", joined({traced(dm + "Exit", joined(exit)), traced(dm + "~DeviceManager")})));
    }
    // Every registered device was detached and its listener unhooked; the one
    // the host still holds stays a valid object.
    EXPECT_EQ(3, counts.unregisterAll.load());
    // Detaching works on the Device object and not on the bus: the headset is still plugged in,
    // yet held reports itself detached while its product id stays readable.
    EXPECT_FALSE(held->isAttached());
    EXPECT_EQ(0xC056, held->getProductID());
    EXPECT_EQ(0u, b->openReaders());
    EXPECT_EQ(0u, c->openReaders());
    EXPECT_TRUE(stubborn->isLoaded());

    // A new manager: an empty device table and notifiers of its own.
    startManager();
    IDevice* reopened = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &reopened));
    // This comparison means something only while held is alive; if it were released first, the new
    // device could be allocated at the same address.
    EXPECT_NE(held, reopened);
    reopened->Release();
    held->Release();
    auto d = plug(device("d", 0xC059, kNewerInterface));
    EXPECT_TRUE(events.waitForCount(ManagerEvent::Added, makeDeviceId(hidPath(d->config())), 1));
}

TEST_F(LifecycleTest, NotifiersThatDoNotStartReportNothing)
{
    // The hold and the short limit both have to be in place before startManager, which waits for
    // the notifiers to become ready. With 20 ms it gives up quickly, logs both failures and still
    // leaves a usable manager.
    bus->holdSubscriptions();
    DeviceManager::setNotifierReadyTimeoutForTests(std::chrono::milliseconds(20));
    startManager();
    EXPECT_TRUE(log.contains("HID Device Notifier init failed"));
    EXPECT_TRUE(log.contains("USB RAW notifier init failed"));
    bus->releaseSubscriptions();

    // The notifier threads subscribe once let through; until then a plug
    // goes unseen, so plug again until the HID notifier has seen one.
    auto a = plug(device("a", 0xC056, kNewerInterface));
    const std::wstring id = makeDeviceId(hidPath(a->config()));
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    // Polls about every millisecond and plugs again on tries 50, 100, 150 and so on, which leaves
    // a plug some 50 ms to be noticed before it is repeated. If the deadline passes, the loop just
    // ends and the assertion after it reports the empty list.
    for (int tries = 1; listedIds().empty() && std::chrono::steady_clock::now() < deadline; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (tries % 50 == 0) {
            bus->unplug(a);
            bus->plug(a);
        }
    }
    ASSERT_EQ((std::vector<std::wstring>{id}), listedIds());
    // Nobody is told of arrivals.
    flushWorker();
    EXPECT_EQ(0u, events.count(ManagerEvent::Added));
    EXPECT_EQ(0u, generic.count(GenericEvent::Added));
}

} // namespace

namespace {

class HandlerFactoryTest : public ManagerTest {};

// The factory's registrations when the manager is built, then every creator on
// a simulated headset: the whole ordered list of the lines its class's own
// constructor writes (under "<>"); the lines of the bases they build on are
// their own.
TEST_F(HandlerFactoryTest, EveryCreatorWritesItsConstructorLinesInOrder)
{
    auto headset = plug(device("headset", 0xC056, kNewerInterface));
    krvtest::ComponentLoggers loggers({"DeviceManager", "<>"});
    log.clear();
    startManager();
    using Line = krvtest::CapturedRecord;
    const std::string dm = "KRVDeviceCore::DeviceManager::";
    std::vector<Line> registrations;
    // Starting the manager logs more than the registrations, so only these two prefixes are kept;
    // the second one covers AddBehaveHC, AddBehaveDE and AddBehaveDL alike.
    for (auto& line : log.componentLinesOfThisThread())
        if (line.text.starts_with(dm + "registerHandlerFactory") || line.text.starts_with(dm + "AddBehave"))
            registrations.push_back(line);
    std::vector<std::vector<Line>> added;
    // Expects 16 + 11 + 5 = 32 scopes, kind after kind, all inside registerHandlerFactory. The
    // first entry spells out std::pair to fix the element type, which lets the others be bare
    // braces.
    for (const auto& [kind, count] : {std::pair{"HC", 16}, {"DE", 11}, {"DL", 5}})
        for (int i = 0; i < count; ++i)
            added.push_back(krvtest::scopeLines("DeviceManager", dm + "AddBehave" + kind));
    EXPECT_EQ(registrations, krvtest::scopeLines("DeviceManager", dm + "registerHandlerFactory", krvtest::joinLines(added)));

    IDevice* target = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(hidPath(headset->config()).c_str(), &target));
    const auto constructor = [](const std::string& name) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::" + name + "::" + name);
    };
    // An empty list is a check too: it says that the class's constructor writes nothing under its
    // own name, whatever its bases log.
    struct Row {
        const wchar_t* name;
        std::vector<Line> lines;
    };
    // The classes of each map, in the order the factory registers them.
    const Row hostCommands[] = {
        {L"VardelCommand", {}},
        {L"HalcyonCommand", constructor("HalcyonCommand")},
        {L"TamberCommand", constructor("TamberCommand")},
        {L"ZephanCommand", {}},
        {L"OrvelCommand", constructor("OrvelCommand")},
        {L"KA70Command", constructor("KA70Command")},
        {L"BriskCommand", constructor("BriskCommand")},
        {L"CorvoCommand", constructor("CorvoCommand")},
        {L"Corvo5Command", {}},
        {L"RavikCommand", {}},
        {L"Q7DongleCommand", {}},
        {L"OlindCommand", {}},
        {L"Q7HostCommand", {}},
        {L"LiskHostCommand", {}},
        {L"FerrowHostCommand",
         {{log4cplus::INFO_LOG_LEVEL, "<>",
           "KRVDeviceCore::FerrowHostCommand::FerrowHostCommand - Creating Ferrow host command entity"}}},
        {L"BaseHostCommand2", {}},
    };
    // Inside this test the name hides the fixture's event recorder.
    const Row events[] = {
        {L"VardelEvent", {}},
        {L"HalcyonEvent", constructor("HalcyonEvent")},
        {L"TamberEvent", {}},
        {L"OrvelEvent", constructor("OrvelEvent")},
        {L"KA70Event", constructor("KA70Event")},
        {L"BriskEvent", {}},
        {L"CorvoEvent", constructor("CorvoEvent")},
        {L"Corvo5Event", {}},
        {L"RavikEvent", {}},
        {L"OlindEvent", {}},
        {L"BaseDeviceEvents2", {}},
    };
    const Row listeners[] = {
        {L"VardelDeviceListener", {}},
        {L"TamberDeviceListener", {}},
        {L"OrvelDeviceListener", constructor("OrvelDeviceListener")},
        {L"OlindDeviceListener", {}},
        {L"BaseDeviceListener2", {}},
    };
    // A generic lambda, since the three maps hold creators of different types. A failed ASSERT_NE
    // leaves only this lambda, so the remaining maps are still checked; a name absent from the map
    // makes at() throw.
    const auto check = [&](const auto& rows, const auto& creators) {
        for (const Row& row : rows) {
            SCOPED_TRACE(krv::wideToUtf8(row.name));
            log.clear();
            auto* object = creators.at(row.name)(target);
            ASSERT_NE(nullptr, object);
            const std::string name = krv::wideToUtf8(row.name);
            // Ending the prefix with the separator keeps lines of base classes out: for
            // KA70Command only text starting with KRVDeviceCore::KA70Command::KA70Command -
            // counts.
            const std::string own = "KRVDeviceCore::" + name + "::" + name + " - ";
            std::vector<Line> lines;
            for (auto& line : log.componentLinesOfThisThread())
                if (line.logger == "<>" && line.text.starts_with(own))
                    lines.push_back(line);
            EXPECT_EQ(lines, row.lines);
            // The creator hands over a reference that the caller must drop, and this happens
            // before target, the device the handlers were built on, is released.
            object->Release();
        }
    };
    check(hostCommands, impl().hostCommandCreatorMap());
    check(events, impl().deviceEventsCreatorMap());
    check(listeners, impl().deviceListenerCreatorMap());
    target->Release();
}

} // namespace
