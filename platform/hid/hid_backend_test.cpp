#include "platform/hid/hid_backend.h"

#include "platform/hid/hidraw_backend.h"
#include "platform/hid/hidraw_nodes.h"
#include "platform/hid/interface_path.h"
#include "platform/hid/report_routing.h"
#include "platform/hid/sim_backend.h"
#include "sim/descriptors.h"
#include "sim/model_pool.h"
#include "sim/scenario.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace platform::hid;
using namespace std::chrono_literals;

TEST(InterfacePath, HasTheShapeTheLayerAboveParses)
{
    HidPathParts parts;
    parts.vendorId = 0x047F;
    parts.productId = 0xC056;
    parts.interfaceNumber = 3;
    parts.physicalId = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const std::string key = hardwareKeyOf(parts.physicalId);
    ASSERT_EQ(key.size(), 8u);
    const std::wstring wkey(key.begin(), key.end());
    EXPECT_EQ(makeHidInterfacePath(parts),
              L"\\\\?\\hid#vid_047f&pid_c056&mi_03#7&" + wkey + L"&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    parts.collection = 1;
    parts.collectionCount = 2;
    parts.interfaceNumber = -1;
    EXPECT_EQ(makeHidInterfacePath(parts),
              L"\\\\?\\hid#vid_047f&pid_c056&col02#7&" + wkey + L"&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(makeUsbDevicePath(0x047F, 0xC056, parts.physicalId),
              L"\\\\?\\usb#vid_047f&pid_c056#6&" + wkey + L"&0&0#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_NE(hardwareKeyOf("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3"), key);
}

TEST(ReportRouting, SendsEachInputReportToItsCollection)
{
    const ReportRouting two = routeReports(sim::descriptors::kTwoCollections);
    ASSERT_TRUE(two.numbered);
    ASSERT_EQ(two.inputIds.size(), 2u);
    EXPECT_TRUE(two.accepts(0, 0x02));
    EXPECT_FALSE(two.accepts(0, 0x03));
    EXPECT_TRUE(two.accepts(1, 0x03));
    EXPECT_FALSE(two.accepts(1, 0x02));

    // One collection, or no report ids: everything goes to it.
    EXPECT_TRUE(routeReports(sim::descriptors::kVendorHeadset).accepts(0, 0x07));
    const ReportRouting unnumbered = routeReports(sim::descriptors::kUnnumbered);
    EXPECT_FALSE(unnumbered.numbered);
    EXPECT_TRUE(unnumbered.accepts(0, 0x00));

    // Report ids survive Push and Pop; a truncated or unbalanced descriptor routes nothing.
    const std::vector<uint8_t> pushed = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0xA4, 0x85, 0x09, 0xB4, 0x75, 0x08, 0x95, 0x01,
        0x09, 0x01, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x02, 0x81, 0x02, 0xC0};
    const ReportRouting popped = routeReports(pushed);
    ASSERT_EQ(popped.inputIds.size(), 2u);
    EXPECT_TRUE(popped.accepts(0, 0x01));
    EXPECT_FALSE(popped.accepts(0, 0x09));
    // Cut inside the data of the second collection's Logical Maximum (0x26 0xFF 0x00).
    const auto& whole = sim::descriptors::kTwoCollections;
    const size_t cut = static_cast<size_t>(std::find(whole.rbegin(), whole.rend(), 0x26).base() - whole.begin()) + 1;
    EXPECT_TRUE(routeReports(std::span(whole.data(), cut)).inputIds.empty());
    EXPECT_EQ(routeReports(std::span(whole.data(), cut - 2)).inputIds.size(), 2u);
    EXPECT_TRUE(routeReports(std::vector<uint8_t>{0x85}).inputIds.empty());
    EXPECT_TRUE(routeReports(std::vector<uint8_t>{0xC0}).inputIds.empty());
    EXPECT_TRUE(routeReports(std::vector<uint8_t>{0xB4}).inputIds.empty());
}

TEST(ErrnoMapping, GivesTheWindowsErrorsTheLayerExpects)
{
    const std::pair<int, uint32_t> cases[] = {
        {ENODEV, 1167}, {ENXIO, 1167}, {EINVAL, 87}, {EIO, 31}, {EPIPE, 31}, {EFAULT, 998}, {0, 0},
    };
    for (auto [error, expected] : cases)
        EXPECT_EQ(winErrorFromErrno(error), expected) << error;
}

// Answers after the host's write call has returned, on the model's own thread.
class LatchedResponder : public sim::Responder {
public:
    std::latch release{1};
    std::thread::id thread;
    std::atomic<bool> answered{false};
    void onReport(sim::DeviceModel& device, const sim::WriteRecord& report) override
    {
        release.wait();
        thread = std::this_thread::get_id();
        device.setFeatureReport({0x05, report.bytes.at(1)});
        answered = true;
    }
};

TEST(SimulatedDevice, AnswersFromItsOwnThreadAfterTheWriteReturned)
{
    testhooks::ScopedSimBus bus;
    sim::DeviceConfig c;
    c.productId = 0xC056;
    c.descriptor = sim::descriptors::kVendorHeadset;
    auto model = bus->plug(c);
    auto responder = std::make_shared<LatchedResponder>();
    model->setResponder(responder);
    uint32_t error = 0;
    auto connection = activeBackend()->open(SimBackend::interfacePaths(model->config(), kHidInterfaceClass)[0], error);
    ASSERT_TRUE(connection);
    const uint8_t report[] = {0x05, 0x42};
    // The responder is held back: a device answering inside the write would hang here.
    EXPECT_EQ(connection->setFeature(report), 0u);
    EXPECT_FALSE(responder->answered);
    responder->release.count_down();
    model->waitIdle();
    EXPECT_NE(responder->thread, std::this_thread::get_id());
    uint8_t answer[20] = {0x05};
    EXPECT_EQ(connection->getFeature(answer), 0u);
    EXPECT_EQ(answer[1], 0x42);
}

class BackendChoice : public ::testing::Test {
protected:
    std::string write(const std::string& text)
    {
        const std::string path = (dir / "scenario.json").string();
        krvtest::writeFile(path, text);
        return path;
    }
    krvtest::TempDir dir;
};

const char* const kScenario = R"({"devices": [
  {"id": "headset", "vendorId": "0x047F", "productId": "0xC056", "version": 291,
   "product": "Tova 60", "manufacturer": "Korvane", "serial": "S\u00e9rie 1", "interface": 3,
   "descriptor": "06 a2 ff 09 01 a1 01 85 05 75 08 95 13 09 30 b1 02 c0",
   "featureReports": ["05 01 02"], "stringFailures": {"product": 1},
   "failures": [{"operation": "write", "error": 31, "times": 2}]},
  {"productId": 44545, "installed": false, "serialAsLanguageList": true,
   "descriptor": "0x06 0x00 0xff 0x09 0x01 0xa1 0x01 0xc0"}
]})";

