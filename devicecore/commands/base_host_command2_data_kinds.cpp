// The data kinds of the newer command: setData hands a block of bytes to the
// raw-report, password, feature-lock, serial-number and HID-pipe operations,
// to the Wirepath engine (data that arrived from the device) or sends it as a
// Quillon message through the pipe usage 0xBE.
//
// A Quillon message goes out in reports exactly as long as the device's
// output report (L bytes, report id included), one per chunk:
//   0      the pipe report id
//   1      the chunk's number, from 1
//   2      the number of chunks
//   3..L-1 the next L-3 bytes of the message, zeros after its end
// Number and count are single bytes and the message length is 16 bits, so a
// message over 65535 bytes or over 255 chunks is refused (3), nothing sent.
// One message is sent at a time, so two callers' chunks never interleave.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/hid/hidal_types.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace KRVDeviceCore {

using hostcommand::tracedResult;

namespace {

constexpr int32_t kWirepathData = 10;
constexpr int32_t kQuillon = 11;
constexpr int32_t kLargestQuillonMessage = 0xFFFF;
constexpr size_t kLargestChunkCount = 255;
constexpr size_t kChunkHeader = 3;

} // namespace

DMResult BaseHostCommand2::setData(int32_t kind, const uint8_t* data, int32_t size)
{
    using Handler = DMResult (*)(BaseHostCommand2&, const uint8_t*, int32_t);
    struct DataKind {
        int32_t kind;
        Handler handler;
    };
    // Kinds not listed (5, 6, 0, negative, 12 and up): 1, nothing done.
    // clang-format off
    static const DataKind kKinds[] = {
        {1, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) { return c.setPassword(d, n); }},
        {2, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) {
             // The ids are 16-bit; a negative byte count would walk off the caller's array.
             if (n < 0)
                 return DM_RESULT_INVALID_ARGUMENT;
             return c.setFeatureLock(reinterpret_cast<const uint16_t*>(d), static_cast<uint32_t>(n));
         }},
        {3, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) { return c.writeRawData(d, n); }},
        // The caller's request is read-only: the read gets a copy of its own.
        {4, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) {
             std::vector<uint8_t> request = hostcommand::copyOfRequest(d, n);
             return c.readRawData(d ? request.data() : nullptr, n);
         }},
        {7, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) { return c.setSerialNumber(2, d, static_cast<uint32_t>(n)); }},
        {8, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) { return c.setSerialNumber(1, d, static_cast<uint32_t>(n)); }},
        {9, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) { return c.writeRawHidPipeData(d, n); }},
        {kWirepathData, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) {
             if (n < 0)
                 return DM_RESULT_INVALID_ARGUMENT;
             return c.m_wpSettings.setWPData(kWirepathData, d, static_cast<uint32_t>(n));
         }},
        {kQuillon, [](BaseHostCommand2& c, const uint8_t* d, int32_t n) { return c.sendQuillonMessage(d, n); }},
    };
    // clang-format on
    return tracedResult(KRV_HOST_COMMAND2_NAME("setData"), [&] {
        for (const DataKind& entry : kKinds) {
            if (entry.kind == kind)
                return entry.handler(*this, data, size);
        }
        return DM_RESULT_ERROR;
    });
}

DMResult BaseHostCommand2::getData(int32_t kind)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("getData"), [&] {
        if (kind == 2) {
            // The feature lock cannot be read back from this device class.
            KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getFeatureLock"), kLoggerDeviceManager);
            return DM_RESULT_NOT_SUPPORTED;
        }
        return DM_RESULT_ERROR;
    });
}

// Nothing is asked of the device; the argument is left as it is.
DMResult BaseHostCommand2::isPasswordProtected(bool*) { return DM_RESULT_ERROR; }

DMResult BaseHostCommand2::sendQuillonMessage(const uint8_t* bytes, int32_t size)
{
    if (size < 0 || size > kLargestQuillonMessage || (!bytes && size != 0))
        return DM_RESULT_INVALID_ARGUMENT;
    if (!m_pipeReportIdValid)
        return DM_RESULT_ERROR;
    IDeviceAttributes* attributes = nullptr;
    if (!m_device || m_device->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS || !attributes)
        return DM_RESULT_ERROR;
    const KRVHID::HIDAL_DeviceCaps* caps = attributes->GetDeviceCaps();
    if (!caps || caps->outputReportByteLength <= kChunkHeader)
        return DM_RESULT_ERROR;
    const size_t length = caps->outputReportByteLength;
    const size_t payload = length - kChunkHeader;
    const size_t messageLength = static_cast<size_t>(size);
    const size_t chunks = messageLength == 0 ? 1 : (messageLength - 1) / payload + 1;
    if (chunks > kLargestChunkCount)
        return DM_RESULT_INVALID_ARGUMENT;
    if (!m_pipeUsage)
        return DM_RESULT_ERROR;

    std::lock_guard<std::mutex> lock(m_quillonMutex);
    std::vector<uint8_t> report(length);
    size_t offset = 0;
    for (size_t chunk = 1; chunk <= chunks; ++chunk, offset += payload) {
        std::fill(report.begin(), report.end(), 0);
        report[0] = m_pipeReportId;
        report[1] = static_cast<uint8_t>(chunk);
        report[2] = static_cast<uint8_t>(chunks);
        const size_t n = std::min(payload, messageLength - std::min(offset, messageLength));
        std::copy_n(bytes + offset, n, report.begin() + kChunkHeader);
        const DMResult result = m_pipeUsage->WriteRawOutput(report.data(), static_cast<uint32_t>(length));
        if (result != DM_RESULT_SUCCESS)
            return result;
    }
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand2::sendQuillonData(const uint8_t* data, uint32_t size)
{
    // Above the signed range the size reaches setData negative and is refused.
    return setData(kQuillon, data, static_cast<int32_t>(size));
}

} // namespace KRVDeviceCore
