#pragma once

// A simulated display phone opened as a library device with the older
// command and the older decoder on it, as the device manager sets it up for
// the display families.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "krvdevicecore/idisplay_device_listener.h"
#include "platform/hid/sim_backend.h"
#include "sim/hidpipe/display_phone.h"
#include "testsupport/sim_device.h"

#include <cstring>
#include <memory>
#include <string>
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

// A call of the call list: call n has state n, id n repeated, value 0x0100 + n
// and extra 7.
class Call : public ICallInfo {
public:
    Call(uint8_t n, std::wstring caller, std::wstring friendly)
        : n_(n), caller_(std::move(caller)), friendly_(std::move(friendly))
    {
    }
    void setCallId(const uint8_t*) override {}
    const uint8_t* getCallId(uint8_t* buffer) override
    {
        std::memset(buffer, n_, 16);
        return buffer;
    }
    void setCallValue(uint32_t) override {}
    uint32_t getCallValue() override { return 0x0100u + n_; }
    void setCallState(uint8_t) override {}
    uint8_t getCallState() override { return n_; }
    void setCallExtra(uint8_t) override {}
    uint8_t getCallExtra() override { return 7; }
    void setCallerName(const wchar_t*) override {}
    const wchar_t* getCallerName() override { return caller_.c_str(); }
    void setFriendlyName(const wchar_t*) override {}
    const wchar_t* getFriendlyName() override { return friendly_.c_str(); }

private:
    uint8_t n_;
    std::wstring caller_, friendly_;
};

} // namespace krvtest::display
