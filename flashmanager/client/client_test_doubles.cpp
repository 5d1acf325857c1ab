/*
 * Runs the fake device's report delivery and cancelling, the logged answers of the managers and
 * commands, and the builders of expected trace lines. Delivery and cancelling share one mutex and
 * a mark of the callback now running, so a cancel from another thread returns only after that
 * callback has come back. The managers log a call first and then answer from fields the test has
 * set; each list they hand out is a new group writing to the same log.
 */
#include "flashmanager/client/client_test_doubles.h"

#include <algorithm>
#include <cwchar>
#include <thread>

namespace krvtest::client {

DMResult FakeDevice::copy(const std::wstring& text, wchar_t* buffer, int size)
{
    // The terminator needs a place too: for "SN42", size 4 answers 2 with the buffer untouched,
    // and size 5 is the smallest that fits.
    if (static_cast<size_t>(size) <= text.size())
        return DMResult(2);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return DMResult(0);
}

DMResult FakeDevice::registerCallback(IDeviceCallback* callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++registrations;
    // No check for duplicates: a callback added twice gets each report twice and takes two cancels
    // to remove.
    callbacks_.push_back(callback);
    return DMResult(0);
}

DMResult FakeDevice::unregisterCallback(IDeviceCallback* callback)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
    if (it == callbacks_.end())
        return DMResult(4);
    // Erased before the wait below, so a delivery that has copied the list but not yet reached
    // this callback finds it gone and skips it.
    callbacks_.erase(it);
    --registrations;
    // A callback cancelling itself from inside its delivery does not wait.
    if (deliveringThread_ != std::this_thread::get_id())
        idle_.wait(lock, [&] { return delivering_ != callback; });
    return DMResult(0);
}

void FakeDevice::deliver(const InputReportRecord& record)
{
    // The loop runs over a copy, because a callback may change the list while it runs. A callback
    // added meanwhile gets its first report with the next delivery.
    std::vector<IDeviceCallback*> callbacks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks = callbacks_;
    }
    for (IDeviceCallback* callback : callbacks) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Check and mark happen under one lock: a cancel either comes first and is seen here,
            // or comes later, sees the mark and waits.
            if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
                continue;
            delivering_ = callback;
            deliveringThread_ = std::this_thread::get_id();
        }
        // Called without the mutex, since the callback may itself call registerCallback or
        // unregisterCallback, which lock it.
        callback->onDataReceived(record);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delivering_ = nullptr;
            deliveringThread_ = {};
        }
        // Several threads may be waiting, each for its own callback, so all are woken to look
        // again.
        idle_.notify_all();
    }
}

DMResult ManagerWithoutRequestFilters::getDevice(unsigned int vendorId, unsigned int productId, IDevice** out)
{
    // The numbers are logged in decimal: 0x047F and 0x0410 give "getDevice(1151,1040)".
    log.add("getDevice(" + std::to_string(vendorId) + "," + std::to_string(productId) + ")");
    *out = single;
    return singleResult;
}

DMResult ManagerWithoutRequestFilters::getDevices(unsigned int vendorId, unsigned int productId, IDeviceGroup** out)
{
    log.add("getDevices(" + std::to_string(vendorId) + "," + std::to_string(productId) + ")");
    *out = new FakeGroup(devices, log);
    return DMResult(0);
}

DMResult ManagerWithoutRequestFilters::getDevices(IDeviceGroup** out)
{
    log.add("getDevices");
    *out = new FakeGroup(devices, log);
    return DMResult(0);
}

DMResult ManagerWithoutRequestFilters::registerCallback(IDeviceManagerCallback* callback)
{
    log.add("registerCallback");
    // A refused registration is logged but not kept, so unregistering it later answers 4.
    if (registerResult == 0)
        registered.push_back(callback);
    return registerResult;
}

