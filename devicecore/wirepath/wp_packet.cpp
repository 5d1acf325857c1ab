#include "krvdevicecore/wirepath/wp_packet.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/wirepath/wp_wire_format.h"
#include "krvdevicecore/wirepath/quillon_payloads.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "krvdevicecore/wirepath/wp_type2_address.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kSerializeFunction = "WPPacket::serialize";
constexpr const char* kDeserializeFunction = "WPPacket::deserialize";

// Trace text per message type; the id (element 0) follows where withId is set.
struct TraceText {
    const char* text;
    bool withId;
};
constexpr TraceText kTraceTexts[16] = {
    {"D->H: Raw Engine Message", false},
    {"H->D: Host protocol version", false},
    {"H->D: Get setting. ID = ", true},
    {"D->H: Setting success. ID = ", true},
    {"D->H: Setting exception. ID = ", true},
    {"H_>D: Perform command. ID = ", true},
    {"D->H: Command success. ID = ", true},
    {"D->H: Command exception. ID = ", true},
    {"D->H: Protocol version", false},
    {"D->H: Metadata ", false},
    {"D->H: Event", false},
    {"Close session", false},
    {"D->H: Protocol rejection", false},
    {"Unknown packet", false},
    {"Unknown packet", false},
    {"Unknown packet", false},
};

// The payload that a received packet is read into: by packet type for file
// transfer, else by message type. Payloads keyed by an id start with the id.
std::shared_ptr<QuillonPayload> makeReadingPayload(unsigned packetType, unsigned messageType)
{
    std::shared_ptr<QuillonPayload> payload;
    if (packetType == kWPPacketFileTransfer) {
        payload = std::make_shared<FileTransferPayload>();
    } else {
        switch (messageType) {
        case kWPGetSetting: payload = std::make_shared<SettingFromHostPayload>(); break;
        case kWPSettingSuccess: payload = std::make_shared<SettingSuccessPayload>(); break;
        case kWPPerformCommand: payload = std::make_shared<CommandFromHostPayload>(); break;
        case kWPCommandSuccess: payload = std::make_shared<CommandSuccessPayload>(); break;
        case kWPEvent: payload = std::make_shared<EventPayload>(); break;
        case kWPSettingException:
        case kWPCommandException: return std::make_shared<ExceptionPayload>();
        case kWPProtocolVersion: return std::make_shared<DeviceProtocolPayload>();
        case kWPMetadata: return std::make_shared<MetadataPayload>();
        default: return std::make_shared<QuillonPayload>();
        }
    }
    payload->elements.push_back(std::make_shared<WPElement<unsigned short>>());
    return payload;
}

std::string hexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

int refuse(const std::string& reason)
{
    LogWriter_printf(2, kSerializeFunction, kLoggerPlain, "Serialization refused: %s", reason.c_str());
    return 1;
}

// Bytes too few for a packet: the record is dropped with its reason and the
// error line.
int failDeserialize(const std::string& reason)
{
    LogWriter_debug(reason.c_str(), kDeserializeFunction, kLoggerPlain);
    LogWriter_error("Deserialization failed", kDeserializeFunction, kLoggerPlain);
    return 1;
}

} // namespace

WPPacket::WPPacket() : address(std::make_shared<WPType1Address>()) {}

WPPacket::WPPacket(std::shared_ptr<WPAddress> from) : WPPacket()
{
    if (from)
        address->setRoute(from->getRoute());
}

WPPacket::~WPPacket() = default;

