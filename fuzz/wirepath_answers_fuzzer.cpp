// Fuzz target of the readers of Wirepath answers: the setting and command
// operations of the settings engine (value settings, battery, byte strings,
// identity and versions, texts, lists, file transfer) against a device that
// answers each request with fuzzed bytes. The answer's header, route and id
// are made from the request unless the input says otherwise, so the bytes
// reach the reader instead of the engine's matching. Waits run on a clock of
// virtual time. Checks, beside what the sanitizers see (every caller buffer
// is exactly as long as the caller says):
//  - every operation answers one of the engine's result codes;
//  - a byte string or list never reports more than the caller's room.
//
// Input: byte 0 picks the operation, byte 1 is the room of the caller's
// buffer (in its units); then one answer a request, each a kind byte, a
// length byte and that many bytes:
//   kind bits 0-3  the answer's message type
//   kind bits 4-5  0 packet type 1, 1 file transfer (type 3), 2 a Type-2
//                  address, 3 the bytes are the whole message as they stand
//   kind bit 6     the id with the file-transfer acknowledgement bit
//   kind bit 7     no answer to this request
// A request left without an answer times out.

#include "devicecore/wirepath/wp_device_settings.h"
#include "devicecore/wirepath/wp_output_port.h"
#include "fuzz/virtual_wait_clock.h"
#include "krvdevicecore/wirepath/wp_element.h"
#include "krvdevicecore/wirepath/wp_packet.h"
#include "sim/wirepath/wirepath_segments.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace KRVDeviceCore;
using Bytes = std::vector<uint8_t>;

namespace {

[[noreturn]] void fail(const char* what, const char* operation)
{
    std::fprintf(stderr, "wirepath answers: %s: %s\n", operation, what);
    std::abort();
}

constexpr uint16_t kReportLength = 64;

struct Answer {
    uint8_t kind = 0;
    Bytes bytes;
};

// The answer's bytes for a request as the engine wrote it.
Bytes answerTo(const WPPacket& request, const Answer& answer)
{
    const unsigned form = (answer.kind >> 4) & 0x03;
    if (form == 3)
        return answer.bytes;
    const uint8_t messageType = answer.kind & 0x0F;
    Bytes body;
    if (form == 2) {
        body = {0x00, messageType};
    } else {
        const auto address = request.getAddress();
        std::vector<unsigned char> route = address ? address->getRoute() : std::vector<unsigned char>{};
        route.resize(4, 0);
        body.assign(route.begin(), route.end());
        body[3] = static_cast<uint8_t>((body[3] & 0xF0) | messageType);
    }
    uint16_t id = wp_element_u16(request.element(0));
    if (answer.kind & 0x40)
        id |= 0x8000;
    body.push_back(static_cast<uint8_t>(id >> 8));
    body.push_back(static_cast<uint8_t>(id));
    body.insert(body.end(), answer.bytes.begin(), answer.bytes.end());
    const uint8_t packetType = form == 0 ? kWPPacketType1 : form == 1 ? kWPPacketFileTransfer : kWPPacketType2;
    const size_t length = std::min<size_t>(body.size(), 0x0FFF);
    Bytes message = {static_cast<uint8_t>(packetType << 4 | length >> 8), static_cast<uint8_t>(length)};
    message.insert(message.end(), body.begin(), body.begin() + length);
    return message;
}

// The device: joins the request's output reports and, at its last one,
// hands the next scripted answer to the engine on the same thread.
class AnsweringPort final : public WPOutputPort {
public:
    bool speaksWirepath() override { return true; }
    bool outputReport(WPOutputReport& report) override
    {
        report.reportId = 2;
        report.length = kReportLength;
        return true;
    }
    DMResult writeReport(const uint8_t* report, uint32_t length) override
    {
        auto message = joiner_.add(std::span<const uint8_t>(report, length));
        if (!message || !engine)
            return DM_RESULT_SUCCESS;
        WPByteQueue queue(message->begin(), message->end());
        WPPacket request;
        if (request.deserialize(queue) != 0 || answers.empty())
            return DM_RESULT_SUCCESS;
        const Answer answer = answers.front();
        answers.pop_front();
        if (answer.kind & 0x80)
            return DM_RESULT_SUCCESS;
        const Bytes bytes = answerTo(request, answer);
        engine->setWPData(10, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return DM_RESULT_SUCCESS;
    }

    std::deque<Answer> answers;
    WPDeviceSettings* engine = nullptr;

private:
    sim::wirepath::SegmentJoiner joiner_;
};

// The caller's side of one operation: buffers of exactly the room the input
// gives, so that a write past them is seen.
struct Caller {
    uint32_t room = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    std::vector<wchar_t> text;

