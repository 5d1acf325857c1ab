// Protocol-version negotiation and the device's metadata.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/logwriter/log_writer.h"

#include <algorithm>
#include <string>

namespace KRVDeviceCore {

using std::chrono::milliseconds;

namespace {

constexpr const char* kNegotiation = "KRVDeviceCore::WPDeviceSettings::WPHostVersionNegotiation";
constexpr const char* kPopulate = "KRVDeviceCore::WPDeviceSettings::populateMetadata";
// Used for each wait for the protocol answer and again for the metadata. A device behind a base
// gets up to eight answer waits, 8 x 500 ms = 4 s, and then up to 500 ms more for its metadata.
constexpr milliseconds kProtocolWait{500};
constexpr int kAttemptsBehindBase = 7;
// The host speaks protocol versions up to this one.
constexpr uint8_t kHostVersion = 2;

// The element's list when it is a 16-bit list; other elements count as empty.
const std::vector<unsigned short>* idListOf(const std::shared_ptr<wp_serializable>& element)
{
    // The result points into the element, so it is usable only while the packet keeps that
    // element.
    auto* list = dynamic_cast<const WPElement<std::vector<unsigned short>>*>(element.get());
    return list ? &list->value : nullptr;
}

// -1 when the device's versions leave nothing the host speaks.
int32_t acceptedVersion(const WPPacket& answer)
{
    // An answer without a byte as its second element is refused here, before its range is
    // compared.
    const auto& second = answer.element(1);
    if (!dynamic_cast<const WPElement<unsigned char>*>(second.get()))
        return -1;
    const unsigned lowest = wp_element_u8(answer.element(0));
    const unsigned highest = wp_element_u8(second);
    // With host version 2, a device range of 1 to 3 gives min(3, 2) = 2 and 0 to 1 gives 1. A
    // range of 3 to 3 is refused because it starts above 2, and so is a highest version of 0.
    if (highest == 0 || lowest > kHostVersion)
        return -1;
    return static_cast<int32_t>(std::min<unsigned>(highest, kHostVersion));
}

} // namespace

// Waits for the device's protocol answer: a protocol version, or for a
// directly attached device also a protocol rejection, filed after `sentAfter`.
bool WPDeviceSettings::waitForProtocolAnswer(WPWaitClock::Lock& notify, const std::shared_ptr<WPAddress>& key,
                                             uint64_t sentAfter, bool directlyAttached,
                                             std::optional<WPPacket>& answer)
{
    // Behind a base a rejection is not accepted as an answer, so the wait goes on until a version
    // arrives or the time runs out.
    auto isAnswer = [directlyAttached](const WPPacket& p) {
        return p.type.value != kWPPacketFileTransfer &&
               (p.messageType == kWPProtocolVersion || (directlyAttached && p.messageType == kWPProtocolRejection));
    };
    // packetMutex is taken inside notifyMutex, the same order as in exchange(); taking them the
    // other way round elsewhere could deadlock.
    return waitClock()->waitUntil(responseSignal, notify, kProtocolWait, [&] {
        std::lock_guard packets(packetMutex);
        // The condition can be evaluated more than once; an answer already held must not be
        // replaced by a later look-up.
        if (!answer)
            answer = receivedPackets_.take(key, sentAfter, isAnswer);
        return answer.has_value();
    });
}

DMResult WPDeviceSettings::WPHostVersionNegotiation(int32_t* version, std::shared_ptr<WPAddress> address)
{
    // Held to the end, as in exchange(), so that a negotiation and an exchange on different
    // threads do not drop each other's packets.
    std::lock_guard request(requestMutex);
    WPPacket hello(address);
    hello.messageType = kWPHostProtocolVersion;
    hello.addElement(makeValueElement(static_cast<unsigned char>(1)));
    hello.addElement(makeValueElement(kHostVersion));
    hello.addElement(makeValueElement(static_cast<unsigned char>(0)));
    WPByteQueue queue;
    if (hello.serialize(queue) != 0)
        return DM_RESULT_ERROR;

    const bool directlyAttached = !address;
    // Packets from a directly attached device are filed under ownAddress, not under an empty
    // address.
    const std::shared_ptr<WPAddress> key = directlyAttached ? ownAddress : address;
    WPWaitClock::Lock notify(notifyMutex);
    uint64_t sentAfter = 0;
    {
        std::lock_guard packets(packetMutex);
        // If the last sequence is 12, only packets from 13 on can answer this hello; a late answer
        // to an earlier one is ignored.
        sentAfter = receivedPackets_.lastSequence();
        receivedPackets_.dropUpTo(key, sentAfter);
    }
    // Read before the send, because the metadata may arrive while the protocol answer is still
    // awaited. A later reading could already include it, and the last wait would then time out.
    const uint64_t metadataBefore = metadataGeneration_;
    setWPData(11, std::vector<uint8_t>(queue.begin(), queue.end()));

    std::optional<WPPacket> answer;
    waitForProtocolAnswer(notify, key, sentAfter, directlyAttached, answer);
    if (directlyAttached) {
        if (!answer) {
            LogWriter_error("Init: Protocol response not received. for root address ", kNegotiation,
                            kLoggerDeviceManager);
            return DM_RESULT_NO_RESPONSE;
        }
        // A rejection ends the wait early and gives the same result as silence, but without an
        // error line. Neither return writes to version.
        if (answer->messageType != kWPProtocolVersion)
            return DM_RESULT_NO_RESPONSE;
    } else {
        // One wait has already run, so silence means eight waits but seven error lines, each
        // written before the next wait.
        for (int attempt = 1; attempt <= kAttemptsBehindBase && !answer; ++attempt) {
            {
                std::lock_guard packets(packetMutex);
                if (!receivedPackets_.hasAddress(key))
                    LogWriter_error("Init: Protocol response vector not found in receivedPacketForAddress",
                                    kNegotiation, kLoggerDeviceManager);
                else
                    LogWriter_error("Init: Protocol response not received in receivedPacketForAddress ",
                                    kNegotiation, kLoggerDeviceManager);
            }
            waitForProtocolAnswer(notify, key, sentAfter, directlyAttached, answer);
        }
        if (!answer)
            return DM_RESULT_NOT_SUPPORTED;
    }

    const int32_t accepted = acceptedVersion(*answer);
    // Written before the checks below: the caller sees -1 after a refusal, and the agreed version
    // even when the metadata then fails to arrive.
    if (version)
        *version = accepted;
    if (accepted < 0)
        return DM_RESULT_NOT_SUPPORTED;

    // The device sends its metadata right after its version.
    const bool metadataArrived = waitClock()->waitUntil(responseSignal, notify, kProtocolWait,
                                                   [&] { return metadataGeneration_ > metadataBefore; });
    if (!metadataArrived) {
        LogWriter_error("Init: Metadata not received.", kNegotiation, kLoggerDeviceManager);
        return DM_RESULT_ERROR;
    }
    return DM_RESULT_SUCCESS;
}

// Replaces the former metadata as a whole instead of merging. A list that is missing or of another
// type leaves its set empty, so an empty packet withdraws support for every id.
DMResult WPDeviceSettings::populateMetadata(const WPPacket& packet)
{
    KRV_TRACE_SCOPE(kPopulate, kLoggerDeviceManager);
    WPMetadataSets sets;
    if (const auto* events = idListOf(packet.element(2))) {
        // Ids are logged as signed 16-bit numbers: 0xFF0B is 65291 and appears as -245.
        for (unsigned short id : *events) {
            if (isKnownEvent(id))
                sets.events.insert(id);
            else
                LogWriter_warn(("Device supports unregistered event " + std::to_string(static_cast<int16_t>(id))).c_str(),
                               kPopulate, kLoggerDeviceManager);
        }
    }
    if (const auto* settings = idListOf(packet.element(1))) {
        for (unsigned short id : *settings) {
            if (isKnownSetting(id))
                sets.settings.insert(id);
            else
                LogWriter_warn(
                    ("Device supports unregistered setting " + std::to_string(static_cast<int16_t>(id))).c_str(),
                    kPopulate, kLoggerDeviceManager);
        }
    }
    if (const auto* commands = idListOf(packet.element(0))) {
        for (unsigned short id : *commands) {
            if (isKnownCommand(id))
                sets.commands.insert(id);
        }
    }
    const auto bytes = wp_element_bytes(packet.element(3));
    sets.byteValues.insert(bytes.begin(), bytes.end());
    {
        // The sets are built outside the lock and moved in at once, so a reader holding
        // metadataMutex never meets a half-filled set.
        std::lock_guard lock(metadataMutex);
        metadata = std::move(sets);
    }
    metadataPopulated = true;
    // Raised only after the new sets are in place, since WPHostVersionNegotiation reports success
    // once it sees the change. A counter also works for a repeated negotiation, where
    // metadataPopulated is already true.
    ++metadataGeneration_;
    return DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
