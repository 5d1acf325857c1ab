// The exchanges of the Wirepath engine: send one request, wait in slices for
// the answer that the receive path files, decide the result.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/wirepath/wp_file_transfer_codes.h"

#include <string>
#include <utility>

namespace KRVDeviceCore {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kSlice{500};
constexpr milliseconds kLimit{5000};
constexpr milliseconds kFileTransferLimit{90000};
constexpr uint16_t kAnyTuningId = 0x00FF;
constexpr uint16_t kFileTransferAckBit = 0x8000;

bool isFileTransfer(const WPPacket& packet)
{
    return packet.type.value == kWPPacketFileTransfer;
}

uint16_t idOf(const WPPacket& packet)
{
    return wp_element_u16(packet.element(0));
}

// The tuning id: the first two bytes of element 1, low byte first.
std::optional<uint16_t> tuningIdOf(const WPPacket& packet)
{
    const auto bytes = wp_element_bytes(packet.element(1));
    if (bytes.size() < 2)
        return std::nullopt;
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Hands an accepted answer to the caller: 0; 1 when the answer ran out of
// bytes before its last element, which leaves the request untouched.
DMResult handBack(const WPPacket& answer, WPPacket& request, const char* function)
{
    if (answer.payload && answer.payload->isShort) {
        LogWriter_error(("Answer to id " + std::to_string(idOf(answer)) + " is missing elements; not used").c_str(),
                        function, kLoggerDeviceManager);
        return DM_RESULT_ERROR;
    }
    request = answer;
    return DM_RESULT_SUCCESS;
}

// The wait line after each slice ends in 1 when a packet or a removal ended
// the wait, 0 when the slice ran out.
void logWoken(const char* wokenText, const char* function, bool notified)
{
    LogWriter_info((std::string(wokenText) + (notified ? "1" : "0")).c_str(), function, kLoggerDeviceManager);
}

// How the last exchange of this thread ended, until it is taken.
thread_local WPExchangeEnd tlExchangeEnd = WPExchangeEnd::None;

} // namespace

// What one kind of exchange checks, sends and accepts.
struct WPDeviceSettings::Exchange {
    enum class Check { None, Setting, Command };

    const char* function;
    Check check;
    bool needsDevice;
    milliseconds slice;
    milliseconds limit;
    const char* wokenText;
    const char* addressMissingText;
    const char* notYetText;
    // Whether a stored packet answers the request.
    std::function<bool(const WPPacket& answer)> accepts;
    // The result of an accepted answer; may hand the answer to the caller.
    std::function<DMResult(const WPPacket& answer, WPPacket& request)> decide;
};

DMResult WPDeviceSettings::RequestX(WPPacket packet, WPContext context)
{
    const uint16_t id = idOf(packet);
    const Exchange how{
        "KRVDeviceCore::WPDeviceSettings::RequestX", Exchange::Check::Command, true, kSlice, kLimit,
        "Request back from timed wait.", "RequestX: vector not found in receivedPacketForAddress",
        "RequestX: Response not received in receivedPacketForAddress So far...waiting",
        [id](const WPPacket& a) {
            return !isFileTransfer(a) && (a.messageType == kWPCommandSuccess || a.messageType == kWPCommandException) &&
                   idOf(a) == id;
        },
        [](const WPPacket& a, WPPacket&) {
            return a.messageType == kWPCommandSuccess ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
        }};
    return runExchange(packet, context, how);
}

DMResult WPDeviceSettings::ResponseX(WPPacket& packet, WPContext context)
{
    const uint16_t id = idOf(packet);
    const Exchange how{
        "KRVDeviceCore::WPDeviceSettings::ResponseX", Exchange::Check::Setting, true, kSlice, kLimit,
        "Response back from timed wait.", "ResponseX: Response vector not found in receivedPacketForAddress",
        "ResponseX: Response not received in receivedPacketForAddress So far...waiting",
        [id](const WPPacket& a) {
            return !isFileTransfer(a) && (a.messageType == kWPSettingSuccess || a.messageType == kWPSettingException) &&
                   idOf(a) == id;
        },
        [](const WPPacket& a, WPPacket& request) {
            if (a.messageType != kWPSettingSuccess)
                return DM_RESULT_ERROR;
            return handBack(a, request, "KRVDeviceCore::WPDeviceSettings::ResponseX");
        }};
    return runExchange(packet, context, how);
}

DMResult WPDeviceSettings::FileTransferResponseX(WPPacket& packet, WPContext context)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::FileTransferResponseX", kLoggerDeviceManager);
    const uint16_t id = idOf(packet);
    const Exchange how{
        "KRVDeviceCore::WPDeviceSettings::FileTransferResponseX", Exchange::Check::None, false, kFileTransferLimit,
        kFileTransferLimit, "Response back from timed wait.",
        "FileTransferResponseX: Response vector not found in receivedPacketForAddress",
        "ResponseX: Response not received in receivedPacketForAddress So far...waiting",
        [id](const WPPacket& a) {
            // Only the acknowledgement or error of this request's own code.
            return (isFileTransfer(a) && isFileTransferAnswerTo(id, idOf(a))) ||
                   ((a.messageType == kWPSettingSuccess || a.messageType == kWPSettingException) && idOf(a) == id);
        },
        [](const WPPacket& a, WPPacket& request) {
            if (isFileTransfer(a)) {
                LogWriter_info("Received some kind of file transfer packet.",
                               "KRVDeviceCore::WPDeviceSettings::FileTransferResponseX", kLoggerDeviceManager);
                const DMResult handed =
                    handBack(a, request, "KRVDeviceCore::WPDeviceSettings::FileTransferResponseX");
                if (handed != DM_RESULT_SUCCESS)
                    return handed;
                return (idOf(a) & kFileTransferAckBit) ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
            }
            if (a.messageType != kWPSettingSuccess)
                return DM_RESULT_ERROR;
            return handBack(a, request, "KRVDeviceCore::WPDeviceSettings::FileTransferResponseX");
        }};
    return runExchange(packet, context, how);
}

