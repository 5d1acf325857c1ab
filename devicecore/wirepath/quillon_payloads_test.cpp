/*
 * Checks how whole packets, written as hex, turn into payload elements. The message type selects
 * the payload class, the 16-bit id at its start selects a table row, and that row names the
 * elements read after it. The tests compare the element types, the values and the bytes left in
 * the queue, then cover the counted entry list of id 0x0E22, payloads with a fixed layout, and
 * writing elements back. Short input is expected to read successfully with zero or empty values,
 * so a return of 0 does not show that a payload was complete.
 */
#include "krvdevicecore/wirepath/quillon_payloads.h"

#include "devicecore/wirepath/wp_id_tables.h"
#include "devicecore/wirepath/wp_test_bytes.h"
#include "krvdevicecore/wirepath/wp_file_transfer_ids.h"
#include "krvdevicecore/wirepath/wp_packet.h"

#include <gtest/gtest.h>

#include <set>

using wptest::hexOf;
using wptest::hexQueue;

namespace {

// The type code of an element, from its class; 0 for an absent element.
int typeCodeOf(const std::shared_ptr<wp_serializable>& e)
{
    // The casts tell the element classes apart by their value type. A class missing from this list
    // gives -1, so a new element type needs a line here before a row can expect it.
    const wp_serializable* p = e.get();
    if (!p) return 0;
    if (dynamic_cast<const WPElement<bool>*>(p)) return kWPTypeBool;
    if (dynamic_cast<const WPElement<unsigned char>*>(p)) return kWPTypeU8;
    if (dynamic_cast<const WPElement<short>*>(p)) return kWPTypeI16;
    if (dynamic_cast<const WPElement<unsigned short>*>(p)) return kWPTypeU16;
    if (dynamic_cast<const WPElement<int>*>(p)) return kWPTypeI32;
    if (dynamic_cast<const WPElement<unsigned int>*>(p)) return kWPTypeU32;
    if (dynamic_cast<const WPElement<long long>*>(p)) return kWPTypeI64;
    if (dynamic_cast<const WPElement<unsigned long long>*>(p)) return kWPTypeU64;
    if (dynamic_cast<const WPElement<std::vector<unsigned char>>*>(p)) return kWPTypeBytes;
    if (dynamic_cast<const WPElement<std::vector<unsigned short>>*>(p)) return kWPTypeU16List;
    if (dynamic_cast<const WPElement<std::string>*>(p)) return kWPTypeString;
    return -1;
}

// The id is an element too, so for payloads read by table the list starts with U16.
std::vector<int> typeCodesOf(const WPPacket& packet)
{
    std::vector<int> codes;
    for (std::size_t i = 0; i < packet.elementCount(); ++i)
        codes.push_back(typeCodeOf(packet.element(i)));
    return codes;
}

template <typename T>
T valueOf(const WPPacket& packet, std::size_t index)
{
    // An absent element or one of another type gives T{}, the same as a real zero. An expected 0
    // or empty value therefore proves little unless the element types or their number are checked
    // as well.
    auto* e = dynamic_cast<const WPElement<T>*>(packet.element(index).get());
    return e ? e->value : T{};
}

constexpr int B = kWPTypeBool, U8 = kWPTypeU8, I16 = kWPTypeI16, U16 = kWPTypeU16, U32 = kWPTypeU32,
              I64 = kWPTypeI64, BYTES = kWPTypeBytes, L16 = kWPTypeU16List, STR = kWPTypeString;

} // namespace

TEST(WPIdTablesTest, TablesHoldEveryIdOnce)
{
    const std::pair<wpids::Table, std::size_t> tables[] = {
        {wpids::Table::Setting, 149}, {wpids::Table::Command, 145}, {wpids::Table::Event, 97},
        {wpids::Table::Exception, 17}, {wpids::Table::FileTransfer, 19},
    };
    for (const auto& [table, count] : tables) {
        // The list's size is compared first and then the size of a set made from it: an id listed
        // twice would keep the first at the expected count but make the second smaller.
        const auto ids = wpids::tableIds(table);
        EXPECT_EQ(ids.size(), count);
        EXPECT_EQ(std::set<unsigned short>(ids.begin(), ids.end()).size(), count);
    }
}

