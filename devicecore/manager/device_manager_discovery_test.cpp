#include "devicecore/hid/device_paths.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_decorator.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/manager_test_support.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/hid/sim_backend.h"
#include "testsupport/eventually.h"
#include "testsupport/forwarding_connection.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <thread>

namespace {

using namespace krvtest::manager;
using KRVDeviceCore::DeviceDecorator;
using KRVDeviceCore::DeviceManager;
using KRVDeviceCore::makeDeviceId;

class DiscoveryTest : public ManagerTest {
protected:
    static std::wstring idOf(const std::shared_ptr<sim::DeviceModel>& model, size_t collection = 0)
    {
        return makeDeviceId(hidPath(model->config(), collection));
    }
    bool listed(const std::wstring& id)
    {
        auto ids = listedIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

TEST(HardwareKey, IsTheTextBetweenTheTwoAmpersandsAfterTheSecondNumberSign)
{
    krvtest::LogCapture log;
    const struct {
        const wchar_t* path;
        const wchar_t* key;
    } cases[] = {
        {L"\\\\?\\hid#vid_047f&pid_c056&mi_03&col01#7&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         L"2a3b4c5d"},
        {L"\\\\?\\hid#vid_047f&pid_c056&mi_03&col02#7&2a3b4c5d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         L"2a3b4c5d"},
        {L"\\\\?\\hid#vid_047f&pid_c056#7&&0", L""},              // an empty key is still a key
        {L"\\\\?\\hid#vid_047f&pid_c056", L""},                   // one number sign
        {L"\\\\?\\hid#vid_047f&pid_c056#7&2a3b4c5d", L""},        // one ampersand after it
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key, DeviceManager::extractHardwareKeyFromDevicePath(c.path)) << narrow(c.path);
    EXPECT_EQ(2u, log.count("Not able to get expected substr from device path ! Hack Alert !"));
}

TEST(UsagePagesEqual, ReadsTheTextAsHexadecimal)
{
    const struct {
        const wchar_t* text;
        unsigned short page;
        bool equal;
    } cases[] = {
        {L"FFA2", 0xFFA2, true},  {L"0xffa2", 0xFFA2, true}, {L"0XFFA2", 0xFFA2, true},
        {L"  ffa0", 0xFFA0, true}, {L"ffa2zz", 0xFFA2, true}, {L"000C", 0x000C, true},
        {L"", 0x0000, false},      {L"FFA0", 0xFFA2, false},  {L"zz", 0x0000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.equal, DeviceManager::usagePagesEqual(c.text, c.page)) << narrow(c.text);
}

TEST_F(DiscoveryTest, ListsTheSupportedDevicesPresentAtStart)
{
    auto headset = plug(device("headset", 0xC056, kNewerInterface));
    auto phone = plug(device("phone", 0xAD50, kOlderInterface));
    auto consumer = plug(device("consumer", 0xAD60, kConsumerOnly));
    startManager();

    EXPECT_EQ((std::vector<std::wstring>{idOf(headset), idOf(phone)}), listedIds());
    EXPECT_EQ((std::vector<std::wstring>{L"BaseDevice2", L"BaseDevice"}), listedNames());

    // The same object for the same path, one reference per call.
    IDevice* first = nullptr;
    IDevice* second = nullptr;
    const std::wstring path = hidPath(headset->config());
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &first));
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &second));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isAttached());
    EXPECT_EQ(idOf(headset), DeviceDecorator(first).getDeviceID());
    EXPECT_EQ(path, DeviceDecorator(first).getDevicePath());
    // The device id doubles as a path.
    IDevice* byId = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(idOf(headset).c_str(), &byId));
    EXPECT_EQ(first, byId);
    for (IDevice* d : {first, second, byId})
        d->Release();