    uint8_t* byteBuffer()
    {
        bytes.assign(room, 0);
        count = room;
        return bytes.data();
    }
    uint16_t* wordBuffer()
    {
        words.assign(room, 0);
        count = room;
        return words.data();
    }
    wchar_t* textBuffer()
    {
        text.assign(room, 0);
        return text.data();
    }
};

struct Operation {
    const char* name;
    std::function<DMResult(WPDeviceSettings&, Caller&)> run;
    bool countsRoom = false; // `count` comes back as what was written
};

template <typename T>
Operation get(const char* name, DMResult (WPDeviceSettings::*getter)(T*))
{
    return {name, [getter](WPDeviceSettings& e, Caller&) {
                T value{};
                return (e.*getter)(&value);
            }};
}

Operation bytes(const char* name, DMResult (WPDeviceSettings::*getter)(uint8_t*, uint32_t*))
{
    return {name, [getter](WPDeviceSettings& e, Caller& c) { return (e.*getter)(c.byteBuffer(), &c.count); }, true};
}

Operation words(const char* name, DMResult (WPDeviceSettings::*getter)(uint16_t*, uint32_t*))
{
    return {name, [getter](WPDeviceSettings& e, Caller& c) { return (e.*getter)(c.wordBuffer(), &c.count); }, true};
}

Operation text(const char* name, DMResult (WPDeviceSettings::*getter)(wchar_t*, uint32_t))
{
    return {name, [getter](WPDeviceSettings& e, Caller& c) { return (e.*getter)(c.textBuffer(), c.room); }};
}

using S = WPDeviceSettings;

const Operation kOperations[] = {
    // Value settings of every answer kind.
    get<uint32_t>("getToneVolume", &S::getToneVolume),
    get<uint32_t>("getMuteToneVolume", &S::getMuteToneVolume),
    get<uint32_t>("getActiveCallRing", &S::getActiveCallRing),
    get<bool>("getAntiStartleEnabled", &S::getAntiStartleEnabled),
    get<uint32_t>("getAudioLimit", &S::getAudioLimit),
    get<uint32_t>("getPowerMode", &S::getPowerMode),
    get<uint32_t>("getTWAPeriod", &S::getTWAPeriod),
    get<uint32_t>("getVolumeControlOrientation", &S::getVolumeControlOrientation),
    get<uint32_t>("getAutoTransfer", &S::getAutoTransfer),
    get<uint32_t>("getVoicePrompt", &S::getVoicePrompt),
    get<uint32_t>("getSidetoneVolumeX", &S::getSidetoneVolumeX),
    get<uint32_t>("getActiveCallAudioOnDoffX", &S::getActiveCallAudioOnDoffX),
    get<uint32_t>("getVOIPRing", &S::getVOIPRing),
    get<uint32_t>("getPSTNBandwidth", &S::getPSTNBandwidth),
    get<uint32_t>("getHTopSelector", &S::getHTopSelector),
    get<uint32_t>("getAALTWAReportingTimePeriodX", &S::getAALTWAReportingTimePeriodX),
    get<uint16_t>("getMutePromptIntervalX", &S::getMutePromptIntervalX),
    get<bool>("getDECTMode", &S::getDECTMode),
    get<bool>("isPasswordProtected", &S::isPasswordProtected),
    get<bool>("getWearingSensorEnabledX", &S::getWearingSensorEnabledX),
    get<bool>("isVOIPSupported", &S::isVOIPSupported),
    get<bool>("getHeadsetConnectedState", &S::getHeadsetConnectedState),
    // Headset status.
    get<uint32_t>("getBatteryLevel", &S::getBatteryLevel),
    {"getBatteryInfo", [](S& e, Caller&) {
         uint32_t level = 0, life = 0, charging = 0;
         return e.getBatteryInfo(&level, &life, &charging);
     }},
    get<uint32_t>("getHeadsetState", &S::getHeadsetState),
    get<uint32_t>("getHeadsetsInConference", &S::getHeadsetsInConference),
    get<uint32_t>("getHeadsetType", &S::getHeadsetType),
    get<uint32_t>("getAudioLocation", &S::getAudioLocation),
    get<uint8_t>("getCallStatus", &S::getCallStatus),
    get<uint16_t>("getUSBPID", &S::getUSBPID),
    get<uint32_t>("getHeadsetProductId", &S::getHeadsetProductId),
    text("getHeadsetProductName", &S::getHeadsetProductName),
    text("getSetting0A36", &S::getSetting0A36),
    // Byte strings and lists.
    bytes("getGorselGUID", &S::getGorselGUID),
    bytes("getGorselSerialNumber", &S::getGorselSerialNumber),
    bytes("getVellumSerialNumberX", &S::getVellumSerialNumberX),
    bytes("getVellumBuildCodeX", &S::getVellumBuildCodeX),
    bytes("getUserDefinedStorage", &S::getUserDefinedStorage),
    bytes("getHeadsetGorselSerialNumber", &S::getHeadsetGorselSerialNumber),
    bytes("getHeadsetVellumBuildCode", &S::getHeadsetVellumBuildCode),
    {"getSerialNumber", [](S& e, Caller& c) { return e.getSerialNumber(c.room & 1, c.byteBuffer(), &c.count); }, true},
    words("getSupportedLanguagesX", &S::getSupportedLanguagesX),
    words("getFeatureLockX", &S::getFeatureLockX),
    words("getFeatureLockMaskX", &S::getFeatureLockMaskX),
    {"getTombstone", [](S& e, Caller&) {
         std::vector<uint8_t> tombstone;
         return e.getTombstone(tombstone);
     }},
    {"getLedStatus", [](S& e, Caller&) {
         std::vector<uint16_t> status;
         return e.getLedStatus(status);
     }},
    // Identity, versions and states of several values.
    {"getSetID", [](S& e, Caller&) {
         uint16_t a = 0, b = 0, c = 0, d = 0;
         return e.getSetID(&a, &b, &c, &d);
     }},
    {"getBootloaderVersion", [](S& e, Caller&) {
         uint16_t major = 0, minor = 0;
         return e.getBootloaderVersion(&major, &minor);
     }},
    {"getLanguageVersion", [](S& e, Caller&) {
         uint16_t major = 0, minor = 0;
         return e.getLanguageVersion(&major, &minor);
     }},
    {"getComponentVersion", [](S& e, Caller& c) {
         uint8_t component = static_cast<uint8_t>(c.room);
         uint16_t major = 0, minor = 0;
         return e.getComponentVersion(component, &major, &minor);
     }},
    {"getStackVersionX", [](S& e, Caller&) {
         uint8_t a = 0;
         uint16_t b = 0, version = 0;
         return e.getStackVersionX(&a, &b, &version);
     }},
    {"getConnectionStatus", [](S& e, Caller& c) {
         std::vector<uint8_t> first(c.room), second(c.room);
         uint32_t firstSize = c.room, secondSize = c.room;
         uint8_t state = 0;
         const DMResult result = e.getConnectionStatus(first.data(), &firstSize, second.data(), &secondSize, &state);
         if (result == DM_RESULT_SUCCESS && (firstSize > c.room || secondSize > c.room))
             fail("more bytes than the caller's room", "getConnectionStatus");
         return result;
     }},
    {"getSignalStrengthConfiguration", [](S& e, Caller& c) {
         SignalStrengthConfiguration configuration;
         return e.getSignalStrengthConfiguration(static_cast<uint8_t>(c.room), &configuration);
     }},
    {"getCurrentSignalStrengthEventsX", [](S& e, Caller& c) {
         uint8_t first = 0, second = 0;
         uint32_t level = 0;
         return e.getCurrentSignalStrengthEventsX(static_cast<uint8_t>(c.room), &first, &second, &level);
     }},
    {"getAudioStatus", [](S& e, Caller&) {
         uint8_t a = 0, b = 0, c = 0, d = 0;
         return e.getAudioStatus(&a, &b, &c, &d);
     }},
    {"getFirstDateUsed", [](S& e, Caller&) {
         uint16_t a = 0, b = 0;
         uint32_t c = 0;
         return e.getFirstDateUsed(&a, &b, &c);
     }},
    {"getAALAcousticIncidentReportingThresholdsX", [](S& e, Caller&) {
         int16_t level = 0;
         uint16_t duration = 0;
         return e.getAALAcousticIncidentReportingThresholdsX(&level, &duration);
     }},
    {"getMuteAlertX", [](S& e, Caller&) {
         uint32_t first = 0, second = 0;
         return e.getMuteAlertX(&first, &second);
     }},
    {"getPartitionInfoX", [](S& e, Caller& c) {
         uint16_t partition = static_cast<uint16_t>(c.room), content = 0, version = 0, id = 0;
         return e.getPartitionInfoX(partition, &content, &version, &id);
     }},
    {"getDevicePowerStateX", [](S& e, Caller& c) {
         uint16_t state = 0;
         return e.getDevicePowerStateX(static_cast<uint8_t>(c.room), &state);
     }},
    {"setDspTuningCommand", [](S& e, Caller& c) {
         const uint8_t command[] = {0x34, 0x12, 0x01};
         uint8_t* answer = c.byteBuffer();
         return e.setDspTuningCommand(command, sizeof command, answer, &c.count, 3000);
     }, true},
    // File transfer.
    {"OpenFileForReadX", [](S& e, Caller&) {
         uint32_t handle = 0;
         return e.OpenFileForReadX("log.txt", 0, 0, &handle);
     }},
    {"OpenFileForWriteX", [](S& e, Caller& c) {
         uint32_t handle = 0;
         return e.OpenFileForWriteX("", c.room, 16, &handle);
     }},
    {"ReadNextBlockX", [](S& e, Caller& c) { return e.ReadNextBlockX(c.room); }},
    {"WriteNextBlockX", [](S& e, Caller& c) {
         const uint8_t block[] = {1, 2, 3, 4};
         return e.WriteNextBlockX(7, c.room, block, sizeof block);
     }},
    {"CloseFileWithCRCX", [](S& e, Caller& c) { return e.CloseFileWithCRCX(7, c.room); }},
    {"GetFileChecksumX", [](S& e, Caller& c) {
         uint32_t checksum = 0;
         return e.GetFileChecksumX(c.room, &checksum);
     }},
    {"FileTransferQuery", [](S& e, Caller& c) {
         uint32_t out = 0;
         return e.FileTransferQuery(c.room, &out);
     }},
    {"ResetFileSystemX", [](S& e, Caller&) { return e.ResetFileSystemX(); }},
};
constexpr size_t kOperationCount = std::size(kOperations);

// The ids the engine knows, listed as the device's metadata: every
// operation's request goes out.
WPPacket allKnownIds()
{
    static const WPPacket metadata = [] {
        WPDeviceSettings engine(std::shared_ptr<WPOutputPort>{}, nullptr);
        std::vector<unsigned short> commands, settings, events;
        for (unsigned id = 0; id <= 0xFFFF; ++id) {
            const auto value = static_cast<unsigned short>(id);
            if (engine.isKnownCommand(value))
                commands.push_back(value);
            if (engine.isKnownSetting(value))
                settings.push_back(value);
            if (engine.isKnownEvent(value))
                events.push_back(value);
        }
        WPPacket packet;
        for (auto* list : {&commands, &settings, &events})
            packet.addElement(std::make_shared<WPElement<std::vector<unsigned short>>>(*list));
        return packet;
    }();
    return metadata;
}

bool isResultCode(DMResult result)
{
    return result >= DM_RESULT_SUCCESS && result <= DM_RESULT_NO_RESPONSE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const Operation& operation = kOperations[data[0] % kOperationCount];
    Caller caller;
    caller.room = data[1];
    auto port = std::make_shared<AnsweringPort>();
    for (size_t at = 2; at + 1 < size;) {
        Answer answer;
        answer.kind = data[at];
        const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
        answer.bytes.assign(data + at + 2, data + at + 2 + n);
        at += 2 + n;
        port->answers.push_back(std::move(answer));
    }
    WPDeviceSettings engine(port, nullptr);
    engine.setWaitClock(std::make_shared<krvfuzz::VirtualClock>());
    engine.populateMetadata(allKnownIds());
    port->engine = &engine;

    const DMResult result = operation.run(engine, caller);
    port->engine = nullptr;
    if (!isResultCode(result))
        fail("a result outside the engine's codes", operation.name);
    if (operation.countsRoom && result == DM_RESULT_SUCCESS && caller.count > caller.room)
        fail("more items than the caller's room", operation.name);
    return 0;
}