// Each row: the packet's bytes (header, address, message type, payload), the
// element types it reads into, and the bytes it leaves unread.
struct PayloadCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    // In these rows the second byte equals the number of bytes after it, e.g. 0C (12) in
    // SettingString, which has 14 bytes in all.
    const char* bytes;
    std::vector<int> types;
    const char* left;
};

class PayloadTableTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTableTest, ReadsTheElementsThatTheIdTableNames)
{
    const PayloadCase& c = GetParam();
    WPPacket packet;
    WPByteQueue in = hexQueue(c.bytes);
    // Reading takes bytes from the front of the queue, so what is still in it afterwards is what
    // no element claimed.
    ASSERT_EQ(packet.deserialize(in), 0);
    EXPECT_EQ(typeCodesOf(packet), c.types);
    EXPECT_EQ(hexOf(in), c.left);
}

// The same id can mean different elements under another message type: 0F 1A reads a byte list
// under type 03 but two 8-bit values under 06. In SettingTenElements the bytes after id 08 06
// split into 01, six booleans 01 00 01 00 01 00, then 02, 03 and 00 04; the last 00 belongs to no
// element and is left. An unknown id reads like a row without elements: the id alone, with the
// rest kept in the queue.
INSTANTIATE_TEST_SUITE_P(
    Rows, PayloadTableTest,
    testing::Values(
        PayloadCase{"SettingString", "10 0C 00 00 00 03 0A 18 00 02 00 41 00 62", {U16, STR}, ""},
        PayloadCase{"SettingU8", "10 07 00 00 00 03 0F 16 05", {U16, U8}, ""},
        PayloadCase{"SettingBytes", "10 09 00 00 00 03 0F 1A 00 01 07", {U16, BYTES}, ""},
        PayloadCase{"SettingNoElements", "10 07 00 00 00 03 01 00 FF", {U16}, "FF"},
        PayloadCase{"SettingUnknownId", "10 07 00 00 00 03 12 34 FF", {U16}, "FF"},
        PayloadCase{"SettingTenElements", "10 12 00 00 00 03 08 06 01 01 00 01 00 01 00 02 03 00 04 00",
                    {U16, U8, B, B, B, B, B, B, U8, U8, U16}, "00"},
        PayloadCase{"CommandTwoU8", "10 08 00 00 00 06 0F 1A 01 02", {U16, U8, U8}, ""},
        PayloadCase{"CommandBool", "10 07 00 00 00 06 04 17 01", {U16, B}, ""},
        PayloadCase{"CommandNoElements", "10 07 00 00 00 06 00 50 01", {U16}, "01"},
        PayloadCase{"SettingExceptionTwoI64",
                    "10 16 00 00 00 04 08 06 00 00 00 00 00 00 00 01 FF FF FF FF FF FF FF FF", {U16, I64, I64}, ""},
        PayloadCase{"CommandExceptionList", "10 0A 00 00 00 07 FF 90 00 01 12 34", {U16, L16}, ""},
        PayloadCase{"ExceptionNoElements", "10 07 00 00 00 07 00 10 AA", {U16}, "AA"},
        PayloadCase{"EventPort", "10 07 00 00 00 0A 0C 00 03", {U16, U8}, ""},
        PayloadCase{"EventNineteenElements",
                    "10 2C 00 00 00 0A 0F 11 00 01 00 02 00 03 00 04 FF FF FF FE FF FD FF FC FF FB "
                    "FF FA FF F9 FF F8 FF F7 FF F6 FF F5 FF F4 FF F3 FF F2 FF F1",
                    {U16, U16, U16, U16, U16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16,
                     I16},
                    ""},
        PayloadCase{"FileTransferOpenAck", "30 0A 00 00 00 01 80 01 00 00 00 07", {U16, U32}, ""},
        PayloadCase{"FileTransferWriteError", "30 10 00 00 00 01 40 06 00 00 00 07 00 00 01 00 00 05",
                    {U16, U32, U32, U16}, ""},
        PayloadCase{"FileTransferChecksum", "30 0E 00 00 00 01 80 07 00 00 00 07 12 34 56 78", {U16, U32, U32}, ""},
        PayloadCase{"CommandHasNoEntryListRule", "10 08 00 00 00 06 0E 22 00 02", {U16}, "00 02"},
        PayloadCase{"ExceptionHasNoEntryListRule", "10 08 00 00 00 04 0E 22 00 02", {U16}, "00 02"},
        // A short payload leaves the missing elements at zero and still reads.
        PayloadCase{"TruncatedRow", "10 08 00 00 00 03 0A 07 00 01", {U16, U16, U16, U32}, ""}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

TEST(PayloadValuesTest, ElementsHoldTheValuesReadInOrder)
{
    WPPacket ack;
    // The payload splits into id 80 07, then 00 00 00 07 and 12 34 56 78, each with its high byte
    // first.
    WPByteQueue ackBytes = hexQueue("30 0E 00 00 00 01 80 07 00 00 00 07 12 34 56 78");
    ASSERT_EQ(ack.deserialize(ackBytes), 0);
    EXPECT_EQ(valueOf<unsigned short>(ack, 0), WIREPATH_FT_RESPONSE_CHECKSUM_DATA);
    EXPECT_EQ(valueOf<unsigned int>(ack, 1), 7u);
    EXPECT_EQ(valueOf<unsigned int>(ack, 2), 0x12345678u);

    WPPacket truncated;
    // After id 0A 07 two bytes are left. The first 16-bit element takes both and reads 1; the
    // 16-bit and 32-bit elements behind it find an empty queue and keep 0.
    WPByteQueue truncatedBytes = hexQueue("10 08 00 00 00 03 0A 07 00 01");
    ASSERT_EQ(truncated.deserialize(truncatedBytes), 0);
    EXPECT_EQ(valueOf<unsigned short>(truncated, 1), 1);
    EXPECT_EQ(valueOf<unsigned short>(truncated, 2), 0);
    EXPECT_EQ(valueOf<unsigned int>(truncated, 3), 0u);
}

// Setting answers and events of id 0x0E22 carry a count and then that many
// groups of two 8-bit values and two strings.
TEST(PayloadValuesTest, EntryListIsReadByItsCountForSettingsAndEvents)
{
    // After the id and the count 2, the first group is 01, 02, "A" (00 01 00 41) and an empty
    // string (00 00); the second is 03, 04, an empty string and "B". A string is a 16-bit
    // character count followed by two bytes per character. Group g starts at element 2 + 4 * g, so
    // the second one takes elements 6 to 9.
    const char* const payload = "0E 22 00 02 01 02 00 01 00 41 00 00 03 04 00 00 00 01 00 42";
    // The last header byte is the message type: 0A for an event, 03 for a setting answer.
    for (const char* header : {"10 18 00 00 00 0A", "10 18 00 00 00 03"}) {
        SCOPED_TRACE(header);
        WPPacket packet;
        WPByteQueue in = hexQueue(std::string(header) + " " + payload);
        ASSERT_EQ(packet.deserialize(in), 0);
        EXPECT_EQ(typeCodesOf(packet), (std::vector<int>{U16, U16, U8, U8, STR, STR, U8, U8, STR, STR}));
        EXPECT_EQ(valueOf<unsigned short>(packet, 1), 2);
        EXPECT_EQ(valueOf<unsigned char>(packet, 2), 1);
        EXPECT_EQ(valueOf<unsigned char>(packet, 3), 2);
        EXPECT_EQ(valueOf<std::string>(packet, 4), "A");
        EXPECT_EQ(valueOf<std::string>(packet, 5), "");
        EXPECT_EQ(valueOf<unsigned char>(packet, 6), 3);
        EXPECT_EQ(valueOf<std::string>(packet, 9), "B");
        EXPECT_TRUE(in.empty());
    }
}

// An entry takes at least 6 bytes. A count that the bytes left cannot hold
// reads no entries (as a short byte list reads empty); entries that are there
// but short keep their zero or empty values.
TEST(PayloadValuesTest, EntryListCountIsCheckedAgainstTheBytesLeft)
{
    struct Case {
        const char* bytes;
        // Includes the id and the count, so 2 means that no entry was made.
        std::size_t elements;
        unsigned short count;
    };
    // The 6 bytes are two single bytes and two 16-bit string lengths. A count of 3 needs 18 bytes
    // but 4 are left, so the first row makes no entries, though the count keeps its value. In the
    // third row one byte is left for the 16-bit count, which stays 0. The last row has exactly the
    // 12 bytes that two entries need, so all 8 elements are made, and the first string then uses
    // up the queue.
    const Case cases[] = {
        {"10 0C 00 00 00 0A 0E 22 00 03 01 02 00 00", 2, 3},
        {"10 08 00 00 00 0A 0E 22 FF FF", 2, 0xFFFF},
        {"10 07 00 00 00 03 0E 22 00", 2, 0},
        // Two entries' worth of bytes, but the first string takes them all.
        {"10 14 00 00 00 0A 0E 22 00 02 01 02 00 04 00 41 00 42 00 43 00 44", 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        WPPacket packet;
        WPByteQueue in = hexQueue(c.bytes);
        ASSERT_EQ(packet.deserialize(in), 0);
        EXPECT_EQ(packet.elementCount(), c.elements);
        EXPECT_EQ(valueOf<unsigned short>(packet, 1), c.count);
    }

    WPPacket longString;
    // Takes the last row again to look at its values, so the index must follow if rows are added
    // before it or moved. The string's length 4 and its 8 bytes are all that follows 01 02; the
    // later elements stay empty or zero.
    WPByteQueue in = hexQueue(cases[3].bytes);
    ASSERT_EQ(longString.deserialize(in), 0);
    EXPECT_EQ(valueOf<std::string>(longString, 4), "ABCD");
    EXPECT_EQ(valueOf<std::string>(longString, 5), "");
    EXPECT_EQ(valueOf<unsigned char>(longString, 6), 0);
}

TEST(PayloadValuesTest, FixedPayloadsReadTheirOwnElements)
{
    WPPacket metadata;
    // The four lists follow each other without an id. The leading 16-bit number counts values, not
    // bytes: 00 02 before 0A 18 0A 00 means two 16-bit values, but before AB CD two single bytes.
    // The third list is just its count, 00 00.
    WPByteQueue metadataBytes = hexQueue("10 14 00 00 00 09 00 01 00 50 00 02 0A 18 0A 00 00 00 00 02 AB CD");
    ASSERT_EQ(metadata.deserialize(metadataBytes), 0);
    EXPECT_EQ(typeCodesOf(metadata), (std::vector<int>{L16, L16, L16, BYTES}));
    EXPECT_EQ(valueOf<std::vector<unsigned short>>(metadata, 0), (std::vector<unsigned short>{0x0050}));
    EXPECT_EQ(valueOf<std::vector<unsigned short>>(metadata, 1), (std::vector<unsigned short>{0x0A18, 0x0A00}));
    EXPECT_TRUE(valueOf<std::vector<unsigned short>>(metadata, 2).empty());
    EXPECT_EQ(valueOf<std::vector<unsigned char>>(metadata, 3), (std::vector<unsigned char>{0xAB, 0xCD}));

    WPPacket version;
    // This payload has no id either: its two bytes are the two elements.
    WPByteQueue versionBytes = hexQueue("10 06 00 00 00 08 02 05");
    ASSERT_EQ(version.deserialize(versionBytes), 0);
    EXPECT_EQ(typeCodesOf(version), (std::vector<int>{U8, U8}));
    EXPECT_EQ(valueOf<unsigned char>(version, 0), 2);
    EXPECT_EQ(valueOf<unsigned char>(version, 1), 5);

    // Requests read their id only; the values after it stay in the queue.
    WPPacket command;
    // The same id 0F 1A under type 06 reads two 8-bit values (row CommandTwoU8); under type 05
    // these bytes are left alone.
    WPByteQueue commandBytes = hexQueue("10 08 00 00 00 05 0F 1A 01 02");
    ASSERT_EQ(command.deserialize(commandBytes), 0);
    EXPECT_EQ(typeCodesOf(command), (std::vector<int>{U16}));
    EXPECT_EQ(hexOf(commandBytes), "01 02");
}

TEST(QuillonPayloadTest, WritesItsElementsBackToBackAndGuardsItsIndex)
{
    QuillonPayload payload;
    payload.elements = {makeValueElement(static_cast<unsigned short>(0x0A18)),
                        makeValueElement(std::string("A")), makeValueElement(static_cast<unsigned char>(9))};
    WPByteQueue out;
    ASSERT_EQ(payload.serialize(out), 0);
    // 2 bytes for the 16-bit value, 4 for the string with its length, 1 for the last value: the 7
    // that size() must report without writing.
    EXPECT_EQ(hexOf(out), "0A 18 00 01 00 41 09");
    EXPECT_EQ(payload.size(), 7u);
    EXPECT_EQ(payload.element(2), payload.elements[2]);
    // An index past the end gives an empty pointer, as does any index on a payload without
    // elements.
    EXPECT_FALSE(payload.element(3));
    EXPECT_FALSE(QuillonPayload().element(0));
}
