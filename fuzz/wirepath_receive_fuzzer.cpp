// Fuzz target of the Wirepath receive path: input reports from a device are
// joined into messages and filed by the engine while one scripted request
// waits for its answer. Checks the engine's promises about answers:
//  - what the device sent before the request never answers it (a packet
//    counts as sent when its last segment is);
//  - a fitting answer that arrives first after the request is taken, as sent;
//  - an accepted answer has the kind, id and sender the request asked for;
//  - the store stays bounded however much arrives.
// Waits run on a clock of virtual time, so a time-out costs nothing.
//
// Input: a 9-byte header, then reports, each one length byte (cut to the
// report length) and its bytes, zero-padded to the report length.
//   0     bits 0-1 the exchange (get, command, file transfer, tuning);
//         bit 2 a metadata-less own-device request instead of a context
//   1-2   the request's id (big-endian)
//   3     report length 4 + (byte % 61), report id included
//   4     number of reports the device sends before the request
//   5-8   the route of the device the request goes to

#include "devicecore/wirepath/wp_connected_device_data.h"
#include "devicecore/wirepath/wp_device_settings.h"
#include "devicecore/wirepath/wp_output_port.h"
#include "devicecore/wirepath/wp_packet_store.h"
#include "fuzz/virtual_wait_clock.h"
#include "krvdevicecore/wirepath/quillon_payload.h"
#include "krvdevicecore/wirepath/wp_element.h"
#include "krvdevicecore/wirepath/wp_route.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "sim/wirepath/wirepath_segments.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

using namespace KRVDeviceCore;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "wirepath receive: %s\n", what);
    std::abort();
}

using Bytes = std::vector<uint8_t>;

enum class Kind { Get, Command, FileTransfer, Tuning };

// The device: takes the request's output reports and, once the last of them
// is written, sends its scripted input reports back on the same thread.
class ScriptedPort final : public WPOutputPort {
public:
    explicit ScriptedPort(uint16_t reportLength) : reportLength_(reportLength) {}

    bool speaksWirepath() override { return true; }
    bool outputReport(WPOutputReport& report) override
    {
        report.reportId = 2;
        report.length = reportLength_;
        return true;
    }
    DMResult writeReport(const uint8_t* report, uint32_t length) override
    {
        if (length != reportLength_)
            fail("an output report of the wrong length");
        ++writes;
        if (report[1] == report[2] && deliver) {
            auto script = std::move(answers);
            answers.clear();
            deliver(script);
        }
        return DM_RESULT_SUCCESS;
    }

    std::vector<Bytes> answers;
    std::function<void(const std::vector<Bytes>&)> deliver;
    int writes = 0;

private:
    uint16_t reportLength_;
};

struct Script {
    Kind kind = Kind::Get;
    bool ownDevice = false;
    uint16_t id = 0;
    uint16_t reportLength = 64;
    std::vector<unsigned char> route;
    std::vector<Bytes> early;
    std::vector<Bytes> late;
};

bool readScript(const uint8_t* data, size_t size, Script& script)
{
    constexpr size_t kHeader = 9;
    if (size < kHeader)
        return false;
    script.kind = static_cast<Kind>(data[0] & 0x03);
    script.ownDevice = (data[0] & 0x04) != 0;
    script.id = static_cast<uint16_t>(data[1] << 8 | data[2]);
    script.reportLength = static_cast<uint16_t>(4 + data[3] % 61);
    const size_t earlyCount = data[4];
    script.route.assign(data + 5, data + 9);
    script.route[3] &= 0xF0; // the low nibble carries the message type
    size_t pos = kHeader;
    while (pos < size) {
        const size_t wanted = data[pos++];
        const size_t n = std::min<size_t>(wanted, std::min<size_t>(script.reportLength, size - pos));
        Bytes report(script.reportLength, 0);
        std::copy_n(data + pos, n, report.begin());
        pos += n;
        (script.early.size() < earlyCount ? script.early : script.late).push_back(std::move(report));
    }
    return true;
}

// The packets that complete with the reports after the request. The joiner
// has taken the reports before it first: a packet whose first segments came
// before the request and whose last came after arrives after it, as the
// engine sees it.
std::vector<WPPacket> packetsAfter(const std::vector<Bytes>& before, const std::vector<Bytes>& reports)
{
    sim::wirepath::SegmentJoiner joiner;
    for (const Bytes& report : before)
        joiner.add(report);
    std::vector<WPPacket> packets;
    for (const Bytes& report : reports) {
        if (auto message = joiner.add(report)) {
            WPByteQueue queue(message->begin(), message->end());
            WPPacket packet;
            if (packet.deserialize(queue) == 0)
                packets.push_back(packet);
        }
    }
    return packets;
}

uint8_t requestType(Kind kind)
{
    switch (kind) {
    case Kind::Get: return kWPGetSetting;
    case Kind::FileTransfer: return kWPGetSetting;
    default: return kWPPerformCommand;
    }
}

// The answer kind a success of the exchange needs (file transfer: a setting answer).
uint8_t successType(Kind kind)
{
    return kind == Kind::Get || kind == Kind::FileTransfer ? kWPSettingSuccess : kWPCommandSuccess;
}

