/*
 * Reads a device's identity texts through its C-style getters. Path and id share one template
 * reader, while the serial number is requested once and then polled, since its answer may come
 * later. Polls pause through one process-wide seam, which tests can replace.
 */
#include "devicecore/manager/device_decorator.h"

#include "devicecore/runtime/dev_mgr_exc.h"
#include "devicecore/runtime/hex_text.h"
#include "devicecore/runtime/sleep_seam.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"


namespace KRVDeviceCore {
namespace {

constexpr int kTextSize = 1024;
constexpr auto kPollPause = std::chrono::milliseconds(10);
constexpr int kPollRetries = 30;
constexpr uint32_t kSerialKind = 1;
constexpr uint32_t kSerialBytes = 16;

krv::SleepSeam& pollSleep()
{
    static krv::SleepSeam seam;
    return seam;
}

void pauseBeforePoll() { pollSleep().pause(kPollPause); }

template <class Getter>
std::wstring readText(IDevice* device, Getter getter)
{
    wchar_t buffer[kTextSize] = {};
    if ((device->*getter)(buffer, kTextSize) == DM_RESULT_ERROR)
        return {};
    // Ends the text even if a getter filled all 1024 characters; without it, building the string
    // could read past the buffer.
    buffer[kTextSize - 1] = L'\0';
    return buffer;
}

} // namespace

std::wstring DeviceDecorator::getDevicePath() { return readText(device_, &IDevice::getDevicePath); }

std::wstring DeviceDecorator::getDeviceID() { return readText(device_, &IDevice::getDeviceID); }

std::wstring DeviceDecorator::getHostCommandSerial()
{
    IHostCommand* hostCommand = nullptr;
    if (device_->getHostCommand(&hostCommand) != DM_RESULT_SUCCESS)
        throw DevMgrExc(DM_RESULT_ERROR, "Failed to get Host Command");
    auto* ext = dynamic_cast<IHostCommandExt*>(hostCommand);
    if (!ext)
        return {};
    uint8_t serial[kSerialBytes] = {};
    uint32_t size = kSerialBytes;
    ext->sendSerialNumberReq(static_cast<int32_t>(kSerialKind));
    DMResult result = ext->getSerialNumber(kSerialKind, serial, &size);
    // Only a pending answer is asked for again: one read plus 30 retries, so at most 31 reads and
    // 300 ms of requested pauses.
    for (int retries = 0; result == DM_RESULT_NO_RESPONSE && retries < kPollRetries; ++retries) {
        pauseBeforePoll();
        // The call gets the size by pointer and may change it, so each retry states the full
        // capacity again.
        size = kSerialBytes;
        result = ext->getSerialNumber(kSerialKind, serial, &size);
    }
    if (result != DM_RESULT_SUCCESS || serial[0] == 0xFF)
        return {};
    // Two digits per byte: 16 bytes give 32 characters, and the zeroed 33rd ends the text.
    wchar_t text[2 * kSerialBytes + 1] = {};
    BytesToHexW(serial, text, 2 * kSerialBytes);
    return text;
}

namespace decorator_testing {

void setPollSleep(std::function<void(std::chrono::milliseconds)> sleep) { pollSleep().set(std::move(sleep)); }

} // namespace decorator_testing

} // namespace KRVDeviceCore
