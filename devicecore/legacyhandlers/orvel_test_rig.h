#pragma once

// The Orvel command on a simulated Orvel device, with virtual time: every
// pause is recorded and moves the clock on, and each look at the clock moves
// it on by `step`, so the ready timer ends.

#include "devicecore/legacyhandlers/orvel_command.h"

#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/orvel_model.h"
#include "testsupport/sim_device.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace krvtest {

using Bytes = std::vector<uint8_t>;

// Output report 2, bit by bit from byte 1: 0x89, 0x8D, 0x8F, 0x9E, 0xAE,
// 0xAF, 0xD2, 0xD9 | 0xDA, 0xDD, 0xF2, 0xF3, then the audio source 0xC5
// as eight bits from bit 4 of byte 2.
class OrvelRig {
public:
    // `rows`: the device's usage table.
    // `version`: the device's HID release number.
    explicit OrvelRig(unsigned readyAfter = 1,
                      const std::vector<sim::headset::UsageRow>& rows = sim::families::orvelUsageRows(),
                      uint16_t version = 0x0123)
    {
        sim::DeviceConfig config;
        config.id = "orvel";
        config.productId = 0xAE30;
        config.version = version;
        config.descriptor = sim::headset::UsageTable(rows).descriptor();
        model = bus->plug(config);
        orvel = std::make_shared<sim::families::OrvelModel>(*model, rows);
        orvel->setReadyAfterReads(readyAfter);
        model->setResponder(orvel);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        KRVDeviceCore::OrvelWaits waits;
        waits.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard<std::mutex> lock(timeMutex);
            sleeps.push_back(d);
            now += d;
        };
        // Each look at the clock moves it on 1 ms, so the ready timer ends.
        waits.now = [this] {
            std::lock_guard<std::mutex> lock(timeMutex);
            now += step;
            return now;
        };
        command = new KRVDeviceCore::OrvelCommand(device, waits);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    ~OrvelRig() { device->Release(); }

    std::vector<Bytes> outputs()
    {
        model->waitIdle();
        return orvel->outputs();
    }
    void advance(std::chrono::microseconds d)
    {
        std::lock_guard<std::mutex> lock(timeMutex);
        now += d;
    }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::families::OrvelModel> orvel;
    KRVDeviceCore::Device* device = nullptr;
    KRVDeviceCore::OrvelCommand* command = nullptr;
    std::mutex timeMutex;
    std::chrono::steady_clock::time_point now{};
    std::chrono::microseconds step{1000};
    std::vector<std::chrono::milliseconds> sleeps;
};

} // namespace krvtest