DMResult ManagerWithoutRequestFilters::unregisterCallback(IDeviceManagerCallback* callback)
{
    log.add("unregisterCallback");
    auto it = std::find(registered.begin(), registered.end(), callback);
    if (it == registered.end())
        return DMResult(4);
    registered.erase(it);
    return DMResult(0);
}

DMResult ManagerWithoutRequestFilters::setDeviceFilterEnabled(bool enabled)
{
    log.add(enabled ? "setDeviceFilterEnabled(true)" : "setDeviceFilterEnabled(false)");
    filter = enabled;
    return DMResult(0);
}

bool ManagerWithoutRequestFilters::getDeviceFilterEnabled()
{
    log.add("getDeviceFilterEnabled");
    return filter;
}

DMResult RecordingManager::getDevicesFiltered(bool filter, IDeviceGroup** out)
{
    // The request's filter shows only in the log: `filter` keeps its value, and the group gets all
    // of `devices`.
    log.add(filter ? "getDevicesFiltered(true)" : "getDevicesFiltered(false)");
    *out = new FakeGroup(devices, log);
    return DMResult(0);
}

DMResult RecordingManager::getDevicesFiltered(unsigned int vendorId, unsigned int productId, bool filter,
                                              IDeviceGroup** out)
{
    log.add("getDevicesFiltered(" + std::to_string(vendorId) + "," + std::to_string(productId) + "," +
            (filter ? "true" : "false") + ")");
    *out = new FakeGroup(devices, log);
    return DMResult(0);
}

DMResult OlderCommand::setAudioState(int32_t state)
{
    log.add("setAudioState(" + std::to_string(state) + ")");
    return DMResult(0);
}

DMResult OlderCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    log.add("getVersion(" + std::to_string(kind) + "," + std::to_string(size) + ")");
    // The text is written only with a result of 0 and room for its terminator: "1.2.3" needs a
    // size of 6.
    if (versionResult == 0 && static_cast<size_t>(size) > version.size())
        std::wmemcpy(buffer, version.c_str(), version.size() + 1);
    return versionResult;
}

bool OlderCommand::isSupported(int32_t feature)
{
    log.add("isSupported(" + std::to_string(feature) + ")");
    return feature == 19;
}

DMResult FullCommand::answer(const char* name)
{
    log.add(name);
    return code;
}

} // namespace krvtest::client

namespace krvtest {

LogLines joinLines(std::initializer_list<LogLines> parts)
{
    LogLines all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

LogLines tracedLines(const std::string& function, LogLines inside)
{
    // Wraps from the outside, so calls can nest: function "f" around {"x"} gives "6 f entry", "x",
    // "6 f exit ". The blank after "exit" is part of the line.
    inside.insert(inside.begin(), "6 " + function + " entry");
    inside.push_back("6 " + function + " exit ");
    return inside;
}

LogLines emptyDeviceMade()
{
    // Six pairs inside the outer one make 14 lines. Two DeviceEvents are made and one is destroyed
    // again, which leaves one for deviceLetGo to end.
    return tracedLines("<> Device::Device",
                       joinLines({tracedLines("<> DeviceEvents::DeviceEvents"), tracedLines("<> HostCommand::HostCommand"),
                                  tracedLines("<> DeviceListener::DeviceListener"),
                                  tracedLines("<> DeviceAttributes::DeviceAttributes"),
                                  tracedLines("<> DeviceEvents::DeviceEvents"), tracedLines("<> DeviceEvents::~DeviceEvents")}));
}

LogLines deviceLetGo()
{
    // Joined, not nested: the trace of ~Device is complete before the first wrapper's begins,
    // because members are destroyed after the destructor's body has run.
    return joinLines({tracedLines("<> Device::~Device"), tracedLines("<> DeviceEvents::~DeviceEvents"),
                      tracedLines("<> DeviceAttributes::~DeviceAttributes"),
                      tracedLines("<> DeviceListener::~DeviceListener"), tracedLines("<> HostCommand::~HostCommand")});
}

} // namespace krvtest
