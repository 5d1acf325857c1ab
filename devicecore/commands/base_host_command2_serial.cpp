// Serial numbers over the HID pipe: the request on the vendor command report
// (usage 0x30), the wait for the device's answer, which the event decoder
// hands over from its own thread, and the slots that keep each answer.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "devicecore/hid/hidal_types.h"
#include "krvdevicecore/idevice_attributes.h"

#include <algorithm>
#include <chrono>

namespace KRVDeviceCore {

using namespace newerusage;

namespace {

constexpr uint16_t kCommandReport = 0x30;
constexpr uint8_t kSerialRequest = 0xDE;
constexpr std::chrono::milliseconds kSerialWait{300};
// The Wirepath setting id of each serial kind: 0 the headset serial number,
// 1 the product serial number, 2 the product build code.
constexpr uint16_t kSerialSettingIds[] = {0x0A15, 0x0A17, 0x0A19};
constexpr size_t kSerialRequestLength = 4;

bool isSerialKind(int32_t kind) { return kind >= 0 && kind < 3; }

} // namespace

uint32_t BaseHostCommand2::getOutputReportSize()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getOutputReportSize"), kLoggerDeviceManager);
    const KRVHID::HIDAL_DeviceCaps* caps = m_attributes ? m_attributes->GetDeviceCaps() : nullptr;
    return caps ? caps->outputReportByteLength : 0;
}

DMResult BaseHostCommand2::requestSerialNumber(const int32_t& kind)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("requestSerialNumber"), kLoggerDeviceManager);
    if (!isSerialKind(kind))
        return DM_RESULT_INVALID_ARGUMENT;
    const uint32_t length = getOutputReportSize();
    uint8_t reportId = 0;
    if (getReportIdForUsage(kCommandReport, kOutput, &reportId) != DM_RESULT_SUCCESS || reportId == 0)
        return DM_RESULT_ERROR;
    // The request is four bytes: a shorter report cannot carry it.
    if (length < kSerialRequestLength)
        return DM_RESULT_ERROR;
    std::vector<uint8_t> report(length, 0);
    const uint16_t settingId = kSerialSettingIds[kind];
    report[0] = reportId;
    report[1] = kSerialRequest;
    report[2] = static_cast<uint8_t>(settingId >> 8);
    report[3] = static_cast<uint8_t>(settingId & 0xFF);
    return writeOutput(std::move(report));
}

DMResult BaseHostCommand2::getSerialNumberThroughHidPipe(uint8_t* buffer, int32_t kind)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getSerialNumberThroughHidPipe");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!buffer || !isSerialKind(kind))
        return DM_RESULT_INVALID_ARGUMENT;
    if (!isMultipleInterfaceSupported())
        return DM_RESULT_NOT_SUPPORTED;
    SerialSlot& slot = m_serialReceived.at(kind);
    {
        std::lock_guard<std::recursive_mutex> lock(m_serialMutex);
        if (slot.received) {
            std::copy(slot.bytes->begin(), slot.bytes->end(), buffer);
            return DM_RESULT_SUCCESS;
        }
    }
    // Sent before the lock is taken: an answer that comes before the wait
    // begins is found by the wait's first look at the flag.
    const DMResult sent = requestSerialNumber(kind);
    if (sent != DM_RESULT_SUCCESS)
        return sent;
    LogWriter_info("Serial number request sent through HID pipe. Waiting for response from device...", kName,
                   kLoggerDeviceManager);
    WPWaitClock::Lock lock(m_serialMutex);
    const bool arrived =
        m_wpSettings.waitClock()->waitUntil(m_serialArrived, lock, kSerialWait, [&] { return slot.received; });
    if (!arrived) {
        LogWriter_info("Serial number request through HID pipe failed. Device did not respond with a valid serial "
                       "number within timeout period.",
                       kName, kLoggerDeviceManager);
        return DM_RESULT_NO_RESPONSE;
    }
    LogWriter_info("Serial number received successfully through HID pipe.", kName, kLoggerDeviceManager);
    std::copy(slot.bytes->begin(), slot.bytes->end(), buffer);
    return DM_RESULT_SUCCESS;
}

void BaseHostCommand2::persistSerialNumber(int32_t kind, const uint8_t* bytes)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("persistSerialNumber"), kLoggerDeviceManager);
    if (!bytes || !isSerialKind(kind))
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_serialMutex);
        SerialSlot& slot = m_serialReceived.at(kind);
        std::copy(bytes, bytes + slot.bytes->size(), slot.bytes->begin());
        slot.received = true;
    }
    m_serialArrived.notify_all();
}

} // namespace KRVDeviceCore
