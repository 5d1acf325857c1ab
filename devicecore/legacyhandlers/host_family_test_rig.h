#pragma once

// The rig of the Tamber, Zephan, Q7 and Lisk command tests: a usage-table
// device of the family on the simulated bus, opened as a library device with
// the family's command on it, whose waits go through a recording clock.

#include "devicecore/commands/base_host_command_test_rig.h"
#include "sim/families/host_families_model.h"
#include "testsupport/sim_device.h"

#include <memory>
#include <vector>

namespace krvtest::families {

using Bytes = std::vector<uint8_t>;

template <class Command, class Model = sim::headset::UsageTableHeadset>
class HostFamilyRig {
public:
    explicit HostFamilyRig(std::vector<sim::headset::UsageRow> rows, uint16_t productId = 0xAD30,
                           uint16_t release = 0x01A2)
    {
        model = bus->plug(sim::families::familyConfig("family", productId, release, rows));
        if constexpr (std::is_constructible_v<Model, sim::DeviceModel&>)
            device_model = std::make_shared<Model>(*model);
        else
            device_model = std::make_shared<Model>(*model, rows);
        model->setResponder(device_model);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new Command(device);
        command->setWaitClock(clock);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    ~HostFamilyRig() { device->Release(); }

    // The output and feature reports the device received since the last call.
    std::vector<Bytes> takeWrites()
    { return krvtest::takeWrites(*model); }
    uint32_t feature(uint16_t usage)
    {
        model->waitIdle();
        return device_model->feature(usage);
    }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<Model> device_model;
    std::shared_ptr<krvtest::older::RecordingClock> clock = std::make_shared<krvtest::older::RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    Command* command = nullptr;
};

} // namespace krvtest::families
