#include "devicecore/manager/device_manager.h"

#include "devicecore/manager/device_id.h"
#include "devicecore/manager/handler_module.h"
#include "devicecore/manager/manager_test_support.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(0, getDeviceManager(&again));
    EXPECT_EQ(manager, again);
    EXPECT_EQ(DM_RESULT_INVALID_ARGUMENT, getDeviceManager(nullptr));
    EXPECT_EQ(DM_RESULT_ERROR, manager->setOption(7, nullptr));
    EXPECT_EQ(DM_RESULT_ERROR, manager->getOption(7, nullptr, 0, nullptr));
    EXPECT_EQ(33, static_cast<int>(impl().hostCommandCreatorMap().size() + impl().deviceEventsCreatorMap().size() +
                                   impl().deviceListenerCreatorMap().size()));
    EXPECT_EQ(1u, impl().hostCommandCreatorMap().count(L"BaseHostCommand2"));
    // Family host commands: Vardel, Ravik, Orvel.
    for (const wchar_t* name :
         {L"VardelCommand", L"RavikCommand", L"Q7DongleCommand", L"RavikCommandBase", L"OrvelCommand"})
        EXPECT_EQ(1u, impl().hostCommandCreatorMap().count(name)) << "command";
    // Brisk, Halcyon, Ferrow.
    for (const wchar_t* name : {L"BriskCommand", L"HalcyonCommand", L"FerrowHostCommand"})
        EXPECT_EQ(1u, impl().hostCommandCreatorMap().count(name)) << "command";
    // KA70, Tamber, Zephan, Q7 host, Lisk.
    for (const wchar_t* name :
         {L"KA70Command", L"TamberCommand", L"ZephanCommand", L"Q7HostCommand", L"LiskHostCommand"})
        EXPECT_EQ(1u, impl().hostCommandCreatorMap().count(name)) << "command";
    for (const wchar_t* name : {L"VardelDeviceListener", L"TamberDeviceListener", L"OlindDeviceListener"})
        EXPECT_EQ(1u, impl().deviceListenerCreatorMap().count(name)) << "listener";
    for (const wchar_t* name : {L"TamberEvent", L"OlindEvent"})
        EXPECT_EQ(1u, impl().deviceEventsCreatorMap().count(name)) << "events";
    // Corvo5 and Olind commands; Corvo5, Brisk and Halcyon decoders.
    for (const wchar_t* name : {L"Corvo5Command", L"OlindCommand"})
        EXPECT_EQ(1u, impl().hostCommandCreatorMap().count(name)) << "command";
    for (const wchar_t* name : {L"Corvo5Event", L"BriskEvent", L"HalcyonEvent"})
        EXPECT_EQ(1u, impl().deviceEventsCreatorMap().count(name)) << "events";

    // The Orvel decoder and listener.
    EXPECT_EQ(1u, impl().deviceEventsCreatorMap().count(L"OrvelEvent")) << "events";
    EXPECT_EQ(1u, impl().deviceListenerCreatorMap().count(L"OrvelDeviceListener")) << "listener";

    // Corvo.
    EXPECT_EQ(1u, impl().hostCommandCreatorMap().count(L"CorvoCommand"));
    EXPECT_EQ(1u, impl().deviceEventsCreatorMap().count(L"CorvoEvent"));

    // Vardel, Ravik and KA70 decoders.
    for (const wchar_t* name : {L"VardelEvent", L"RavikEvent", L"KA70Event"})
        EXPECT_EQ(1u, impl().deviceEventsCreatorMap().count(name)) << "events";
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