DMResult WPDeviceSettings::TuningRequest(WPPacket& packet, uint32_t timeoutMs)
{
    const uint16_t id = idOf(packet);
    const auto tuningId = tuningIdOf(packet);
    const milliseconds limit{timeoutMs};
    const Exchange how{
        "KRVDeviceCore::WPDeviceSettings::TuningRequest", Exchange::Check::Command, false, limit, limit,
        "Request back from timed wait.", "", "",
        [id, tuningId](const WPPacket& a) {
            if (isFileTransfer(a) || idOf(a) != id)
                return false;
            if (a.messageType == kWPCommandException)
                return true;
            if (a.messageType != kWPCommandSuccess)
                return false;
            const auto answered = tuningIdOf(a);
            return answered && (*answered == kAnyTuningId || answered == tuningId);
        },
        [](const WPPacket& a, WPPacket& request) {
            if (a.messageType != kWPCommandSuccess)
                return DM_RESULT_ERROR;
            return handBack(a, request, "KRVDeviceCore::WPDeviceSettings::TuningRequest");
        }};
    return DM_xcptnet([&] { return runExchange(packet, nullptr, how); });
}

DMResult WPDeviceSettings::FileTransferNoResponseX(WPPacket& packet, WPContext)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::FileTransferNoResponseX", kLoggerDeviceManager);
    WPByteQueue queue;
    if (packet.serialize(queue) != 0)
        return DM_RESULT_ERROR;
    return setWPData(11, std::vector<uint8_t>(queue.begin(), queue.end()));
}

void WPDeviceSettings::responseIsReceived()
{
    LogWriter_trace("Notify all that response is received.", "KRVDeviceCore::WPDeviceSettings::responseIsReceived",
                    kLoggerDeviceManager);
    responseSignal.notify_all();
}

// Waits until a packet newer than `seen` is filed or the device is removed,
// at most `limit`.
bool WPDeviceSettings::waitForPackets(WPWaitClock::Lock& notify, milliseconds limit, uint64_t seen,
                                      uint64_t removals)
{
    return waitClock()->waitUntil(responseSignal, notify, limit, [&] {
        if (removals_.load() != removals)
            return true;
        std::lock_guard packets(packetMutex);
        return receivedPackets_.lastSequence() > seen;
    });
}

void WPDeviceSettings::deviceRemoved()
{
    {
        std::lock_guard notify(notifyMutex);
        ++removals_;
    }
    responseSignal.notify_all();
}

