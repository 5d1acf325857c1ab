// Across both libraries: a simulated newer headset, found by the device manager
// of libKRVDeviceCore.so, takes a file through the client layer built into
// another shared library; the bytes reach the headset's file store.
// The headset's Wirepath answers reach its command only through the newer
// event decoder that the device manager gives it.

#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

extern "C" int krvFlashClientSendFile(uint16_t productId, const char* name, const uint8_t* data, uint32_t length,
                                      uint32_t blockSize, uint32_t crc, uint16_t language, int* isNewerCommand);
extern "C" int krvFlashClientListed(int filter);

namespace {

constexpr uint16_t kProductId = 0xAC40;
namespace fs = std::filesystem;

// The program's own device manager must be the one of libKRVDeviceCore.so.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string name = (fs::temp_directory_path() / "krvtest-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            throw std::runtime_error("cannot make a scratch folder " + name);
        path_ = name;
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative) << text;
    }

private:
    fs::path path_;
};

class Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t*) override
    {
        device->Release();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            added_ = true;
        }
        changed_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
    bool waitAdded()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return added_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool added_ = false;
};

TEST(FlashClientAcrossLibraries, FileTransferReachesTheHeadsetsFileStore)
{
    ScratchFolder folder;
    platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
    const std::string table = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
        "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2",
        "DeviceEventHandler": "BaseDeviceEvents2" } ] })";
    for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
        folder.write(config, table);
    platform::hid::testhooks::ScopedSimBus bus;

    IDeviceManager* manager = nullptr;
    Arrivals arrivals;
    std::unique_ptr<IDeviceManager, std::function<void(IDeviceManager*)>> release(nullptr, [&](IDeviceManager* m) {
        m->unregisterCallback(&arrivals);
        m->Release();
    });
    ASSERT_EQ(getDeviceManager(&manager), 0);
    release.reset(manager);
    ASSERT_EQ(manager->registerCallback(&arrivals), 0);

    auto model = bus->create(sim::headset::newerHeadsetConfig("cross-library-headset", kProductId));
    auto headset = sim::headset::attachNewerHeadset(model);
    headset->addParts({"deviceManagement", "fileStore"});
    bus->plug(model);
    ASSERT_TRUE(arrivals.waitAdded()) << "the device manager did not announce the headset";

    const std::vector<uint8_t> file = {0x4B, 0x52, 0x56, 0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF, 0x10, 0x20};
    int isNewer = 0;
    EXPECT_EQ(krvFlashClientSendFile(kProductId, "fw/part1.bin", file.data(), static_cast<uint32_t>(file.size()), 4,
                                     0x27D5F641, 1033, &isNewer),
              0);
    EXPECT_EQ(isNewer, 1);
    const auto stored = headset->fileStore().file("fw/part1.bin");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data, (sim::wirepath::Bytes{0x4B, 0x52, 0x56, 0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF, 0x10, 0x20}));
    EXPECT_EQ(stored->declaredSize, 11u);
    EXPECT_EQ(stored->closedWithCRC, 0x27D5F641u); // the file's CRC-32, as the headset checks it
    EXPECT_EQ(headset->fileStore().blocksWritten(), 3u);
    EXPECT_EQ(headset->deviceManagement().language(), 1033);

    // The client layer lists under the filter it asks for, through the
    // device manager of the other library, and leaves the host's setting.
    for (const bool hostFilter : {true, false}) {
        manager->setDeviceFilterEnabled(hostFilter);
        EXPECT_EQ(krvFlashClientListed(!hostFilter), 1) << "host filter " << hostFilter;
        EXPECT_EQ(manager->getDeviceFilterEnabled(), hostFilter);
    }

    bus->unplug(model);
    release.reset();
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

} // namespace