TEST_F(BackendChoice, TheScenarioVariableChoosesTheSimulatedBus)
{
    ::setenv(kScenarioVariable, write(kScenario).c_str(), 1);
    testhooks::setBackend(nullptr);
    auto sim = activeSimulatedBus();
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->devices().size(), 2u);
    // Only the installed device's collection is listed as installed.
    auto interfaces = activeBackend()->enumerate(kHidInterfaceClass);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].installState, 0u);
    EXPECT_NE(interfaces[1].installState, 0u);

    ::unsetenv(kScenarioVariable);
    testhooks::setBackend(nullptr);
    EXPECT_FALSE(activeSimulatedBus());
    EXPECT_TRUE(std::dynamic_pointer_cast<HidrawBackend>(activeBackend()));
    testhooks::setBackend(nullptr);
}

} // namespace

namespace {

TEST(SimulatedBusFromScenario, ADescriptorOurParserRefusesFailsTheScenarioWithItsReason)
{
    krvtest::TempDir dir;
    const std::string good = "06 a2 ff 09 01 a1 01 85 05 75 08 95 13 09 30 b1 02 c0";
    const std::pair<std::string, const char*> cases[] = {
        {"c0", "devices[1].descriptor: "},
        {"a1 01", "devices[1].descriptor: "},
        {"05 01", "devices[1].descriptor: "},
    };
    for (const auto& [descriptor, expected] : cases) {
        SCOPED_TRACE(descriptor);
        const auto file = dir / "scenario.json";
        krvtest::writeFile(file, R"({"devices": [{"productId": 1, "descriptor": ")" + good +
                                     R"("}, {"productId": 2, "descriptor": ")" + descriptor + R"("}]})");
        try {
            loadSimulatedBus(file.string());
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(expected), std::string::npos) << what;
            EXPECT_GT(what.size(), what.find(expected) + std::strlen(expected)) << "the parser's reason follows";
        }
    }
    krvtest::writeFile(dir / "ok.json", R"({"devices": [{"productId": 1, "descriptor": ")" + good + R"("}]})");
    EXPECT_EQ(loadSimulatedBus((dir / "ok.json").string())->devices().size(), 1u);
}

} // namespace

