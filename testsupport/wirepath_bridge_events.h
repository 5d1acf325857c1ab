#pragma once

// Test stand-in for the newer event decoder's Wirepath step: joins the input
// reports of the Wirepath report id into messages and hands each message to
// the device's host command as data kind 10, on the reader thread, the way
// the events object does.

#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "sim/wirepath/wirepath_segments.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace krvtest::hostcommand {

class WirepathBridgeEvents final : public IDeviceEventsDisposable {
public:
    WirepathBridgeEvents(IDevice* device, uint8_t pipeReportId) : device_(device), pipeReportId_(pipeReportId) {}

    void Release() override { delete this; }
    IDeviceEventsQuery* getInterfaceQuery() override { return nullptr; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }

    DMResult setInputReport(const uint8_t* report, int32_t length) override
    {
        if (!report || length < 1 || report[0] != pipeReportId_)
            return DM_RESULT_ERROR;
        auto message = joiner_.add(std::span<const uint8_t>(report, static_cast<size_t>(length)));
        if (!message)
            return DM_RESULT_SUCCESS;
        IHostCommand* command = nullptr;
        device_->getHostCommand(&command);
        if (auto* settings = dynamic_cast<IDeviceSettings*>(command)) {
            settings->setData(10, message->data(), static_cast<int32_t>(message->size()));
            ++delivered;
        }
        return DM_RESULT_SUCCESS;
    }

    std::atomic<int> delivered{0};

private:
    IDevice* device_;
    uint8_t pipeReportId_;
    sim::wirepath::SegmentJoiner joiner_;
};

} // namespace krvtest::hostcommand
