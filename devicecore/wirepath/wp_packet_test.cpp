#include "krvdevicecore/wirepath/wp_packet.h"

#include "devicecore/wirepath/wp_byte_run.h"
#include "devicecore/wirepath/wp_log_lines.h"
#include "devicecore/wirepath/wp_test_bytes.h"
#include "krvdevicecore/wirepath/quillon_payloads.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "krvdevicecore/wirepath/wp_type2_address.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <typeinfo>

using wptest::hexOf;
using wptest::hexQueue;

namespace {

using Elements = std::vector<std::shared_ptr<wp_serializable>>;

std::shared_ptr<wp_serializable> u8(unsigned char v) { return makeValueElement(v); }
std::shared_ptr<wp_serializable> u16(unsigned short v) { return makeValueElement(v); }
std::shared_ptr<wp_serializable> u32(unsigned int v) { return std::make_shared<WPElement<unsigned int>>(v); }

WPPacket build(unsigned char packetType, unsigned char messageType, const Elements& elements)
{
    WPPacket packet;
    packet.type.value = packetType;
    packet.messageType = messageType;
    for (const auto& e : elements)
        packet.addElement(e);
    return packet;
}

std::string routeOf(const WPPacket& packet)
{
    const auto route = packet.getAddress()->getRoute();
    return hexOf(WPByteQueue(route.begin(), route.end()));
}

} // namespace