namespace {

TEST(HidrawNodes, ListsEveryNodeWithItsIdsAndWhetherItOpens)
{
    krvtest::TempDir dir;
    const auto sys = dir / "class";
    const auto dev = dir / "dev";
    krvtest::writeFile(sys / "hidraw0" / "device" / "uevent", "DRIVER=hid-generic\nHID_ID=0003:0000047F:0000C056\n");
    krvtest::writeFile(sys / "hidraw1" / "device" / "uevent", "HID_ID=0005:0000046D:0000B010\n");
    krvtest::writeFile(sys / "hidraw2" / "device" / "uevent", "HID_NAME=no ids\n");
    krvtest::writeFile(sys / "hidraw3" / "device" / "uevent", "HID_ID=0003:0001047F:00000001\n");
    krvtest::writeFile(dev / "hidraw0", "");  // hidraw1 has no node: it cannot be opened

    const auto nodes = listHidrawNodes(sys.string(), dev.string());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].devnode, (dev / "hidraw0").string());
    EXPECT_EQ(nodes[0].vendorId, 0x047F);
    EXPECT_EQ(nodes[0].productId, 0xC056);
    EXPECT_TRUE(nodes[0].openable);
    EXPECT_EQ(nodes[1].devnode, (dev / "hidraw1").string());
    EXPECT_EQ(nodes[1].vendorId, 0x046D);
    EXPECT_FALSE(nodes[1].openable);
    EXPECT_TRUE(listHidrawNodes((dir / "none").string(), dev.string()).empty());
}

} // namespace

namespace {

// Records, per device, the reports it handled and the threads it ran on.
class RecordingResponder : public sim::Responder {
public:
    void onReport(sim::DeviceModel&, const sim::WriteRecord& report) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(report.bytes.at(1));
        threads.insert(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<uint8_t> order;
    std::set<std::thread::id> threads;
};

TEST(SimulatedDevices, HundredsOfDevicesShareAFewThreadsAndKeepTheirOrder)
{
    sim::Bus bus;
    std::vector<std::shared_ptr<sim::DeviceModel>> models;
    std::vector<std::shared_ptr<RecordingResponder>> responders;
    for (int i = 0; i < 200; ++i) {
        sim::DeviceConfig c;
        c.productId = static_cast<uint16_t>(i + 1);
        c.descriptor = sim::descriptors::kVendorHeadset;
        models.push_back(bus.plug(c));
        responders.push_back(std::make_shared<RecordingResponder>());
        models.back()->setResponder(responders.back());
    }
    for (uint8_t n = 0; n < 5; ++n)
        for (auto& model : models) {
            const uint8_t report[] = {0x05, n};
            ASSERT_EQ(model->receive(sim::Operation::Write, report), 0u);
        }
    std::set<std::thread::id> all;
    for (size_t i = 0; i < models.size(); ++i) {
        models[i]->waitIdle();
        std::lock_guard<std::mutex> lock(responders[i]->mutex);
        EXPECT_EQ(responders[i]->order, (std::vector<uint8_t>{0, 1, 2, 3, 4})) << "device " << i;
        all.insert(responders[i]->threads.begin(), responders[i]->threads.end());
    }
    EXPECT_LE(all.size(), sim::ModelPool::kThreads);
    EXPECT_EQ(all.count(std::this_thread::get_id()), 0u);
}

} // namespace
