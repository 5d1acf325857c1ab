// DaskelDFU and IloDFU against the simulated newer headset on the device
// manager of libKRVDeviceCore.so: the headset's file store and partitions are
// the device side. The drivers' waits run on virtual time; the headset leaves
// and comes back by itself (its update behaviour on the bus's restarts).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "flashmanager/drivers/daskel_dfu.h"
#include "flashmanager/drivers/ilo_dfu.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/wirepath/wp_element.h"
#include "krvdevicecore/wirepath/wp_packet.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/run_program.h"

namespace {

namespace fs = std::filesystem;
using flashmanager::DFUComponent;
using flashmanager::drivers::DaskelDFU;
using flashmanager::drivers::IloDFU;
using flashmanager::drivers::ScopedVirtualTime;
using flashmanager::drivers::WirepathTransferDriver;
using Partition = sim::wirepath::DeviceManagementModel::Partition;

// The drivers register while their objects load: keep both in the program.
[[maybe_unused]] const std::type_info* const kLinked[] = {&typeid(DaskelDFU), &typeid(IloDFU)};

constexpr uint16_t kHeadset = 0xAC40;
constexpr const char* kDevicesConfig = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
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

class WirepathDrivers : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("krv_wpdrivers_" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path config = root / "common" / "Korvane" / "Calder" / "Config";
        fs::create_directories(config);
        fs::create_directories(root / "files");
        std::ofstream(config / "Devices.config") << kDevicesConfig;
        platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
        krvtest::update::captureModuleLog();
        krvtest::update::takeLog();

        bus = std::make_unique<platform::hid::testhooks::ScopedSimBus>();
        // The update side keeps the process-wide device manager: one reference
        // stays for the whole program.
        static IDeviceManager* kept = nullptr;
        if (!kept) {
            ASSERT_EQ(getDeviceManager(&kept), 0);
        }
        deviceManager = kept;
        ASSERT_EQ(deviceManager->registerCallback(&arrivals), 0);
        sim::DeviceConfig headsetConfig = sim::headset::newerHeadsetConfig("wp-headset", kHeadset);
        headsetConfig.serial = L"SN-0001";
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
        if (deviceManager) {
            deviceManager->unregisterCallback(&arrivals);
        }
        (*bus)->waitForRestarts();
        (*bus)->unplug(model);
        bus.reset();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        fs::remove_all(root);
    }

    static sim::headset::UpdateOptions quickRestarts(bool restartsAfterClose = false)
    {
        sim::headset::UpdateOptions options;
        options.rebootDelay = std::chrono::milliseconds(5);
        options.restartsAfterClose = restartsAfterClose;
        return options;
    }

    template <class Condition>
    static void waitFor(Condition done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(done());
    }

    void writeFile(const std::vector<uint8_t>& bytes)
    {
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
    size_t logged(const std::string& text) const
    {
        return std::count_if(log.begin(), log.end(),
                             [&](const krvtest::update::LogLine& line) { return line.message == text; });
    }
    fs::path handleFile() const { return root / "appdata" / "Korvane" / "Calder" / "FWUpgrade" / "handle.json"; }

    fs::path root;
    std::unique_ptr<platform::hid::testhooks::ScopedSimBus> bus;
    IDeviceManager* deviceManager = nullptr;
    Arrivals arrivals;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    DFUComponent component{};
    std::unique_ptr<krvtest::update::RecordingSink> sink = std::make_unique<krvtest::update::RecordingSink>();
    std::vector<krvtest::update::LogLine> log;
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
    EXPECT_EQ(file->closedWithCRC, std::optional<uint32_t>(0xA1B2C3D4));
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

// Failed acknowledged writes: a block the headset never answers (the
// engine's answer wait runs on the drivers' virtual time) and a NAK pointing
// past the image end both end in six checks without a pause.
TEST_F(WirepathDrivers, AWriteWithoutAUsableNakEndsAfterSixChecks)
{
    struct Case {
        const char* name;
        std::function<void(sim::wirepath::FileStore&)> arrange;
    } cases[] = {
        {"silent block", [](sim::wirepath::FileStore& store) { store.setSilent(6); }},
        {"NAK past the end", [](sim::wirepath::FileStore& store) { store.failBlockAt(400, 1, 5000); }},
    };
    writeFile(image(1000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink = std::make_unique<krvtest::update::RecordingSink>();
        headset->fileStore().setSilent(6, false);
        c.arrange(headset->fileStore());
        const int sleepsBefore = time.seam().sleeps();
        EXPECT_FALSE(run("IloDFU"));
        EXPECT_EQ(logged("Too many retry failures."), 1u);
        EXPECT_EQ(logged("Write failed."), 1u);
        EXPECT_EQ(time.seam().sleeps(), sleepsBefore) << "no pause without a NAK";
        EXPECT_EQ(messages(4), std::vector<std::string>{"File transfer to device failed."});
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
    component.filename = "absent.bin";
    EXPECT_FALSE(run("IloDFU"));
    EXPECT_EQ(messages(4), std::vector<std::string>{"Unable to read firmware file."});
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

TEST(WirepathDriverParts, ResponseTexts)
{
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
        EXPECT_EQ(WirepathTransferDriver::ft_response_to_string(code), text) << code;
}

TEST(WirepathDriverParts, VersionTextsAreHexadecimalOrNothing)
{
    using flashmanager::drivers::parseHex16;
    EXPECT_EQ(parseHex16("121"), std::optional<uint16_t>(0x121));
    EXPECT_EQ(parseHex16("1ABCD"), std::optional<uint16_t>(0xABCD));
    EXPECT_EQ(parseHex16("1.2"), std::nullopt);
    EXPECT_EQ(parseHex16(""), std::nullopt);
    EXPECT_EQ(parseHex16("zz"), std::nullopt);
}

} // namespace
