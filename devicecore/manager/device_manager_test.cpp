#include "devicecore/manager/device_manager.h"

#include "devicecore/manager/device_id.h"
#include "devicecore/manager/handler_module.h"
#include "devicecore/manager/manager_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using namespace krvtest::manager;
using KRVDeviceCore::DeviceManager;
using KRVDeviceCore::HandlerModule;
using KRVDeviceCore::makeDeviceId;

class LifecycleTest : public ManagerTest {};

bool agree() { return true; }
bool refuse() { return false; }

TEST_F(LifecycleTest, OneManagerUntilReleaseThenANewOne)
{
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
    IDeviceManager* again = nullptr;
    // Results and traces of the manager's own small operations.
    struct Row {
        const char* traced;
        std::function<int()> call;
        int result;
    };
    const Row rows[] = {
        {"instance", [&] { return getDeviceManager(&again); }, 0},
        {"setOption", [&] { return static_cast<int>(manager->setOption(7, nullptr)); }, DM_RESULT_ERROR},
        {"getOption", [&] { return static_cast<int>(manager->getOption(7, nullptr, 0, nullptr)); }, DM_RESULT_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.traced);
        log.clear();
        EXPECT_EQ(row.result, row.call());
        const std::string function = std::string("KRVDeviceCore::DeviceManager::") + row.traced;
        EXPECT_EQ(log.texts(), (std::vector<std::string>{function + " - entry", function + " - exit "}));
    }
    EXPECT_EQ(manager, again);
    EXPECT_EQ(DM_RESULT_INVALID_ARGUMENT, getDeviceManager(nullptr));
    // The handler factory holds exactly these names, case and all.
    const auto namesOf = [](const auto& creators) {
        std::set<std::wstring> names;
        for (const auto& [name, creator] : creators)
            names.insert(name);
        return names;
    };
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
    EXPECT_EQ(0u, impl().hostCommandCreatorMap().count(L"basehostcommand2"));

    impl().AddBehaveDL(L"TestListener", [&](IDevice*) { return newCountingListener(counts); });
    ASSERT_EQ(3u, listedIds().size());
    IDevice* held = nullptr;
    const std::wstring path = hidPath(a->config());
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &held));

    int freed = 0;
    auto unloadable = std::make_shared<HandlerModule>([&] { ++freed; });
    unloadable->addExport("CanUnload", reinterpret_cast<HandlerModule::ExportedFunction>(agree));
    auto stubborn = std::make_shared<HandlerModule>([&] { ++freed; });
    stubborn->addExport("CanUnload", reinterpret_cast<HandlerModule::ExportedFunction>(refuse));
    impl().addHandlerModule(L"unloadable", unloadable);
    impl().addHandlerModule(L"stubborn", stubborn);
    impl().addHandlerModule(L"bare", std::make_shared<HandlerModule>([&] { ++freed; }));
    impl().unloadHandlerModules();
    EXPECT_FALSE(impl().hasHandlerModule(L"unloadable"));
    EXPECT_TRUE(impl().hasHandlerModule(L"stubborn"));
    EXPECT_TRUE(impl().hasHandlerModule(L"bare"));
    EXPECT_EQ(1, freed);

    releaseManager();
    // Every registered device was detached and its listener unhooked; the one
    // the host still holds stays a valid object.
    EXPECT_EQ(3, counts.unregisterAll.load());
    EXPECT_FALSE(held->isAttached());
    EXPECT_EQ(0xC056, held->getProductID());
    EXPECT_EQ(0u, b->openReaders());
    EXPECT_EQ(0u, c->openReaders());
    EXPECT_TRUE(stubborn->isLoaded());

    // A new manager: an empty device table and notifiers of its own.
    startManager();
    IDevice* reopened = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &reopened));
    EXPECT_NE(held, reopened);
    reopened->Release();
    held->Release();
    auto d = plug(device("d", 0xC059, kNewerInterface));
    EXPECT_TRUE(events.waitForCount(ManagerEvent::Added, makeDeviceId(hidPath(d->config())), 1));
}

TEST_F(LifecycleTest, NotifiersThatDoNotStartReportNothing)
{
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
