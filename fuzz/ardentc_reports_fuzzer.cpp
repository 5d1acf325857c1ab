// ArdentcHidBoot's reading of the Bluetooth-chip headset's input reports: the
// internal copy has ended when usage 0x95 (page 0xFFA2) of input report 0x50
// reads non-zero. The input is one input report, decoded as the driver
// decodes it (the input usage object's GetData) over the simulated headset's
// descriptor: only a report 0x50 long enough to hold the field gives a value
// other than 0, and that value is its byte 1.

#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_device.h"
#include "devicecore/manager/device_attributes.h"
#include "krvdevicecore/idevice_usage.h"
#include "platform/hid/guid.h"
#include "platform/hid/sim_backend.h"
#include "sim/ardentc/ardentc_headset.h"
#include "sim/headset/newer_headset.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "Ardentc report: %s\n", what);
    std::abort();
}

constexpr uint16_t kVendorPage = 0xFFA2;
constexpr uint16_t kUsageCopyDone = 0x95;
constexpr uint8_t kCopyDoneReport = 0x50;
constexpr int kInput = 0;

// The headset's input usage object, opened once for the process.
IDeviceUsage& inputUsage()
{
    static platform::hid::testhooks::ScopedSimBus bus;
    static IDeviceUsage* usage = [] {
        sim::DeviceConfig config = sim::headset::newerHeadsetConfig("ardentc-headset", 0xAD01);
        config.descriptor = sim::ardentc::ArdentcHeadset::normalDescriptor();
        auto model = bus->plug(config);
        const auto paths = platform::hid::SimBackend::interfacePaths(model->config(), platform::hid::kHidInterfaceClass);
        if (paths.size() != 1)
            fail("the headset is not one interface");
        KRVHID::HIDAL_Device* device = KRVHID::hidal_open(paths[0].c_str());
        if (!device)
            fail("the headset does not open");
        static KRVDeviceCore::DeviceAttributes attributes(device);
        IDeviceUsage* input = attributes.GetDeviceUsage(kInput);
        if (!input)
            fail("the headset has no input usage object");
        return input;
    }();
    return *usage;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IDeviceUsage& input = inputUsage();
    if (size == 0)
        return 0;
    const std::vector<uint8_t> report(data, data + size);
    uint32_t value = 0xFFFFFFFF;
    if (input.GetData(kVendorPage, kUsageCopyDone, report.data(), static_cast<uint32_t>(report.size()), &value) != 0)
        return 0;
    // A report without the field reads as 0, as a report that does not hold
    // a data index does.
    if (report[0] != kCopyDoneReport || report.size() < 2) {
        if (value != 0)
            fail("the copy's end is read from another report");
    } else if (value != report[1]) {
        fail("the copy's end is not byte 1 of its report");
    }
    return 0;
}
