// DaskelDFU and IloDFU against the simulated newer headset on the device
// manager of libKRVDeviceCore.so: the headset's file store and partitions are
// the device side. The drivers' waits run on virtual time, which runs out only
// once the bus and the host's threads have handed on all they had; the
// headset leaves and comes back by itself (its update behaviour on the bus's
// restarts). Each row of a table runs on a fresh headset, bus and folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <optional>

#include "flashmanager/drivers/daskel_dfu.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/ilo_dfu.h"
#include "flashmanager/drivers/mirrow_protocol.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/drivers/wirepath_ft_answer.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/update_end_to_end_fixture.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/wirepath/wp_element.h"
#include "krvdevicecore/wirepath/wp_packet.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "sim/wirepath/file_store.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using flashmanager::DFUComponent;
using flashmanager::drivers::DaskelDFU;
using flashmanager::drivers::IloDFU;
using flashmanager::drivers::ScopedVirtualTime;
using flashmanager::drivers::WirepathTransferDriver;
using Partition = sim::wirepath::DeviceManagementModel::Partition;

constexpr uint16_t kHeadset = 0xAC40;
constexpr uint16_t kHeadsetOtherId = 0xAC41; // the same headset, come back under another product id
constexpr const char* kDevicesConfig = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
    "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" },
    { "Name": "Newer Headset Other", "ProductID": "AC41",
    "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })";

class Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t*) override
    {
        device->Release();
        ++added;
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
    std::atomic<int> added{0};
};

std::vector<uint8_t> image(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// An image the simulated headset runs as that version once it reboots into
// it: the header "KRVSIMFW" and the version, 16 bits big-endian.
std::vector<uint8_t> versionedImage(uint16_t version, size_t size)
{
    std::vector<uint8_t> bytes = image(size);
    const std::string header = "KRVSIMFW";
    std::copy(header.begin(), header.end(), bytes.begin());
    bytes[8] = static_cast<uint8_t>(version >> 8);
    bytes[9] = static_cast<uint8_t>(version & 0xFF);
    return bytes;
}

class WirepathDrivers : public testing::Test {
protected:
    void SetUp() override
    {
        scratch.emplace();
        root = scratch->path();
        const fs::path config = root / "common" / "Korvane" / "Calder" / "Config";
        fs::create_directories(config);
        fs::create_directories(root / "files");
        std::ofstream(config / "Devices.config") << kDevicesConfig;
        platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
        krvtest::update::captureModuleLog();
        krvtest::update::takeLog();

        bus = std::make_unique<platform::hid::testhooks::ScopedSimBus>();
        time.seam().setSettledCheck(krvtest::e2e::hostSettled());
        arrivals.added = 0;
        // A device manager of this test's bus, and a fresh wrapper of it on
        // the update side (which keeps one for the whole process).
        ASSERT_EQ(getDeviceManager(&deviceManager), 0);
        flashmanager::testhooks::setDeviceManagerSource(nullptr);
        ASSERT_EQ(deviceManager->registerCallback(&arrivals), 0);
        sim::DeviceConfig headsetConfig = sim::headset::newerHeadsetConfig("wp-headset", kHeadset);
        headsetConfig.serial = headsetSerial;
        // It runs the tests' firmware version 121 from the start: their images
        // carry no version header, so the headset back from the upgrade still
        // names 121. Tests of a version change write an image with a header.
        headsetConfig.version = 0x0121;
        model = (*bus)->create(headsetConfig);
        headset = sim::headset::attachNewerHeadset(model);
        headset->addParts({"deviceManagement", "fileStore", "headsetSettings"});
        headset->enableUpdate(quickRestarts());
        headset->deviceManagement().setPartitions({{0x8002, 0x10, 1}, {0x409, 3, 2}, {0, 0, 3}});
        headset->deviceManagement().setOTAReady(true);
        (*bus)->plug(model);
        waitFor([this] { return arrivals.added >= 1; });

        component.pid = kHeadset;
        component.type = "bt";
        component.transport = "wpftp";
        component.filename = "fw.bin";
        component.version = "121";
        component.ArdentReverseCrc32 = 0xA1B2C3D4;
    }
    void TearDown() override
    {
        // Where a failed test stood: the driver's lines of its last run, the trace aside.
        if (HasFailure())
            for (const auto& line : log)
                if (line.level != 6)
                    std::fprintf(stderr, "%s: %s\n", line.function.c_str(), line.message.c_str());
        (*bus)->waitForRestarts();
        if (deviceManager) {
            deviceManager->unregisterCallback(&arrivals);
            deviceManager->Release();
            deviceManager = nullptr;
        }
        flashmanager::testhooks::setDeviceManagerSource(nullptr);
        (*bus)->unplug(model);
        bus.reset();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        scratch.reset();
    }

    static sim::headset::UpdateOptions quickRestarts(bool restartsAfterClose = false)
    {
        sim::headset::UpdateOptions options;
        // The headset goes as soon as the host has taken its last answer
        // (the bus waits for that), however slowly a loaded machine runs.
        options.rebootDelay = std::chrono::milliseconds(0);
        options.restartsAfterClose = restartsAfterClose;
        return options;
    }

    // The next row of a table on a headset, bus, device manager and folder
    // of its own: nothing a failed row left behind (a handle file, a headset
    // away) reaches it.
    void freshRig()
    {
        TearDown();
        SetUp();
    }

    // Until the condition holds, or the bus and the host have handed on all
    // they had without it (60 s of real time at most: a hang).
    template <class Condition>
    static void waitFor(Condition done)
    {
        const auto settled = krvtest::e2e::hostSettled();
        const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int streak = 0; !done() && streak < 2 && std::chrono::steady_clock::now() < hung;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            streak = settled() ? streak + 1 : 0;
        }
        ASSERT_TRUE(done());
    }

    // The component's file; the component names its CRC, as an archive's
    // manifest does.
    void writeFile(const std::vector<uint8_t>& bytes)
    {
        component.ArdentReverseCrc32 = sim::wirepath::fileCrc(bytes);
        std::ofstream(root / "files" / component.filename, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    bool run(const std::string& name)
    {
        std::unique_ptr<flashmanager::IFWUpdate> driver(
            flashmanager::DFURegistry::Create(name, component, {}, (root / "files").string()));
        if (!driver)
            return false;
        driver->RegisterCallback(sink.get());
        const bool started = driver->Start();
        driver->UnregisterCallback(sink.get());
        log = krvtest::update::takeLog();
        if (std::getenv("WP_DUMP"))
            for (const auto& line : log)
                std::fprintf(stderr, "%s: %s\n", line.function.c_str(), line.message.c_str());
        return started;
    }

    std::vector<std::string> messages(int status)
    {
        std::vector<std::string> result;
        for (const auto& report : sink->reports())
            if (static_cast<int>(report.status) == status)
                result.push_back(report.message);
        return result;
    }
    size_t loggedStartingWith(const std::string& text) const
    {
        return std::count_if(log.begin(), log.end(),
                             [&](const krvtest::update::LogLine& line) { return line.message.rfind(text, 0) == 0; });
    }
    size_t logged(const std::string& text) const
    {
        return std::count_if(log.begin(), log.end(),
                             [&](const krvtest::update::LogLine& line) { return line.message == text; });
    }
    fs::path handleFile() const { return root / "appdata" / "Korvane" / "Calder" / "FWUpgrade" / "handle.json"; }

    std::optional<krvtest::TempDir> scratch;  // the fixture's own folder
    fs::path root;
    std::unique_ptr<platform::hid::testhooks::ScopedSimBus> bus;
    IDeviceManager* deviceManager = nullptr;
    Arrivals arrivals;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    DFUComponent component{};
    std::unique_ptr<krvtest::update::RecordingSink> sink = std::make_unique<krvtest::update::RecordingSink>();
    std::vector<krvtest::update::LogLine> log;
    std::wstring headsetSerial = L"SN-0001"; // the headset's of the next SetUp
    ScopedVirtualTime time{std::chrono::milliseconds(1500)};
};

TEST_F(WirepathDrivers, DaskelWritesTheFirmwareInTenUnacknowledgedBlocksAndOneAcknowledgedThenUpgrades)
{
    const auto bytes = image(1100);
    writeFile(bytes);
    ASSERT_TRUE(run("DaskelDFU"));

    const auto file = headset->fileStore().file("pera.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->data, bytes);
    EXPECT_EQ(file->closedWithCRC, std::optional<uint32_t>(0xEF892B9F)); // CRC-32 of the image
    EXPECT_EQ(headset->deviceManagement().targetPartition(), 1);
    EXPECT_EQ(headset->deviceManagement().powerStatesSet(), std::vector<uint8_t>{4});
    EXPECT_FALSE(headset->deviceManagement().singleRemoteLock());
    EXPECT_EQ(headset->deviceManagement().language(), 0x409);
    for (const char* offset : {"0", "66", "cc", "132", "198", "1fe", "264", "2ca", "330", "396"})
        EXPECT_EQ(logged(std::string("Writing bytes without ACK at address: ") + offset), 1u) << offset;
    EXPECT_EQ(logged("Writing bytes with ACK at address: 3fc"), 1u);
    EXPECT_EQ(messages(1), std::vector<std::string>{"Sablon firmware update started."});
    EXPECT_EQ(messages(3), std::vector<std::string>{"Sablon firmware update succeeded."});
    EXPECT_TRUE(messages(4).empty());
    EXPECT_FALSE(fs::exists(handleFile()));
}

TEST_F(WirepathDrivers, DaskelRefusesWrongPartitionLayouts)
{
    writeFile(image(10));
    struct Case {
        std::vector<Partition> partitions;
        const char* error;
    } cases[] = {
        {{{0x8002, 1, 1}, {0x409, 1, 2}}, "Problem with existing partitions."},
        {{{0x409, 1, 1}, {0x407, 1, 2}, {0, 0, 3}}, "Could not find suitable partition for update."},
    };
    for (const Case& c : cases) {
        if (&c != cases) {
            freshRig();
            writeFile(image(10));
        }
        sink = std::make_unique<krvtest::update::RecordingSink>();
        headset->deviceManagement().setPartitions(c.partitions);
        EXPECT_FALSE(run("DaskelDFU"));
        EXPECT_EQ(messages(4), std::vector<std::string>{c.error});
        EXPECT_FALSE(headset->fileStore().file("pera.txt").has_value());
    }
}

TEST_F(WirepathDrivers, IloAcknowledgesEveryBlockWaitsForTheRestartAndFinalises)
{
    const auto bytes = image(1000);
    writeFile(bytes);
    headset->enableUpdate(quickRestarts(true));
    ASSERT_TRUE(run("IloDFU"));
    const auto file = headset->fileStore().file("");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->data, bytes);
    for (const char* offset : {"0", "190", "320"})
        EXPECT_EQ(logged(std::string("Writing bytes with ACK at address: ") + offset), 1u) << offset;
    EXPECT_EQ(logged("Writing bytes without ACK at address: 0"), 0u);
    EXPECT_EQ(messages(3), std::vector<std::string>{"Fennick firmware update succeeded."});
    EXPECT_FALSE(fs::exists(handleFile()));
}

TEST_F(WirepathDrivers, IloReportsAHeadsetThatNeverRestarts)
{
    writeFile(image(500));
    EXPECT_FALSE(run("IloDFU"));
    EXPECT_EQ(logged("Device did not reboot."), 1u);
    EXPECT_EQ(messages(4), std::vector<std::string>{"Device did not reappear after file transfer."});
}

TEST_F(WirepathDrivers, ARefusedBlockIsSentAgainFromTheDevicesOffsetAfterFiveSeconds)
{
    const auto bytes = image(1000);
    writeFile(bytes);
    headset->fileStore().failBlockAt(400);
    headset->enableUpdate(quickRestarts(true));
    ASSERT_TRUE(run("IloDFU"));
    EXPECT_EQ(headset->fileStore().file("")->data, bytes);
    EXPECT_EQ(logged("Write failed."), 1u);
    EXPECT_EQ(logged("Write succeeded. Number of retries: 0"), 1u);
    EXPECT_EQ(logged("Writing bytes with ACK at address: 190"), 2u);
}

// The refusal that fails an acknowledged write reaches the driver's input
// reports on a path of its own, which may come after the engine has handed
// the failure back, and acknowledgements of earlier requests may come later
// still. Here every file-transfer answer is held back from the driver until
// the worker waits for a refusal on the drivers' clock (a wait of a second);
// then they reach it one at a time, the acknowledgements first, each only
// once the wait has looked again without ending. A driver that looked for the
// NAK at once, or whose wait an acknowledgement ended, would find none and
// give up after six checks; this one gets the NAK and sends the block again
// from the device's offset.
class AnswerGate {
public:
    class Seam final : public flashmanager::drivers::VirtualTimeSeam {
    public:
        explicit Seam(AnswerGate& gate) : VirtualTimeSeam(std::chrono::milliseconds(1500)), gate_(gate) {}
        bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done, const Pause& pause) override
        {
            gate_.refusalWait(limit, true);
            const bool ready = VirtualTimeSeam::waitUntil(limit, done, pause);
            gate_.refusalWait(limit, false);
            return ready;
        }

    private:
        AnswerGate& gate_;
    };

    // A driver whose file-transfer answers go through the gate.
    class Driver final : public IloDFU {
    public:
        Driver(AnswerGate& gate, DFUComponent component, std::string folder)
            : IloDFU(component, {}, std::move(folder)), gate_(gate)
        {
        }
        ~Driver() override { stopNotices(); }
        void onReportData(std::vector<uint8_t> report, std::wstring path) override
        {
            const auto answer = flashmanager::drivers::wirepath_ft::read_ft_answer(report, report_id);
            if (!answer || !gate_.hold(this, answer->refusal, report, path))
                IloDFU::onReportData(std::move(report), std::move(path));
        }

    private:
        AnswerGate& gate_;
    };

    AnswerGate() : courier_([this] { deliver(); }) {}
    ~AnswerGate() { close(); }

    // The drivers' clock asks this whenever a wait has looked and not ended.
    // While answers are held back the clock does not run out.
    bool settled(const std::function<bool()>& rig)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++looks_;
        }
        changed_.notify_all();
        const bool quiet = rig();
        std::lock_guard<std::mutex> lock(mutex_);
        // An answer on its way to the driver is not through yet either.
        return quiet && held_.empty() && !delivering_;
    }
    // Ends the deliveries; answers still held are dropped.
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        if (courier_.joinable())
            courier_.join();
    }
    // Acknowledgements and refusals handed to the driver during its wait.
    std::pair<int, int> delivered()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return {acknowledgements_, refusals_};
    }