// Packets the host builds: the bytes they write and their trace text.
TEST(WPPacketTest, HostPacketsWriteTheirBytesAndTraceText)
{
    struct Case {
        unsigned char packetType;
        unsigned char messageType;
        Elements elements;
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {1, 2, {u16(0x0A18)}, "10 06 00 00 00 02 0A 18", "H->D: Get setting. ID = 2584"},
        {3, 2, {u16(0x4000)}, "30 06 00 00 00 02 40 00", "H->D: Get setting. ID = 16384"},
        {1, 5, {u16(0x0F1A), u8(1), u8(2)}, "10 08 00 00 00 05 0F 1A 01 02", "H_>D: Perform command. ID = 3866"},
        {1, 1, {u8(1), u8(2), u8(0)}, "10 07 00 00 00 01 01 02 00", "H->D: Host protocol version"},
        {3, 1, {u16(2), u32(0x12345678)}, "30 0A 00 00 00 01 00 02 12 34 56 78", "H->D: Host protocol version"},
        {1, 11, {}, "10 04 00 00 00 0B", "Close session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const WPPacket packet = build(c.packetType, c.messageType, c.elements);
        WPByteQueue out;
        ASSERT_EQ(packet.serialize(out), 0);
        EXPECT_EQ(hexOf(out), c.bytes);
        EXPECT_EQ(packet.toString(), c.text);
    }
}

// Packets read from bytes: what they hold and their trace text.
TEST(WPPacketTest, ReceivedBytesGivePacketsWithTheirAddressPayloadAndTraceText)
{
    struct Case {
        const char* bytes;
        unsigned char packetType;
        unsigned char messageType;
        const char* route;
        const std::type_info& payload;
        unsigned short id;
        const char* text;
    };
    const Case cases[] = {
        {"10 06 00 00 00 02 0A 18", 1, 2, "00 00 00 00", typeid(SettingFromHostPayload), 0x0A18,
         "H->D: Get setting. ID = 2584"},
        // File transfer whatever the message type says.
        {"30 06 00 00 00 02 40 00", 3, 2, "00 00 00 00", typeid(FileTransferPayload), 0x4000,
         "H->D: Get setting. ID = 16384"},
        // Type 2: the byte 77 and the high nibble of 0A are ignored.
        {"20 03 77 0A 12 34", 1, 10, "", typeid(EventPayload), 0x1234, "D->H: Event"},
        {"10 0A 21 30 00 03 0A 18 00 01 00 41", 1, 3, "21 30 00 00", typeid(SettingSuccessPayload), 0x0A18,
         "D->H: Setting success. ID = 2584"},
        {"10 0A 12 00 00 07 00 14 00 05", 1, 7, "12 00 00 00", typeid(ExceptionPayload), 0x0014,
         "D->H: Command exception. ID = 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        WPPacket packet;
        WPByteQueue in = hexQueue(c.bytes);
        ASSERT_EQ(packet.deserialize(in), 0);
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(packet.type.value, c.packetType);
        EXPECT_EQ(packet.messageType, c.messageType);
        EXPECT_EQ(routeOf(packet), c.route);
        ASSERT_TRUE(packet.payload);
        EXPECT_EQ(typeid(*packet.payload), c.payload);
        EXPECT_EQ(wp_element_u16(packet.element(0)), c.id);
        EXPECT_EQ(packet.toString(), c.text);
    }
}

TEST(WPPacketTest, Type2PacketHasAnEmptyAddress)
{
    WPPacket packet;
    WPByteQueue in = hexQueue("20 03 77 0A 12 34");
    ASSERT_EQ(packet.deserialize(in), 0);
    ASSERT_TRUE(dynamic_cast<WPType2Address*>(packet.getAddress().get()));
    EXPECT_EQ(packet.getAddress()->size(), 0u);
}

TEST(WPPacketTest, PayloadClassFollowsPacketTypeThenMessageType)
{
    const std::type_info* const byMessageType[16] = {
        &typeid(QuillonPayload),         &typeid(QuillonPayload),        &typeid(SettingFromHostPayload),
        &typeid(SettingSuccessPayload),  &typeid(ExceptionPayload),      &typeid(CommandFromHostPayload),
        &typeid(CommandSuccessPayload),  &typeid(ExceptionPayload),      &typeid(DeviceProtocolPayload),
        &typeid(MetadataPayload),        &typeid(EventPayload),          &typeid(QuillonPayload),
        &typeid(QuillonPayload),         &typeid(QuillonPayload),        &typeid(QuillonPayload),
        &typeid(QuillonPayload),
    };
    for (unsigned m = 0; m < 16; ++m) {
        for (const char* typeNibble : {"1", "3"}) {
            SCOPED_TRACE(std::string(typeNibble) + " / " + std::to_string(m));
            WPPacket packet;
            WPByteQueue in = hexQueue(std::string(typeNibble) + "0 04 00 00 00 0" + "0123456789ABCDEF"[m]);
            ASSERT_EQ(packet.deserialize(in), 0);
            EXPECT_EQ(packet.messageType, m);
            const std::type_info& expected = *typeNibble == '3' ? typeid(FileTransferPayload) : *byMessageType[m];
            EXPECT_EQ(typeid(*packet.payload), expected);
        }
    }
}

TEST(WPPacketTest, TraceTextNamesEveryMessageType)
{
    const char* const texts[] = {
        "D->H: Raw Engine Message",
        "H->D: Host protocol version",
        "H->D: Get setting. ID = 2584",
        "D->H: Setting success. ID = 2584",
        "D->H: Setting exception. ID = 2584",
        "H_>D: Perform command. ID = 2584",
        "D->H: Command success. ID = 2584",
        "D->H: Command exception. ID = 2584",
        "D->H: Protocol version",
        "D->H: Metadata ",
        "D->H: Event",
        "Close session",
        "D->H: Protocol rejection",
        "Unknown packet",
        "Unknown packet",
        "Unknown packet",
        "Unknown packet", // 16: a value the nibble cannot hold
    };
    for (unsigned m = 0; m < std::size(texts); ++m)
        EXPECT_EQ(build(1, static_cast<unsigned char>(m), {u16(0x0A18)}).toString(), texts[m]) << m;

    // The id is 0 without a payload or when element 0 is not a 16-bit value.
    EXPECT_EQ(build(1, 2, {}).toString(), "H->D: Get setting. ID = 0");
    EXPECT_EQ(build(1, 6, {u8(7)}).toString(), "D->H: Command success. ID = 0");
}

// Bytes too short for a packet are dropped with a log line; bytes whose
// packet type is not 1, 2 or 3 are no packet and fail without one.
TEST(WPPacketTest, BytesThatDoNotBeginWithAPacketFail)
{
    struct Case {
        const char* bytes;
        const char* reason; // the debug line before the error line; none: no line at all
    };
    const Case cases[] = {
        {"", "0 bytes are too few for a packet"},
        {"10", "1 bytes are too few for a packet"},
        {"10 06", "2 bytes are too few for a packet"},
        {"20 03 77", "no byte left for the message type"}, // Type 2
        {"00 06 00 00 00 02 0A 18", nullptr},               // packet type 0
        {"40 06 00 00 00 02 0A 18", nullptr},               // packet type 4
        {"F0 06 00 00 00 02 0A 18", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        krvtest::WPLogLines log({"<>", "DeviceManager"});
        WPPacket packet;
        WPByteQueue in = hexQueue(c.bytes);
        EXPECT_EQ(packet.deserialize(in), 1);
        std::vector<std::string> expected;
        if (c.reason)
            expected = {std::string("D WPPacket::deserialize - ") + c.reason,
                        "E WPPacket::deserialize - Deserialization failed"};
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST(WPPacketTest, ShortType1AddressTakesTheNextByteAsTheMessageType)
{
    // Three bytes after the header: the address reads nothing and keeps the
    // default route; 05 is the message-type byte.
    WPPacket command;
    WPByteQueue in = hexQueue("10 06 05");
    ASSERT_EQ(command.deserialize(in), 0);
    EXPECT_EQ(command.messageType, 5);
    EXPECT_EQ(routeOf(command), "00 00 00 00");
    EXPECT_EQ(command.elementCount(), 1u);
    EXPECT_EQ(wp_element_u16(command.element(0)), 0);

    WPPacket answer;
    WPByteQueue answerBytes = hexQueue("10 03 03 0A 18");
    ASSERT_EQ(answer.deserialize(answerBytes), 0);
    EXPECT_EQ(answer.messageType, 3);
    EXPECT_EQ(answer.toString(), "D->H: Setting success. ID = 2584");
    EXPECT_EQ(answer.elementCount(), 2u); // the string found no bytes and stays empty
}

// Only the bytes the length counts are read: report padding (or anything
// else) after them is never taken for values, and stays in the queue.
TEST(WPPacketTest, ReadingStopsAtTheLengthAndLeavesWhatFollows)
{
    WPPacket padded;
    WPByteQueue in = hexQueue("10 06 00 00 00 02 0A 18 00 00 00");
    ASSERT_EQ(padded.deserialize(in), 0);
    EXPECT_EQ(hexOf(in), "00 00 00");
    EXPECT_FALSE(padded.payload->isShort);

    // Setting 0x0F16 answers one 8-bit value: here it is, then two bytes more.
    WPPacket whole;
    WPByteQueue wholeBytes = hexQueue("10 07 00 00 00 03 0F 16 01 FF FF");
    ASSERT_EQ(whole.deserialize(wholeBytes), 0);
    EXPECT_EQ(wp_element_u8(whole.element(1)), 1);
    EXPECT_FALSE(whole.payload->isShort);
    EXPECT_EQ(hexOf(wholeBytes), "FF FF");

    // The id alone: what follows it is not read as the value.
    WPPacket idOnly;
    WPByteQueue idOnlyBytes = hexQueue("10 06 00 00 00 03 0F 16 05 07");
    ASSERT_EQ(idOnly.deserialize(idOnlyBytes), 0);
    EXPECT_EQ(wp_element_u8(idOnly.element(1)), 0);
    EXPECT_TRUE(idOnly.payload->isShort);
    EXPECT_EQ(hexOf(idOnlyBytes), "05 07");

    // A length beyond the bytes there are: what is there is read, the rest is missing.
    WPPacket lying;
    WPByteQueue lyingBytes = hexQueue("1F FF 00 00 00 03 0F 16 05");
    ASSERT_EQ(lying.deserialize(lyingBytes), 0);
    EXPECT_EQ(wp_element_u8(lying.element(1)), 5);
    EXPECT_TRUE(lyingBytes.empty());
}

// A 16-bit element with one byte left, a list longer than the bytes, and a
// one-byte element with none left each mark the payload short.
TEST(WPPacketTest, AnElementTheBytesCannotHoldMarksThePayloadShort)
{
    struct Case {
        const char* bytes;
        bool isShort;
    } cases[] = {
        {"10 09 00 00 00 03 08 14 04 00 14", false}, // power state: mode 4, value 20
        {"10 08 00 00 00 03 08 14 04 00", true},     // the value's second byte missing
        {"10 07 00 00 00 03 08 14 04", true},        // the value missing
        {"10 06 00 00 00 03 08 14", true},           // the mode missing as well
        {"10 0A 00 00 00 03 0E 1B 00 02 04 09", true}, // two languages listed, one there
        {"10 05 00 00 00 03 0F", true},              // not even the whole id
    };
    for (const Case& c : cases) {
        WPPacket packet;
        WPByteQueue in = hexQueue(c.bytes);
        ASSERT_EQ(packet.deserialize(in), 0) << c.bytes;
        EXPECT_EQ(packet.payload->isShort, c.isShort) << c.bytes;
    }
}

// The length field has 12 bits: a longer packet would lose its high bits and
// tell the device a wrong length, so it is refused.
TEST(WPPacketTest, SerializeRefusesAPacketLongerThanTheLengthFieldHolds)
{
    krvtest::LogCapture cap;
    WPByteQueue out = hexQueue("EE");

    const WPPacket largest = build(1, 5, {makeValueElement(std::vector<unsigned char>(4089, 0x5A))});
    ASSERT_EQ(largest.serialize(out), 0);
    EXPECT_EQ(out.size(), 1u + 2u + 4095u);
    EXPECT_EQ(hexOf(WPByteQueue(out.begin(), out.begin() + 7)), "EE 1F FF 00 00 00 05");

    out = hexQueue("EE");
    const WPPacket tooLong = build(1, 5, {makeValueElement(std::vector<unsigned char>(4090, 0x5A))});
    EXPECT_EQ(tooLong.serialize(out), 1);
    EXPECT_EQ(hexOf(out), "EE");
    EXPECT_TRUE(cap.contains("Serialization refused: length 4096 does not fit the 12-bit length field"));

    // A file-transfer block travels as one byte element per data byte: 4077
    // bytes is the largest block that fits.
    for (const auto& [blockSize, result] : {std::pair{4077u, 0}, std::pair{4078u, 1}}) {
        WPPacket block = build(3, 1, {u16(6), u32(7), u32(0), u32(blockSize)});
        for (unsigned i = 0; i < blockSize; ++i)
            block.addElement(u8(static_cast<unsigned char>(i)));
        WPByteQueue blockBytes;
        EXPECT_EQ(block.serialize(blockBytes), result) << blockSize;
    }
}

// A file block's bytes written as one run are the same bytes as one 8-bit
// element per data byte, for every block size up to the largest; one byte
// more is refused either way.
TEST(WPPacketTest, FileBlockAsOneByteRunWritesTheSameBytesAsOneElementPerByte)
{
    krvtest::LogCapture cap;
    struct Case {
        unsigned blockSize;
        int result;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{102, 0}, Case{400, 0}, Case{4077, 0}, Case{4078, 1}}) {
        std::vector<uint8_t> data(c.blockSize);
        for (unsigned i = 0; i < c.blockSize; ++i)
            data[i] = static_cast<uint8_t>(i * 31 + 7);
        WPPacket perByte = build(3, 1, {u16(6), u32(7), u32(0), u32(c.blockSize)});
        for (uint8_t b : data)
            perByte.addElement(u8(b));
        WPPacket run = build(3, 1, {u16(6), u32(7), u32(0), u32(c.blockSize)});
        run.addElement(std::make_shared<KRVDeviceCore::WPByteRun>(data.data(), data.size()));

        WPByteQueue perByteBytes, runBytes;
        EXPECT_EQ(perByte.serialize(perByteBytes), c.result) << c.blockSize;
        EXPECT_EQ(run.serialize(runBytes), c.result) << c.blockSize;
        EXPECT_EQ(run.size(), perByte.size()) << c.blockSize;
        EXPECT_TRUE(runBytes == perByteBytes) << c.blockSize;
        if (c.result == 0) {
            EXPECT_EQ(runBytes.size(), 2u + 4u + 2u + 12u + c.blockSize) << c.blockSize;
        }
    }

    // Written out: a block of two bytes at offset 0x10 for handle 7.
    WPPacket small = build(3, 1, {u16(6), u32(7), u32(0x10), u32(2)});
    const uint8_t two[] = {0xAB, 0xCD};
    small.addElement(std::make_shared<KRVDeviceCore::WPByteRun>(two, 2));
    WPByteQueue out;
    ASSERT_EQ(small.serialize(out), 0);
    EXPECT_EQ(hexOf(out), "30 14 00 00 00 01 00 06 00 00 00 07 00 00 00 10 00 00 00 02 AB CD");
}

// A run being read takes exactly its count of bytes and leaves the rest.
TEST(WPPacketTest, ByteRunReadsExactlyItsCount)
{
    KRVDeviceCore::WPByteRun run(3);
    WPByteQueue in = hexQueue("01 02 03 04");
    ASSERT_EQ(run.deserialize(in), 0);
    EXPECT_EQ(run.bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(hexOf(in), "04");

    KRVDeviceCore::WPByteRun tooLong(2);
    EXPECT_EQ(tooLong.deserialize(in), 1);
    EXPECT_EQ(hexOf(in), "04");
}

TEST(WPPacketTest, SerializeRefusesAddressesThatCannotCarryTheMessageType)
{
    krvtest::LogCapture cap;
    struct Case {
        const char* name;
        WPPacket packet;
    };
    std::vector<Case> cases;

    // A packet built from a Type-2 address gets a Type-1 address with no route.
    cases.push_back({"empty route", WPPacket(std::make_shared<WPType2Address>())});
    WPPacket eightPorts;
    eightPorts.address->setRoute({0x12, 0x34, 0x56, 0x78});
    cases.push_back({"eight ports", eightPorts});
    WPPacket longRoute;
    longRoute.address->setRoute({0x12, 0x00, 0x00, 0x00, 0x00});
    cases.push_back({"five-byte route", longRoute});
    WPPacket received;
    WPByteQueue type2 = hexQueue("20 03 77 0A 12 34");
    ASSERT_EQ(received.deserialize(type2), 0);
    cases.push_back({"received Type 2", received});
    WPPacket noAddress;
    noAddress.address.reset();
    cases.push_back({"no address", noAddress});
    cases.push_back({"packet type 2", build(2, 2, {u16(1)})});
    cases.push_back({"packet type 0", build(0, 2, {u16(1)})});

    for (Case& c : cases) {
        c.packet.messageType = 2;
        WPByteQueue out;
        EXPECT_EQ(c.packet.serialize(out), 1) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    EXPECT_TRUE(cap.contains("WPPacket::serialize - Serialization refused: "));
}

TEST(WPPacketTest, ElementAccessIsBoundedByThePayload)
{
    WPPacket empty;
    EXPECT_EQ(empty.elementCount(), 0u);
    EXPECT_FALSE(empty.element(0));
    EXPECT_EQ(empty.size(), 3u); // one less than the length 4

    WPPacket packet = build(1, 2, {u16(0x0A18)});
    packet.addElement(nullptr);
    EXPECT_EQ(packet.elementCount(), 1u);
    EXPECT_TRUE(packet.element(0));
    EXPECT_FALSE(packet.element(1));
    EXPECT_FALSE(packet.element(1000));
    EXPECT_EQ(packet.size(), 5u);

    // A connection event without its port element reads the port as absent.
    WPPacket event;
    WPByteQueue in = hexQueue("10 06 00 00 00 0A 0C 00");
    ASSERT_EQ(event.deserialize(in), 0);
    EXPECT_EQ(wp_element_u8(event.element(1)), 0);
    EXPECT_FALSE(event.element(2));
}

TEST(WPPacketTest, CopiesShareAddressAndPayloadButAddressConstructionCopiesTheRoute)
{
    const WPPacket original = build(3, 1, {u16(2)});
    const WPPacket copy = original; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.type.value, 3);
    EXPECT_EQ(copy.messageType, 1);
    EXPECT_EQ(copy.address, original.address);
    EXPECT_EQ(copy.payload, original.payload);

    auto child = std::make_shared<WPType1Address>();
    child->setRoute({0x13, 0x20, 0x00, 0x00});
    WPPacket routed(child);
    EXPECT_NE(routed.getAddress(), child);
    EXPECT_EQ(routeOf(routed), "13 20 00 00");
    EXPECT_EQ(routed.type.value, 1);
    routed.messageType = 2;
    routed.addElement(u16(0x0A18));
    WPByteQueue out;
    ASSERT_EQ(routed.serialize(out), 0);
    EXPECT_EQ(hexOf(out), "10 06 13 20 00 02 0A 18");

    EXPECT_EQ(routeOf(WPPacket(nullptr)), "00 00 00 00");
}
