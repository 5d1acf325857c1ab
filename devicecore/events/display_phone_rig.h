#pragma once

// A simulated display phone opened as a library device with the older
// command and the older decoder on it, as the device manager sets it up for
// the display families.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/hidpipe/display_phone.h"
#include "testsupport/sim_device.h"

#include <memory>
#include <vector>

namespace krvtest::display {

using Bytes = std::vector<uint8_t>;

class DisplayPhoneRig {
public:
    DisplayPhoneRig()
    {
        model = bus->plug(sim::hidpipe::displayPhoneConfig("display"));
        phone = std::make_shared<sim::hidpipe::DisplayPhone>(*model);
        model->setResponder(phone);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new KRVDeviceCore::BaseHostCommand(device);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        events = new KRVDeviceCore::BaseDeviceEvents(device);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
    }
    ~DisplayPhoneRig()
    {
        device->detach();
        device->Release();
    }

    // The reports the device received since the last call.
    std::vector<Bytes> takeWrites()
    { return krvtest::takeWrites(*model); }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::hidpipe::DisplayPhone> phone;
    KRVDeviceCore::Device* device = nullptr;
    KRVDeviceCore::BaseHostCommand* command = nullptr;
    KRVDeviceCore::BaseDeviceEvents* events = nullptr;
};

// Bytes given as a prefix, zero padded to the pipe's 64.
inline Bytes padded(Bytes prefix)
{
    prefix.resize(64, 0);
    return prefix;
}

} // namespace krvtest::display
