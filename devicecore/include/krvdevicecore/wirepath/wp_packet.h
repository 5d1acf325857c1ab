#pragma once

// One Wirepath packet: a request, an answer or an event exchanged between the
// host and a device. The packet layout is declared in
// devicecore/wirepath/wp_wire_format.h.

#include "krvdevicecore/wirepath/quillon_payload.h"
#include "krvdevicecore/wirepath/wp_address.h"
#include "krvdevicecore/wirepath/wp_element.h"

#include <memory>
#include <string>

// Packet types: the high nibble of the first header byte.
enum WPPacketType : unsigned char {
    kWPPacketType1 = 1,            // Type-1 address
    kWPPacketType2 = 2,            // Type-2 address (received only)
    kWPPacketFileTransfer = 3,     // Type-1 address, file-transfer payload
};

// Message types: the low nibble of the last address byte.
enum WPMessageType : unsigned char {
    kWPRawEngineMessage = 0,
    kWPHostProtocolVersion = 1,
    kWPGetSetting = 2,
    kWPSettingSuccess = 3,
    kWPSettingException = 4,
    kWPPerformCommand = 5,
    kWPCommandSuccess = 6,
    kWPCommandException = 7,
    kWPProtocolVersion = 8,
    kWPMetadata = 9,
    kWPEvent = 10,
    kWPCloseSession = 11,
    kWPProtocolRejection = 12,
};

class KRV_API WPPacket : public wp_serializable {
public:
    // Packet type 1, the route 00 00 00 00, no payload, message type 0.
    WPPacket();
    // As above, with a new Type-1 address that takes a copy of the given
    // address's route (the given object is never shared).
    explicit WPPacket(std::shared_ptr<WPAddress> address);
    // Copies share the address and the payload.
    WPPacket(const WPPacket&) = default;
    WPPacket& operator=(const WPPacket&) = default;
    ~WPPacket() override;

    // Appends the whole packet. Refused with 1, appending nothing and logging
    // why, when the packet cannot be written faithfully: its length does not
    // fit the 12-bit length field, its packet type is not 1 or 3, or its
    // address cannot carry the message type (no address, a Type-2 address, a
    // route that is not four bytes or whose last nibble is in use).
    [[nodiscard]] int serialize(WPByteQueue& out) const override;
    // Reads one packet from the front of the queue into a default-constructed
    // packet; bytes it does not read stay in the queue. Of a packet with a
    // Type-1 address only the bytes its 12-bit length counts are read, so
    // report padding after them is never taken for values. 1 when the bytes
    // do not begin with a packet: logged ("Deserialization failed") when they
    // are too few or reading throws, silent for a packet type other than 1 to
    // 3. A payload whose elements do not all fit in the bytes read is
    // marked short (QuillonPayload::isShort) and still answers 0.
    int deserialize(WPByteQueue& in) override;
    // Unlike the other classes: one less than the length written into the
    // header, not the number of bytes written.
    std::size_t size() const override;
    virtual std::size_t elementCount() const;
    // The payload's element at that index; an empty pointer when there is no
    // such element.
    virtual const std::shared_ptr<wp_serializable>& element(std::size_t index) const;

    // Appends an element, creating the payload on first use. An empty pointer
    // is not added.
    void addElement(std::shared_ptr<wp_serializable> element);
    std::shared_ptr<WPAddress> getAddress() const;
    // The one-line trace text, e.g. "H->D: Get setting. ID = 2584".
    std::string toString() const;

    WPElement<unsigned char> type{kWPPacketType1};
    unsigned char messageType = 0;
    std::shared_ptr<WPAddress> address;
    std::shared_ptr<QuillonPayload> payload;

private:
    // The address, message type and payload from the counted bytes.
    int readBody(WPByteQueue& in, unsigned packetType);
};