    IDevice* found = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(0x047F, 0xAD50, &found));
    EXPECT_EQ(0xAD50, found->getProductID());
    found->Release();
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(0x047F, &found));
    EXPECT_EQ(0xC056, found->getProductID());
    found->Release();

    IDeviceGroup* group = reinterpret_cast<IDeviceGroup*>(0x1);
    EXPECT_EQ(DM_RESULT_NOT_FOUND, manager->getDevices(0x047F, 0x9999, &group));
    EXPECT_EQ(nullptr, group);
    found = reinterpret_cast<IDevice*>(0x1);
    EXPECT_EQ(DM_RESULT_NOT_FOUND, manager->getDevice(0x047F, 0x9999, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(DM_RESULT_NOT_FOUND, manager->getDevices(0x1209, &group));
    EXPECT_EQ(DM_RESULT_INVALID_ARGUMENT, manager->getDevice(static_cast<const wchar_t*>(nullptr), &found));
    EXPECT_EQ(DM_RESULT_ERROR, manager->getDevice(L"\\\\?\\hid#vid_047f&pid_0001#7&00000000&0&0000#{x}", &found));
}

TEST_F(DiscoveryTest, FreshAndRawOpeningsAreNeitherRegisteredNorAttached)
{
    auto headset = plug(device("headset", 0xC056, kNewerInterface));
    startManager();
    IDevice* registered = nullptr;
    const std::wstring path = hidPath(headset->config());
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &registered));

    IDevice* fresh = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(0x047F, 0xC056, 0xFFA2, &fresh));
    EXPECT_NE(registered, fresh);
    EXPECT_FALSE(fresh->isAttached());
    fresh->Release();
    EXPECT_EQ(DM_RESULT_ERROR, manager->getDevice(0x047F, 0xC056, 0xFFA0, &fresh));

    IDevice* raw = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getRawDevice(path.c_str(), &raw));
    EXPECT_NE(registered, raw);
    EXPECT_FALSE(raw->isAttached());
    wchar_t name[64] = {};
    raw->getDeviceName(name, 64);
    EXPECT_STREQ(L"", name) << "a raw device gets no behaviour";
    raw->Release();
    EXPECT_EQ(DM_RESULT_INVALID_ARGUMENT, manager->getRawDevice(nullptr, &raw));
    registered->Release();
}

