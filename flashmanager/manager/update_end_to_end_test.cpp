// An update end to end: the manager on the real device manager of
// libKRVDeviceCore.so (newer host command and event decoder) and a simulated
// newer headset. "ScriptedDFU" writes each component into the headset's file
// store through its host command; the plug-in request is answered by
// unplugging and plugging the headset on the simulated bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/scripted_dfu.h"
#include "flashmanager/manager/update_run_rig.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

constexpr uint16_t kHeadset = 0xAC40;

constexpr const char* kDevicesConfig = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
    "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })";
// 0xAC41: a product reached over a Wirepath link only.
constexpr const char* kDfuConfig = R"({"devices": [
  {"PID": "0xAC40", "DFUHandlers": {"USB": "ScriptedDFU", "Tuning": "ScriptedDFU"}, "SupportedOS": ["linux"]},
  {"PID": "0xAC41", "DFUHandlers": {"USB": "ScriptedDFU"}, "SupportedOS": ["linux"]}
]})";

// Counts the device manager's arrivals.
class Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t*) override
    {
        device->Release();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++added_;
        }
        changed_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
    bool waitAdded(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return added_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int added_ = 0;
};

using Caller = krvtest::update::RunCaller;

class UpdateEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("krv_e2e_update_" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path config = root / "common" / "Korvane" / "Calder" / "Config";
        fs::create_directories(config);
        fs::create_directories(root / "tmp");
        std::ofstream(config / "Devices.config") << kDevicesConfig;
        std::ofstream(config / "dfu.config") << kDfuConfig;
        const char* tmp = std::getenv("TMPDIR");
        savedTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
        flashmanager::testhooks::resetDfuConfiguration();
        krvtest::update::registerScriptedDFU();
        krvtest::update::captureModuleLog();

        bus = std::make_unique<platform::hid::testhooks::ScopedSimBus>();
        ASSERT_EQ(getDeviceManager(&deviceManager), 0);
        ASSERT_EQ(deviceManager->registerCallback(&arrivals), 0);
        sim::DeviceConfig headsetConfig = sim::headset::newerHeadsetConfig("update-headset", kHeadset);
        headsetConfig.version = 0x0120;
        model = (*bus)->create(headsetConfig);
        headset = sim::headset::attachNewerHeadset(model);
        headset->addParts({"deviceManagement", "fileStore", "headsetSettings"});
        sim::headset::HeadsetState state = headset->state();
        state.battery = 3; // high
        headset->setState(state);
        (*bus)->plug(model);
        ASSERT_TRUE(arrivals.waitAdded(1)) << "the device manager did not announce the headset";

        manager = new flashmanager::FlashManager();
        // A lost answer fails the test after seconds, not minutes.
        manager->setReplugWaitForTests(
            [](flashmanager::ManualResetEvent& event, int32_t ms) { return event.WaitFor(std::min(ms, 20000)); });
        manager->RegisterCallback(&caller);
    }
    void TearDown() override
    {
        if (manager)
            manager->Release();
        if (deviceManager) {
            deviceManager->unregisterCallback(&arrivals);
            deviceManager->Release();
        }
        if (model)
            (*bus)->unplug(model);
        bus.reset();
        flashmanager::testhooks::resetDfuConfiguration();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        if (savedTmp)
            ::setenv("TMPDIR", savedTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(root);
    }

    std::string archive(const std::string& rules, const std::vector<archivetest::Entry>& files)
    {
        std::vector<archivetest::Entry> entries{{"rules.json", rules}};
        entries.insert(entries.end(), files.begin(), files.end());
        const fs::path file = root / ("fw" + std::to_string(++archives) + ".zip");
        archivetest::writeZip(file, entries);
        return file.string();
    }

    fs::path root;
    std::optional<std::string> savedTmp;
    std::unique_ptr<platform::hid::testhooks::ScopedSimBus> bus;
    IDeviceManager* deviceManager = nullptr;
    Arrivals arrivals;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    flashmanager::FlashManager* manager = nullptr;
    Caller caller;
    int archives = 0;
};