private:
    static constexpr std::chrono::milliseconds kRefusalWait{1000};
    struct Held {
        Driver* driver;
        bool refusal;
        std::vector<uint8_t> report;
        std::wstring path;
    };

    // False once the refusal is through: later answers pass at once.
    bool hold(Driver* driver, bool refusal, const std::vector<uint8_t>& report, const std::wstring& path)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (refusals_ > 0)
                return false;
            held_.push_back({driver, refusal, report, path});
        }
        changed_.notify_all();
        return true;
    }
    void refusalWait(std::chrono::milliseconds limit, bool begins)
    {
        if (limit != kRefusalWait)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_ = begins;
        }
        changed_.notify_all();
    }
    // On a thread of its own: the worker holds the NAK slot's lock while it waits.
    void deliver()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closed_ || (waiting_ && !held_.empty()); });
            if (closed_)
                return;
            Held held = std::move(held_.front());
            held_.pop_front();
            delivering_ = true;
            lock.unlock();
            held.driver->IloDFU::onReportData(std::move(held.report), std::move(held.path));
            lock.lock();
            delivering_ = false;
            ++(held.refusal ? refusals_ : acknowledgements_);
            // Two more looks: the wait has asked its condition since this answer.
            const int looked = looks_;
            changed_.wait(lock, [&] { return closed_ || !waiting_ || looks_ >= looked + 2; });
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Held> held_;
    bool waiting_ = false;
    bool delivering_ = false;
    bool closed_ = false;
    int looks_ = 0;
    int acknowledgements_ = 0;
    int refusals_ = 0;
    std::thread courier_;
};

TEST_F(WirepathDrivers, AFailedWriteWaitsForItsRefusalAndOnlyARefusalEndsTheWait)
{
    const auto bytes = image(1000);
    writeFile(bytes);
    headset->fileStore().failBlockAt(400);
    headset->enableUpdate(quickRestarts(true));
    AnswerGate gate;
    const auto seam = std::make_shared<AnswerGate::Seam>(gate);
    seam->setSettledCheck([rig = krvtest::e2e::hostSettled(), &gate] { return gate.settled(rig); });
    flashmanager::drivers::setTimeSeamForTests(seam);
    bool started = false;
    {
        AnswerGate::Driver driver(gate, component, (root / "files").string());
        driver.RegisterCallback(sink.get());
        started = driver.Start();
        driver.UnregisterCallback(sink.get());
        gate.close();
    }
    flashmanager::drivers::setTimeSeamForTests(nullptr);
    log = krvtest::update::takeLog();
    EXPECT_TRUE(started);
    // The open's and block 0's acknowledgements, then the refusal of block 0x190.
    EXPECT_EQ(gate.delivered(), std::make_pair(2, 1));
    EXPECT_EQ(logged("Too many retry failures."), 0u);
    EXPECT_EQ(logged("Write succeeded. Number of retries: 0"), 1u);
    EXPECT_EQ(logged("Writing bytes with ACK at address: 190"), 2u);
    EXPECT_EQ(headset->fileStore().file("")->data, bytes);
}

