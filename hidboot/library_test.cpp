// libhidBoot.so as the driver uses it: opened by absolute path, its ten
// exports bound by name, against a simulated device on the process's bus.

#include "hidboot/test_rig.h"
#include "testsupport/run_program.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace hidboot::test {
namespace {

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
        if (in >> address >> type >> name && type != "A")
            names.insert(name);
    }
    EXPECT_EQ(names, kExports);
}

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
    platform::hid::testhooks::ScopedSimBus bus;
    sim::dfu::DfuSwitches sw;
    sw.pollTimeoutMs = 1;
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
    EXPECT_EQ(Bytes(file.begin(), file.end() - 16), deviceImage);
    if (std::string(KRV_DFU_SUFFIX).empty() || KRV_DFU_SUFFIX[0] != '/')
        ADD_FAILURE() << "dfu-suffix (Debian package dfu-util) is not installed: the suffix check is skipped";
    else
        EXPECT_EQ(krvtest::runProgram({KRV_DFU_SUFFIX, "-c", backup.string()}), 0);

    EXPECT_EQ(api.reset(), 0);
    model->waitIdle();
    EXPECT_TRUE(bus->devices().empty()) << "the device left the bus";
    EXPECT_EQ(api.reset(), -1) << "the handle is closed";
    ::dlclose(library);
}

} // namespace
} // namespace hidboot::test
