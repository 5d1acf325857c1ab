// A small library of its own that looks at the HID backend of the process,
// for the test that every library shares one platform layer.

#include "platform/hid/hid_backend.h"
#include "platform/hid/sim_backend.h"

extern "C" __attribute__((visibility("default"))) int krvProbeHidInterfaceCount()
{
    return static_cast<int>(platform::hid::activeBackend()->enumerate(platform::hid::kHidInterfaceClass).size());
}

extern "C" __attribute__((visibility("default"))) const void* krvProbeSimulatedBus()
{
    return platform::hid::activeSimulatedBus().get();
}