TEST_F(DiscoveryTest, SupportRulesAndBehaviourSetUp)
{
    const struct {
        const char* name;
        sim::DeviceConfig config;
        std::string table;
        bool filter;
        const wchar_t* expectedName; // null: not listed
        uint32_t delay;
        const char* logText;
    } cases[] = {
        {"blocked product", device("blocked", 0xC030, kNewerInterface), "[]", true, nullptr, 0,
         "Found Korvane device HID usage page which is NOT supported, PID: c030 UsagePage: ffa2"},
        {"blocked product, filter off", device("blocked-off", 0xC030, kNewerInterface), "[]", false, L"BaseDevice2",
         0, "Found Korvane device HID usage page which IS supported, PID: c030 UsagePage: ffa2"},
        {"table page differs", device("mismatch", 0xAD70, kNewerInterface),
         R"([{"Name": "Vardel", "ProductID": "AD70", "usagePage": "FFA0"}])", true, nullptr, 0,
         "KRVDeviceCore::DeviceManager::isSupportedDevice This device usage page: ffa2 does not match DeviceConfig "
         "value from PD.xml: 0xffa0"},
        // Texts are read as a 32-bit long: "-1" is 0xffffffff, and a delay
        // past 32 bits is the largest a 32-bit long holds.
        {"table page -1", device("minus", 0xAD76, kNewerInterface),
         R"([{"Name": "Minus", "ProductID": "AD76", "usagePage": "-1"}])", true, nullptr, 0,
         "KRVDeviceCore::DeviceManager::isSupportedDevice This device usage page: ffa2 does not match DeviceConfig "
         "value from PD.xml: 0xffffffff"},
        {"delay of 2^32", device("ravik-2^32", 0x0410, kConsumerWithB4),
         R"([{"Name": "Ravik", "ProductID": "0410", "usagePage": "000C", "HostCommandDelay": "4294967296"}])", true,
         L"Ravik", 2147483647u, nullptr},
        {"delay of eleven digits", device("ravik-11", 0x0410, kConsumerWithB4),
         R"([{"Name": "Ravik", "ProductID": "0410", "usagePage": "000C", "HostCommandDelay": "99999999999"}])", true,
         L"Ravik", 2147483647u, nullptr},
        {"table page empty", device("nopage", 0xAD71, kNewerInterface),
         R"([{"Name": "Blank", "ProductID": "AD71", "usagePage": ""}])", true, nullptr, 0, nullptr},
        {"0410 on page FFA2 reads AF0A", device("bridge", 0x0410, kNewerInterface),
         R"([{"Name": "Tova Bridge", "ProductID": "0xAF0A", "usagePage": "0xffa2",
              "HostCommandHandler": "TestCommand", "DeviceEventHandler": "TestEvents",
              "DeviceListenerHandler": "TestListener",
              "HostCommandDelay": "20"}])",
         true, L"Tova Bridge", 20, nullptr},
        {"0410 consumer with B4", device("ravik", 0x0410, kConsumerWithB4),
         R"([{"Name": "Ravik", "ProductID": "0410", "usagePage": "000C", "HostCommandDelay": " 7x"}])", true,
         L"Ravik", 7, nullptr},
        {"0410 consumer without B4", device("ravik-plain", 0x0410, kConsumerOnly),
         R"([{"Name": "Ravik", "ProductID": "0410", "usagePage": "000C"}])", false, nullptr, 0, nullptr},
        {"0410 on another page", device("ravik-desk", 0x0410, kGenericDesktop),
         R"([{"Name": "Ravik", "ProductID": "0410", "usagePage": "0001"}])", false, nullptr, 0, nullptr},
        {"table page in other case", device("upper", 0xAD72, kNewerInterface),
         R"([{"Name": "Upper", "ProductID": "AD72", "usagePage": "0XFFA2", "HostCommandDelay": ""}])", true,
         L"Upper", 0, nullptr},
        {"consumer page without entry", device("consumer", 0xAD73, kConsumerOnly), "[]", false, nullptr, 0, nullptr},
        {"other page without entry", device("desktop", 0xAD74, kGenericDesktop), "[]", false, L"BaseDevice", 0,
         nullptr},
        {"other page without entry, filter on", device("desktop-on", 0xAD75, kGenericDesktop), "[]", true, nullptr, 0,
         nullptr},
    };
    startManager();
    impl().AddBehaveHC(L"TestCommand", [&](IDevice*) { return newCountingHostCommand(counts); });
    impl().AddBehaveDL(L"TestListener", [&](IDevice*) { return newCountingListener(counts); });
    // The newer generic events object needs the newer host command: beside
    // the test's command the bridge names the test's events too.
    impl().AddBehaveDE(L"TestEvents", [&](IDevice*) { return newCountingEvents(counts); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        writeDeviceTable(c.table);
        manager->setDeviceFilterEnabled(c.filter);
        EXPECT_EQ(c.filter, manager->getDeviceFilterEnabled());
        auto model = plug(c.config);
        flushNotifications();
        const std::wstring id = makeDeviceId(hidPath(model->config()));
        EXPECT_EQ(c.expectedName != nullptr, listed(id));
        EXPECT_EQ(c.expectedName != nullptr, events.count(ManagerEvent::Added, id) == 1);
        if (c.expectedName) {
            IDevice* opened = nullptr;
            ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(id.c_str(), &opened));
            wchar_t name[64] = {};
            opened->getDeviceName(name, 64);
            EXPECT_STREQ(c.expectedName, name);
            IDeviceAttributes* attributes = nullptr;
            ASSERT_EQ(DM_RESULT_SUCCESS, opened->getDeviceAttributes(&attributes));
            EXPECT_EQ(c.delay, attributes->getDelayTime());
            opened->Release();
        }
        if (c.logText) {
            // The line ends with the text: a longer value is another value.
            const auto texts = log.texts();
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return t.size() >= std::strlen(c.logText) && t.compare(t.size() - std::strlen(c.logText), std::string::npos, c.logText) == 0;
            })) << c.logText;
        }
        bus->unplug(model);
        flushNotifications();
    }
    // Only the bridge named the test's classes.
    EXPECT_EQ(1, counts.hostCommands.load());
    EXPECT_EQ(1, counts.listeners.load());
}