int WPPacket::serialize(WPByteQueue& out) const
{
    // Type 2 announces an address form the host cannot write; other values
    // are no packet type at all.
    if (type.value != kWPPacketType1 && type.value != kWPPacketFileTransfer)
        return refuse("packet type " + std::to_string(type.value) + " is not 1 or 3");
    if (!address)
        return refuse("the packet has no address");
    WPByteQueue addressBytes;
    (void)address->serialize(addressBytes);
    if (addressBytes.empty() || addressBytes.size() != address->size())
        return refuse("the address writes " + std::to_string(addressBytes.size()) + " bytes, not the 4 of a route");
    if ((addressBytes.back() & wpwire::kMessageTypeMask) != 0)
        return refuse("the route's last byte " + hexByte(addressBytes.back()) + " leaves no nibble for the message type");

    const std::size_t length = addressBytes.size() + (payload ? payload->size() : 0);
    if (length > wpwire::PacketHeader::kMaxLength)
        return refuse("length " + std::to_string(length) + " does not fit the 12-bit length field");

    addressBytes.back() |= static_cast<unsigned char>(messageType & wpwire::kMessageTypeMask);
    const std::size_t before = out.size();
    wpwire::PacketHeader{type.value, length}.write(out);
    out.insert(out.end(), addressBytes.begin(), addressBytes.end());
    if (payload && payload->serialize(out) != 0) {
        out.resize(before);
        return refuse("a list or string element is longer than its 16-bit count can say");
    }
    return 0;
}

int WPPacket::deserialize(WPByteQueue& in)
{
    try {
        if (in.size() < wpwire::PacketHeader::kSize + 1)
            return failDeserialize(std::to_string(in.size()) + " bytes are too few for a packet");
        const wpwire::PacketHeader header = wpwire::PacketHeader::take(in);
        const unsigned packetType = header.packetType;
        // Only the bytes the length counts are read: report padding or
        // anything else after them is never taken for values. A Type-2
        // packet is read as it comes: the host writes no such packets and
        // its length is not known to count the same bytes.
        if (packetType == kWPPacketType2)
            return readBody(in, packetType);
        const std::size_t counted = std::min(header.length, in.size());
        WPByteQueue body(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(counted));
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(counted));
        const int result = readBody(body, packetType);
        // What the payload did not read goes back in front of what follows.
        in.insert(in.begin(), body.begin(), body.end());
        return result;
    } catch (...) {
        LogWriter_error("Deserialization failed", kDeserializeFunction, kLoggerPlain);
        return 1;
    }
}

int WPPacket::readBody(WPByteQueue& in, unsigned packetType)
{
switch (packetType) {
    case kWPPacketType1:
        address = std::make_shared<WPType1Address>();
        type.value = kWPPacketType1;
        break;
    case kWPPacketType2:
        address = std::make_shared<WPType2Address>();
        type.value = kWPPacketType1; // the packet type field tells only file transfer apart
        break;
    case kWPPacketFileTransfer:
        address = std::make_shared<WPType1Address>();
        type.value = kWPPacketFileTransfer;
        break;
    default: return 1; // not a packet: the caller drops the bytes
    }
    // A Type-1 address with too few bytes leaves the default route and
    // consumes nothing; the next byte then carries the message type.
    address->deserialize(in);
    if (in.empty())
        return failDeserialize("no byte left for the message type");
    messageType = in.front() & wpwire::kMessageTypeMask;
    in.pop_front();
    payload = makeReadingPayload(packetType, messageType);
    return payload->deserialize(in);
}

std::size_t WPPacket::size() const
{
    const std::size_t length = (address ? address->size() : 0) + (payload ? payload->size() : 0);
    return length == 0 ? 0 : length - 1;
}

std::size_t WPPacket::elementCount() const
{
    return payload ? payload->elements.size() : 0;
}

const std::shared_ptr<wp_serializable>& WPPacket::element(std::size_t index) const
{
    static const std::shared_ptr<wp_serializable> absent;
    return payload ? payload->element(index) : absent;
}

void WPPacket::addElement(std::shared_ptr<wp_serializable> element)
{
    if (!element)
        return;
    if (!payload)
        payload = std::make_shared<QuillonPayload>();
    payload->elements.push_back(std::move(element));
}

std::shared_ptr<WPAddress> WPPacket::getAddress() const
{
    return address;
}

std::string WPPacket::toString() const
{
    constexpr unsigned char kUnknown = 13;
    const TraceText& trace = kTraceTexts[messageType <= wpwire::kMessageTypeMask ? messageType : kUnknown];
    std::string text = trace.text;
    if (trace.withId)
        text += std::to_string(wp_element_u16(element(0)));
    return text;
}
