#pragma once

// Test helper for the end-to-end tests: a device table in both configuration
// folders (the library's and the SDK's), a simulated bus, and the device
// manager with an application registered; a scenario plugs the device and
// the rig opens the one the manager adds.

#include "devicecore/manager/device_manager.h"
#include "krvdevicecore/idevice.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/scenario.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace krvtest {

// Bytes as scenario files write a descriptor: "%02x" pairs between spaces.
inline std::string scenarioHex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", byte);
        text += pair;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

// The manager's side of an application: notes the device added last and
// whether one was removed. Tests derive from it for the device's events.
class ManagerApplication : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t* deviceId) override
    {
        device->Release();
        std::lock_guard<std::mutex> lock(managerMutex_);
        added_ = deviceId;
        managerChanged_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override
    {
        std::lock_guard<std::mutex> lock(managerMutex_);
        removed_ = true;
        managerChanged_.notify_all();
    }
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    // Waits (a minute at most: a hang) for an added device; its id, empty when none came.
    std::wstring waitAdded()
    {
        std::unique_lock<std::mutex> lock(managerMutex_);
        managerChanged_.wait_for(lock, std::chrono::seconds(60), [&] { return !added_.empty(); });
        return added_;
    }
    bool waitRemoved()
    {
        std::unique_lock<std::mutex> lock(managerMutex_);
        return managerChanged_.wait_for(lock, std::chrono::seconds(60), [&] { return removed_; });
    }

private:
    std::mutex managerMutex_;
    std::condition_variable managerChanged_;
    std::wstring added_;
    bool removed_ = false;
};

template <class App = ManagerApplication>
class ScenarioManagerRig {
public:
    explicit ScenarioManagerRig(const std::string& deviceTable)
    {
        platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
        for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
            krvtest::writeFile(folder / config, deviceTable);
        EXPECT_EQ(getDeviceManager(&manager), 0);
        EXPECT_EQ(manager->registerCallback(&app), DM_RESULT_SUCCESS);
    }
    ~ScenarioManagerRig()
    {
        if (device)
            device->Release();
        manager->unregisterCallback(&app);
        manager->Release();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }
    ScenarioManagerRig(const ScenarioManagerRig&) = delete;
    ScenarioManagerRig& operator=(const ScenarioManagerRig&) = delete;

    // Plugs the scenario's devices and opens the one the manager adds;
    // nullptr when none came or it could not be opened.
    IDevice* plug(const std::string& scenario)
    {
        sim::loadScenarioText(bus.bus(), scenario);
        id = app.waitAdded();
        if (!id.empty() && manager->getDevice(id.c_str(), &device) != DM_RESULT_SUCCESS)
            device = nullptr;
        return device;
    }

    krvtest::TempDir folder;
    platform::hid::testhooks::ScopedSimBus bus;
    IDeviceManager* manager = nullptr;
    App app;
    std::wstring id;
    IDevice* device = nullptr; // released by the rig
};

} // namespace krvtest