// Behaviour is set only on the manager's own devices that have attributes:
// another IDevice, or one whose attributes cannot be had, gets -1 and no
// handler, whatever the table says of its product.
TEST_F(DiscoveryTest, BehaviourIsRefusedToAnotherObjectAndToADeviceWithoutAttributes)
{
    startManager();
    writeDeviceTable(R"([{"Name": "Vardel", "ProductID": "AD70", "usagePage": "FFA2"}])");
    FakeAttributes attributes;
    attributes.caps.usagePage = 0xFFA2;
    FakeDevice withAttributes(L"fake", 0xAD70);
    withAttributes.attributes = &attributes;
    FakeDevice withoutAttributes(L"fake", 0xAD70);
    EXPECT_EQ(-1, impl().setDeviceBehavior(&withAttributes));
    EXPECT_EQ(-1, impl().setDeviceBehavior(&withoutAttributes));
    EXPECT_EQ(-1, impl().setDeviceBehavior(nullptr));

    // The manager's own class, its attributes never set.
    auto model = plug(device("bare", 0xAD70, kNewerInterface));
    flushNotifications();
    KRVHID::HIDAL_Device* hid = KRVHID::hidal_open(hidPath(model->config()).c_str());
    ASSERT_NE(hid, nullptr);
    KRVHID::HIDAL_Attributes hidAttributes;
    KRVHID::HIDAL_ProductInfo info;
    KRVHID::hidal_get_attributes(hid, hidAttributes);
    KRVHID::hidal_get_product_info(hid, info);
    auto* bare = new KRVDeviceCore::Device(hid, hidAttributes, info, nullptr);
    EXPECT_EQ(-1, impl().setDeviceBehavior(bare));
    IHostCommand* command = nullptr;
    bare->getHostCommand(&command);
    EXPECT_EQ(command, nullptr);
    bare->Release();
    bus->unplug(model);
    flushNotifications();
}

// Lists under a filter of the request's own: the support rules apply as the
// request says, whatever the manager's setting, and the setting stays.
TEST_F(DiscoveryTest, ListsUnderTheFilterOfTheRequestLeavingTheManagersOwn)
{
    struct Row {
        bool managerFilter;
        bool requestFilter;
        bool byIds;
    };
    const Row rows[] = {
        {true, true, false}, {true, false, false}, {false, true, false}, {false, false, false},
        {true, true, true},  {true, false, true},  {false, true, true},  {false, false, true},
    };
    writeDeviceTable("[]");
    auto headset = plug(device("headset", 0xC056, kNewerInterface));
    startManager();
    uint16_t productId = 0xAD90;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "manager " << row.managerFilter << " request " << row.requestFilter
                                          << " by ids " << row.byIds);
        // A device the support rules refuse (a page of neither vendor
        // interface, no table entry), new to the manager for every row: it
        // arrives while the manager's own filter refuses it.
        auto desktop = plug(device("desktop", ++productId, kGenericDesktop));
        flushNotifications();
        manager->setDeviceFilterEnabled(row.managerFilter);
        IDeviceGroup* group = nullptr;
        const DMResult result = row.byIds ? impl().getDevicesFiltered(0x047F, productId, row.requestFilter, &group)
                                          : impl().getDevicesFiltered(row.requestFilter, &group);
        std::vector<std::wstring> ids;
        while (IDevice* listed = group ? group->next() : nullptr) {
            ids.push_back(DeviceDecorator(listed).getDeviceID());
            listed->Release();
        }
        if (group)
            group->Release();
        EXPECT_EQ(row.managerFilter, manager->getDeviceFilterEnabled());
        std::vector<std::wstring> expected;
        if (!row.byIds)
            expected.push_back(idOf(headset));
        if (!row.requestFilter)
            expected.push_back(idOf(desktop));
        EXPECT_EQ(expected, ids);
        EXPECT_EQ(expected.empty() ? DM_RESULT_NOT_FOUND : DM_RESULT_SUCCESS, result);
        manager->setDeviceFilterEnabled(true);
        bus->unplug(desktop);
        flushNotifications();
    }
}