DMResult run(WPDeviceSettings& engine, Kind kind, WPPacket& packet, const WPContext& context)
{
    switch (kind) {
    case Kind::Get: return engine.ResponseX(packet, context);
    case Kind::Command: return engine.RequestX(packet, context);
    case Kind::FileTransfer: return engine.FileTransferResponseX(packet, context);
    case Kind::Tuning: return engine.TuningRequest(packet, 3000);
    }
    return DM_RESULT_ERROR;
}

// The route without its message-type nibble, in the engine's normal form:
// 09 00 00 00 and 90 00 00 00 name one device, and the engine files an
// answer under the normal form of its sender's route.
std::vector<unsigned char> deviceRoute(std::vector<unsigned char> route)
{
    if (route.size() == 4)
        route[3] &= 0xF0;
    normalizeRoute(route);
    return route;
}

bool sameRoute(const WPPacket& a, const std::vector<unsigned char>& route)
{
    return deviceRoute(a.getAddress() ? a.getAddress()->getRoute() : std::vector<unsigned char>{}) ==
           deviceRoute(route);
}

// Whether the packet is plainly the answer the exchange waits for: a Type-1
// packet from the request's device, of the success kind, with the id, whole.
bool plainlyAnswers(const WPPacket& a, const Script& script)
{
    if (a.type.value != kWPPacketType1 || a.messageType != successType(script.kind) ||
        wp_element_u16(a.element(0)) != script.id || !sameRoute(a, script.route))
        return false;
    if (a.payload && a.payload->isShort)
        return false;
    if (script.kind == Kind::Tuning) {
        const auto bytes = wp_element_bytes(a.element(1));
        const int tuningId = bytes.size() >= 2 ? bytes[0] | bytes[1] << 8 : -1;
        return tuningId == 0x00FF || tuningId == 0x1234;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script script;
    if (!readScript(data, size, script))
        return 0;
    // A tuning request always goes to the own device.
    if (script.ownDevice || script.kind == Kind::Tuning)
        script.route.assign(4, 0);

    auto port = std::make_shared<ScriptedPort>(script.reportLength);
    WPDeviceSettings engine(port, nullptr);
    engine.setWaitClock(std::make_shared<krvfuzz::VirtualClock>());
    sim::wirepath::SegmentJoiner joiner;
    auto deliver = [&](const std::vector<Bytes>& reports) {
        for (const Bytes& report : reports) {
            if (auto message = joiner.add(report))
                engine.setWPData(10, message->data(), static_cast<uint32_t>(message->size()));
        }
    };
    port->deliver = deliver;
    deliver(script.early);

    auto address = std::make_shared<WPType1Address>();
    address->setRoute(script.route);
    WPContext context;
    if (!script.ownDevice && script.kind != Kind::Tuning) {
        WPMetadataSets metadata;
        metadata.settings.insert(script.id);
        metadata.commands.insert(script.id);
        context = std::make_shared<WPConnectedDeviceData>(address, metadata);
    }
    WPPacket request = WPDeviceSettings::makeRequest(context, requestType(script.kind), script.id);
    if (script.kind == Kind::Tuning)
        request.addElement(makeValueElement(std::vector<unsigned char>{0x34, 0x12}));
    port->answers = script.late;

    WPPacket answer = request;
    const DMResult result = run(engine, script.kind, answer, context);
    if (result != DM_RESULT_SUCCESS && result != DM_RESULT_ERROR && result != DM_RESULT_NOT_SUPPORTED)
        fail("an exchange answered a code outside 0, 1 and 5");
    if (context && script.kind != Kind::Tuning && result == DM_RESULT_NOT_SUPPORTED)
        fail("a request the context lists was called not supported");

    const std::vector<WPPacket> late = packetsAfter(script.early, script.late);
    if (result == DM_RESULT_SUCCESS) {
        if (late.empty())
            fail("a request was answered by nothing that came after it");
        // A file-transfer answer carries the request's code with its own bits.
        const bool fileTransferAnswer = answer.type.value == kWPPacketFileTransfer;
        if (script.kind != Kind::Command && !fileTransferAnswer && wp_element_u16(answer.element(0)) != script.id)
            fail("the answer handed back has another id");
        if (fileTransferAnswer && script.kind != Kind::FileTransfer)
            fail("a file-transfer packet answered another kind of request");
        if (script.kind != Kind::Command && !sameRoute(answer, script.route))
            fail("the answer handed back comes from another device");
    }
    const bool sent = port->writes > 0;
    if (sent && !late.empty() && plainlyAnswers(late.front(), script)) {
        if (result != DM_RESULT_SUCCESS)
            fail("the first answer after the request was not taken");
        if (script.kind != Kind::Command && answer.toString() != late.front().toString())
            fail("the answer handed back differs from the one sent");
    }
    if (engine.storedPacketCount(address) > WPPacketStore::kMaxPacketsPerAddress)
        fail("the packet store grew past its bound");

    // The same request again, with nothing new from the device: whatever is
    // still stored arrived before it and must not answer it.
    port->deliver = nullptr;
    WPPacket again = request;
    if (run(engine, script.kind, again, context) == DM_RESULT_SUCCESS)
        fail("a packet from before the request answered it");
    return 0;
}
