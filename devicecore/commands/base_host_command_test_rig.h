#pragma once

// The rig of the older-command tests: an older headset on the simulated bus,
// opened as a library device with the older command on it, and a clock for
// the command's time seam whose waits take no time.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/older_headset.h"
#include "testsupport/sim_device.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace krvtest::older {

using KRVDeviceCore::BaseHostCommand;
using sim::headset::OlderHeadset;
using sim::headset::OlderHeadsetOptions;
using Bytes = std::vector<uint8_t>;

// Waits take no time; each is noted, and a test may act at a wait.
class RecordingClock final : public KRVDeviceCore::WPWaitClock {
public:
    std::chrono::milliseconds now() override { return elapsed_; }
    bool waitUntil(std::condition_variable_any&, Lock&, std::chrono::milliseconds limit,
                   const std::function<bool()>& ready) override
    {
        waits.push_back(limit);
        elapsed_ += limit;
        if (onWait)
            onWait(waits.size());
        return ready();
    }
    void advance(std::chrono::milliseconds by) { elapsed_ += by; }
    std::vector<std::chrono::milliseconds> waits;
    std::function<void(size_t)> onWait;

private:
    std::chrono::milliseconds elapsed_{0};
};

// Attributes that also report some usages constant, as a descriptor that
// declares them so (with their usages) would.
class ConstantUsagesAttributes final : public KRVDeviceCore::DeviceAttributes {
public:
    ConstantUsagesAttributes(KRVHID::HIDAL_Device* hid, std::set<uint16_t> constants)
        : DeviceAttributes(hid), constants_(std::move(constants))
    {
    }
    bool IsConstant(uint16_t usage) override
    {
        return constants_.count(usage) != 0 || DeviceAttributes::IsConstant(usage);
    }

private:
    std::set<uint16_t> constants_;
};

// An older headset opened as a library device with the older command on it.
class OlderRig {
public:
    explicit OlderRig(OlderHeadsetOptions options = {}, uint16_t productId = 0xAD99, uint16_t release = 0x0123,
                      std::set<uint16_t> constantUsages = {})
    {
        auto config = sim::headset::olderHeadsetConfig("older", productId, options);
        config.version = release;
        model = bus->plug(config);
        headset = std::make_shared<OlderHeadset>(*model, options);
        model->setResponder(headset);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        KRVHID::HIDAL_Device* hid = opened.hid;
        device = opened.device;
        device->setDeviceAttributes(new ConstantUsagesAttributes(hid, std::move(constantUsages)));
        command = new BaseHostCommand(device);
        command->setWaitClock(clock);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }

    ~OlderRig() { device->Release(); }

    // The output and feature reports the device received since the last call.
    std::vector<Bytes> takeWrites()
    { return krvtest::takeWrites(*model); }

    uint32_t feature(uint16_t usage)
    {
        model->waitIdle();
        return headset->featureValue(usage);
    }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<OlderHeadset> headset;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    BaseHostCommand* command = nullptr;
};

} // namespace krvtest::older