TEST_F(DiscoveryTest, OlderInterfaceIsIgnoredWhenTheProductHasANewerOne)
{
    // One physical device, its older interface first.
    auto older = plug(device("dual", 0xAD80, kOlderInterface, 0));
    auto newer = plug(device("dual", 0xAD80, kNewerInterface, 1));
    startManager();
    EXPECT_EQ((std::vector<std::wstring>{idOf(newer)}), listedIds());
    EXPECT_TRUE(
        log.contains("HID1 device arrived, but HID2 device with the same base path exists. Ignoring HID1 path."));

    // The behaviour set-up of the older interface, line by line: the sibling
    // scan opens both interfaces of the product, and the newer one's line
    // comes before that interface is closed again.
    {
        krvtest::ComponentLoggers loggers({"DeviceManager", "<>"});
        log.clear();
        IDevice* none = nullptr;
        EXPECT_EQ(DM_RESULT_ERROR, manager->getDevice(hidPath(older->config()).c_str(), &none));
        std::vector<krvtest::CapturedRecord> lines;
        bool inside = false;
        for (auto line : log.componentLinesOfThisThread()) {
            inside = inside || line.text == "KRVDeviceCore::DeviceManager::setDeviceBehavior - entry";
            if (!inside)
                continue;
            // Handle values vary from run to run.
            line.text = krvtest::maskDigitsAfter(line.text, {"Opened handle: 0x", "Closing handle: 0x"});
            if (line.text.find("Loading device configuration from: ") == std::string::npos)
                lines.push_back(line);
            if (line.text == "KRVDeviceCore::DeviceManager::setDeviceBehavior - exit ")
                break;
        }
        const auto hid = [](const std::string& function, std::vector<krvtest::CapturedRecord> inner = {}) {
            return krvtest::scopeLines("<>", "KRVHID::" + function, std::move(inner));
        };
        const auto scan = [&](const std::shared_ptr<sim::DeviceModel>& model, std::vector<krvtest::CapturedRecord> found) {
            const std::string path = krv::wideToUtf8(hidPath(model->config()));
            return krvtest::joinLines(
                {hid("hidal_open", {{log4cplus::DEBUG_LOG_LEVEL, "<>",
                                     "KRVHID::HIDAL_Device::HIDAL_Device - Opened handle: 0x# for device path: " + path}}),
                 hid("hidal_get_parser"), hid("hidal_get_device_capabilities"), found,
                 hid("hidal_close", {{log4cplus::DEBUG_LOG_LEVEL, "<>",
                                      "KRVHID::HIDAL_Device::~HIDAL_Device - Closing handle: 0x# for device path: " +
                                          path}})});
        };
        EXPECT_EQ(lines,
                  krvtest::scopeLines(
                      "DeviceManager", "KRVDeviceCore::DeviceManager::setDeviceBehavior",
                      krvtest::joinLines(
                          {krvtest::scopeLines("DeviceManager",
                                               "KRVDeviceCore::DeviceAttributes::isKrvHid2UsagePageSupportedDevice"),
                           hid("hidal_get_all_paths",
                               krvtest::scopeLines("<>", "DMUtility::WinPathUtils::get_all_device_paths")),
                           scan(older, {}),
                           scan(newer, {{log4cplus::DEBUG_LOG_LEVEL, "DeviceManager",
                                         "KRVDeviceCore::DeviceManager::setDeviceBehavior - HID1 device arrived, but "
                                         "HID2 device with the same base path exists. Ignoring HID1 path."}})})));
    }

    // Arriving while the manager runs (the newer interface is there when the
    // older one is handled): one announcement, for the newer one.
    auto newer2 = plug(device("dual2", 0xAD81, kNewerInterface, 1));
    auto older2 = plug(device("dual2", 0xAD81, kOlderInterface, 0));
    flushNotifications();
    EXPECT_EQ(0u, events.count(ManagerEvent::Added, idOf(older2)));
    EXPECT_EQ(1u, events.count(ManagerEvent::Added, idOf(newer2)));
}

TEST_F(DiscoveryTest, OneInterfacePerPhysicalDeviceWhenBothPassTheVendorTests)
{
    // The newer interface is not on page 0xFFA2, so both interfaces get
    // handlers; the list keeps the newer one whichever comes first.
    auto olderFirst = plug(device("combo", 0xAD90, kOlderInterface, 0));
    auto newerSecond = plug(device("combo", 0xAD90, kConsumerWithNewerUsage, 1));
    auto newerFirst = plug(device("combo2", 0xAD91, kConsumerWithNewerUsage, 0));
    auto olderSecond = plug(device("combo2", 0xAD91, kOlderInterface, 1));
    auto single = plug(device("single", 0xAD92, kOlderInterface, 0));
    startManager();

    EXPECT_EQ((std::vector<std::wstring>{idOf(newerSecond), idOf(newerFirst), idOf(single)}), listedIds());
    EXPECT_TRUE(log.contains("Device path list count: 5"));
    // The losers are no longer registered.
    EXPECT_EQ(DM_RESULT_NOT_FOUND, impl().dropDevice(nullptr, idOf(olderFirst).c_str()));
    EXPECT_EQ(DM_RESULT_NOT_FOUND, impl().dropDevice(nullptr, idOf(olderSecond).c_str()));
    // Dropping them released the devices and with them their readers.
    EXPECT_EQ(0u, olderFirst->openReaders());
    EXPECT_EQ(0u, olderSecond->openReaders());
    EXPECT_EQ(1u, newerSecond->openReaders());
}

