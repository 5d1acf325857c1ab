// The block engine of each file-transfer driver (DaskelDFU: ten unacknowledged
// 102-byte blocks, then one acknowledged; IloDFU: every 400-byte block
// acknowledged) writing 1 MiB to the simulated newer headset, found by the
// device manager of libKRVDeviceCore.so on the simulated bus. The headset
// answers as soon as its model has read a report. Timed: open, every block,
// checksum and close. Counters: bytes per second and output reports sent per
// transfer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/daskel_dfu.h"
#include "flashmanager/drivers/ilo_dfu.h"
#include "flashmanager/manager/dfu_registry.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "sim/wirepath/file_store.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using flashmanager::drivers::WirepathTransferDriver;

constexpr uint16_t kHeadset = 0xAC40;
constexpr size_t kImageBytes = 1 << 20;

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

// A data folder, the headset on a bus of its own and the device manager that
// finds it, for the whole program.
class Rig {
public:
    Rig()
    {
        const fs::path config = root / "common" / "Korvane" / "Calder" / "Config";
        fs::create_directories(config);
        fs::create_directories(root / "files");
        std::ofstream(config / "Devices.config") << R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
            "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })";
        std::vector<char> image(kImageBytes);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 7 + 3);
        imageCrc = sim::wirepath::fileCrc(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
        std::ofstream(root / "files" / "fw.bin", std::ios::binary).write(image.data(), std::streamsize(image.size()));
        platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());

        bus = std::make_unique<platform::hid::testhooks::ScopedSimBus>();
        // A device manager of this bus, and a fresh wrapper of it on the
        // update side.
        if (getDeviceManager(&deviceManager) != 0)
            deviceManager = nullptr;
        flashmanager::testhooks::setDeviceManagerSource(nullptr);
        if (deviceManager)
            deviceManager->registerCallback(&arrivals);
        model = (*bus)->create(sim::headset::newerHeadsetConfig("bench-headset", kHeadset));
        headset = sim::headset::attachNewerHeadset(model);
        headset->addParts({"deviceManagement", "fileStore"});
        (*bus)->plug(model);
        // The device manager announces the headset on a thread of its own.
        for (int i = 0; deviceManager && i < 2000 && arrivals.added < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Rig()
    {
        if (deviceManager) {
            deviceManager->unregisterCallback(&arrivals);
            deviceManager->Release();
        }
        (*bus)->unplug(model);
        bus.reset();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    // Declared first, so removed last.
    const krvtest::TempDir scratch;
    const fs::path root = scratch.path();
    // The CRC an archive's manifest names for the image: the drivers that
    // close the file with it (DaskelDFU) are refused without it.
    uint32_t imageCrc = 0;
    std::unique_ptr<platform::hid::testhooks::ScopedSimBus> bus;
    IDeviceManager* deviceManager = nullptr;
    Arrivals arrivals;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void DriverBlockEngine(benchmark::State& state, const char* name)
{
    Rig& r = rig();
    if (!flashmanager::DFURegistry::IsRegistered(name)) {
        state.SkipWithError("the driver is not registered");
        return;
    }
    flashmanager::DFUComponent component{};
    component.pid = kHeadset;
    component.type = "bt";
    component.transport = "wpftp";
    component.filename = "fw.bin";
    component.version = "121";
    component.ArdentReverseCrc32 = r.imageCrc;
    std::unique_ptr<flashmanager::IFWUpdate> update(
        flashmanager::DFURegistry::Create(name, component, {}, (r.root / "files").string()));
    auto* driver = dynamic_cast<WirepathTransferDriver*>(update.get());
    // The device manager announces the headset on a thread of its own.
    if (!driver || !driver->get_device()) {
        state.SkipWithError("the driver found no headset");
        return;
    }
    if (!driver->prepare_device()) {
        state.SkipWithError("the driver cannot open the headset");
        return;
    }
    if (!driver->read_firmware_file()) {
        state.SkipWithError("the driver cannot read the image");
        return;
    }
    size_t reports = 0;
    for (auto _ : state) {
        r.model->clearWrites();
        if (!driver->transfer_firmware()) {
            state.SkipWithError("the transfer failed");
            break;
        }
        reports = 0;
        for (const sim::WriteRecord& write : r.model->writes())
            reports += write.operation == sim::Operation::Write || write.operation == sim::Operation::SetOutputReport;
    }
    driver->cleanup_device();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(kImageBytes));
    state.counters["reports"] = static_cast<double>(reports);
}

void BM_DaskelBlockEngine(benchmark::State& state) { DriverBlockEngine(state, "DaskelDFU"); }
void BM_IloBlockEngine(benchmark::State& state) { DriverBlockEngine(state, "IloDFU"); }

BENCHMARK(BM_DaskelBlockEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IloBlockEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