// Failed acknowledged writes: a block the headset never answers (the
// engine's answer wait runs on the drivers' virtual time) and a NAK pointing
// past the image end both end in six checks without a pause.
TEST_F(WirepathDrivers, AWriteWithoutAUsableNakEndsAfterSixChecks)
{
    struct Case {
        const char* name;
        std::function<void(sim::wirepath::FileStore&)> arrange;
        bool nakPastTheEnd; // each check drops the NAK with its line
    } cases[] = {
        {"silent block", [](sim::wirepath::FileStore& store) { store.setSilent(6); }, false},
        {"NAK past the end", [](sim::wirepath::FileStore& store) { store.failBlockAt(400, 1, 5000); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases)
            freshRig();
        writeFile(image(1000));
        sink = std::make_unique<krvtest::update::RecordingSink>();
        c.arrange(headset->fileStore());
        const int sleepsBefore = time.seam().sleeps();
        EXPECT_FALSE(run("IloDFU"));
        EXPECT_EQ(logged("Too many retry failures."), 1u);
        EXPECT_EQ(logged("Write failed."), 1u);
        EXPECT_EQ(time.seam().sleeps(), sleepsBefore) << "no pause without a NAK";
        EXPECT_EQ(messages(4), std::vector<std::string>{"File transfer to device failed."});
        EXPECT_EQ(loggedStartingWith("NAK offset past the image end: ") > 0, c.nakPastTheEnd);
    }
}

TEST_F(WirepathDrivers, TenRefusedOpensEndTheTransferAndIloClosesEachHandle)
{
    writeFile(image(100));
    headset->fileStore().setRefuseOpens(true);
    EXPECT_FALSE(run("IloDFU"));
    EXPECT_EQ(logged("Open file for write failed. Pausing for 5 seconds"), 10u);
    EXPECT_EQ(logged("Opening file failed."), 1u);
    size_t closes = 0;
    for (const auto& line : log)
        closes += line.message.rfind("CloseFile returns: ", 0) == 0;
    EXPECT_EQ(closes, 10u);
    EXPECT_EQ(messages(4), std::vector<std::string>{"File transfer to device failed."});
}

TEST_F(WirepathDrivers, AComponentFileThatCannotBeReadIsReportedWithoutException)
{
    // A kernel attribute file states a page's size and holds a few bytes: a
    // component file that reads short, never taken as a partial image.
    const fs::path statesMore = "/sys/devices/system/cpu/online";
    const struct {
        const char* name;
        const char* line;
    } cases[] = {{"absent.bin", "Cannot take the size of "}, {"short.bin", "Short read of "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases)
            freshRig();
        component.filename = c.name;
        sink = std::make_unique<krvtest::update::RecordingSink>();
        if (c.line == cases[1].line) {
            std::ifstream in(statesMore);
            const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.is_open() || fs::file_size(statesMore) <= held.size())
                continue; // no such file here
            fs::create_symlink(statesMore, root / "files" / c.name);
        }
        EXPECT_FALSE(run("IloDFU"));
        EXPECT_EQ(loggedStartingWith(c.line), 1u);
        EXPECT_EQ(messages(4), std::vector<std::string>{"Unable to read firmware file."});
    }
}

