#pragma once

// Test stand-in for the newer event decoder's Wirepath step: joins the input
// reports of the Wirepath report id into messages and hands each message to
// the device's host command as data kind 10, on the reader thread, the way
// the events object does. Given the vendor command report id, it also hands a
// serial-number answer [id, 0xDE, setting id high, low, status, 16 bytes] to
// the newer command's persistSerialNumber.

#include "devicecore/commands/base_host_command2.h"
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
    WirepathBridgeEvents(IDevice* device, uint8_t pipeReportId, uint8_t commandReportId = 0)
        : device_(device), pipeReportId_(pipeReportId), commandReportId_(commandReportId)
    {
    }

    void Release() override { delete this; }
    IDeviceEventsQuery* getInterfaceQuery() override { return nullptr; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }

    DMResult setInputReport(const uint8_t* report, int32_t length) override
    {
        if (report && commandReportId_ != 0 && length >= 21 && report[0] == commandReportId_ && report[1] == 0xDE)
            return handOverSerialNumber(report);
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
    DMResult handOverSerialNumber(const uint8_t* report)
    {
        const int setting = (report[2] << 8) | report[3];
        const int kind = setting == 0x0A15 ? 0 : setting == 0x0A17 ? 1 : setting == 0x0A19 ? 2 : -1;
        IHostCommand* command = nullptr;
        device_->getHostCommand(&command);
        if (auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command); newer && kind >= 0)
            newer->persistSerialNumber(kind, report + 5);
        return DM_RESULT_SUCCESS;
    }

    IDevice* device_;
    uint8_t pipeReportId_;
    uint8_t commandReportId_;
    sim::wirepath::SegmentJoiner joiner_;
};

} // namespace krvtest::hostcommand
