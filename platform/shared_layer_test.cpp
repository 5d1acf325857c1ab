// The process has one platform layer: a simulated device plugged in or taken
// away by one module is seen the same way by libKRVDeviceCore.so and by a
// second library that links libKrvPlatform.so.

#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/hid_backend.h"
#include "platform/hid/sim_backend.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string command(const std::string& line)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

template <class F>
F bind(void* library, const char* name)
{
    return reinterpret_cast<F>(::dlsym(library, name));
}

TEST(SharedPlatformLayer, LibrariesLinkTheOneLayerInsteadOfACopy)
{
    const std::string core = command(std::string("readelf -d '") + KRV_DEVICECORE_SO + "'");
    EXPECT_NE(core.find("[libKrvPlatform.so]"), std::string::npos) << core;
    // No platform code of its own: the bus and the backend are only referenced.
    const std::string defined = command(std::string("nm -D -C --defined-only '") + KRV_DEVICECORE_SO + "'");
    EXPECT_EQ(defined.find("sim::Bus::"), std::string::npos);
    EXPECT_EQ(defined.find("platform::hid::activeBackend"), std::string::npos);
    const std::string platform = command(std::string("nm -D -C --defined-only '") + KRV_PLATFORM_SO + "'");
    EXPECT_NE(platform.find("sim::Bus::plug"), std::string::npos);
    EXPECT_NE(platform.find("platform::hid::activeBackend()"), std::string::npos);
    // Nothing but our own namespaces leaves it (the standard library's
    // instantiations would otherwise be shared across the libraries). Read by
    // mangled name: the demangled name of an instantiation such as
    // std::deque<sim::WriteRecord>::emplace_back begins with its return type,
    // "sim::WriteRecord& std::deque<...".
    std::istringstream lines(command(std::string("nm -D --defined-only '") + KRV_PLATFORM_SO + "'"));
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        std::string nested = name;
        for (const char* prefix : {"_ZTI", "_ZTS", "_ZTV", "_ZNK", "_Z"})
            if (nested.rfind(prefix, 0) == 0) {
                nested.erase(0, std::string(prefix).size());
                break;
            }
        EXPECT_TRUE(nested.rfind("N8platform", 0) == 0 || nested.rfind("N3sim", 0) == 0 ||
                    nested.rfind("8platform", 0) == 0 || nested.rfind("3sim", 0) == 0)
            << name;
    }
}

TEST(SharedPlatformLayer, OneSimulatedBusIsSeenFromEveryLibrary)
{
    ASSERT_EQ(::setenv(platform::hid::kScenarioVariable, KRV_SCENARIO_FILE, 1), 0);
    auto bus = platform::hid::activeSimulatedBus();
    ASSERT_TRUE(bus);
    auto deskPhone = bus->find("desk-phone");
    ASSERT_TRUE(deskPhone);
    bus->unplug(deskPhone);
    // The bus is the process's: the desk phone goes back for whatever runs next.
    struct PlugBack {
        std::shared_ptr<sim::Bus> bus;
        std::shared_ptr<sim::DeviceModel> device;
        ~PlugBack() { bus->plug(device); }
    } plugBack{bus, deskPhone};
    const auto seenHere = platform::hid::activeBackend()->enumerate(platform::hid::kHidInterfaceClass).size();

    void* probe = ::dlopen(KRV_PROBE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << ::dlerror();
    auto probeBus = bind<const void* (*)()>(probe, "krvProbeSimulatedBus");
    auto probeCount = bind<int (*)()>(probe, "krvProbeHidInterfaceCount");
    ASSERT_TRUE(probeBus && probeCount);
    EXPECT_EQ(probeBus(), bus.get());
    EXPECT_EQ(probeCount(), static_cast<int>(seenHere));

    void* core = ::dlopen(KRV_DEVICECORE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(core, nullptr) << ::dlerror();
    // The entry point as the library declares it: a call through another
    // function type is undefined.
    auto getManager = bind<decltype(&getDeviceManager)>(core, "getDeviceManager");
    ASSERT_TRUE(getManager);
    IDeviceManager* manager = nullptr;
    getManager(&manager);
    ASSERT_NE(manager, nullptr);
    IDeviceGroup* group = nullptr;
    ASSERT_EQ(manager->getDevices(&group), DM_RESULT_SUCCESS);
    ASSERT_NE(group, nullptr);
    // The desk phone, unplugged through this module's view of the bus, is gone
    // for the library too.
    EXPECT_EQ(group->count(), 2u);
    while (IDevice* device = group->next()) {
        EXPECT_NE(device->getProductID(), 0xAD50u);
        device->Release();
    }
    group->Release();
    manager->Release();
    ::dlclose(probe);
}

} // namespace
