#include "platform/hid/hid_backend.h"

#include "platform/hid/hidraw_backend.h"
#include "platform/hid/hidraw_lock.h"
#include "platform/hid/hidraw_nodes.h"
#include "platform/hid/interface_path.h"
#include "platform/hid/report_routing.h"
#include "platform/hid/sim_backend.h"
#include "platform/process/process_owner.h"
#include "sim/descriptors.h"
#include "sim/model_pool.h"
#include "sim/scenario.h"
#include "testsupport/eventually.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace platform::hid;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

namespace {

using DeviceLockStatus = DeviceLockResult::Status;

// Two interfaces (top-level collections) of one simulated device, and a second device.
struct TwoDevices {
    TwoDevices()
    {
        sim::DeviceConfig c;
        c.id = "headset";
        c.productId = 0xC056;
        c.descriptor = sim::descriptors::kTwoCollections;
        headset = bus.plug(c);
        c.id = "dongle";
        c.productId = 0xC057;
        c.descriptor = sim::descriptors::kVendorHeadset;
        dongle = bus.plug(c);
    }
    std::vector<std::wstring> paths(const std::shared_ptr<sim::DeviceModel>& device) const
    {
        return SimBackend::interfacePaths(device->config(), kHidInterfaceClass);
    }
    std::shared_ptr<sim::Bus> owned = std::make_shared<sim::Bus>();
    sim::Bus& bus = *owned;
    std::shared_ptr<sim::DeviceModel> headset;
    std::shared_ptr<sim::DeviceModel> dongle;
};

TEST(SimulatedDeviceLock, OneHolderPerDeviceThroughItsReenumerationUntilTheLockGoes)
{
    TwoDevices devices;
    SimBackend first(devices.owned), second(devices.owned);
    const auto headsetPaths = devices.paths(devices.headset);
    ASSERT_EQ(headsetPaths.size(), 2u);
    // Both interfaces of the headset count as one device.
    DeviceLockResult held = first.lockDevices(headsetPaths);
    ASSERT_EQ(held.status, DeviceLockStatus::Taken) << held.why;
    ASSERT_TRUE(held.lock);
    DeviceLockResult refused = second.lockDevices({devices.paths(devices.dongle)[0], headsetPaths[1]});
    EXPECT_EQ(refused.status, DeviceLockStatus::Busy);
    EXPECT_FALSE(refused.lock);
    // Refused, the second holds nothing: the dongle is free.
    DeviceLockResult dongle = second.lockDevices(devices.paths(devices.dongle));
    EXPECT_EQ(dongle.status, DeviceLockStatus::Taken) << dongle.why;
    // In its boot loader the headset is the same device, still locked.
    devices.bus.reenumerate(devices.headset, 0xAF00);
    EXPECT_EQ(second.lockDevices(devices.paths(devices.headset)).status, DeviceLockStatus::Busy);
    held.lock.reset();
    EXPECT_EQ(second.lockDevices(devices.paths(devices.headset)).status, DeviceLockStatus::Taken);
    // A path of no device is no lock.
    const DeviceLockResult unknown = second.lockDevices({L"\\\\?\\hid#vid_047f&pid_0001#7&0&0&0000#{x}"});
    EXPECT_EQ(unknown.status, DeviceLockStatus::Failed);
    EXPECT_NE(unknown.why.find("no device has the interface"), std::string::npos) << unknown.why;
}

// The nodes a lock of some interfaces takes: all of each interface's physical
// device, each device once.
TEST(HidrawLockNodes, EveryNodeOfEachNamedDeviceOnce)
{
    const auto node = [](const char* devnode, const char* port, int interface, size_t collections) {
        hidraw::NodeInfo info;
        info.devnode = devnode;
        info.vendorId = 0x047F;
        info.productId = 0xC056;
        info.interfaceNumber = interface;
        info.physicalId = std::string("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + port;
        info.collectionCount = collections;
        return info;
    };
    const std::vector<hidraw::NodeInfo> nodes = {node("/dev/hidraw4", "1-2", 3, 2), node("/dev/hidraw5", "1-3", 3, 1),
                                                 node("/dev/hidraw6", "1-2", 4, 1)};
    const auto pathsOf = [&](size_t k) { return hidraw::nodePaths(nodes[k]); };
    ASSERT_EQ(pathsOf(0).size(), 2u);
    std::string why;
    const auto devices = hidraw::devicesOf(nodes, {pathsOf(2)[0], pathsOf(0)[1], pathsOf(1)[0], pathsOf(0)[0]}, why);
    ASSERT_TRUE(devices) << why;
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].physicalId, nodes[2].physicalId);
    EXPECT_EQ((*devices)[0].devnodes, (std::vector<std::string>{"/dev/hidraw4", "/dev/hidraw6"}));
    EXPECT_EQ((*devices)[1].devnodes, (std::vector<std::string>{"/dev/hidraw5"}));
    // The path of a node that is gone names nothing to lock.
    std::wstring gone = pathsOf(1)[0];
    gone.replace(gone.find(L"pid_c056"), 8, L"pid_c057");
    EXPECT_FALSE(hidraw::devicesOf(nodes, {pathsOf(0)[0], gone}, why));
    EXPECT_NE(why.find("no hidraw node has the interface"), std::string::npos) << why;
}

