// The two directions of setWPData: packets the device sent are filed for the
// waiting exchanges; packets to send leave as Wirepath output reports.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace KRVDeviceCore {

namespace {

constexpr const char* kSetWPData = "KRVDeviceCore::WPDeviceSettings::setWPData";
constexpr int32_t kReceived = 10;
constexpr int32_t kToSend = 11;
// Report id, segment number and segment count precede the data.
constexpr uint32_t kSegmentHeaderBytes = 3;
constexpr uint32_t kMaxSegments = 0xFF;
constexpr uint32_t kMaxSendBytes = 0xFFFF;

WPPacket readPacket(const uint8_t* data, uint32_t size, int& failed)
{
    WPByteQueue queue(data, data + size);
    WPPacket packet;
    failed = packet.deserialize(queue);
    return packet;
}

// Stored for the exchanges: answers, events, close-session and rejections.
bool isFiled(const WPPacket& packet)
{
    return packet.type.value == kWPPacketFileTransfer || packet.messageType <= 8 ||
           (packet.messageType >= 10 && packet.messageType <= 13);
}

// Set on a thread while it sends secret packets (WPDeviceSettings::SecretSends).
thread_local bool sendingSecret = false;

} // namespace

WPDeviceSettings::SecretSends::SecretSends() : previous_(sendingSecret) { sendingSecret = true; }

WPDeviceSettings::SecretSends::~SecretSends() { sendingSecret = previous_; }

DMResult WPDeviceSettings::setWPData(int32_t kind, const uint8_t* data, uint32_t size)
{
    KRV_TRACE_SCOPE(kSetWPData, kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!data && size != 0)
            return DM_RESULT_INVALID_ARGUMENT;
        if (kind == kReceived) {
            receivePacket(data, size);
            return DM_RESULT_SUCCESS;
        }
        if (kind == kToSend)
            return sendPacketBytes(data, size);
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::setWPData(int32_t kind, std::vector<uint8_t> data)
{
    return DM_xcptnet([&] { return setWPData(kind, data.data(), static_cast<uint32_t>(data.size())); });
}

void WPDeviceSettings::receivePacket(const uint8_t* data, uint32_t size)
{
    int failed = 0;
    const WPPacket packet = readPacket(data, size, failed);
    LogWriter_infoStream(std::ostringstream() << "WPPacket received. " << packet.toString(), kSetWPData,
                         kLoggerDeviceManager);
    if (failed != 0)
        return;
    if (packet.type.value != kWPPacketFileTransfer && packet.messageType == kWPMetadata) {
        {
            std::lock_guard notify(notifyMutex);
            populateMetadata(packet);
        }
        responseIsReceived();
        return;
    }
    if (!isFiled(packet))
        return;
    if (packet.messageType == kWPEvent)
        LogWriter_info("Event received", kSetWPData, kLoggerDeviceManager);
    LogWriter_info("WP Data received in setWPData.", kSetWPData, kLoggerDeviceManager);
    {
        std::lock_guard notify(notifyMutex);
        std::lock_guard packets(packetMutex);
        receivedPackets_.add(packet);
    }
    responseIsReceived();
    LogWriter_info("WP Data Notified mutex.", kSetWPData, kLoggerDeviceManager);
}

// Cuts the bytes into output reports: report id, segment number from 1,
// segment count, data, zero-padded. All reports of one packet are written
// before another packet's.
DMResult WPDeviceSettings::sendPacketBytes(const uint8_t* data, uint32_t size)
{
    // The packet's trace text names its type and id only, never a payload
    // byte, so a secret packet logs it as any other; only the HID layer's
    // dump of its reports is masked.
    const bool secret = sendingSecret;
    int failed = 0;
    const WPPacket packet = readPacket(data, size, failed);
    LogWriter_infoStream(std::ostringstream() << "WPPacket sending. " << packet.toString(), kSetWPData,
                         kLoggerDeviceManager);
    WPOutputReport report;
    if (!port_ || !port_->outputReport(report) || report.length <= kSegmentHeaderBytes)
        return DM_RESULT_ERROR;
    const uint32_t chunk = report.length - kSegmentHeaderBytes;
    const uint32_t count = size == 0 ? 1 : (size - 1) / chunk + 1;
    if (size > kMaxSendBytes || count > kMaxSegments) {
        LogWriter_error(("Wirepath packet of " + std::to_string(size) + " bytes does not fit " +
                         std::to_string(kMaxSegments) + " reports of " + std::to_string(report.length) +
                         " bytes; not sent")
                            .c_str(),
                        kSetWPData, kLoggerDeviceManager);
        return DM_RESULT_ERROR;
    }

    std::lock_guard send(sendMutex_);
    std::vector<uint8_t> buffer(report.length);
    for (uint32_t i = 0; i < count; ++i) {
        std::fill(buffer.begin(), buffer.end(), 0);
        buffer[0] = report.reportId;
        buffer[1] = static_cast<uint8_t>(i + 1);
        buffer[2] = static_cast<uint8_t>(count);
        const uint32_t offset = i * chunk;
        const uint32_t n = std::min(chunk, size - offset);
        if (n != 0)
            std::copy_n(data + offset, n, buffer.begin() + kSegmentHeaderBytes);
        const DMResult written = secret ? port_->writeSecretReport(buffer.data(), report.length)
                                        : port_->writeReport(buffer.data(), report.length);
        if (written != DM_RESULT_SUCCESS)
            return written;
    }
    return DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