// The simulated bus, where the handles of one product fail while their
// capabilities are read once the test arms it: the second preparsed-data
// request of a handle (the first is the opening's own) runs out of memory.
class FailingCapsBackend : public platform::hid::SimBackend {
public:
    FailingCapsBackend(std::shared_ptr<sim::Bus> bus, uint16_t productId)
        : SimBackend(std::move(bus)), productId_(productId)
    {
    }

    std::unique_ptr<platform::hid::Connection> open(const std::wstring& path, uint32_t& error) override
    {
        auto inner = SimBackend::open(path, error);
        if (!inner || !armed || KRVHID::hidal_parse_vid_pid(path) >> 16 != productId_)
            return inner;
        return std::make_unique<Failing>(std::move(inner), openFailing);
    }

    std::atomic<bool> armed{false};
    // Handles of the product made since the test armed the backend, not yet closed.
    std::atomic<int> openFailing{0};

private:
    class Failing : public krvtest::ForwardingConnection {
    public:
        Failing(std::unique_ptr<platform::hid::Connection> inner, std::atomic<int>& open)
            : ForwardingConnection(std::move(inner)), open_(open)
        {
            ++open_;
        }
        ~Failing() override { --open_; }
        uint32_t getPreparsedData(std::shared_ptr<const platform::hid::PreparsedData>& out) override
        {
            if (++requests_ > 1)
                throw std::bad_alloc();
            return ForwardingConnection::getPreparsedData(out);
        }

    private:
        std::atomic<int>& open_;
        int requests_ = 0;
    };
    uint16_t productId_;
};

TEST_F(DiscoveryTest, AnInterfaceWhoseAttributesCannotBeBuiltIsSkipped)
{
    auto backend = std::make_shared<FailingCapsBackend>(platform::hid::testhooks::testSimulatedBus(), 0xAD50);
    platform::hid::testhooks::setBackend(backend);
    auto phone = plug(device("phone", 0xAD50, kOlderInterface));
    auto headset = plug(device("headset", 0xC056, kNewerInterface));
    startManager();
    backend->armed = true;

    // The phone comes first in the walk over every interface.
    IDevice* found = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(0x047F, 0xC056, 0xFFA2, &found));
    EXPECT_EQ(0xC056, found->getProductID());
    found->Release();
    EXPECT_EQ(DM_RESULT_ERROR, manager->getRawDevice(hidPath(phone->config()).c_str(), &found));

    size_t lines = 0;
    for (const auto& r : log.records())
        if (r.text == "KRVDeviceCore::DeviceManager::getDeviceImp - std::bad_alloc") {
            ++lines;
            EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, r.level);
        }
    EXPECT_EQ(2u, lines);
    EXPECT_EQ(0, backend->openFailing.load()) << "each interface is closed again";
}

// The simulated bus, where the reader's handle of every device gives up at
// its first read while the test leaves it armed (as a hidraw handle does once
// its waits for input kept failing); the device's own handle works on.
class GivingUpReaderBackend : public platform::hid::SimBackend {
public:
    explicit GivingUpReaderBackend(std::shared_ptr<sim::Bus> bus) : SimBackend(std::move(bus)) {}

    std::unique_ptr<platform::hid::Connection> open(const std::wstring& path, uint32_t& error) override
    {
        auto inner = SimBackend::open(path, error);
        return inner ? std::make_unique<Reader>(std::move(inner), armed) : nullptr;
    }

    std::atomic<bool> armed{true};

private:
    class Reader : public krvtest::ForwardingConnection {
    public:
        Reader(std::unique_ptr<platform::hid::Connection> inner, std::atomic<bool>& armed)
            : ForwardingConnection(std::move(inner)), armed_(armed)
        {
        }
        platform::hid::ReadResult readReport(std::span<uint8_t> buffer) override
        {
            if (armed_ || gaveUp_) {
                gaveUp_ = true;
                return {platform::hid::ReadResult::Status::StartFailed, 1167};
            }
            return ForwardingConnection::readReport(buffer);
        }
        bool gone() override { return gaveUp_ || ForwardingConnection::gone(); }