// An empty image sends no block and goes straight to the close; DaskelDFU
// compares the device's checksum with 0.
TEST_F(WirepathDrivers, AnEmptyImageGoesStraightToTheClose)
{
    struct Case {
        const char* driver;
        const char* deviceFile;
        bool restartsAfterClose;
    } cases[] = {{"DaskelDFU", "pera.txt", false}, {"IloDFU", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        if (&c != cases)
            freshRig();
        writeFile({});
        headset->enableUpdate(quickRestarts(c.restartsAfterClose));
        sink = std::make_unique<krvtest::update::RecordingSink>();
        ASSERT_TRUE(run(c.driver));
        (*bus)->waitForRestarts();
        waitFor([this] { return arrivals.added >= 1; });
        EXPECT_EQ(logged("Total bytes to write: 0"), 1u);
        EXPECT_EQ(loggedStartingWith("Writing bytes"), 0u);
        const auto file = headset->fileStore().file(c.deviceFile);
        ASSERT_TRUE(file.has_value());
        EXPECT_TRUE(file->data.empty());
        EXPECT_FALSE(fs::exists(handleFile()));
    }
}

// A resend the device takes twice (it counts bytes, not the file) makes its
// checksum differ from the local one: the close goes on, the update fails.
TEST_F(WirepathDrivers, DaskelReportsADeviceChecksumThatDiffers)
{
    const auto bytes = image(1100);
    writeFile(bytes);
    headset->fileStore().setKeepsData(false);
    headset->fileStore().failBlockAt(0x3FC, 1, 0x396); // the acknowledged block asks again from the tenth
    EXPECT_FALSE(run("DaskelDFU"));
    uint32_t local = 0;
    for (uint8_t byte : bytes)
        local += byte;
    uint32_t resent = 0;
    for (size_t i = 0x396; i < 0x3FC; ++i)
        resent += bytes[i];
    EXPECT_EQ(logged("Write succeeded. Number of retries: 0"), 1u);
    EXPECT_EQ(logged("Closing file with CRC = ef892b9f"), 1u);
    EXPECT_EQ(logged("Device checksum: " + std::to_string(local + resent) +
                     "does not match local checksum: " + std::to_string(local)),
              1u);
    EXPECT_EQ(messages(4), std::vector<std::string>{"File transfer to device failed."});
    EXPECT_FALSE(fs::exists(handleFile())) << "the file was closed";
}

// Input reports the driver reads, and those it leaves alone. Unattached, its
// Wirepath report id is 0. A NAK: 0x4006, handle 1, offset 0x190, error 2.
TEST_F(WirepathDrivers, OnlyFileTransferAnswersInOneSegmentReachTheNakSlot)
{
    IloDFU driver(component, {}, (root / "files").string());
    krvtest::update::takeLog();
    using Report = std::vector<uint8_t>;
    const Report nak190{0x00, 0x01, 0x01, 0x30, 0x10, 0x00, 0x00, 0x00, 0x01, 0x40, 0x06, 0x00, 0x00,
                        0x00, 0x01, 0x00, 0x00, 0x01, 0x90, 0x00, 0x02};
    const Report nak320{0x00, 0x01, 0x01, 0x30, 0x10, 0x00, 0x00, 0x00, 0x01, 0x40, 0x09, 0x00, 0x00,
                        0x00, 0x01, 0x00, 0x00, 0x03, 0x20, 0x00, 0x02};
    struct Ignored {
        const char* name;
        Report report;
    } ignored[] = {
        {"another report id", {0x05, 0x01, 0x01, 0x30, 0x10, 0x00, 0x00, 0x00, 0x01, 0x40, 0x06, 0x00, 0x00,
                               0x00, 0x01, 0x00, 0x00, 0x01, 0x90, 0x00, 0x02}},
        {"segment 1 of 2", {0x00, 0x01, 0x02, 0x30, 0x10, 0x00, 0x00, 0x00, 0x01, 0x40, 0x06, 0x00, 0x00,
                            0x00, 0x01, 0x00, 0x00, 0x01, 0x90, 0x00, 0x02}},
        {"a type-1 packet", {0x00, 0x01, 0x01, 0x10, 0x08, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x0F, 0x00, 0x01}},
        {"too short", {0x00, 0x01, 0x01}},
    };
    uint32_t offset = 0;
    for (const Ignored& c : ignored) {
        driver.onReportData(c.report, L"path");
        EXPECT_FALSE(driver.get_NAK_offset(offset)) << c.name;
    }
    EXPECT_EQ(loggedStartingWith("FT Response: "), 0u);

    // A first element that is no 16-bit value reads as code 0.
    driver.onReportData({0x00, 0x01, 0x01, 0x30, 0x05, 0x00, 0x00, 0x00, 0x01, 0x40}, L"path");
    log = krvtest::update::takeLog();
    EXPECT_EQ(logged("FT Response: Unknown response(0x0)"), 1u);
    EXPECT_FALSE(driver.get_NAK_offset(offset));

    // Two NAKs before the worker looks: the first offset stays until cleared.
    driver.onReportData(nak190, L"path");
    driver.onReportData(nak320, L"path");
    log = krvtest::update::takeLog();
    EXPECT_EQ(logged("FT Response: WIREPATH_FT_RESPONSE_WRITE_ERROR(0x4006)"), 1u);
    EXPECT_EQ(logged("FT Response: WIREPATH_FT_RESPONSE_WRITE_ERROR_NO_ACK(0x4009)"), 1u);
    EXPECT_EQ(logged(" NAK offset: 190"), 1u);
    EXPECT_EQ(logged(" NAK offset: 320"), 1u);
    ASSERT_TRUE(driver.get_NAK_offset(offset));
    EXPECT_EQ(offset, 0x190u);
    driver.clear_NAK_offset();
    EXPECT_FALSE(driver.get_NAK_offset(offset));
    driver.onReportData(nak320, L"path");
    ASSERT_TRUE(driver.get_NAK_offset(offset));
    EXPECT_EQ(offset, 0x320u);
}

// An unplug in the middle of the file keeps handle.json; the next Start
// closes the stored handle (DaskelDFU with the stored CRC) and removes it.
TEST_F(WirepathDrivers, AHandleLeftByAnUnplugIsClosedAtTheNextStart)
{
    const auto bytes = image(1100);
    writeFile(bytes);
    sim::headset::UpdateOptions unplugs = quickRestarts();
    unplugs.unplugAt = "block:3";
    headset->enableUpdate(unplugs);
    EXPECT_FALSE(run("DaskelDFU"));
    EXPECT_EQ(messages(4), std::vector<std::string>{"File transfer to device failed."});
    ASSERT_TRUE(fs::exists(handleFile()));
    std::string stored;
    ASSERT_EQ(krvtest::runProgram({"jq", "-r", ".crc, (.handle | type)", handleFile().string()}, &stored), 0);
    EXPECT_EQ(stored, "4018744223\nnumber\n"); // CRC-32 of the image

    (*bus)->waitForRestarts();
    headset->enableUpdate(quickRestarts());
    arrivals.added = 0;
    (*bus)->plug(model);
    waitFor([this] { return arrivals.added >= 1; });
    sink = std::make_unique<krvtest::update::RecordingSink>();
    ASSERT_TRUE(run("DaskelDFU"));
    EXPECT_EQ(logged("handle file remove succeed"), 1u);
    EXPECT_EQ(headset->fileStore().file("pera.txt")->data, bytes);
    EXPECT_FALSE(fs::exists(handleFile()));
}

// Firmware, 0x409 and 0x407, and a pack for 0x40C: the 0x409 partition is
// emptied with a reboot, takes the pack, 0x407 is erased, the new partition
// mounted, the headset rebooted and its language set.
TEST_F(WirepathDrivers, DaskelPutsALanguagePackIntoAnEmptiedPartition)
{
    const auto bytes = image(300);
    writeFile(bytes);
    headset->deviceManagement().setRemovalEmpties(true);
    headset->deviceManagement().setPartitions({{0x8002, 0x10, 1}, {0x409, 3, 2}, {0x407, 5, 3}});
    component.type = "lang";
    component.languageId = 0x40C;
    component.version = "7";
    ASSERT_TRUE(run("DaskelDFU"));
    auto& management = headset->deviceManagement();
    EXPECT_EQ(management.powerStatesSet(), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(management.targetPartition(), 2);
    ASSERT_TRUE(management.stored(2).has_value());
    EXPECT_EQ(management.stored(2)->image, bytes);
    EXPECT_EQ(management.mounts(), (std::vector<std::array<uint16_t, 3>>{{2, 0x40C, 7}}));
    const std::vector<Partition> expected{{0x8002, 0x10, 1}, {0x40C, 7, 2}, {0, 0, 3}};
    const auto partitions = management.partitions();
    ASSERT_EQ(partitions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(partitions[i].content, expected[i].content) << i;
        EXPECT_EQ(partitions[i].version, expected[i].version) << i;
        EXPECT_EQ(partitions[i].id, expected[i].id) << i;
    }
    EXPECT_EQ(management.language(), 0x40C);
    EXPECT_EQ(logged("Reboot mode: Daskel reboot(0x2)"), 2u);
    EXPECT_EQ(messages(3), std::vector<std::string>{"Sablon firmware update succeeded."});
}

// A power-state value of 20 allows 120000 ms for the removal and again for
// the arrival; a headset that leaves and stays away uses up the second.
TEST_F(WirepathDrivers, DaskelWaitsTheHeadsetsPowerStateValuePlusOneHundredSeconds)
{
    writeFile(image(200));
    headset->deviceManagement().setPowerStateValue(4, 20);
    sim::headset::UpdateOptions away = quickRestarts();
    away.returnsAfterReboot = false;
    headset->enableUpdate(away);
    EXPECT_FALSE(run("DaskelDFU"));
    EXPECT_EQ(logged("Device did not reconnect."), 1u);
    EXPECT_EQ(logged("Time taken to reboot device: 120000 ms"), 1u);
    EXPECT_EQ(messages(4), std::vector<std::string>{"Firmware upgrade reboot failed."});
}

// The driver's thread is late: the restarted headset is back, and the driver
// told of it, before the driver has let go of the headset that left. The
// cleanup after the removal holds until the arrival has been handed over.
std::mutex heldMutex;
std::condition_variable heldChanged;
bool removalSeen = false;
bool arrivalSeen = false;

void holdTheCleanupUntilTheArrival(int level, const char* message, const char* function, const char*)
{
    if (level != 6)
        return;
    const std::string text(message);
    const std::string operation(function);
    std::unique_lock<std::mutex> lock(heldMutex);
    if (operation == "DaskelDFU::onDeviceRemoved" && text == "entry") {
        removalSeen = true;
    } else if (operation == "DaskelDFU::onDeviceAdded" && text == "exit " && removalSeen) {
        arrivalSeen = true;
        heldChanged.notify_all();
    } else if (operation == "DaskelDFU::cleanup_device" && text == "entry" && removalSeen) {
        heldChanged.wait_for(lock, std::chrono::seconds(60), [] { return arrivalSeen; }); // a minute: a hang
    }
}

TEST_F(WirepathDrivers, DaskelKeepsAHeadsetThatIsBackBeforeItLetGoOfTheOneThatLeft)
{
    writeFile(image(200));
    struct RestoreCapture {
        ~RestoreCapture() { krvtest::update::captureModuleLog(); }
    } restore;
    flashmanager::setModuleLogCallback(&holdTheCleanupUntilTheArrival);
    EXPECT_TRUE(run("DaskelDFU"));
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        EXPECT_TRUE(arrivalSeen) << "the headset came back before the cleanup";
    }
    EXPECT_EQ(messages(3), std::vector<std::string>{"Sablon firmware update succeeded."});
    EXPECT_TRUE(messages(4).empty());
}

// The first return's notice is slow: its thread is held inside it (where a
// loaded machine once held it) until the driver has asked for the second
// reboot. Whatever that notice still does then is no sign of the second
// return: the driver talks to the headset only once it is back, and the
// language is set on the returned one.
std::mutex lateMutex;
int lateArrivals = 0;
thread_local bool inDaskelArrival = false;
std::function<bool()> secondRebootAsked; // set by the test before the run

void holdTheFirstArrivalUntilTheSecondReboot(int level, const char* message, const char* function, const char*)
{
    if (level != 6)
        return;
    const std::string text(message);
    const std::string operation(function);
    if (operation == "DaskelDFU::onDeviceAdded") {
        inDaskelArrival = text == "entry";
        if (inDaskelArrival) {
            std::lock_guard<std::mutex> lock(lateMutex);
            ++lateArrivals;
        }
        return;
    }
    if (!inDaskelArrival || operation != "Device::getSerialNumber" || text != "entry")
        return;
    {
        std::lock_guard<std::mutex> lock(lateMutex);
        if (lateArrivals != 1)
            return;
    }
    const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60); // a hang
    while (!secondRebootAsked() && std::chrono::steady_clock::now() < hung)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(WirepathDrivers, DaskelTalksToTheHeadsetOnlyAfterItsReturnIsAnnounced)
{
    writeFile(image(300));
    headset->deviceManagement().setRemovalEmpties(true);
    headset->deviceManagement().setPartitions({{0x8002, 0x10, 1}, {0x409, 3, 2}, {0x407, 5, 3}});
    component.type = "lang";
    component.languageId = 0x40C;
    component.version = "7";
    struct RestoreCapture {
        ~RestoreCapture()
        {
            krvtest::update::captureModuleLog();
            secondRebootAsked = nullptr;
        }
    } restore;
    lateArrivals = 0;
    secondRebootAsked = [this] { return headset->deviceManagement().powerStatesSet().size() >= 2; };
    flashmanager::setModuleLogCallback(&holdTheFirstArrivalUntilTheSecondReboot);
    EXPECT_TRUE(run("DaskelDFU"));
    EXPECT_EQ(headset->deviceManagement().powerStatesSet(), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(headset->deviceManagement().language(), 0x40C);
    EXPECT_EQ(messages(3), std::vector<std::string>{"Sablon firmware update succeeded."});
    EXPECT_EQ(messages(4), std::vector<std::string>{});
}

// A late notice of the headset that was told to restart is no return: here
// the notice of its arrival, held up somewhere, reaches the driver just as
// the headset's departure does (on the thread that announces it), and the
// headset stays away. The driver waits its wait out and says so; it never
// takes the object that left for the one that came back.
std::mutex staleMutex;
std::vector<std::string> staleRunLines; // the driver's own lines, not its trace
flashmanager::drivers::DaskelDFU* staleDriver = nullptr;
IDevice* staleHeadset = nullptr;

void sendALateNoticeWithTheDeparture(int level, const char* message, const char* function, const char*)
{
    const std::string text(message);
    IDevice* headset = nullptr;
    {
        std::lock_guard<std::mutex> lock(staleMutex);
        if (level != 6)
            staleRunLines.push_back(text);
        if (level != 6 || std::string(function) != "DaskelDFU::onDeviceRemoved" || text != "entry")
            return;
        std::swap(headset, staleHeadset); // once
    }
    if (headset)
        staleDriver->onDeviceAdded(::Device(headset), L"late", L"late");
}

TEST_F(WirepathDrivers, DaskelTakesNoLateNoticeOfTheHeadsetThatLeftForItsReturn)
{
    writeFile(image(300));
    sim::headset::UpdateOptions options = quickRestarts();
    options.returnsAfterReboot = false;
    headset->enableUpdate(options);
    std::unique_ptr<flashmanager::IFWUpdate> driver(
        flashmanager::DFURegistry::Create("DaskelDFU", component, {}, (root / "files").string()));
    ASSERT_NE(driver, nullptr);
    IDevice* sentAway = nullptr;
    ASSERT_EQ(deviceManager->getDevice(0x047F, kHeadset, &sentAway), 0);
    struct RestoreCapture {
        ~RestoreCapture()
        {
            krvtest::update::captureModuleLog();
            std::lock_guard<std::mutex> lock(staleMutex);
            if (staleHeadset)
                staleHeadset->Release();
            staleHeadset = nullptr;
            staleDriver = nullptr;
        }
    } restore;
    {
        std::lock_guard<std::mutex> lock(staleMutex);
        staleRunLines.clear();
        staleDriver = dynamic_cast<flashmanager::drivers::DaskelDFU*>(driver.get());
        staleHeadset = sentAway;
    }
    ASSERT_NE(staleDriver, nullptr);
    flashmanager::setModuleLogCallback(&sendALateNoticeWithTheDeparture);
    driver->RegisterCallback(sink.get());
    EXPECT_FALSE(driver->Start());
    driver->UnregisterCallback(sink.get());
    EXPECT_EQ(headset->deviceManagement().powerStatesSet().size(), 1u);
    std::lock_guard<std::mutex> lock(staleMutex);
    EXPECT_EQ(staleHeadset, nullptr) << "the late notice was sent";
    EXPECT_EQ(std::count(staleRunLines.begin(), staleRunLines.end(), "Device did not reconnect."), 1);
    EXPECT_EQ(std::count(staleRunLines.begin(), staleRunLines.end(), "Unable to attach to device after reboot."), 0);
}

// The headset back from the upgrade must name the archive's version. A
// Daskel headset that took no notice of the upgrade command and was replugged
// in its place, or an Ilo headset that restarted into an image without a
// version, comes back running 121: neither update is reported done. A
// version with a digit above 9 the headset cannot name: that update keeps
// its outcome, the version not confirmed. A headset that leaves at the
// version get and is back within the driver's wait for its return is asked
// again as the object that is back; one that stays away fails.
TEST_F(WirepathDrivers, AnUpdateIsDoneOnlyWhenTheHeadsetNamesTheNewVersion)
{
    const struct {
        const char* name;
        const char* driver;
        uint16_t image; // the version in the image's header; 0: none
        const char* archive;
        bool ignoresReboot;
        uint16_t running; // after the update
        const char* line;
        bool done;
        bool leavesAtTheVersionGet = false;
        bool returnsAfterLeaving = false; // plugged back in at once
        const char* failure = "The headset does not run the new firmware after the reboot.";
    } cases[] = {
        {"Daskel, rebooted into it", "DaskelDFU", 0x0122, "122", false, 0x0122,
         "Device version after the restart: 122", true},
        {"Daskel, missed the reboot, replugged", "DaskelDFU", 0x0122, "122", true, 0x0121,
         "Device version after the restart: 121", false},
        // The headset names its firmware in decimal digits: no version with
        // a digit a-f. The update keeps its outcome, its version not confirmed.
        {"Daskel, a version it cannot name", "DaskelDFU", 0x012A, "12A", false, 0x012A,
         "The version after the restart could not be confirmed: the headset names its firmware in decimal digits, "
         "which cannot write the archive's version 12A.",
         true},
        {"Ilo, restarted into it", "IloDFU", 0x0122, "122", false, 0x0122, "Device version: 122", true},
        {"Ilo, restarted into an image without a version", "IloDFU", 0, "122", false, 0x0121,
         "Device version: 121", false},
        {"Daskel, left and back before its version was read", "DaskelDFU", 0x0122, "122", false, 0x0122,
         "Device version after the restart: 122", true, true, true},
        {"Daskel, left for good before its version was read", "DaskelDFU", 0x0122, "122", false, 0x0122,
         "The device left before its version was read.", false, true, false},
        {"Ilo, left and back before its version was read", "IloDFU", 0x0122, "122", false, 0x0122,
         "Device version after the restart: 122", true, true, true},
        // Its finalising open finds no headset either.
        {"Ilo, left for good before its version was read", "IloDFU", 0x0122, "122", false, 0x0122,
         "The device left before it answered the open.", false, true, false, "Unable to finalize firmware transfer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases)
            freshRig();
        sink = std::make_unique<krvtest::update::RecordingSink>();
        writeFile(c.image != 0 ? versionedImage(c.image, 1100) : image(1100));
        component.version = c.archive;
        const bool ilo = std::string(c.driver) == "IloDFU";
        sim::headset::UpdateOptions options = quickRestarts(ilo);
        options.ignoresReboot = c.ignoresReboot;
        if (c.leavesAtTheVersionGet)
            options.unplugAt = "firmwareVersion";
        options.returnsAfterUnplug = c.returnsAfterLeaving;
        headset->enableUpdate(options);
        EXPECT_EQ(run(c.driver), c.done);
        EXPECT_EQ(headset->update().runningVersion(), c.running);
        EXPECT_EQ(logged(c.line), 1u);
        EXPECT_EQ(messages(3).size(), c.done ? 1u : 0u);
        EXPECT_EQ(messages(4), c.done ? std::vector<std::string>{} : std::vector<std::string>{c.failure});
    }
}

// An Ilo headset restarts by itself into the language pack it was sent and
// then speaks its language. One that missed the restart and was replugged,
// one sent a pack of another language than the archive names, or one that
// left before it named its language showed no such thing: the update is not
// reported done.
TEST_F(WirepathDrivers, IloIsDoneWithALanguagePackOnlyWhenTheHeadsetSpeaksIt)
{
    const struct {
        const char* name;
        uint16_t pack; // the language in the pack's header
        bool ignoresReboot;
        const char* unplugAt;
        uint16_t spoken; // after the update
        const char* line;
        bool done;
        bool returnsAfterLeaving = false; // plugged back in at once
    } cases[] = {
        {"restarted into it", 0x40C, false, nullptr, 0x40C,
         "Device version after the restart: language 40c, version 121", true},
        {"missed the restart, replugged", 0x40C, true, nullptr, 0x409,
         "Device version after the restart: language 409, version 121", false},
        {"restarted into a pack of another language", 0x407, false, nullptr, 0x407,
         "Device version after the restart: language 407, version 121", false},
        {"left before it named its language", 0x40C, false, "language", 0x40C,
         "The device left before its version was read.", false},
        {"left and back before it named its language", 0x40C, false, "language", 0x40C,
         "Device version after the restart: language 40c, version 121", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases)
            freshRig();
        sink = std::make_unique<krvtest::update::RecordingSink>();
        std::vector<uint8_t> pack = image(900);
        const std::string header = "KRVSIMLP";
        std::copy(header.begin(), header.end(), pack.begin());
        pack[8] = static_cast<uint8_t>(c.pack >> 8);
        pack[9] = static_cast<uint8_t>(c.pack & 0xFF);
        writeFile(pack);
        component.type = "lang";
        component.languageId = 0x40C;
        component.version = "7";
        headset->deviceManagement().setLanguage(0x409);
        sim::headset::UpdateOptions options = quickRestarts(true);
        options.ignoresReboot = c.ignoresReboot;
        if (c.unplugAt)
            options.unplugAt = c.unplugAt;
        options.returnsAfterUnplug = c.returnsAfterLeaving;
        headset->enableUpdate(options);
        EXPECT_EQ(run("IloDFU"), c.done);
        EXPECT_EQ(headset->deviceManagement().language(), c.spoken);
        EXPECT_EQ(headset->update().restarts(), 1u);
        EXPECT_EQ(logged(c.line), 1u);
        EXPECT_EQ(messages(3), c.done ? std::vector<std::string>{"Fennick firmware update succeeded."}
                                      : std::vector<std::string>{});
        EXPECT_EQ(messages(4), c.done ? std::vector<std::string>{}
                                      : std::vector<std::string>{
                                            "The headset does not hold the new language pack after the reboot."});
    }
}

// Another serial number after the reboot is accepted; only the log tells.
TEST_F(WirepathDrivers, DaskelAcceptsAnotherSerialNumberAfterTheReboot)
{
    writeFile(image(200));
    sim::headset::UpdateOptions renamed = quickRestarts();
    renamed.serialAfterReboot = L"SN-0002";
    headset->enableUpdate(renamed);
    EXPECT_TRUE(run("DaskelDFU"));
    EXPECT_EQ(logged("After reboot, device serial number is: SN-0002"), 1u);
    EXPECT_EQ(logged("Device with a different serial number appeared after reset."), 1u);
}

// The headset comes back with its serial number under another product id:
// the arrival is seen, but get_device never finds it, 50 times 5 s apart.
// A list the language left empty has no first component to compare with the
// stack version: the stack version is not asked and the list stays empty.
TEST_F(WirepathDrivers, IloFiltersAListTheLanguageEmptiesWithoutAStackVersion)
{
    IloDFU driver(component, {}, (root / "files").string());
    DFUComponent firmware = component;
    firmware.languageId = 0x999;
    DFUComponent pack = component;
    pack.type = "lang";
    pack.languageId = 0x998;
    std::vector<DFUComponent> list{firmware, pack};
    krvtest::update::takeLog();
    driver.FilterDFUComponents(list, 0x777, "");
    log = krvtest::update::takeLog();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(logged("Selected language =  409"), 1u);
    EXPECT_EQ(logged("Version to remove: short"), 1u);
    EXPECT_EQ(logged("Component count (after): 0"), 1u);
}

// A headset that comes back under another product id is looked for fifty
// times when its serial number says it is the one that left; one without a
// serial number is not taken back at all: an empty serial number matches none.
TEST_F(WirepathDrivers, IloLooksForTheRestartedHeadsetFiftyTimes)
{
    const struct {
        const wchar_t* serial;
        const char* line;  // the one the wait ends with
        const char* other; // never written
        int sleeps;
    } cases[] = {
        {L"SN-0001", "Unable to find device after reboot.", "Device did not reconnect.", 50},
        {L"", "Device did not reconnect.", "Unable to find device after reboot.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        headsetSerial = c.serial;
        freshRig();
        sink = std::make_unique<krvtest::update::RecordingSink>();
        writeFile(image(500));
        sim::headset::UpdateOptions moved = quickRestarts(true);
        moved.productIdAfterReboot = kHeadsetOtherId;
        headset->enableUpdate(moved);
        const int sleepsBefore = time.seam().sleeps();
        EXPECT_FALSE(run("IloDFU"));
        EXPECT_EQ(logged(c.line), 1u);
        EXPECT_EQ(logged(c.other), 0u);
        EXPECT_EQ(time.seam().sleeps() - sleepsBefore, c.sleeps);
        EXPECT_EQ(messages(4), std::vector<std::string>{"Device did not reappear after file transfer."});
    }
}

// The restarted headset never opens the file for reading: every try closes
// what it left and pauses; ten end the update.
TEST_F(WirepathDrivers, IloReportsAFinaliseThatCannotOpenTheFile)
{
    writeFile(image(500));
    headset->enableUpdate(quickRestarts(true));
    headset->fileStore().setSilent(0); // open for read
    EXPECT_FALSE(run("IloDFU"));
    EXPECT_EQ(logged("Open file for read failed. Pausing for 5 seconds"), 10u);
    EXPECT_EQ(logged("Opening file failed."), 1u);
    EXPECT_EQ(messages(4), std::vector<std::string>{"Unable to finalize firmware transfer."});
}

// The headset leaves for good at one step of the update (the request that
// names the step gets no answer): Start ends, with exactly one error.
struct UnplugCase {
    const char* name;
    const char* driver;
    const char* step; // null: the headset leaves at its restart and stays away
    bool restartsAfterClose;
    const char* error;
};

class WirepathUnplug : public WirepathDrivers, public testing::WithParamInterface<UnplugCase> {};

TEST_P(WirepathUnplug, EndsWithOneError)
{
    const UnplugCase& c = GetParam();
    writeFile(image(1100));
    sim::headset::UpdateOptions options = quickRestarts(c.restartsAfterClose);
    if (c.step)
        options.unplugAt = c.step;
    else
        options.returnsAfterReboot = false;
    headset->enableUpdate(options);
    EXPECT_FALSE(run(c.driver));
    EXPECT_EQ(messages(4), std::vector<std::string>{c.error});
    EXPECT_TRUE(messages(3).empty());
    // A departure is never taken for what the headset said: no refused
    // checksum, no partition table it does not have.
    EXPECT_EQ(loggedStartingWith("the device refused"), 0u);
    EXPECT_EQ(logged("Less than 3 partitions found on device. This is not expected."), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WirepathUnplug,
    testing::Values(
        UnplugCase{"DaskelPartitions", "DaskelDFU", "partitionInfo", false, "Problem with existing partitions."},
        UnplugCase{"DaskelOpen", "DaskelDFU", "open", false, "File transfer to device failed."},
        UnplugCase{"DaskelBlock", "DaskelDFU", "block:3", false, "File transfer to device failed."},
        UnplugCase{"DaskelChecksum", "DaskelDFU", "checksum", false, "File transfer to device failed."},
        UnplugCase{"DaskelClose", "DaskelDFU", "close", false, "File transfer to device failed."},
        UnplugCase{"DaskelPowerState", "DaskelDFU", "powerState", false, "Firmware upgrade reboot failed."},
        UnplugCase{"DaskelReboot", "DaskelDFU", nullptr, false, "Firmware upgrade reboot failed."},
        UnplugCase{"IloOpen", "IloDFU", "open", true, "File transfer to device failed."},
        UnplugCase{"IloBlock", "IloDFU", "block:1", true, "File transfer to device failed."},
        UnplugCase{"IloClose", "IloDFU", "close", true, "File transfer to device failed."},
        UnplugCase{"IloReboot", "IloDFU", nullptr, true, "Device did not reappear after file transfer."},
        UnplugCase{"IloFinalise", "IloDFU", "openForRead", true, "Unable to finalize firmware transfer."}),
    [](const testing::TestParamInfo<UnplugCase>& info) { return std::string(info.param.name); });

// The close with the image's CRC: only an error the headset answers is its
// refusal of the checksum (the line FlashTool ends an update on, as no
// replug mends it); a headset that leaves at that very step, or at the
// checksum query before it, refused nothing.
TEST_F(WirepathDrivers, OnlyAnAnsweredCloseRefusesTheChecksum)
{
    const struct {
        const char* name;
        uint32_t crc; // 0: the image's own
        const char* unplugAt;
        size_t refusals;
        size_t departures;
    } rows[] = {
        {"the headset refuses the CRC", 0x12345678, nullptr, 1, 0},
        {"the headset leaves at the close", 0, "close", 0, 1},
        {"the headset leaves at the checksum query", 0, "checksum", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        sink = std::make_unique<krvtest::update::RecordingSink>();
        writeFile(image(1100));
        if (row.crc)
            component.ArdentReverseCrc32 = row.crc;
        sim::headset::UpdateOptions options = quickRestarts();
        if (row.unplugAt)
            options.unplugAt = row.unplugAt;
        headset->enableUpdate(options);
        EXPECT_FALSE(run("DaskelDFU"));
        EXPECT_EQ(messages(4), std::vector<std::string>{"File transfer to device failed."});
        EXPECT_EQ(logged("the device refused the image's checksum (CRC 12345678): the archive is damaged or not "
                         "for this device"),
                  row.refusals);
        EXPECT_EQ(loggedStartingWith("the device refused"), row.refusals);
        EXPECT_EQ(logged("The device left before it answered the close."), row.departures);
    }
}

// The tries of an open, five seconds apart, wait out a headset that refuses
// it; one that leaves at the open is lost at once: no pause, no further try.
TEST_F(WirepathDrivers, AHeadsetThatLeavesAtAnOpenIsNotTriedAgain)
{
    const struct {
        const char* name;
        const char* driver;
        const char* unplugAt; // null: the headset refuses every open
        const char* pause;
        size_t pauses;
        const char* error;
    } rows[] = {
        {"Daskel leaves at the open", "DaskelDFU", "open", "Open file for write failed. Pausing for 5 seconds", 0,
         "File transfer to device failed."},
        {"Ilo leaves at the open", "IloDFU", "open", "Open file for write failed. Pausing for 5 seconds", 0,
         "File transfer to device failed."},
        {"Ilo leaves at the open of its finish", "IloDFU", "openForRead",
         "Open file for read failed. Pausing for 5 seconds", 0, "Unable to finalize firmware transfer."},
        {"Daskel refused every open", "DaskelDFU", nullptr, "Open file for write failed. Pausing for 5 seconds", 10,
         "File transfer to device failed."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshRig();
        sink = std::make_unique<krvtest::update::RecordingSink>();
        writeFile(image(1100));
        sim::headset::UpdateOptions options = quickRestarts(std::string(row.driver) == "IloDFU");
        if (row.unplugAt)
            options.unplugAt = row.unplugAt;
        else
            headset->fileStore().setRefuseOpens(true);
        headset->enableUpdate(options);
        EXPECT_FALSE(run(row.driver));
        EXPECT_EQ(messages(4), std::vector<std::string>{row.error});
        EXPECT_EQ(logged(row.pause), row.pauses);
        EXPECT_EQ(logged("The device left before it answered the open."), row.unplugAt ? 1u : 0u);
    }
}

// The handle file, without a device.
TEST_F(WirepathDrivers, HandleFileHasItsExactShapeAndRefusesTextHandles)
{
    DaskelDFU driver(component, {}, (root / "files").string());
    uint32_t handle = 0;
    uint32_t crc = 0;
    EXPECT_FALSE(driver.restore_handle_from_file(handle, crc));
    EXPECT_FALSE(driver.remove_handle_file());
    ASSERT_TRUE(driver.save_handle_to_file(9, 4294967295u));
    std::ifstream in(handleFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\n  \"crc\": 4294967295,\n  \"handle\": 9\n}\n");
    std::string viaJq;
    ASSERT_EQ(krvtest::runProgram({"jq", "-r", ".handle, .crc", handleFile().string()}, &viaJq), 0);
    EXPECT_EQ(viaJq, "9\n4294967295\n");
    ASSERT_TRUE(driver.restore_handle_from_file(handle, crc));
    EXPECT_EQ(handle, 9u);
    EXPECT_EQ(crc, 4294967295u);
    std::ofstream(handleFile()) << R"({"crc": 1, "handle": "7"})";
    EXPECT_FALSE(driver.restore_handle_from_file(handle, crc));
    EXPECT_TRUE(driver.remove_handle_file());
    EXPECT_FALSE(fs::exists(handleFile()));
}

// The handle file is reached through its folder's descriptor: a link under
// its name is neither read, nor written through, nor followed on removal.
TEST_F(WirepathDrivers, TheHandleFileIsNeverReachedThroughALink)
{
    DaskelDFU driver(component, {}, (root / "files").string());
    const fs::path secret = root / "secret.json";
    const std::string secretText = R"({"crc": 1, "handle": 2})";
    std::ofstream(secret) << secretText;
    fs::create_directories(handleFile().parent_path());
    fs::create_symlink(secret, handleFile());
    uint32_t handle = 0;
    uint32_t crc = 0;
    EXPECT_FALSE(driver.restore_handle_from_file(handle, crc));
    EXPECT_EQ(handle, 0u);
    ASSERT_TRUE(driver.save_handle_to_file(9, 3));
    EXPECT_FALSE(fs::is_symlink(handleFile()));
    ASSERT_TRUE(driver.restore_handle_from_file(handle, crc));
    EXPECT_EQ(handle, 9u);
    fs::remove(handleFile());
    fs::create_symlink(secret, handleFile());
    EXPECT_TRUE(driver.remove_handle_file());
    EXPECT_FALSE(fs::exists(fs::symlink_status(handleFile())));
    std::ifstream in(secret, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), secretText);
    // Nothing but the handle file was left in the folder.
    EXPECT_TRUE(fs::is_empty(handleFile().parent_path()));
}

TEST_F(WirepathDrivers, ResponseTexts)
{
    DaskelDFU driver(component, {}, (root / "files").string());
    const std::pair<uint16_t, const char*> cases[] = {
        {0x4000, "WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR1"}, {0x4001, "WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR2"},
        {0x4002, "WIREPATH_FT_RESPONSE_FILE_CLOSE_ERROR"}, {0x4003, "WIREPATH_FT_RESPONSE_FILE_DELETE_ERROR"},
        {0x4004, "WIREPATH_FT_RESPONSE_FILE_MOVE_ERROR"}, {0x4005, "WIREPATH_FT_RESPONSE_READ_ERROR"},
        {0x4006, "WIREPATH_FT_RESPONSE_WRITE_ERROR"}, {0x4009, "WIREPATH_FT_RESPONSE_WRITE_ERROR_NO_ACK"},
        {0x8000, "WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_READ_ACK"}, {0x8001, "WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_WRITE_ACK"},
        {0x8002, "WIREPATH_FT_RESPONSE_CLOSE_FILE_ACK"}, {0x8003, "WIREPATH_FT_RESPONSE_DELETE_FILE_ACK"},
        {0x8004, "WIREPATH_FT_RESPONSE_MOVE_RENAME_FILE_ACK"},
        {0x8005, "WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_READ_ACK"},
        {0x8006, "WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_WRITE_ACK"}, {0x8007, "WIREPATH_FT_RESPONSE_CHECKSUM_DATA"},
        {0x800A, "WIREPATH_FT_RESPONSE_SET_WRITE_PARTITION_ACK"},
        {0x800B, "WIREPATH_FT_RESPONSE_GET_WRITE_PARTITION_ACK"}, {0x800C, "WIREPATH_FT_RESPONSE_MAX_BLOCK_SIZE_ACK"},
        {0x4007, "Unknown response"}, {0, "Unknown response"}, {0x8008, "Unknown response"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(driver.ft_response_to_string(code), text) << code;
}

// Leaving the device after a reboot: the command object goes first, then the
// input reports are unsubscribed, then the device is let go (with the
// wrappers it holds, a command wrapper among them).
TEST_F(WirepathDrivers, CleanupDeviceDeletesTheCommandBeforeItUnsubscribes)
{
    const std::string files = (root / "files").string();
    const auto order = [](const std::vector<krvtest::update::LogLine>& lines) {
        std::vector<std::string> seen;
        for (const auto& line : lines)
            if (line.logger == "<>" && line.message == "entry" &&
                (line.function == "HostCommand::~HostCommand" || line.function == "DeviceEvents::unsubscribe"))
                seen.push_back(line.function);
        return seen;
    };
    for (const char* name : {"DaskelDFU", "IloDFU"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<flashmanager::IFWUpdate> made(flashmanager::DFURegistry::Create(name, component, {}, files));
        auto* driver = dynamic_cast<flashmanager::drivers::WirepathTransferDriver*>(made.get());
        ASSERT_NE(driver, nullptr);
        ASSERT_TRUE(driver->get_device());
        ASSERT_TRUE(driver->prepare_device());
        krvtest::update::takeLog();
        driver->cleanup_device();
        EXPECT_EQ(order(krvtest::drivers::onThisThread(krvtest::update::takeLog())),
                  (std::vector<std::string>{"HostCommand::~HostCommand", "DeviceEvents::unsubscribe",
                                            "HostCommand::~HostCommand"}));
    }
}

// Each operation, constructor and destructor traces "entry" and "exit " at
// level 6 under its qualified name and the logger "<>"; the shared transfer
// operations under the driver's own class.
TEST_F(WirepathDrivers, OperationsTraceEntryAndExit)
{
    const std::string files = (root / "files").string();
    const std::vector<DFUComponent> components{component};
    const struct {
        std::function<void()> run;
        std::vector<std::string> functions;
    } rows[] = {
        {[&] { DaskelDFU driver(component, {}, files); }, {"DaskelDFU::DaskelDFU", "DaskelDFU::~DaskelDFU"}},
        {[&] { IloDFU driver(component, {}, files); }, {"IloDFU::IloDFU", "IloDFU::~IloDFU"}},
        {[&] {
             DaskelDFU driver(component, {}, files);
             uint32_t offset = 0;
             driver.set_NAK_offset(4);
             driver.get_NAK_offset(offset);
             driver.clear_NAK_offset();
         },
         {"DaskelDFU::set_NAK_offset", "DaskelDFU::get_NAK_offset", "DaskelDFU::clear_NAK_offset"}},
        {[&] {
             IloDFU driver(component, {}, files);
             driver.get_component_version(driver.get_firmware_component(components));
             driver.get_language_component(components);
             driver.ft_response_to_string(0x8001);
         },
         {"IloDFU::get_firmware_component", "IloDFU::get_component_version", "IloDFU::get_language_component",
          "IloDFU::ft_response_to_string"}},
        {[] {
             auto firmware = flashmanager::drivers::Firmware::fromBytes({0x01, 0x02});
             std::vector<uint8_t> record;
             firmware.GetNextRecord(record);
         },
         {"Firmware::GetNextRecord"}},
    };
    for (const auto& row : rows) {
        krvtest::update::takeLog();
        row.run();
        const auto lines = krvtest::update::takeLog();
        for (const std::string& function : row.functions) {
            std::vector<std::string> traced;
            for (const auto& line : lines)
                if (line.function == function && line.level == 6)
                    traced.push_back(line.logger + " " + line.message);
            EXPECT_EQ(traced, (std::vector<std::string>{"<> entry", "<> exit "})) << function;
        }
    }
}

// The lines the drivers write on the manager's worker thread, whole and in
// order (the reader thread's parsing aside), for an update by each driver and
// a failure of each: a missing, extra or reordered line fails. The log is
// taken when Start returns, before the driver is destroyed.
TEST_F(WirepathDrivers, EveryStepIsTracedUnderTheDriverLogger)
{
    // Both drivers open the device and read its version alike; "@" stands
    // for the driver's class.
    const auto opened = [](const std::string& driver) {
        std::string text = R"(
@::@
@::Start
  @::get_device
    5 Device count: 1
  @::prepare_device
    5 ID: 591242657
    @::get_device_events
  @::get_component_version
  5 firmware version from file: 289
  @::restore_handle_from_file
)";
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + driver.size()))
            text.replace(at, 1, driver);
        return text;
    };
    // A Daskel headset restarted in `mode`, and the writing of an image of
    // `size` bytes begun, as DaskelDFU traces them: whole lines.
    const auto daskelRebooted = [](const std::string& mode) {
        return "  DaskelDFU::reboot_device_with_single_lock\n    5 Reboot mode: " + mode + R"(
    DaskelDFU::reboot_device
      5 Before reboot, device serial number is: SN-0001
      DaskelDFU::cleanup_device
      DaskelDFU::prepare_device
        5 ID: 591242657
        DaskelDFU::get_device_events
      5 After reboot, device serial number is: SN-0001
    5 Time taken to reboot device: {n} ms
)";
    };
    const auto daskelWriting = [](size_t size) {
        return R"(  DaskelDFU::enumerate_partitions
  DaskelDFU::find_suitable_partition
  DaskelDFU::read_firmware_file
  DaskelDFU::transfer_firmware
    DaskelDFU::open_file_for_write
    DaskelDFU::save_handle_to_file
    DaskelDFU::compute_checksum
    5 Total bytes to write: )" + std::to_string(size) + "\n";
    };
    const std::string iloWritten = opened("IloDFU") + R"(
  IloDFU::read_firmware_file
  IloDFU::transfer_firmware
    IloDFU::open_file_for_write
    IloDFU::save_handle_to_file
    5 Total bytes to write: 1000
    5 Writing bytes with ACK at address: 0
    5 Writing bytes with ACK at address: 190
    5 Writing bytes with ACK at address: 320
    IloDFU::remove_handle_file
  IloDFU::wait_for_reboot
)";
    struct Row {
        const char* driver;
        size_t size;
        std::function<void()> arrange;
        std::string tree;
    };
    const Row rows[] = {
        {"DaskelDFU", 1100, [] {}, opened("DaskelDFU") + daskelWriting(1100) + R"(    5 Writing bytes without ACK at address: 0
    5 Writing bytes without ACK at address: 66
    5 Writing bytes without ACK at address: cc
    5 Writing bytes without ACK at address: 132
    5 Writing bytes without ACK at address: 198
    5 Writing bytes without ACK at address: 1fe
    5 Writing bytes without ACK at address: 264
    5 Writing bytes without ACK at address: 2ca
    5 Writing bytes without ACK at address: 330
    5 Writing bytes without ACK at address: 396
    5 Writing bytes with ACK at address: 3fc
    5 Closing file with CRC = ef892b9f
    DaskelDFU::remove_handle_file
)" + daskelRebooted("Daskel upgrade(0x4)") + R"(  DaskelDFU::get_language_and_version
    DaskelDFU::enumerate_partitions
  DaskelDFU::check_firmware_version
    5 Device version after the restart: 121
)"},
        {"DaskelDFU", 10, [this] { headset->deviceManagement().setPartitions({{0x8002, 1, 1}, {0x409, 1, 2}}); },
         opened("DaskelDFU") + R"(
  DaskelDFU::enumerate_partitions
    2 Less than 3 partitions found on device. This is not expected.
)"},
        // A language pack: the other language's partition is erased as a
        // step of Start, with no trace of its own.
        {"DaskelDFU", 300,
         [this] {
             headset->deviceManagement().setRemovalEmpties(true);
             headset->deviceManagement().setPartitions({{0x8002, 0x10, 1}, {0x409, 3, 2}, {0x407, 5, 3}});
             component.type = "lang";
             component.languageId = 0x40C;
             component.version = "7";
         },
         [&] {
             std::string text = opened("DaskelDFU");
             text.replace(text.find("from file: 289"), 14, "from file: 7");
             return text;
         }() + R"(
  DaskelDFU::enumerate_partitions
  DaskelDFU::find_suitable_partition
)" + daskelRebooted("Daskel reboot(0x2)") + daskelWriting(300) + R"(    5 Writing bytes without ACK at address: 0
    5 Writing bytes without ACK at address: 66
    5 Writing bytes without ACK at address: cc
    5 Closing file with CRC = de0e57ce
    DaskelDFU::remove_handle_file
  DaskelDFU::enumerate_partitions
)" + daskelRebooted("Daskel reboot(0x2)") + R"(  DaskelDFU::check_language_pack
    DaskelDFU::get_language_and_version
      DaskelDFU::enumerate_partitions
    5 Language pack on the device: 40c version 7
)"},
        {"IloDFU", 1000, [this] { headset->enableUpdate(quickRestarts(true)); }, iloWritten + R"(
    IloDFU::cleanup_device
    IloDFU::get_device
      5 Device count: 1
    IloDFU::prepare_device
      5 ID: 591242657
      IloDFU::get_device_events
    5 After reboot, device serial number is: SN-0001
  5 Device version: 121
  IloDFU::finalize_transfer
    IloDFU::open_file_for_read
  IloDFU::check_firmware_version
    5 Device version after the restart: 121
)"},
        {"IloDFU", 1000, [this] { headset->enableUpdate(quickRestarts(false)); },
         iloWritten + "    5 Device did not reboot.\n"},
    };
    for (const Row& row : rows) {
        if (&row != rows)
            freshRig();
        writeFile(image(row.size));
        row.arrange();
        krvtest::update::takeLog(); // the previous driver's destructor
        run(row.driver);
        const auto lines = krvtest::drivers::driverLines(krvtest::drivers::onThisThread(log),
                                                         {"DaskelDFU::", "IloDFU::", "Firmware::"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "")
            << row.driver << " " << row.size;
    }
}

TEST(WirepathDriverParts, VersionTextsAreHexadecimalOrNothing)
{
    // The whole text is read or nothing: a sign, white space or anything
    // after the digits is no version (a device whose version text were read
    // in part would have a component skipped or kept wrongly).
    const struct {
        const char* text;
        std::optional<uint16_t> value;
    } rows[] = {
        {"121", 0x121},
        {"1ABCD", 0xABCD}, // cut to 16 bits
        {"abcd", 0xABCD},
        {"0x1A", 0x1A},
        {"0X1a", 0x1A},
        {"FFFFFFFFFFFFFFFF", 0xFFFF},
        {"10000000000000000", std::nullopt}, // beyond 64 bits
        {"1.2", std::nullopt},
        {"", std::nullopt},
        {"zz", std::nullopt},
        {"-FFFF", std::nullopt},
        {"+12", std::nullopt},
        {" 1234", std::nullopt},
        {"1234 ", std::nullopt},
        {"\t12", std::nullopt},
        {"0x", std::nullopt},
        {"0x-1", std::nullopt},
        {"12g", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(flashmanager::drivers::parseHex16(row.text), row.value) << '"' << row.text << '"';
}

} // namespace
