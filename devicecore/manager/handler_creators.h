#pragma once

// The handler factory's creator types: each creator builds one new handler
// object for a device (the caller owns it and ends it with Release), or null.
// Handler names are compared exactly, letter case included.

#include <functional>
#include <string>
#include <unordered_map>

struct IDevice;
struct IHostCommandDisposable;
struct IDeviceEventsDisposable;
struct IDeviceListenerDisposable;

namespace KRVDeviceCore {

using HostCommandCreator = std::function<IHostCommandDisposable*(IDevice*)>;
using DeviceEventsCreator = std::function<IDeviceEventsDisposable*(IDevice*)>;
using DeviceListenerCreator = std::function<IDeviceListenerDisposable*(IDevice*)>;

using HostCommandCreators = std::unordered_map<std::wstring, HostCommandCreator>;
using DeviceEventsCreators = std::unordered_map<std::wstring, DeviceEventsCreator>;
using DeviceListenerCreators = std::unordered_map<std::wstring, DeviceListenerCreator>;

} // namespace KRVDeviceCore