WPExchangeEnd WPDeviceSettings::takeExchangeEnd() { return std::exchange(tlExchangeEnd, WPExchangeEnd::None); }

bool WPDeviceSettings::connectionGone() const { return port_ && port_->deviceGone(); }

// Runs one exchange and keeps, for its caller's thread, how it ended.
DMResult WPDeviceSettings::runExchange(WPPacket& packet, const WPContext& context, const Exchange& how)
{
    WPExchangeEnd end = WPExchangeEnd::NotSent;
    try {
        const DMResult result = exchange(packet, context, how, end);
        tlExchangeEnd = end;
        return result;
    } catch (...) {
        tlExchangeEnd = end;
        throw;
    }
}

// One exchange, in order: support check, send, then look for an answer filed
// after the request went out, waiting in slices until the limit. `end` says
// how it ended: whatever fails before the send reached nobody.
DMResult WPDeviceSettings::exchange(WPPacket& packet, const WPContext& context, const Exchange& how,
                                    WPExchangeEnd& end)
{
    std::lock_guard request(requestMutex);
    const uint16_t id = idOf(packet);
    if ((how.check == Exchange::Check::Setting && !checkSupported(context, id)) ||
        (how.check == Exchange::Check::Command && !checkCommandSupported(context, id)))
        return DM_RESULT_NOT_SUPPORTED;

    WPByteQueue queue;
    if (packet.serialize(queue) != 0)
        return DM_RESULT_ERROR;
    if (how.needsDevice && !port_)
        return DM_RESULT_ERROR;

    const std::shared_ptr<WPAddress> source = context ? context->address : ownAddress;
    WPWaitClock::Lock notify(notifyMutex);
    uint64_t sentAfter = 0;
    {
        // Whatever the device sent before this request can never answer it.
        std::lock_guard packets(packetMutex);
        sentAfter = receivedPackets_.lastSequence();
        receivedPackets_.dropUpTo(source, sentAfter);
    }
    const uint64_t removals = removals_.load();
    const DMResult sent = setWPData(11, std::vector<uint8_t>(queue.begin(), queue.end()));
    if (sent != DM_RESULT_SUCCESS) {
        // No answer can come to a request that never left.
        LogWriter_error(("Request for id " + std::to_string(id) + " not sent, write error " + std::to_string(sent))
                            .c_str(),
                        how.function, kLoggerDeviceManager);
        if (removals_.load() != removals || connectionGone())
            end = WPExchangeEnd::Departed;
        return DM_RESULT_ERROR;
    }

    const std::shared_ptr<WPWaitClock> clock = waitClock(); // one clock for the whole exchange
    const milliseconds start = clock->now();
    uint64_t seen = sentAfter;
    logWoken(how.wokenText, how.function, waitForPackets(notify, std::min(how.slice, how.limit), seen, removals));
    notify.unlock();

    for (;;) {
        {
            std::lock_guard packets(packetMutex);
            seen = receivedPackets_.lastSequence();
            if (context && !receivedPackets_.hasAddress(source)) {
                LogWriter_error(how.addressMissingText, how.function, kLoggerDeviceManager);
            } else if (auto answer = receivedPackets_.take(source, sentAfter, how.accepts)) {
                end = WPExchangeEnd::Answered;
                return how.decide(*answer, packet);
            } else if (context) {
                LogWriter_error(how.notYetText, how.function, kLoggerDeviceManager);
            }
        }
        if (removals_.load() != removals) {
            LogWriter_error(("Device removed while waiting for the answer to id " + std::to_string(id)).c_str(),
                            how.function, kLoggerDeviceManager);
            end = WPExchangeEnd::Departed;
            return DM_RESULT_ERROR;
        }
        const milliseconds elapsed = clock->now() - start;
        if (elapsed >= how.limit) {
            // Silence from a device whose connection hung up is its departure.
            end = connectionGone() ? WPExchangeEnd::Departed : WPExchangeEnd::TimedOut;
            return DM_RESULT_ERROR;
        }
        notify.lock();
        const bool notified = waitForPackets(notify, std::min(how.slice, how.limit - elapsed), seen, removals);
        logWoken(how.wokenText, how.function, notified);
        notify.unlock();
    }
}

} // namespace KRVDeviceCore
