/*
 * Wraps an IDevice pointer in a value type that can be copied, moved and returned, and keeps the
 * reference counts balanced while doing so. Text getters go through one buffer helper, while the
 * command and attributes wrappers are filled on first request and then reused. Those wrappers sit
 * behind shared pointers, so what one copy fetches the others see too. Getters test the device
 * pointer before touching a wrapper, which matters after a move, when both are null.
 */
#include "flashmanager/client/device.h"

#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/idevice.h"

#include <utility>

using flashmanager::kClientLogger;
using flashmanager::TraceScope;

namespace {

// A text getter of IDevice into a buffer of `capacity` characters.
template <typename Getter>
std::wstring readText(IDevice* device, Getter getter, int capacity, size_t bufferSize)
{
    // A failed read and an empty handle both give an empty text, so callers cannot tell them apart
    // from a text that is really empty.
    if (!device)
        return {};
    std::vector<wchar_t> buffer(bufferSize, L'\0');
    if ((device->*getter)(buffer.data(), capacity) != 0)
        return {};
    // Ends the text even if the getter filled its whole capacity. With 1024 and 1024 this
    // overwrites the last character, leaving at most 1023; with 255 and 256 the last slot lies
    // beyond the capacity passed.
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

} // namespace

DeviceListener::DeviceListener(IDevice* device)
    : device_(device),
      listenerCallbacks_(std::make_shared<std::vector<IDeviceListenerCallback*>>()),
      quillonCallbacks_(std::make_shared<std::vector<IQuillonListenerCallback*>>())
{
    TraceScope trace("DeviceListener::DeviceListener", kClientLogger);
    // This reference is separate from the one Device takes over. A new Device thus accounts for
    // two, and a copy brings it to three, because copies share one listener.
    if (device_)
        device_->addRef();
}

DeviceListener::~DeviceListener()
{
    TraceScope trace("DeviceListener::~DeviceListener", kClientLogger);
    if (device_)
        device_->Release();
}

Device::Device() : Device(nullptr) {}

Device::Device(IDevice* device) : device_(device)
{
    TraceScope trace("Device::Device", kClientLogger);
    // The events wrapper is made empty first and bound to the device last.
    events_ = std::make_shared<DeviceEvents>();
    hostCommand_ = std::make_shared<HostCommand>();
    listener_ = std::make_shared<DeviceListener>(device);
    attributes_ = std::make_shared<DeviceAttributes>();
    events_ = std::make_shared<DeviceEvents>(device);
}

Device::Device(const Device& other)
    : device_(other.device_),
      hostCommand_(other.hostCommand_),
      listener_(other.listener_),
      attributes_(other.attributes_),
      events_(other.events_)
{
    TraceScope trace("Device::Device", kClientLogger);
    if (device_)
        device_->addRef();
}

Device::Device(Device&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)),
      hostCommand_(std::move(other.hostCommand_)),
      listener_(std::move(other.listener_)),
      attributes_(std::move(other.attributes_)),
      events_(std::move(other.events_))
{
    TraceScope trace("Device::Device", kClientLogger);
}

// The parameter is already a copy or a moved value, so swapping is enough: the old device is
// released when `other` is destroyed, and self-assignment works.
Device& Device::operator=(Device other)
{
    TraceScope trace("Device::operator =", kClientLogger);
    swap(*this, other);
    return *this;
}

Device::~Device()
{
    TraceScope trace("Device::~Device", kClientLogger);
    // The listener still holds its own reference here, so even for the last copy the device
    // outlives this call until the members are destroyed.
    if (device_)
        device_->Release();
}

void swap(Device& a, Device& b) noexcept
{
    std::swap(a.device_, b.device_);
    std::swap(a.hostCommand_, b.hostCommand_);
    std::swap(a.listener_, b.listener_);
    std::swap(a.attributes_, b.attributes_);
    std::swap(a.events_, b.events_);
}

int Device::getProductID()
{
    TraceScope trace("Device::getProductID", kClientLogger);
    return device_ ? static_cast<int>(device_->getProductID()) : -1;
}

int Device::getVendorID()
{
    TraceScope trace("Device::getVendorID", kClientLogger);
    return device_ ? static_cast<int>(device_->getVendorID()) : -1;
}

std::wstring Device::getDevicePath()
{
    TraceScope trace("Device::getDevicePath", kClientLogger);
    return readText(device_, &IDevice::getDevicePath, 1024, 1024);
}

std::wstring Device::getDeviceID()
{
    TraceScope trace("Device::getDeviceID", kClientLogger);
    return readText(device_, &IDevice::getDeviceID, 1024, 1024);
}

std::wstring Device::getSerialNumber()
{
    TraceScope trace("Device::getSerialNumber", kClientLogger);
    return readText(device_, &IDevice::getSerialNumber, 255, 256);
}

std::wstring Device::getProductName()
{
    TraceScope trace("Device::getProductName", kClientLogger);
    return readText(device_, &IDevice::getProductName, 255, 256);
}

Device Device::getParent()
{
    TraceScope trace("Device::getParent", kClientLogger);
    if (!device_)
        return Device();
    IDevice* parent = device_->getParent();
    if (!parent)
        return Device();
    // Device's constructor takes over a reference without adding one, so this one balances the
    // Release in the new handle's destructor.
    parent->addRef();
    return Device(parent);
}

HostCommand Device::getHostCommand()
{
    TraceScope trace("Device::getHostCommand", kClientLogger);
    if (!device_)
        return HostCommand();
    IHostCommand* command = nullptr;
    if (device_->getHostCommand(&command) == 1)
        return HostCommand();
    // Assigns into the shared object instead of replacing the shared pointer, so existing copies
    // get the command as well.
    if (!hostCommand_->get())
        *hostCommand_ = HostCommand(command);
    return *hostCommand_;
}

DeviceAttributes Device::getDeviceAttributes()
{
    TraceScope trace("Device::getDeviceAttributes", kClientLogger);
    if (!device_)
        return DeviceAttributes();
    IDeviceAttributes* attributes = nullptr;
    if (device_->getDeviceAttributes(&attributes) == 1)
        return DeviceAttributes();
    if (!attributes_->get())
        *attributes_ = DeviceAttributes(attributes);
    return *attributes_;
}

DeviceEvents Device::getDeviceEvents()
{
    TraceScope trace("Device::getDeviceEvents", kClientLogger);
    if (!device_)
        return DeviceEvents();
    // Needs no lazy step, as the constructor has already bound the wrapper to the device.
    return *events_;
}
