// Fuzz target of the Wirepath receive path: input reports from a device are
// joined into messages and filed by the engine while one scripted request
// waits for its answer. Checks the engine's promises about answers:
//  - what the device sent before the request never answers it (a packet
//    counts as sent when its last segment is);
//  - a fitting answer that arrives first after the request is taken, as sent;
//  - an accepted answer has the kind, id and sender the request asked for;
//  - the store stays bounded however much arrives.
// What counts as a fitting answer, and what it holds, is decided by the
// target's own reading of the packet format (header, route, message type,
// id and the element rows of the setting and command answers), not by the
// packet classes. Left out: Type-2 and file-transfer answers, whose reading
// the model does not judge; a packet that needs more bytes than its length
// counts; and the setting 0x0F1A, whose row the format gives two ways.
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
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "sim/wirepath/wirepath_segments.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// The model: the Wirepath packet read from the format's own numbers, with no
// help from the packet classes. A header of two bytes (packet type in the
// first byte's high nibble, a 12-bit length of the bytes after the header),
// for packet type 1 four route bytes whose last carries the message type in
// its low nibble, then the big-endian 16-bit id and the elements the id's
// row names, back to back. The model reads only the bytes the length counts:
// where the length and the bytes present disagree (report padding), whether
// a reader takes the padding is open, so a packet that needs more than the
// counted bytes is left undecided, never judged.

// Element codes: b bool, c 8-bit, s/S signed/unsigned 16-bit, i/I 32-bit,
// q 64-bit, y byte list, L 16-bit list, t string.
struct Row {
    const char* elements;
    std::vector<uint16_t> ids;
};

// What follows the id of a setting-success answer (message type 3).
// 0x0F1A is left out: the format lists it with a byte list, yet also says
// its answer carries nothing after the id.
const std::vector<Row> kSettingRows = {
    {"", {0x0100, 0x0F50, 0x0F51}},
    {"b", {0x0050, 0x0202, 0x0206, 0x020A, 0x020E, 0x0212, 0x0214, 0x021A, 0x0407, 0x0408, 0x040D, 0x040E, 0x0411,
           0x0417, 0x0808, 0x0818, 0x0A0A, 0x0A0E, 0x0A21, 0x0A26, 0x0A30, 0x0A34, 0x0E03, 0x0E05, 0x0E09, 0x0F01,
           0x0F07, 0x0F0A, 0x0F0C, 0x0F0D, 0x0F1C, 0x0F1E, 0x0F20, 0x0F22, 0x0F24, 0x0F26, 0x0F2C, 0x0F3B, 0x0F3C,
           0x0F54, 0x0F55}},
    {"c", {0x0051, 0x021B, 0x0401, 0x0402, 0x0403, 0x0405, 0x0406, 0x0409, 0x040B, 0x040C, 0x040F, 0x0410, 0x0418,
           0x0804, 0x0815, 0x0F08, 0x0F0E, 0x0F10, 0x0F15, 0x0F16, 0x0F17, 0x0F18, 0x0F19, 0x0F1B, 0x0F1D, 0x0F1F,
           0x0F21, 0x0F28, 0x0F2A, 0x0F2E, 0x0F3A}},
    {"s", {0x0052}},
    {"i", {0x0053}},
    {"q", {0x0054}},
    {"I", {0x0F09}},
    {"S", {0x0A02, 0x0A11, 0x0A13, 0x0A22, 0x0E1A, 0x0E24, 0x0F0F, 0x0F52, 0x0F53, 0x1100}},
    {"t", {0x0055, 0x0A00, 0x0A10, 0x0A14, 0x0A18, 0x0A36}},
    {"L", {0x0056, 0x0E1B, 0x0E20, 0x0F12, 0x0F14, 0x0F40, 0x0F42, 0x1001, 0x1003, 0x1005, 0x1106}},
    {"y", {0x0057, 0x0A01, 0x0A03, 0x0A0F, 0x0A15, 0x0A17, 0x0A19, 0x0A1E, 0x0A38, 0x0F00, 0x0F02, 0x0F04, 0x0F06,
           0x1009, 0x1202}},
    {"bb", {0x0060}},
    {"tt", {0x0061}},
    {"cc", {0x040A}},
    {"cS", {0x0814}},
    {"ct", {0x0E02}},
    {"sS", {0x0F03}},
    {"SS", {0x0A04, 0x0A23}},
    {"Sy", {0x1006, 0x1102, 0xFF10}},
    {"yy", {0x0C04}},
    {"ccc", {0x0800}},
    {"cSS", {0x0A1F, 0x0A27}},
    {"SSS", {0xFF0A}},
    {"SSI", {0x0A07, 0x0A09, 0x0A0B}},
    {"yyc", {0x0C00}},
    {"cccc", {0x0E1E}},
    {"SSSS", {0x0A1D, 0x0E1C}},
    {"SScy", {0x1104}},
    {"ccbSb", {0x0A1A}},
    {"cbbbbbbccS", {0x0806}},
};