// hidraw's lock on stand-in device nodes: character devices made in a
// scratch folder (the null device's numbers), which a flock treats as it
// treats /dev/hidrawN.
class HidrawLock : public testing::Test {
protected:
    void SetUp() override
    {
        // Looking for a lock's holder takes no time on this clock, however
        // loaded the machine: only its bytes can run out.
        platform::process::setLookClockForTests([] { return std::chrono::steady_clock::time_point{}; });
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::replace);
        for (const char* name : {"hidraw0", "hidraw1", "hidraw2"}) {
            const std::string node = (dir / name).string();
            if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
            nodes.push_back(node);
        }
    }

    void TearDown() override { platform::process::setLookClockForTests({}); }

    // Runs `body` in a child process (as `user` when given): its exit status.
    static int inChild(const std::function<int()>& body, std::optional<uid_t> user = std::nullopt)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0))
                ::_exit(100);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // 0 taken, 1 busy, 2 failed.
    static int take(const std::string& physical, const std::vector<std::string>& devnodes)
    {
        return static_cast<int>(hidraw::lockNodes(physical, devnodes).status);
    }

    krvtest::TempDir dir;
    std::vector<std::string> nodes;
};

TEST_F(HidrawLock, ASecondTakerInAnyProcessIsRefusedUntilTheHolderEnds)
{
    DeviceLockResult held = hidraw::lockNodes("usb1/1-2", {nodes[1], nodes[0]});
    ASSERT_EQ(held.status, DeviceLockStatus::Taken) << held.why;
    // Another taker in this process or another, by any node of the device.
    EXPECT_EQ(take("usb1/1-2", {nodes[0]}), 1);
    EXPECT_EQ(inChild([&] { return take("usb1/1-2", {nodes[1], nodes[0]}); }), 1);
    // The refusal names the holder, from the kernel's lock table: here this
    // very process.
    const DeviceLockResult busy = hidraw::lockNodes("usb1/1-2", {nodes[1]});
    EXPECT_EQ(busy.why.rfind("the device of " + nodes[1] + " is held by process " + std::to_string(::getpid()) +
                                 ", user ",
                             0),
              0u)
        << busy.why;
    EXPECT_TRUE(busy.why.ends_with(": \"hid_backend_test\"")) << busy.why;
    // Refused, a taker holds nothing: the free node stays free.
    EXPECT_EQ(take("usb1/1-3", {nodes[2], nodes[0]}), 1);
    EXPECT_EQ(inChild([&] { return take("usb1/1-3", {nodes[2]}); }), 0);
    held.lock.reset();
    EXPECT_EQ(inChild([&] { return take("usb1/1-2", {nodes[0], nodes[1]}); }), 0);

    // A holder that is killed leaves no lock behind.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        DeviceLockResult mine = hidraw::lockNodes("usb1/1-2", {nodes[0]});
        const char status = static_cast<char>(mine.status);
        (void)!::write(ready[1], &status, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char status = -1;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(status, static_cast<char>(DeviceLockStatus::Taken));
    EXPECT_EQ(take("usb1/1-2", {nodes[0]}), 1);
    const DeviceLockResult theirs = hidraw::lockNodes("usb1/1-2", {nodes[0]});
    EXPECT_NE(theirs.why.find("held by process " + std::to_string(holder) + ", user "), std::string::npos)
        << theirs.why;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(take("usb1/1-2", {nodes[0]}), 0);
}

// The kernel's lock table read as proc(5) writes it: the holder of a flock
// of the very file; a waiter, a POSIX lock or another file is no holder.
TEST(HidrawLockTable, TheHolderOfAFileIsFoundInTheKernelsLockTable)
{
    const dev_t device = makedev(0x103, 0x2a);
    const struct {
        const char* table;
        std::optional<uint32_t> holder;
    } cases[] = {
        {"1: FLOCK  ADVISORY  WRITE 4242 103:2a:77 0 EOF\n", 4242u},
        {"1: POSIX  ADVISORY  WRITE 11 103:2a:77 0 EOF\n2: FLOCK  ADVISORY  WRITE 12 103:2a:77 0 EOF\n", 12u},
        {"1: FLOCK  ADVISORY  WRITE 4242 103:2a:770 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 4242 103:2b:77 0 EOF\n", std::nullopt},
        {"1: -> FLOCK  ADVISORY  WRITE 99 103:2a:77 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE -1 103:2a:77 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 4242\n", std::nullopt},
        // Each part of the file digits only, as the kernel writes it.
        {"1: FLOCK  ADVISORY  WRITE 4242 0x103:2a:77 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 4242 103:2a:+77 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 4242 103:2a:77x 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 4242 103:2A:077 0 EOF\n", 4242u},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(hidraw::flockHolder(c.table, device, 77), c.holder);
    }
}

// A descriptor's fdinfo lists the locks of its open file on "lock:" lines:
// such a line of the very file, whatever pid it shows (the taker, who may
// have gone), means the descriptor's process holds the lock.
TEST(HidrawLockTable, ADescriptorsLockLinesNameTheFileItHolds)
{
    const dev_t device = makedev(0x103, 0x2a);
    const std::string head = "pos:\t0\nflags:\t02100002\nmnt_id:\t27\nino:\t77\n";
    const struct {
        std::string fdinfo;
        bool holds;
    } cases[] = {
        {head + "lock:\t1: FLOCK  ADVISORY  WRITE 4242 103:2a:77 0 EOF\n", true},
        {head + "lock:\t1: FLOCK  ADVISORY  WRITE 0 103:2a:77 0 EOF\n", true},
        {head + "lock:\t1: POSIX  ADVISORY  WRITE 4242 103:2a:77 0 EOF\n", false},
        {head + "lock:\t1: FLOCK  ADVISORY  WRITE 4242 103:2a:78 0 EOF\n", false},
        {head + "1: FLOCK  ADVISORY  WRITE 4242 103:2a:77 0 EOF\n", false},
        {head + "lock: 1: FLOCK  ADVISORY  WRITE 4242 103:2a:77 0 EOF\n", false},
        {head, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hidraw::fdinfoListsFlock(c.fdinfo, device, 77), c.holds) << c.fdinfo;
}

TEST_F(HidrawLock, AUserWhoCannotOpenTheDeviceNeitherTakesNorHoldsItsLock)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    const uid_t other = nobody->pw_uid;
    // First: the other user's try leaves the lock free.
    EXPECT_EQ(inChild([&] { return take("usb1/1-2", {nodes[0], nodes[1]}); }, other), 2);
    DeviceLockResult held = hidraw::lockNodes("usb1/1-2", {nodes[0], nodes[1]});
    ASSERT_EQ(held.status, DeviceLockStatus::Taken) << held.why;
    // Then: held, it is refused to the other user too.
    EXPECT_EQ(inChild([&] { return take("usb1/1-2", {nodes[0], nodes[1]}); }, other), 2);
    EXPECT_EQ(inChild([&] { return take("usb1/1-2", {nodes[0]}); }), 1);
}

TEST_F(HidrawLock, OnlyADeviceNodeItselfIsLocked)
{
    const fs::path link = dir / "link";
    fs::create_symlink(nodes[0], link);
    const fs::path plain = dir / "plain";
    krvtest::writeFile(plain, "");
    for (const fs::path& path : {link, plain, dir / "missing"}) {
        SCOPED_TRACE(path.string());
        const DeviceLockResult refused = hidraw::lockNodes("usb1/1-2", {nodes[1], path.string()});
        EXPECT_EQ(refused.status, DeviceLockStatus::Failed);
        EXPECT_NE(refused.why.find("cannot lock " + path.string()), std::string::npos) << refused.why;
    }
    EXPECT_EQ(hidraw::lockNodes("usb1/1-2", {}).status, DeviceLockStatus::Failed);
    // Nothing of a refused take stays held.
    EXPECT_EQ(take("usb1/1-2", {nodes[0], nodes[1]}), 0);
}

// The device re-enumerates for its update: the nodes it then shows and this
// process opens join the lock.
TEST_F(HidrawLock, ANodeOpenedLaterJoinsTheLockOfItsDevice)
{
    DeviceLockResult held = hidraw::lockNodes("usb1/1-2", {nodes[0]});
    ASSERT_EQ(held.status, DeviceLockStatus::Taken) << held.why;
    EXPECT_EQ(hidraw::joinHeldLock("usb1/1-2", nodes[1]), WinError::kSuccess);
    EXPECT_EQ(hidraw::joinHeldLock("usb1/1-2", nodes[1]), WinError::kSuccess); // already held
    EXPECT_EQ(inChild([&] { return take("usb1/1-2", {nodes[1]}); }), 1);
    // A node another process holds: the update must not go on.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        DeviceLockResult theirs = hidraw::lockNodes("usb1/1-5", {nodes[2]});
        const char status = static_cast<char>(theirs.status);
        (void)!::write(ready[1], &status, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char status = -1;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(hidraw::joinHeldLock("usb1/1-2", nodes[2]), WinError::kAccessDenied);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // A device this process holds no lock of: nothing joins.
    EXPECT_EQ(hidraw::joinHeldLock("usb1/1-9", nodes[2]), WinError::kSuccess);
    EXPECT_EQ(take("usb1/1-9", {nodes[2]}), 0);
    held.lock.reset();
    EXPECT_EQ(take("usb1/1-2", {nodes[0], nodes[1]}), 0);
    EXPECT_EQ(hidraw::joinHeldLock("usb1/1-2", nodes[1]), WinError::kSuccess);
    EXPECT_EQ(take("usb1/1-2", {nodes[1]}), 0);
}

// The refusal names the process that holds the lock now, with its real user:
// a holder under a set-uid program is its real user's; a lock handed to a
// child by a taker that has gone is the child's, and the taker is not named.
TEST_F(HidrawLock, TheRefusalNamesWhoHoldsTheLockNowWithItsRealUser)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    const uid_t other = nobody->pw_uid;
    const std::string self = "process ";
    const struct {
        const char* name;
        bool setUid;  // the holder runs with nobody's real user, root's effective one
        bool handOn;  // the taker hands the lock to a child and ends
        std::string users;
    } cases[] = {
        {"set-uid holder", true, false, ", user nobody, effective root: \"hid_backend_test\""},
        {"handed to a child", false, true, ", user root: \"hid_backend_test\""},
        {"set-uid holder handing on", true, true, ", user nobody, effective root: \"hid_backend_test\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The taker writes the holder's id once the lock is taken, then the
        // holder waits for the pipe's end.
        int ready[2], release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t taker = ::fork();
        ASSERT_GE(taker, 0);
        if (taker == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            if (c.setUid && ::setresuid(other, 0, 0) != 0)
                ::_exit(1);
            DeviceLockResult mine = hidraw::lockNodes("usb1/1-2", {nodes[0]});
            if (mine.status != DeviceLockStatus::Taken)
                ::_exit(2);
            pid_t holder = ::getpid();
            if (c.handOn) {
                holder = ::fork();
                if (holder < 0)
                    ::_exit(3);
            }
            if (holder == 0 || !c.handOn) {
                if (!c.handOn)
                    (void)!::write(ready[1], &holder, sizeof holder);
                char end = 0;
                (void)!::read(release[0], &end, 1);
                ::_exit(0);
            }
            (void)!::write(ready[1], &holder, sizeof holder);
            ::_exit(0); // the taker goes; its child holds on
        }
        ::close(ready[1]);
        ::close(release[0]);
        pid_t holder = 0;
        EXPECT_EQ(::read(ready[0], &holder, sizeof holder), static_cast<ssize_t>(sizeof holder));
        ::close(ready[0]);
        if (c.handOn) {
            int status = 0;
            ::waitpid(taker, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const DeviceLockResult refused = hidraw::lockNodes("usb1/1-2", {nodes[0]});
        EXPECT_EQ(refused.status, DeviceLockStatus::Busy);
        EXPECT_EQ(refused.why, "the device of " + nodes[0] + " is held by " + self + std::to_string(holder) + c.users);
        if (c.handOn)
            EXPECT_EQ(refused.why.find("process " + std::to_string(taker) + ","), std::string::npos) << refused.why;
        ::close(release[1]);
        if (!c.handOn)
            ::waitpid(taker, nullptr, 0);
        // The holder (the taker's child) is no child of this process: the
        // lock is free once it has gone.
        EXPECT_TRUE(krvtest::eventually([&] { return take("usb1/1-2", {nodes[0]}) == 0; })) << "the holder never let go";
    }
}

// A user's name as a refusal shows it: from the password database, else its number.
std::string userNamed(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

// A holder that another user controls cannot make the refusal slow or long.
// It holds as many descriptors as it likes, each a look of its own (here
// 300 before the node's, on a clock that moves 10 ms at each reading): the
// look stops at its second and the refusal says so at once. (Its bytes are
// HolderLook's: a holder whose texts fill the budget here would spoil the
// looks of every test that runs beside this one.) Its command line is as
// long as it likes (here a first argument of 120 KB): the refusal names its
// id and user first and cuts the program's name with a mark. Its name is
// whatever it likes (here one that reads as a second holder, root's
// FlashTool): the refusal quotes it, so it stays one holder's name.
TEST_F(HidrawLock, AHostileHolderMakesTheRefusalNeitherSlowNorLong)
{
    const std::string lockFile = (dir / "locked").string();
    krvtest::writeFile(lockFile, std::string(4000, 'l'));
    const std::string program(120 * 1024, 'a');
    const std::string forged = "sleep and process 1, user root: FlashTool update";
    const struct {
        const char* name;
        bool manyDescriptors;  // the holder has 300 descriptors before the node's
        bool longName;   // the holder runs with a first argument of 120 KB
        bool forgedName = false; // the holder runs with a first argument that reads as another holder
    } cases[] = {
        {"many descriptors", true, false},
        {"a long command line", false, true},
        {"a name that reads as a second holder", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder ends the pipe (on exec, or with a byte on failure)
        // once it holds the lock and runs as it will be named.
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(ready[0]);
            const int node = ::open(nodes[0].c_str(), O_RDWR | O_NONBLOCK);
            // The node's descriptor after all others, as the last one looked at.
            if (node < 0 || ::flock(node, LOCK_EX | LOCK_NB) != 0 || ::dup2(node, 900) != 900 || ::close(node) != 0) {
                (void)!::write(ready[1], "x", 1);
                ::_exit(1);
            }
            if (c.manyDescriptors) {
                const int file = ::open(lockFile.c_str(), O_RDWR);
                for (int copy = 0; file >= 0 && copy < 300; ++copy)
                    if (::dup(file) < 0)
                        ::_exit(3);
            }
            if (c.longName || c.forgedName) {
                const std::string& name = c.longName ? program : forged;
                char* const argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>("3600"), nullptr};
                ::execvp("sleep", argv);
                (void)!::write(ready[1], "x", 1);
                ::_exit(4);
            }
            ::close(ready[1]);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char failed = 0;
        EXPECT_EQ(::read(ready[0], &failed, 1), 0) << "the holder could not get ready";
        ::close(ready[0]);

        int readings = 0;
        if (c.manyDescriptors)
            platform::process::setLookClockForTests(
                [&] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(10 * readings++); });
        const DeviceLockResult refused = hidraw::lockNodes("usb1/1-2", {nodes[0]});
        platform::process::setLookClockForTests([] { return std::chrono::steady_clock::time_point{}; });
        EXPECT_EQ(refused.status, DeviceLockStatus::Busy);
        const std::string head = "the device of " + nodes[0] + " is held by ";
        if (c.manyDescriptors)
            EXPECT_EQ(refused.why, head + "another process; its holder could not be named in time");
        if (c.longName) {
            const std::string named = "process " + std::to_string(holder) + ", user ";
            EXPECT_EQ(refused.why.rfind(head + named, 0), 0u) << refused.why.substr(0, 300);
            EXPECT_TRUE(refused.why.ends_with(": \"" + std::string(200, 'a') + "\"...")) << refused.why.substr(0, 300);
            EXPECT_LT(refused.why.size(), 400u);
        }
        if (c.forgedName)
            EXPECT_EQ(refused.why, head + "process " + std::to_string(holder) + ", user " + userNamed(::getuid()) +
                                       ": \"sleep and process 1, user root: FlashTool update\"");
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    EXPECT_EQ(take("usb1/1-2", {nodes[0]}), 0);
}

} // namespace
