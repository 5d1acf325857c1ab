// The DSP tuning channel of the newer command and the version of the device's
// tuning files. Tuning packets (16-bit little-endian id, then 16-bit
// parameters) travel through the Wirepath engine; a reply echoes the id, or
// carries 0x00FF, the failing id and an error code.
//
// The cached tuning-file version is guarded by m_stateMutex. getVersion holds
// that mutex while it reads the directory here, and the directory read sends
// only packets 1, 11 and 12, so only the packets that change the directory
// (9, 13, 14, 15) take the mutex to empty the cache.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"

#include <algorithm>
#include <string>

namespace KRVDeviceCore {

namespace {

constexpr const char* kTuningSetName = KRV_HOST_COMMAND2_NAME("setDspTuningCommand");
constexpr const char* kTuningSendName = KRV_HOST_COMMAND2_NAME("sendDspTuningPayload");
constexpr const char* kTuningVersionName = KRV_HOST_COMMAND2_NAME("getTuningFileVersion");

// Both the size of the buffer in sendDspTuningPayload and the longest reply length it accepts.
constexpr uint32_t kTuningReplyCapacity = 128;
constexpr uint32_t kTuningTimeoutMs = 400;
constexpr uint16_t kTuningErrorReplyId = 0x00FF;

// Packet ids.
constexpr uint16_t kTuningInitialize = 1;
constexpr uint16_t kTuningGetEntryCount = 11;
constexpr uint16_t kTuningGetEntries = 12;

// Reply field ends: the entry count in bytes 2-3, an entry's version in bytes
// 8-9, an error reply's failing id and code in bytes 2-5.
constexpr size_t kTuningEntryCountEnd = 4;
constexpr size_t kTuningEntryVersionEnd = 10;
constexpr size_t kTuningErrorReplyEnd = 6;

// Reads two bytes, low byte first: 0B 00 gives 11. The length is not checked here, so each caller
// must first make sure both bytes exist.
uint16_t tuningWord(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// An id listed here makes setDspTuningCommand lock m_stateMutex. Listing 1, 11 or 12 would make
// getVersion lock a non-recursive mutex its own thread already holds.
bool tuningChangesDirectory(uint16_t id) { return id == 9 || id == 13 || id == 14 || id == 15; }

void logInvalidTuningResponse(const char* function)
{
    LogWriter_error("BaseHostCommand2::sendDspTuningPayload failed, invalid response", function,
                    kLoggerDeviceManager);
}

// Writes each word low byte first, so {12, 1, 1} becomes 0C 00 01 00 01 00.
std::vector<uint8_t> tuningPacket(std::initializer_list<uint16_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

} // namespace

DMResult BaseHostCommand2::setDspTuningCommand(const uint8_t* payload, uint32_t payloadLength, uint8_t* reply,
                                               uint32_t* replyLength, uint32_t timeoutMs)
{
    KRV_TRACE_SCOPE(kTuningSetName, kLoggerDeviceManager);
    // A null or one-byte payload holds no complete id, so it is passed on without touching the
    // cache.
    if (payload && payloadLength > 1 && tuningChangesDirectory(tuningWord(payload))) {
        // The lock ends with this block and is not held during the device exchange. The cache is
        // emptied before the request goes out, whatever its result; a refused change merely costs
        // a new read.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_tuningFileVersion.clear();
    }
    return m_wpSettings.setDspTuningCommand(payload, payloadLength, reply, replyLength, timeoutMs);
}

// Sends one packet and sorts the answer by its first word. The reply vector is left as it was when
// the exchange fails or reports an unusable length.
DMResult BaseHostCommand2::sendDspTuningPayload(const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply)
{
    KRV_TRACE_SCOPE(kTuningSendName, kLoggerDeviceManager);
    if (payload.size() < 2)
        return DM_RESULT_INVALID_ARGUMENT;
    uint8_t buffer[kTuningReplyCapacity] = {};
    // Carries the buffer's capacity in and the reply's length out.
    uint32_t length = kTuningReplyCapacity;
    const uint16_t id = tuningWord(payload.data());
    LogWriter_debug(("BaseHostCommand2::sendDspTuningPayload, commandID=" + std::to_string(id)).c_str(), kTuningSendName,
                    kLoggerDeviceManager);
    const DMResult result = setDspTuningCommand(payload.data(), static_cast<uint32_t>(payload.size()), buffer,
                                                &length, kTuningTimeoutMs);
    if (result != DM_RESULT_SUCCESS) {
        LogWriter_error("BaseHostCommand2::sendDspTuningPayload failed, probably device was disconnected or response "
                        "timeout occurred",
                        kTuningSendName, kLoggerDeviceManager);
        return result;
    }
    // Must precede any use of the buffer: an id needs two bytes, and a reported length of 129
    // would make the copy below read past the end.
    if (length < 2 || length > kTuningReplyCapacity) {
        logInvalidTuningResponse(kTuningSendName);
        return DM_RESULT_ERROR;
    }
    // Copied before the id is judged, so the caller also gets the bytes of an error reply or a
    // mismatched one.
    reply.assign(buffer, buffer + length);
    const uint16_t replyId = tuningWord(buffer);
    if (replyId == id)
        return DM_RESULT_SUCCESS;
    if (replyId == kTuningErrorReplyId) {
        // FF 00 0C 00 02 00 reads as packet 12 failing with code 2; with fewer than six bytes the
        // code would not be part of the reply.
        if (length < kTuningErrorReplyEnd) {
            logInvalidTuningResponse(kTuningSendName);
            return DM_RESULT_ERROR;
        }
        LogWriter_error(("BaseHostCommand2::sendDspTuningPayload failed, commandID=" + std::to_string(tuningWord(buffer + 2)) +
                         " errorCode=" + std::to_string(tuningWord(buffer + 4)))
                            .c_str(),
                        kTuningSendName, kLoggerDeviceManager);
        return DM_RESULT_ERROR;
    }
    // The id logged here is the one in the reply, not the one sent.
    LogWriter_error(
        ("BaseHostCommand2::sendDspTuningPayload failed, response do not match, commandID=" + std::to_string(replyId))
            .c_str(),
        kTuningSendName, kLoggerDeviceManager);
    return DM_RESULT_ERROR;
}

// Adds a minimum length to sendDspTuningPayload, so callers may read fields up to fieldEnd, which
// is exclusive. A nine-byte entry reply fails against 10, since the version's high byte is
// missing.
DMResult BaseHostCommand2::tuningExchange(const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply,
                                          size_t fieldEnd)
{
    const DMResult result = sendDspTuningPayload(payload, reply);
    if (result != DM_RESULT_SUCCESS)
        return result;
    if (reply.size() < fieldEnd) {
        logInvalidTuningResponse(kTuningVersionName);
        return DM_RESULT_ERROR;
    }
    return DM_RESULT_SUCCESS;
}

// Initializes the channel, asks for the entry count, then fetches the entries one at a time and
// joins their versions with dots: 3, 12 and 7 give "3.12.7". It neither takes m_stateMutex nor
// stores the result in the cache.
DMResult BaseHostCommand2::getTuningFileVersion(std::wstring& version)
{
    KRV_TRACE_SCOPE(kTuningVersionName, kLoggerDeviceManager);
    // Cleared first, so a failure leaves an empty text and not the caller's old one.
    version.clear();
    std::vector<uint8_t> reply;
    DMResult result = tuningExchange(tuningPacket({kTuningInitialize}), reply, 2);
    if (result != DM_RESULT_SUCCESS) {
        LogWriter_error("DSPTuningDFU:init_tuning_interface: TIPacketID_Initialize failed", kTuningVersionName,
                        kLoggerDeviceManager);
        return result;
    }
    result = tuningExchange(tuningPacket({kTuningGetEntryCount}), reply, kTuningEntryCountEnd);
    if (result != DM_RESULT_SUCCESS) {
        LogWriter_error("BaseHostCommand2:getTuningFileVersion: TIPacketID_GetTuningFileEntryCount failed",
                        kTuningVersionName, kLoggerDeviceManager);
        return result;
    }
    const uint16_t count = tuningWord(reply.data() + 2);
    // Without the 0xFFFF test the loop below would attempt 65535 exchanges.
    if (count == 0 || count == 0xFFFF) {
        LogWriter_debug("BaseHostCommand2:getTuningFileVersion: directory is not initialized", kTuningVersionName,
                        kLoggerDeviceManager);
        return DM_RESULT_ERROR;
    }
    // The count is at most 0xFFFE here, so narrowing the index to 16 bits loses nothing.
    for (uint32_t index = 0; index < count; ++index) {
        if (tuningExchange(tuningPacket({kTuningGetEntries, static_cast<uint16_t>(index), 1}), reply, kTuningEntryVersionEnd) !=
            DM_RESULT_SUCCESS) {
            LogWriter_error("BaseHostCommand2:getTuningFileVersion: TIPacketID_GetTuningFileEntries failed",
                            kTuningVersionName, kLoggerDeviceManager);
            // One unreadable entry does not fail the read: 3, 12, 7 with the second failing gives
            // "3.7".
            continue;
        }
        // Tests the text and not the index, so a failed first entry leaves no leading dot.
        if (!version.empty())
            version += L".";
        version += std::to_wstring(tuningWord(reply.data() + 8));
    }
    // Empty here means that every entry failed.
    return version.empty() ? DM_RESULT_ERROR : DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
