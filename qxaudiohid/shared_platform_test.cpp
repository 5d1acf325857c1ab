// libQxAudioHid32.so and another library of the process see the same
// simulated chip: there is one platform layer and one bus per process.

#include "QxAudioHid.h"

#include "platform/hid/hid_backend.h"
#include "platform/hid/sim_backend.h"
#include "sim/qxaudio/qxaudio_chip.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Fn has to be spelled exactly as the library declares the function, because the cast checks
// nothing. A name the library does not export gives a null pointer, so callers test the result
// before the first call.
template <typename Fn>
Fn symbol(void* library, const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(library, name));
}

TEST(QxSharedPlatform, OneChipSeenFromTwoLibraries)
{
    auto bus = std::make_shared<sim::Bus>();
    platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus));
    sim::qxaudio::ChipOptions options;
    options.string41 = L"NOLU_";
    sim::DeviceConfig config = sim::qxaudio::chipConfig("QX2076x", 0x1234);
    auto model = bus->create(config);
    auto chip = std::make_shared<sim::qxaudio::QxAudioChip>(*model, options);
    model->setResponder(chip);
    bus->plug(model);

    // RTLD_LOCAL keeps this library's symbols from resolving references in the probe, which is
    // loaded next.
    void* qx = ::dlopen(QX_LIBRARY_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(qx, nullptr) << ::dlerror();
    void* probe = ::dlopen(KRV_PROBE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << ::dlerror();

    auto connect = symbol<IQxAudioHidDev* (*)(uint16_t, uint16_t, int32_t*)>(qx, "QxAudioHidDevConnectByPnpId");
    auto disconnect = symbol<int32_t (*)()>(qx, "QxAudioHidDevDisconnect");
    auto probeBus = symbol<const void* (*)()>(probe, "krvProbeSimulatedBus");
    ASSERT_TRUE(connect && disconnect && probeBus);

    // Equal addresses mean one bus object, not two buses that merely look alike.
    EXPECT_EQ(probeBus(), bus.get());
    int32_t status = -1;
    IQxAudioHidDev* device = connect(0x0572, 0x1234, &status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, 0);
    QxAudioHidDevInfo info{};
    EXPECT_EQ(device->DeviceGetInfo(&info), 0);
    EXPECT_EQ(info.deviceType, 3);
    EXPECT_FALSE(model->writes().empty());  // the library's requests reached this process's chip
    // Release and disconnect run code inside the library, so both must come before its dlclose.
    // The simulated backend is removed last, when neither library can still be using it through
    // this test.
    device->Release();
    disconnect();
    ::dlclose(probe);
    ::dlclose(qx);
    platform::hid::testhooks::setBackend(nullptr);
}

} // namespace
