#include "devicecore/manager/generic_handlers.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/events/base_device_events2.h"

#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/ihost_command.h"

#include <atomic>

namespace KRVDeviceCore {
namespace {

constexpr DMResult kNotSupported = DM_RESULT_NOT_SUPPORTED;

template <int Generation>
class PlaceholderHostCommand final : public IHostCommandDisposable {
public:
    explicit PlaceholderHostCommand(IDevice*) {}

    void Release() override { delete this; }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return kNotSupported; }
    DMResult getAudioState(int32_t*) override { return kNotSupported; }
    DMResult setAudioState(int32_t) override { return kNotSupported; }
    DMResult getMute(bool*) override { return kNotSupported; }
    DMResult registerCommand(int32_t state) override
    {
        state_ = state;
        return DM_RESULT_SUCCESS;
    }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return kNotSupported; }
    bool isSupported(int32_t) override { return false; }

private:
    std::atomic<int32_t> state_{0};
};

template <int Generation>
class PlaceholderDeviceListener final : public IDeviceListenerDisposable {
public:
    explicit PlaceholderDeviceListener(IDevice*) {}

    void Release() override { delete this; }
    IDeviceListenerQuery* getInterfaceQuery() override { return nullptr; }
    DMResult ring(bool) override { return kNotSupported; }
    DMResult getAudioState(int32_t*) override { return kNotSupported; }
    DMResult setAudioState(int32_t) override { return kNotSupported; }
    DMResult getMute(bool*) override { return kNotSupported; }
    DMResult setMute(bool) override { return kNotSupported; }
    DMResult getDocksense(bool*) override { return kNotSupported; }
    DMResult setDocksense(bool) override { return kNotSupported; }
    DMResult getAudioMixerState(uint32_t*) override { return kNotSupported; }
    DMResult setAudioMixerState(uint32_t) override { return kNotSupported; }
    DMResult getDefaultLine(uint32_t*) override { return kNotSupported; }
    DMResult setDefaultLine(uint32_t) override { return kNotSupported; }
    DMResult inCall(bool) override { return kNotSupported; }
    DMResult setActiveLink(uint32_t, bool) override { return kNotSupported; }
    DMResult isLineActive(uint32_t, bool*) override { return kNotSupported; }
    DMResult hold(uint32_t, bool) override { return kNotSupported; }
    DMResult getHoldState(uint32_t, bool*) override { return kNotSupported; }
    DMResult getAudioLinkState(uint32_t*) override { return kNotSupported; }
    DMResult getAudioLocation(uint32_t*) override { return kNotSupported; }
    DMResult registerCallback(IDeviceListenerCallback*) override { return kNotSupported; }
    DMResult unregisterCallback(IDeviceListenerCallback*) override { return kNotSupported; }
    DMResult unregisterAllCallbacks() override { return DM_RESULT_SUCCESS; }
};

} // namespace

IHostCommandDisposable* newGenericHostCommand(IDevice* device, bool secondGeneration)
{
    if (secondGeneration)
        return new BaseHostCommand2(device, nullptr);
    return new BaseHostCommand(device);
}

IDeviceEventsDisposable* newGenericDeviceEvents(IDevice* device, bool secondGeneration)
{
    if (secondGeneration)
        return new BaseDeviceEvents2(device);
    return new BaseDeviceEvents(device);
}

IDeviceListenerDisposable* newGenericDeviceListener(IDevice* device, bool secondGeneration)
{
    if (secondGeneration)
        return new PlaceholderDeviceListener<2>(device);
    return new PlaceholderDeviceListener<1>(device);
}

} // namespace KRVDeviceCore