TEST_F(UpdateEndToEnd, ComponentsReachTheHeadsetsFileStoreAcrossAReplug)
{
    const std::string usb = std::string("KRV\x00\x01\x02\x03\xFE\xFF usb image, forty bytes long....", 40);
    const std::string tuning = "tuning table \x10\x20\x30";
    krvtest::update::DriverScript writes;
    writes.writeToDevice = true;
    krvtest::update::setScript("usb.bin", writes);
    krvtest::update::setScript("tuning.bin", writes);
    const std::string path = archive(R"({"version": "3.1", "components": [
        {"pid": "AC40", "type": "usb", "transport": "usb", "filename": "usb.bin", "version": "121", "shouldReplug": true},
        {"pid": "AC40", "type": "tuning", "transport": "usb", "filename": "tuning.bin", "version": "4"}]})",
                                     {{"usb.bin", usb}, {"tuning.bin", tuning}});

    ASSERT_EQ(manager->StartDFU(path, "", 0), 9);
    ASSERT_TRUE(caller.waitRequest());
    // The user unplugs the headset and plugs it in again.
    (*bus)->unplug(model);
    (*bus)->plug(model);
    ASSERT_TRUE(arrivals.waitAdded(2));
    manager->ContinueDFU();
    ASSERT_TRUE(caller.waitEnd());

    const auto calls = caller.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Started 2");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ActionRequest 0 44096"), 1);
    EXPECT_EQ(calls.back(), "Completed");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Progress 44096 0 100"), 2);

    const auto usbFile = headset->fileStore().file("usb.bin");
    ASSERT_TRUE(usbFile.has_value());
    EXPECT_EQ(std::string(usbFile->data.begin(), usbFile->data.end()), usb);
    EXPECT_TRUE(usbFile->closed);
    const auto tuningFile = headset->fileStore().file("tuning.bin");
    ASSERT_TRUE(tuningFile.has_value());
    EXPECT_EQ(std::string(tuningFile->data.begin(), tuningFile->data.end()), tuning);
    EXPECT_FALSE(manager->IsDFUInProgress());
}

TEST_F(UpdateEndToEnd, EqualVersionsAreUpToDate)
{
    // The headset gives its firmware version over Wirepath: the second word of
    // setting 0x0A04, here 120.
    headset->headsetSettings().setValue(0x0A04, {0x00, 0x01, 0x00, 0x78});
    const std::string path = archive(R"({"version": "3.1", "components": [
        {"pid": "AC40", "type": "usb", "transport": "usb", "filename": "usb.bin", "version": "120"}]})",
                                     {{"usb.bin", "image"}});
    EXPECT_EQ(manager->StartDFU(path, "", 0), 11);
    manager->SetVersionCheck(false);
    EXPECT_EQ(manager->StartDFU(path, "", 0), 9);
    ASSERT_TRUE(caller.waitEnd());
    EXPECT_EQ(caller.calls().back(), "Completed");
}

TEST_F(UpdateEndToEnd, AWirepathArchiveWakesTheLinksOfOtherDevices)
{
    // The archive's product is not attached: each walk over the devices asks
    // the headset for its Wirepath connection status, an archive for USB
    // asks nobody.
    const auto connectionStatusGets = [this] { return headset->wirepath().requestCount(2, 0x0C00); };
    const std::string overUsb = archive(R"({"components": [
        {"pid": "AC41", "type": "usb", "transport": "usb", "filename": "a.bin", "version": "1"}]})",
                                        {{"a.bin", "a"}});
    EXPECT_EQ(manager->StartDFU(overUsb, "", 0), 2);
    EXPECT_EQ(connectionStatusGets(), 0u);
    const std::string overWirepath = archive(R"({"components": [
        {"pid": "AC41", "type": "usb", "transport": "wpftp", "filename": "a.bin", "version": "1"}]})",
                                             {{"a.bin", "a"}});
    EXPECT_EQ(manager->StartDFU(overWirepath, "", 0), 2);
    EXPECT_EQ(connectionStatusGets(), 2u);
}

} // namespace
