// libhidBoot.so as the driver uses it: opened by absolute path, its ten
// exports bound by name, against a simulated device on the process's bus.

#include "hidboot/test_rig.h"
#include "testsupport/run_program.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace hidboot::test {
namespace {

// The test compares whole sets, so a missing export fails it just as an extra one does.
const std::set<std::string> kExports = {
    "hidBootConnect", "hidBootDisconnect", "hidBootUpgrade", "hidBootBackup", "hidBootGetProgress",
    "hidBootGetResult", "hidBootGetLastError", "hidBootResetDevice", "hidBootSendCommand", "hidBootGetVersion"};

TEST(HidBootLibrary, ExportsExactlyTheTenNames)
{
    const std::string command = std::string("nm -D --defined-only '") + KRV_HIDBOOT_SO + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream in(line);
        std::string address, type, name;
        // Lines without all three fields are passed over, and so are absolute symbols (type A),
        // which is how a version script's node name appears in the listing.
        if (in >> address >> type >> name && type != "A")
            names.insert(name);
    }
    EXPECT_EQ(names, kExports);
}

// dlsym returns untyped addresses, so these signatures must match the exports by hand; the
// compiler cannot check them.
struct Api {
    int (*connect)(uint16_t, uint16_t, uint16_t, uint16_t);
    int (*disconnect)();
    int (*backup)(const char*);
    int (*upgrade)(const char*);
    int (*reset)();
    int (*getVersion)(uint8_t*, uint8_t*, uint8_t*, uint8_t*);
    uint8_t (*getProgress)();
    int (*getResult)();
    const char* (*getLastError)();
    int (*sendCommand)(const void*, uint32_t);
};

template <class F>
void bind(void* library, const char* name, F& out)
{
    out = reinterpret_cast<F>(::dlsym(library, name));
    ASSERT_NE(out, nullptr) << name;
}

