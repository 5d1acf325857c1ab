/*
 * Builds a library device on a simulated bus and lets a test compare the raw reports the model
 * received. The constructor plugs in the model, opens it and gives the device its attributes,
 * command and events; attach then starts it. Tests act through the command and collect the reports
 * with takeWrites.
 */
#pragma once

// Test rig of the newer command on an opened simulated newer headset: the
// device of the library with the newer command, and a stand-in for the event
// decoder that routes Wirepath answers and serial-number answers.

#include "devicecore/commands/base_host_command2.h"
#include "testsupport/wirepath_bridge_events.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace krvtest::hostcommand {

using Bytes = std::vector<uint8_t>;

// Turns text such as "02 AC" into the bytes 0x02 and 0xAC. An item that does not start as a hex
// number makes std::stoul throw.
inline Bytes hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string item;
    while (in >> item)
        bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    return bytes;
}

class HeadsetRig {
public:
    explicit HeadsetRig(const sim::headset::NewerHeadsetOptions& options = {})
    {
        model = bus->plug(sim::headset::newerHeadsetConfig("headset", 0xAC40, options));
        headset = sim::headset::attachNewerHeadset(model, options);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        KRVHID::HIDAL_Device* hid = opened.hid;
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(hid));
        command = new KRVDeviceCore::BaseHostCommand2(device, nullptr);
        // The device shares ownership from here on, so the raw command pointer must not be used
        // once the device is gone.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(
            new WirepathBridgeEvents(device, sim::headset::report::kPipe, sim::headset::report::kCommand),
            IDisposableDeleter()));
    }

    ~HeadsetRig()
    {
        device->detach();
        device->Release();
    }

    // The reports the device received since the last call, as written.
    std::vector<Bytes> takeWrites(sim::Operation operation = sim::Operation::Write)
    {
        // Lets the model finish pending work first, so that late reports are not missed.
        model->waitIdle();
        std::vector<Bytes> taken;
        for (const auto& w : model->writes())
            if (w.operation == operation)
                taken.push_back(w.bytes);
        // Drops the writes of other operations as well, so those cannot be fetched by a second
        // call.
        model->clearWrites();
        return taken;
    }

    void attach()
    {
        // A failed assertion leaves just this function, not the calling test.
        ASSERT_TRUE(device->attach());
        takeWrites();
    }

    // Declared first so that it is destroyed last, after the model and headset references.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    KRVDeviceCore::Device* device = nullptr;
    KRVDeviceCore::BaseHostCommand2* command = nullptr;
};

} // namespace krvtest::hostcommand
