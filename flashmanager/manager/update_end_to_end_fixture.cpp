/*
 * Sets up a whole update run against a simulated headset and takes it down again. SetUp writes the
 * configuration into a scratch folder, points the process's folders at it, then brings up the bus,
 * the device manager, the headset and the flash manager in that order. Much of this is
 * process-wide state, so TearDown has to put it back for the next test. Arrivals lets a test wait
 * until a plugged headset has been announced.
 */
#include "flashmanager/manager/update_end_to_end_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <optional>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/update_test_support.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/eventually.h"

namespace krvtest::e2e {

namespace fs = std::filesystem;

namespace {
constexpr const char* kEndToEndDevicesConfig = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
    "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })";
}

void Arrivals::onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t*)
{
    // Only the count is needed, so the reference passed in is given back at once.
    device->Release();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++added_;
    }
    changed_.notify_all();
}

bool Arrivals::waitAdded(int count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is a total since construction: SetUp's own plug makes it 1, so a test that replugs
    // once waits for 2. An arrival before the wait still counts, and false means the time ran out.
    return changed_.wait_for(lock, krvtest::kHangBound, [&] { return added_ >= count; });
}

void UpdateEndToEndFixture::SetUp()
{
    scratch.emplace();
    root = scratch->path();
    const fs::path config = root / "common" / "Korvane" / "Calder" / "Config";
    fs::create_directories(config);
    fs::create_directories(root / "tmp");
    std::ofstream(config / "Devices.config") << kEndToEndDevicesConfig;
    std::ofstream(config / "dfu.config") << dfuConfig();
    const char* tmp = std::getenv("TMPDIR");
    // Copied before setenv changes the variable. An unset TMPDIR stays apart from an empty one, so
    // TearDown knows whether to set or unset it.
    savedTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
    if (const auto why = krvtest::update::updateFolderRefused())
        GTEST_FAIL() << "the update folder is refused: " << *why;
    flashmanager::testhooks::resetDfuConfiguration();
    krvtest::update::captureModuleLog();
    prepare();

    bus = std::make_unique<platform::hid::testhooks::ScopedSimBus>();
    ASSERT_EQ(getDeviceManager(&deviceManager), 0);
    // A fresh wrapper of this bus's device manager on the update side, which
    // keeps one for the whole process.
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
    // Registered before the headset is plugged, or its arrival could be missed and the wait below
    // would fail.
    ASSERT_EQ(deviceManager->registerCallback(&arrivals), 0);
    sim::DeviceConfig headsetConfig = sim::headset::newerHeadsetConfig("update-headset", kHeadset);
    // Compared as "120": an archive with version "120" is up to date, one with "121" is newer.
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

void UpdateEndToEndFixture::TearDown()
{
    // TearDown also runs when an assertion ended SetUp early, so the pointers are checked before
    // use.
    if (manager)
        manager->Release();
    if (bus)
        (*bus)->waitForRestarts();
    if (deviceManager) {
        // Unregistered before the release, since arrivals is a member of the fixture and goes away
        // with it.
        deviceManager->unregisterCallback(&arrivals);
        deviceManager->Release();
    }
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
    if (model)
        (*bus)->unplug(model);
    bus.reset();
    flashmanager::testhooks::resetDfuConfiguration();
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    if (savedTmp)
        ::setenv("TMPDIR", savedTmp->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // Removed last, once the folders and TMPDIR no longer point into it.
    scratch.reset();
}

std::string UpdateEndToEndFixture::archive(const std::string& rules, const std::vector<archivetest::Entry>& files)
{
    std::vector<archivetest::Entry> entries{{"rules.json", rules}};
    entries.insert(entries.end(), files.begin(), files.end());
    // The counter gives fw1.zip, fw2.zip and so on, so a second archive in one test does not
    // overwrite the first.
    const fs::path file = root / ("fw" + std::to_string(++archives) + ".zip");
    archivetest::writeZip(file, entries);
    return file.string();
}

bool UpdateEndToEndFixture::waitIdle()
{
    // Polls up to 2000 times, 10 ms apart. The state is read again afterwards, so an end during
    // the last sleep still counts.
    for (int i = 0; i < 2000 && manager->IsDFUInProgress(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !manager->IsDFUInProgress();
}

} // namespace krvtest::e2e
