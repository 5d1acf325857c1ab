#pragma once

// The update side's handle on one device of the device manager. A Device owns
// one reference on its IDevice; copies share it (one more reference each) and
// share four cached sub-wrappers. An empty Device answers neutrally: -1 for
// ids, empty texts and empty wrappers.

#include <memory>
#include <string>
#include <vector>

#include "flashmanager/client/device_attributes.h"
#include "flashmanager/client/device_events.h"
#include "flashmanager/client/host_command.h"

struct IDevice;
struct IDeviceListenerCallback;
struct IQuillonListenerCallback;

// Keeps the device alive as long as the Device and its copies live; nothing
// subscribes through it.
class DeviceListener {
public:
    explicit DeviceListener(IDevice* device);
    ~DeviceListener();
    DeviceListener(const DeviceListener&) = delete;
    DeviceListener& operator=(const DeviceListener&) = delete;

private:
    IDevice* device_;
    std::shared_ptr<std::vector<IDeviceListenerCallback*>> listenerCallbacks_;
    std::shared_ptr<std::vector<IQuillonListenerCallback*>> quillonCallbacks_;
};

class Device {
public:
    Device();
    // Takes over the reference the pointer comes with.
    explicit Device(IDevice* device);
    Device(const Device& other);
    Device(Device&& other) noexcept;
    Device& operator=(Device other);
    ~Device();

    int getProductID();
    int getVendorID();
    std::wstring getDevicePath();
    std::wstring getDeviceID();
    std::wstring getSerialNumber();
    std::wstring getProductName();
    Device getParent();
    HostCommand getHostCommand();
    DeviceAttributes getDeviceAttributes();
    DeviceEvents getDeviceEvents();

    bool empty() const { return device_ == nullptr; }
    IDevice* get() const { return device_; }

    friend void swap(Device& a, Device& b) noexcept;

private:
    IDevice* device_ = nullptr;
    std::shared_ptr<HostCommand> hostCommand_;
    std::shared_ptr<DeviceListener> listener_;
    std::shared_ptr<DeviceAttributes> attributes_;
    std::shared_ptr<DeviceEvents> events_;
};
