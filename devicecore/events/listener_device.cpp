/*
 * Takes a one-time snapshot of a device for its listener; each read that fails leaves only its own
 * member null or empty, so the rest are still filled.
 */
#include "devicecore/events/listener_device.h"

#include <vector>

namespace KRVDeviceCore {
namespace {

std::wstring readText(IDevice* device, DMResult (IDevice::*get)(wchar_t*, int))
{
    std::vector<wchar_t> buffer(1024, L'\0');
    // A failed read yields an empty string even if the getter wrote some text.
    if ((device->*get)(buffer.data(), 1024) != DM_RESULT_SUCCESS)
        return {};
    // Ends the string inside the buffer however the getter filled it, so at most 1023 characters
    // are returned.
    buffer[1023] = L'\0';
    return buffer.data();
}

} // namespace

ListenerDevice::ListenerDevice(IDevice* owner) : device(owner)
{
    if (!device)
        return;
    if (device->getDeviceEvents(&events) != DM_RESULT_SUCCESS)
        events = nullptr;
    if (device->getHostCommand(&hostCommand) != DM_RESULT_SUCCESS)
        hostCommand = nullptr;
    if (device->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS)
        attributes = nullptr;
    path = readText(device, &IDevice::getDevicePath);
    id = readText(device, &IDevice::getDeviceID);
}

} // namespace KRVDeviceCore