// What follows the id of a command-success answer (message type 6); every
// other id carries nothing after it.
const std::vector<Row> kCommandRows = {
    {"b", {0x0417, 0x0F1C, 0x0F1E, 0x0F20, 0x0F22, 0x0F24, 0x0F26, 0x0F2C, 0x100E}},
    {"c", {0x0418, 0x0F28, 0x0F2A}},
    {"y", {0x0301, 0x0803, 0x1010}},
    {"cc", {0x0F1A}},
};

// The setting whose answer is an entry list: a 16-bit count, then that many
// groups of two 8-bit values and two strings.
constexpr uint16_t kEntryListSetting = 0x0E22;
constexpr uint16_t kUndecidedSetting = 0x0F1A;

std::optional<std::string> rowOf(const std::vector<Row>& rows, uint16_t id)
{
    for (const Row& row : rows) {
        if (std::find(row.ids.begin(), row.ids.end(), id) != row.ids.end())
            return row.elements;
    }
    return std::nullopt;
}

// The counted bytes, read from the front.
struct Cursor {
    const uint8_t* at;
    size_t left;
    size_t used = 0;

    bool take(size_t n, std::span<const uint8_t>* taken = nullptr)
    {
        if (n > left)
            return false;
        if (taken)
            *taken = {at, n};
        at += n;
        left -= n;
        used += n;
        return true;
    }
    bool word(size_t& value)
    {
        std::span<const uint8_t> w;
        if (!take(2, &w))
            return false;
        value = size_t{w[0]} << 8 | w[1];
        return true;
    }
};

// Reads one element; false when the counted bytes run out before its end.
bool readElement(char code, Cursor& in, std::vector<uint8_t>* bytes)
{
    size_t n = 0;
    switch (code) {
    case 'b':
    case 'c': return in.take(1);
    case 's':
    case 'S': return in.take(2);
    case 'i':
    case 'I': return in.take(4);
    case 'q': return in.take(8);
    case 'y': {
        std::span<const uint8_t> list;
        if (!in.word(n) || !in.take(n, &list))
            return false;
        if (bytes)
            bytes->assign(list.begin(), list.end());
        return true;
    }
    case 'L':
    case 't': return in.word(n) && in.take(2 * n);
    }
    fail("the model has no element of that code");
}

// A success answer as the model reads it: only a Type-1 packet whose id and
// every element of its row lie within the counted bytes.
struct Answer {
    uint8_t messageType = 0;
    std::vector<unsigned char> route; // the message-type nibble cleared
    uint16_t id = 0;
    size_t elementCount = 0;        // the id included
    size_t payloadBytes = 0;        // the id included
    std::vector<uint8_t> firstList; // element 1 when it is a byte list
};

bool readEntryList(Cursor& in, Answer& a)
{
    size_t count = 0;
    if (!in.word(count))
        return false;
    a.elementCount = 2 + 4 * count;
    for (size_t i = 0; i < count; ++i) {
        for (char code : std::string("cctt")) {
            if (!readElement(code, in, nullptr))
                return false;
        }
    }
    return true;
}

std::optional<Answer> readWholeAnswer(std::span<const uint8_t> message)
{
    constexpr size_t kRouteAndId = 6;
    if (message.size() < 2 || message[0] >> 4 != 1)
        return std::nullopt;
    const size_t length = size_t(message[0] & 0x0F) << 8 | message[1];
    Cursor in{message.data() + 2, std::min(length, message.size() - 2)};
    std::span<const uint8_t> head;
    if (!in.take(kRouteAndId, &head))
        return std::nullopt;
    Answer a;
    a.route = {head[0], head[1], head[2], static_cast<unsigned char>(head[3] & 0xF0)};
    a.messageType = head[3] & 0x0F;
    a.id = static_cast<uint16_t>(head[4] << 8 | head[5]);
    std::optional<std::string> row;
    if (a.messageType == 3 && a.id == kEntryListSetting) {
        if (!readEntryList(in, a))
            return std::nullopt;
        a.payloadBytes = in.used - 4;
        return a;
    }
    if (a.messageType == 3 && a.id != kUndecidedSetting)
        row = rowOf(kSettingRows, a.id).value_or("");
    else if (a.messageType == 6)
        row = rowOf(kCommandRows, a.id).value_or("");
    if (!row)
        return std::nullopt;
    for (size_t i = 0; i < row->size(); ++i) {
        if (!readElement((*row)[i], in, i == 0 ? &a.firstList : nullptr))
            return std::nullopt;
    }
    a.elementCount = 1 + row->size();
    a.payloadBytes = in.used - 4;
    return a;
}

// A message that arrived after the request. Whether it reads as a packet at
// all is open for a Type-1 or file-transfer packet whose length counts no
// byte: its message type would come from padding.
struct Arrival {
    Bytes message;
    bool unsettled = false;
};

bool mayRead(const Bytes& m)
{
    const unsigned type = m.size() >= 3 ? m[0] >> 4 : 0;
    return type >= 1 && type <= 3 && (type != 2 || m.size() >= 4);
}