    private:
        std::atomic<bool>& armed_;
        std::atomic<bool> gaveUp_{false};
    };
};

// A device whose reader can hear nothing more leaves the lists though it is
// still plugged, and comes back as a new object once it is plugged again.
TEST_F(DiscoveryTest, ADeviceWhoseReaderGaveUpLeavesTheListsUntilItReturns)
{
    auto backend = std::make_shared<GivingUpReaderBackend>(platform::hid::testhooks::testSimulatedBus());
    platform::hid::testhooks::setBackend(backend);
    auto headset = plug(device("headset", 0xC056, kNewerInterface));
    startManager();
    IDevice* deaf = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(hidPath(headset->config()).c_str(), &deaf));
    EXPECT_TRUE(krvtest::eventually([&] { return !listed(idOf(headset)); }));
    IDevice* found = nullptr;
    EXPECT_NE(DM_RESULT_SUCCESS, manager->getDevice(hidPath(headset->config()).c_str(), &found));

    backend->armed = false;
    bus->unplug(headset);
    bus->plug(headset);
    EXPECT_TRUE(krvtest::eventually([&] { return listed(idOf(headset)); }));
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(hidPath(headset->config()).c_str(), &found));
    EXPECT_NE(found, deaf);
    found->Release();
    deaf->Release();
}

// A host command that, when its device is detached (the step before the
// device's reader is stopped), asks from a second thread whether the device
// table lock is free: dropDevice takes it with a try-lock and answers 1 when
// it is held, 4 for an id it does not know.
class TableLockProbe final : public IHostCommandDisposable {
public:
    using Probe = std::function<void()>;
    explicit TableLockProbe(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
    void Release() override { delete this; }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCommand(int32_t command) override
    {
        if (command == 2 && *probe_)
            (*probe_)();
        return DM_RESULT_SUCCESS;
    }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }

private:
    std::shared_ptr<Probe> probe_;
};

TEST_F(DiscoveryTest, TheLosingInterfaceIsReleasedWithTheDeviceTableFree)
{
    // Both interfaces of one product on the consumer page, one passing the
    // older vendor test (output button 0x8D of page 0xFFA0) and one the newer:
    // the table gives both the probing host command.
    constexpr const char* kConsumerWithOlderUsage =
        "05 0c 09 01 a1 01 85 09 06 a0 ff 09 8d 15 00 25 01 75 01 95 01 91 02 75 07 95 01 91 03"
        " 09 20 75 01 95 01 81 02 75 07 95 01 81 03 c0";
    writeDeviceTable(R"([{"Name": "Probe", "ProductID": "AD93", "usagePage": "000C",
                          "HostCommandHandler": "TableLockProbe", "DeviceEventHandler": "TestEvents",
                          "DeviceListenerHandler": "TestListener"}])");
    startManager();
    auto probe = std::make_shared<TableLockProbe::Probe>();
    impl().AddBehaveHC(L"TableLockProbe", [probe](IDevice*) { return new TableLockProbe(probe); });
    impl().AddBehaveDE(L"TestEvents", [&](IDevice*) { return newCountingEvents(counts); });
    impl().AddBehaveDL(L"TestListener", [&](IDevice*) { return newCountingListener(counts); });
    auto older = plug(device("probe", 0xAD93, kConsumerWithOlderUsage, 0));
    auto newer = plug(device("probe", 0xAD93, kConsumerWithNewerUsage, 1));
    flushNotifications();
    ASSERT_EQ(1u, older->openReaders());

    std::vector<int> answers; // of dropDevice, one per detach
    *probe = [&] {
        int answer = -1;
        std::thread([&] { answer = impl().dropDevice(nullptr, L"no such device"); }).join();
        answers.push_back(answer);
    };
    EXPECT_EQ((std::vector<std::wstring>{idOf(newer)}), listedIds());
    *probe = nullptr;
    // The older interface was dropped from the list and released there, its
    // reader stopped, and the table lock was free all the while.
    EXPECT_EQ(0u, older->openReaders());
    EXPECT_EQ((std::vector<int>{DM_RESULT_NOT_FOUND}), answers);
}

} // namespace
