#include "flashmanager/drivers/sim_driver_rig.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/manager/fw_update.h"
#include "platform/hid/hid_backend.h"
#include "platform/sysinfo/sysinfo.h"

namespace krvtest::drivers {

namespace fs = std::filesystem;

namespace {

// Virtual time whose sleeps still give the device models a moment of real
// time (1/100 of the sleep), as a device changes its mode while the host waits.
class PacedSeam : public flashmanager::drivers::VirtualTimeSeam {
public:
    PacedSeam() : VirtualTimeSeam(std::chrono::milliseconds(5)) {}
    void sleepFor(std::chrono::milliseconds duration) override
    {
        // In microseconds: a sleep under 100 ms still gives the models their moment.
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration) / 100);
        VirtualTimeSeam::sleepFor(duration);
    }
};

} // namespace

class SimDriverRig::Arrivals : public IDeviceManagerCallback {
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
    bool wait(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return added_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int added_ = 0;
};

SimDriverRig::SimDriverRig(const std::vector<uint16_t>& products) : arrivals_(std::make_unique<Arrivals>())
{
    static int rigs = 0;
    root_ = fs::temp_directory_path() / ("krv_driver_rig_" + std::to_string(::getpid()) + "_" + std::to_string(++rigs));
    fs::remove_all(root_);
    const fs::path config = root_ / "common" / "Korvane" / "Calder" / "Config";
    fs::create_directories(config);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "extract");
    std::string devices = R"({ "devices": [)";
    for (size_t i = 0; i < products.size(); ++i) {
        char pid[8];
        std::snprintf(pid, sizeof(pid), "%04X", products[i]);
        devices += std::string(i ? "," : "") + R"({ "Name": "Driver Device", "ProductID": ")" + pid +
                   R"(", "usagePage": "0xFFA0" })";
    }
    devices += "] }";
    std::ofstream(config / "Devices.config") << devices;
    const char* tmp = std::getenv("TMPDIR");
    savedTmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    platform::sysinfo::overrideFoldersForTests((root_ / "appdata").string(), (root_ / "common").string());
    krvtest::update::captureModuleLog();

    bus_ = std::make_shared<sim::Bus>();
    platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus_));
    getDeviceManager(&manager_);
    // The drivers' device manager is made afresh from the export for this rig.
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
    if (manager_)
        manager_->registerCallback(arrivals_.get());
    time_ = std::make_shared<PacedSeam>();
    flashmanager::drivers::setTimeSeamForTests(time_);
    // Virtual time runs 50 times faster than real time: a 15-s read time-out
    // comes after 0.3 s, while the models answer in milliseconds.
    ticker_ = std::thread([this] {
        while (ticking_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            time_->advance(std::chrono::milliseconds(100));
        }
    });
}

SimDriverRig::~SimDriverRig()
{
    ticking_ = false;
    ticker_.join();
    flashmanager::drivers::setTimeSeamForTests(nullptr);
    time_.reset();
    if (manager_) {
        manager_->unregisterCallback(arrivals_.get());
        manager_->Release();
    }
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
    for (const auto& device : bus_->devices())
        bus_->unplug(device);
    platform::hid::testhooks::setBackend(nullptr);
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    if (savedTmp_)
        ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    std::error_code error;
    fs::remove_all(root_, error);
}

bool SimDriverRig::waitArrivals(int count) { return arrivals_->wait(count); }

SimDriverRig& SimDriverRig::shared(const std::vector<uint16_t>& products)
{
    static SimDriverRig* rig = new SimDriverRig(products); // lives until the program ends
    return *rig;
}

bool SimDriverRig::waitDeviceGone(uint16_t pid)
{
    for (int round = 0; manager_ && round < 1000; ++round) {
        IDevice* device = nullptr;
        if (manager_->getDevice(0x047F, pid, &device) != DMResult(0) || !device)
            return true;
        device->Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool SimDriverRig::waitDevice(uint16_t pid)
{
    for (int round = 0; manager_ && round < 1000; ++round) {
        IDevice* device = nullptr;
        if (manager_->getDevice(0x047F, pid, &device) == DMResult(0) && device) {
            IDeviceAttributes* attributes = nullptr;
            const bool ready = device->getDeviceAttributes(&attributes) == DMResult(0) && attributes;
            device->Release();
            if (ready)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool SimDriverRig::run(const std::string& driver, uint16_t pid, const std::vector<uint8_t>& file,
                       const flashmanager::DFUConfiguration& configuration, const std::string& filename)
{
    flashmanager::DFUComponent component{};
    component.pid = pid;
    component.filename = filename;
    std::ofstream(root_ / "extract" / component.filename, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    sink_ = std::make_unique<krvtest::update::RecordingSink>();
    krvtest::update::takeLog();
    return runAsManager(driver, component, configuration, (root_ / "extract").string(), *sink_);
}

std::vector<std::pair<int, std::string>> SimDriverRig::reports()
{
    std::vector<std::pair<int, std::string>> result;
    for (const auto& report : sink_->reports())
        result.emplace_back(report.status, report.message);
    return result;
}

std::vector<std::string> SimDriverRig::errors()
{
    std::vector<std::string> result;
    for (const auto& report : sink_->reports())
        if (report.status == flashmanager::FWU_STATUS_ERROR)
            result.push_back(report.message);
    return result;
}

std::vector<uint32_t> SimDriverRig::percentages()
{
    std::vector<uint32_t> result;
    for (const auto& report : sink_->reports())
        if (report.phase == flashmanager::DFU_PHASE_TRANSFER)
            result.push_back(report.percentage);
    return result;
}

} // namespace krvtest::drivers
