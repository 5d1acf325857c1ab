#pragma once

// The manager on the real device manager of libKRVDeviceCore.so (newer host
// command and event decoder) with a simulated newer headset (0xAC40) on a bus
// of the test's own. A test fixture picks the dfu.config naming the drivers;
// the archive helper writes zips into the test's folder.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/update_run_rig.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/temp_dir.h"

#include <filesystem>

namespace krvtest::e2e {

constexpr uint16_t kHeadset = 0xAC40;

// Counts the device manager's arrivals.
class Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t*) override;
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
    bool waitAdded(int count);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int added_ = 0;
};

using Caller = krvtest::update::RunCaller;

// The settled check of the host on the process's simulated bus (see
// krvtest::update::hostSettled).
using krvtest::update::hostSettled;

class UpdateEndToEndFixture : public testing::Test {
protected:
    // The dfu.config written before the manager starts.
    virtual std::string dfuConfig() const = 0;
    // Runs before the headset is created (drivers and hooks to register).
    virtual void prepare() {}

    void SetUp() override;
    void TearDown() override;

    std::string archive(const std::string& rules, const std::vector<archivetest::Entry>& files);
    // Waits until the manager's worker has ended (20 s at most).
    bool waitIdle();

    std::optional<krvtest::TempDir> scratch;  // the run's own folder
    std::filesystem::path root;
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

} // namespace krvtest::e2e