// The messages that complete with the reports after the request and might
// read as packets. The joiner has taken the reports before it first: a
// packet whose first segments came before the request and whose last came
// after arrives after it, as the engine sees it.
std::vector<Arrival> arrivalsAfter(const std::vector<Bytes>& before, const std::vector<Bytes>& reports)
{
    sim::wirepath::SegmentJoiner joiner;
    for (const Bytes& report : before)
        joiner.add(report);
    std::vector<Arrival> arrivals;
    for (const Bytes& report : reports) {
        auto message = joiner.add(report);
        if (!message || !mayRead(*message))
            continue;
        const bool counted = ((*message)[0] & 0x0F) != 0 || (*message)[1] != 0;
        arrivals.push_back({*message, (*message)[0] >> 4 != 2 && !counted});
    }
    return arrivals;
}

// Message types of the exchanges.
constexpr uint8_t kGetSetting = 2;
constexpr uint8_t kSettingSuccess = 3;
constexpr uint8_t kPerformCommand = 5;
constexpr uint8_t kCommandSuccess = 6;
constexpr uint8_t kFileTransferPacket = 3;

uint8_t requestType(Kind kind)
{
    return kind == Kind::Get || kind == Kind::FileTransfer ? kGetSetting : kPerformCommand;
}

// The answer kind a success of the exchange needs (file transfer: a setting answer).
uint8_t successType(Kind kind)
{
    return kind == Kind::Get || kind == Kind::FileTransfer ? kSettingSuccess : kCommandSuccess;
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

// The route without its message-type nibble, in the normal form: a route
// whose first nibble is 0 is the same route one nibble further left, so
// 09 00 00 00 and 90 00 00 00 name one device.
std::vector<unsigned char> deviceRoute(std::vector<unsigned char> route)
{
    if (route.size() != 4)
        return route;
    route[3] &= 0xF0;
    if (route[0] >> 4 == 0) {
        for (size_t i = 0; i < 3; ++i)
            route[i] = static_cast<unsigned char>(route[i] << 4 | route[i + 1] >> 4);
        route[3] = 0;
    }
    return route;
}

bool sameRoute(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    return deviceRoute(a) == deviceRoute(b);
}

std::vector<unsigned char> routeOf(const WPPacket& packet)
{
    return packet.getAddress() ? packet.getAddress()->getRoute() : std::vector<unsigned char>{};
}

// Whether the model reads the message plainly as the answer the exchange
// waits for: a whole Type-1 packet from the request's device, of the success
// kind, with the id (a tuning answer also with the tuning id it asked for or
// 0x00FF, the first two bytes of its byte list, low byte first).
std::optional<Answer> plainAnswer(const Bytes& message, const Script& script)
{
    auto a = readWholeAnswer(message);
    if (!a || a->messageType != successType(script.kind) || a->id != script.id || !sameRoute(a->route, script.route))
        return std::nullopt;
    if (script.kind == Kind::Tuning) {
        const auto& bytes = a->firstList;
        const int tuningId = bytes.size() >= 2 ? bytes[0] | bytes[1] << 8 : -1;
        if (tuningId != 0x00FF && tuningId != 0x1234)
            return std::nullopt;
    }
    return a;
}

// The answer handed back is the one the model read.
void checkHandedBack(const WPPacket& answer, const Answer& sent)
{
    if (answer.type.value != 1 || answer.messageType != sent.messageType || routeOf(answer) != sent.route)
        fail("the answer handed back has another type, message type or route than the one sent");
    if (wp_element_u16(answer.element(0)) != sent.id || answer.elementCount() != sent.elementCount)
        fail("the answer handed back has another id or number of elements than the one sent");
    if (!answer.payload || answer.payload->size() != sent.payloadBytes)
        fail("the answer handed back holds another number of bytes than the one sent");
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

    const std::vector<Arrival> late = arrivalsAfter(script.early, script.late);
    if (result == DM_RESULT_SUCCESS) {
        if (late.empty())
            fail("a request was answered by nothing that came after it");
        // A file-transfer answer carries the request's code with its own bits.
        const bool fileTransferAnswer = answer.type.value == kFileTransferPacket;
        if (script.kind != Kind::Command && !fileTransferAnswer && wp_element_u16(answer.element(0)) != script.id)
            fail("the answer handed back has another id");
        if (fileTransferAnswer && script.kind != Kind::FileTransfer)
            fail("a file-transfer packet answered another kind of request");
        if (script.kind != Kind::Command && !sameRoute(routeOf(answer), script.route))
            fail("the answer handed back comes from another device");
    }
    const bool sent = port->writes > 0;
    const auto first = sent && !late.empty() && !late.front().unsettled
                           ? plainAnswer(late.front().message, script)
                           : std::nullopt;
    if (first) {
        if (result != DM_RESULT_SUCCESS)
            fail("the first answer after the request was not taken");
        if (script.kind != Kind::Command)
            checkHandedBack(answer, *first);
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
