/*
 * Builds a device by hand over a simulated model, and hands out the reports that model recorded.
 * Both work on the caller's model, which must be on the simulated bus before its path can be
 * opened.
 */
#include "testsupport/sim_device.h"

#include "platform/hid/sim_backend.h"

namespace krvtest {

SimDevice openSimDevice(const sim::DeviceModel& model)
{
    const std::wstring path =
        platform::hid::SimBackend::interfacePaths(model.config(), platform::hid::kHidInterfaceClass).at(0);
    SimDevice opened;
    opened.hid = KRVHID::hidal_open(path.c_str());
    KRVHID::HIDAL_Attributes attributes;
    KRVHID::HIDAL_ProductInfo info;
    KRVHID::hidal_get_attributes(opened.hid, attributes);
    KRVHID::hidal_get_product_info(opened.hid, info);
    opened.device = new KRVDeviceCore::Device(opened.hid, attributes, info, nullptr);
    return opened;
}

std::vector<std::vector<uint8_t>> takeWrites(sim::DeviceModel& model)
{
    // Waiting comes first, so that reports still being handled enter this batch and are not lost
    // to the clearing below.
    model.waitIdle();
    std::vector<std::vector<uint8_t>> taken;
    for (const auto& w : model.writes())
        taken.push_back(w.bytes);
    model.clearWrites();
    return taken;
}

} // namespace krvtest