TEST(HidBootLibrary, UpgradeBackupAndResetOnTheSimulatedBus)
{
    // The simulated bus has to be in place before the connect call, because the engine asks for
    // the active backend at that moment.
    platform::hid::testhooks::ScopedSimBus bus;
    sim::dfu::DfuSwitches sw;
    sw.pollTimeoutMs = 1;
    // The device's image and the firmware sent later differ in length, 300 against 500 bytes, so
    // the two directions cannot be mistaken for each other.
    const Bytes deviceImage = image(300);
    auto dfu = std::make_shared<sim::dfu::DfuHidDevice>(sw, deviceImage);
    auto model = sim::dfu::plugDfuDevice(bus.bus(), dfu, 0x0A12, 0x0042);

    void* library = ::dlopen(KRV_HIDBOOT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    Api api{};
    bind(library, "hidBootConnect", api.connect);
    bind(library, "hidBootDisconnect", api.disconnect);
    bind(library, "hidBootBackup", api.backup);
    bind(library, "hidBootUpgrade", api.upgrade);
    bind(library, "hidBootResetDevice", api.reset);
    bind(library, "hidBootGetVersion", api.getVersion);
    bind(library, "hidBootGetProgress", api.getProgress);
    bind(library, "hidBootGetResult", api.getResult);
    bind(library, "hidBootGetLastError", api.getLastError);
    bind(library, "hidBootSendCommand", api.sendCommand);

    // The nines show which bytes the call writes: the three that are passed must become 0, while
    // v[1], replaced by a null pointer, must keep its 9.
    uint8_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(api.getVersion(&v[0], nullptr, &v[2], &v[3]), 0);
    EXPECT_EQ(v[0] + v[2] + v[3], 0);
    EXPECT_EQ(v[1], 9);

    krvtest::TempDir dir;
    const Bytes firmware = image(500);
    writeBytes(dir / "fw.dfu", dfuFile(firmware));
    ASSERT_EQ(api.connect(0x0A12, 0x0042, 0, 0), 0) << api.getLastError();
    ASSERT_EQ(api.upgrade((dir / "fw.dfu").c_str()), 0);
    int last = 0;
    // The progress reads 100 once the worker has ended, so the loop stops on a failed upgrade too,
    // and the result can then be fetched without a busy error.
    for (int p = api.getProgress(); p < 100; p = api.getProgress()) {
        EXPECT_GE(p, last);
        last = p;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(api.getResult(), 0) << api.getLastError();
    EXPECT_EQ(dfu->downloaded(), firmware);

    const auto backup = dir / "backup.dfu";
    ASSERT_EQ(api.backup(backup.c_str()), 0);
    while (api.getProgress() < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(api.getResult(), 0) << api.getLastError();
    const Bytes file = readBytes(backup);
    ASSERT_EQ(file.size(), deviceImage.size() + 16);
    // The simulated device keeps downloads apart from the image it serves, so the backup returns
    // the original 300 bytes even after the upgrade.
    EXPECT_EQ(Bytes(file.begin(), file.end() - 16), deviceImage);
    if (std::string(KRV_DFU_SUFFIX).empty() || KRV_DFU_SUFFIX[0] != '/')
        ADD_FAILURE() << "dfu-suffix (Debian package dfu-util) is not installed: the suffix check is skipped";
    else
        EXPECT_EQ(krvtest::runProgram({KRV_DFU_SUFFIX, "-c", backup.string()}), 0);

    // A successful reset also closes the engine's handle. The second reset below therefore fails
    // for want of a connection, not because the device refuses it.
    EXPECT_EQ(api.reset(), 0);
    model->waitIdle();
    EXPECT_TRUE(bus->devices().empty()) << "the device left the bus";
    EXPECT_EQ(api.reset(), -1) << "the handle is closed";
    ::dlclose(library);
}

// A DFU device whose n-th status answer waits until the test opens a gate.
class GatedDfuDevice : public sim::dfu::DfuHidDevice {
public:
    GatedDfuDevice(sim::dfu::DfuSwitches sw, Bytes image, int holdAtStatus)
        : DfuHidDevice(sw, std::move(image)), holdAt_(holdAtStatus)
    {
    }
    // The wait happens inside the device's answer, which keeps the engine's worker inside its
    // status read until the gate opens.
    std::optional<std::vector<uint8_t>> onGetFeature(sim::DeviceModel& device, uint8_t reportId) override
    {
        if (reportId == 2) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The comparison is for equality, so only the chosen request is held and later ones
            // pass. The wait gives up the mutex, which lets waitUntilHeld and open take it
            // meanwhile.
            if (++statusGets_ == holdAt_) {
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
            }
        }
        return DfuHidDevice::onGetFeature(device, reportId);
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns false if the request has not come within the time limit, so a broken transfer
        // fails the test instead of hanging it.
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return statusGets_ >= holdAt_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag stays set, so a request that arrives after the gate was opened does not wait.
        open_ = true;
        changed_.notify_all();
    }

private:
    const int holdAt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int statusGets_ = 0;
    bool open_ = false;
};

// The library is unloaded while its worker waits for the device: the
// engine's destructor stops the worker, which still reads the clock once the
// device answers, and the library goes.
TEST(HidBootLibrary, UnloadedMidTransferStopsTheWorkerOnALiveClock)
{
    platform::hid::testhooks::ScopedSimBus bus;
    sim::dfu::DfuSwitches sw;
    sw.pollTimeoutMs = 2000;  // the worker sleeps after its status look, unless stopped
    // One busy answer after a block sends the worker into the sleep between its two looks, where
    // it needs the clock.
    sw.busyLooks = 1;
    // Status look 1 precedes the first block; look 2 answers busy after it.
    auto dfu = std::make_shared<GatedDfuDevice>(sw, image(300), 2);
    auto model = sim::dfu::plugDfuDevice(bus.bus(), dfu, 0x0A12, 0x0043);

    void* library = ::dlopen(KRV_HIDBOOT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    Api api{};
    bind(library, "hidBootConnect", api.connect);
    bind(library, "hidBootUpgrade", api.upgrade);
    bind(library, "hidBootGetLastError", api.getLastError);
    krvtest::TempDir dir;
    writeBytes(dir / "fw.dfu", dfuFile(image(500)));
    ASSERT_EQ(api.connect(0x0A12, 0x0043, 0, 0), 0) << api.getLastError();
    ASSERT_EQ(api.upgrade((dir / "fw.dfu").c_str()), 0);
    // From here on the worker is known to be inside its second status read, so the unload below
    // begins in the middle of a transfer.
    ASSERT_TRUE(dfu->waitUntilHeld());

    // The gate is opened from another thread because dlclose runs the engine's destructor on this
    // one, and that waits for the worker held at the gate.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the library's unload
        dfu->open();
    });
    EXPECT_EQ(::dlclose(library), 0);
    opener.join();
    // RTLD_NOLOAD only finds a library that is still loaded, so a null result proves that dlclose
    // really removed it.
    EXPECT_EQ(::dlopen(KRV_HIDBOOT_SO, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was unloaded";
    model->waitIdle();
}

} // namespace
} // namespace hidboot::test
