/*
 * Pins the byte encoding of the elements and their behaviour on bad input. Numbers are big-endian;
 * lists and strings start with a 16-bit count of items, and each string character takes two bytes.
 * One helper checks writing and reading against the same hex text, the other checks what a failed
 * or empty read leaves in the element and in the queue. The remaining tests cover the size limit,
 * the type codes and the readers that must match the element's class.
 */
#include "krvdevicecore/wirepath/wp_element.h"

#include "devicecore/wirepath/wp_test_bytes.h"

#include <gtest/gtest.h>

#include <typeinfo>

using wptest::hexOf;
using wptest::hexQueue;

namespace {

// Writes the value, compares the bytes and the size, then reads the bytes back
// (with one byte more in the queue, which must stay there).
template <typename T>
void expectRoundTrip(const T& value, const char* hex)
{
    SCOPED_TRACE(hex);
    WPElement<T> written(value);
    WPByteQueue out;
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next value;
    // the trace above tells which one failed.
    ASSERT_EQ(written.serialize(out), 0);
    EXPECT_EQ(hexOf(out), hex);
    EXPECT_EQ(written.size(), out.size());

    WPElement<T> read;
    WPByteQueue in = hexQueue(hex);
    in.push_back(0xAA);
    EXPECT_EQ(read.deserialize(in), 0);
    EXPECT_EQ(read.value, value);
    EXPECT_EQ(hexOf(in), "AA");
}

// Reads from too few bytes: the result, the value left behind and the bytes
// left in the queue.
template <typename T>
void expectShortRead(const T& initial, const char* hex, int result, const T& after, const char* left)
{
    SCOPED_TRACE(hex);
    WPElement<T> element(initial);
    WPByteQueue in = hexQueue(hex);
    EXPECT_EQ(element.deserialize(in), result);
    EXPECT_EQ(element.value, after);
    EXPECT_EQ(hexOf(in), left);
}

} // namespace

TEST(WPElementTest, EveryElementClassRoundTripsThroughItsEncoding)
{
    expectRoundTrip<bool>(true, "01");
    expectRoundTrip<bool>(false, "00");
    expectRoundTrip<unsigned char>(0xAB, "AB");
    expectRoundTrip<signed char>(-2, "FE");
    // Negative numbers are two's complement: -2 in 16 bits is FFFE, sent high byte first.
    expectRoundTrip<short>(-2, "FF FE");
    expectRoundTrip<unsigned short>(0x0A18, "0A 18");
    expectRoundTrip<int>(-0x12345678, "ED CB A9 88");
    expectRoundTrip<unsigned int>(0x12345678u, "12 34 56 78");
    expectRoundTrip<long long>(-2, "FF FF FF FF FF FF FF FE");
    expectRoundTrip<unsigned long long>(0x0102030405060708ull, "01 02 03 04 05 06 07 08");
    expectRoundTrip<std::vector<unsigned char>>({0x01, 0x02, 0xFF}, "00 03 01 02 FF");
    expectRoundTrip<std::vector<unsigned char>>({}, "00 00");
    // The count is in items, not bytes: 2 is followed by four bytes.
    expectRoundTrip<std::vector<unsigned short>>({0x0001, 0x0203}, "00 02 00 01 02 03");
    expectRoundTrip<std::string>("Ab", "00 02 00 41 00 62");
    // The byte E9 is widened with its sign, so the unit is FF E9 and not 00 E9.
    expectRoundTrip<std::string>("\xE9", "00 01 FF E9");
    expectRoundTrip<std::string>("", "00 00");
}

TEST(WPElementTest, ReadingIsLenientWhereTheFormatIs)
{
    // Any byte other than 0 should read as true, and 02 stands for those that the writer never
    // produces.
    WPElement<bool> flag;
    WPByteQueue two = hexQueue("02");
    EXPECT_EQ(flag.deserialize(two), 0);
    EXPECT_TRUE(flag.value);

    // The marker byte of each unit is dropped, whatever it holds.
    WPElement<std::string> text;
    // One unit, 12 34: the high byte 12 is dropped and 34 becomes the character.
    WPByteQueue unit = hexQueue("00 01 12 34");
    EXPECT_EQ(text.deserialize(unit), 0);
    EXPECT_EQ(text.value, "\x34");
}

TEST(WPElementTest, ShortReadsFailOrKeepTheValueAsEachClassSays)
{
    // 8-bit values: an empty queue succeeds and keeps the value.
    expectShortRead<unsigned char>(7, "", 0, 7, "");
    expectShortRead<bool>(true, "", 0, true, "");
    // Wider numbers fail and consume nothing.
    expectShortRead<unsigned short>(7, "12", 1, 7, "12");
    expectShortRead<unsigned int>(7, "12 34 56", 1, 7, "12 34 56");
    expectShortRead<long long>(7, "01 02 03 04 05 06 07", 1, 7, "01 02 03 04 05 06 07");
    // Lists: no count at all consumes nothing; a count without its items is
    // consumed and leaves the list empty.
    expectShortRead<std::vector<unsigned char>>({9}, "05", 1, {9}, "05");
    expectShortRead<std::vector<unsigned char>>({9}, "00 05 01 02", 1, {}, "01 02");
    // Two items need four bytes and only three follow. Even the complete first item, 00 01, stays
    // in the queue.
    expectShortRead<std::vector<unsigned short>>({9}, "00 02 00 01 02", 1, {}, "00 01 02");
    // Strings keep their old value; the count is consumed.
    expectShortRead<std::string>("old", "00 02 00 41", 1, "old", "00 41");
    // One byte is too short to be a count, so here nothing is consumed.
    expectShortRead<std::string>("old", "00", 1, "old", "00");
}

TEST(WPElementTest, ListsLongerThanTheirCountCanSayAreRefused)
{
    // The EE already in the queue shows that a refused write appends nothing, not even a count.
    // All three refusals share this queue.
    WPByteQueue out = hexQueue("EE");
    // 0x10000 items is one more than a 16-bit count can hold.
    WPElement<std::vector<unsigned char>> bytes(std::vector<unsigned char>(0x10000, 1));
    EXPECT_EQ(bytes.serialize(out), 1);
    WPElement<std::vector<unsigned short>> words(std::vector<unsigned short>(0x10000, 1));
    EXPECT_EQ(words.serialize(out), 1);
    WPElement<std::string> text(std::string(0x10000, 'a'));
    EXPECT_EQ(text.serialize(out), 1);
    EXPECT_EQ(hexOf(out), "EE");

    WPElement<std::vector<unsigned char>> largest(std::vector<unsigned char>(0xFFFF, 1));
    ASSERT_EQ(largest.serialize(out), 0);
    // One byte for the earlier EE, two for the count and 65535 items make 65538. The count FF FF
    // therefore sits at positions 1 and 2.
    EXPECT_EQ(out.size(), 1u + 2u + 0xFFFFu);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
}

TEST(WPElementTest, MakeElementCreatesTheClassOfEachTypeCode)
{
    // The codes are written as plain numbers, so a changed constant in the header fails here.
    // Sizes are those of a fresh element: lists and strings give 2, the count alone.
    struct Case {
        int code;
        const std::type_info& type;
        std::size_t size;
    };
    const Case cases[] = {
        {1, typeid(WPElement<bool>), 1},
        {2, typeid(WPElement<unsigned char>), 1},
        {3, typeid(WPElement<short>), 2},
        {4, typeid(WPElement<unsigned short>), 2},
        {5, typeid(WPElement<int>), 4},
        {6, typeid(WPElement<unsigned int>), 4},
        {7, typeid(WPElement<long long>), 8},
        {8, typeid(WPElement<unsigned long long>), 8},
        {9, typeid(WPElement<std::vector<unsigned char>>), 2},
        {10, typeid(WPElement<std::vector<unsigned short>>), 2},
        {11, typeid(WPElement<std::string>), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto element = makeElement(c.code);
        ASSERT_TRUE(element);
        // Dereferencing makes typeid report the class of the object itself rather than the base
        // class of the pointer.
        EXPECT_EQ(typeid(*element), c.type);
        EXPECT_EQ(element->size(), c.size);
    }
    // 0 and 12 lie just outside the valid range of 1 to 11.
    for (int code : {-1, 0, 12, 255})
        EXPECT_FALSE(makeElement(code)) << code;
}

TEST(WPElementTest, AccessorsReadOnlyTheirOwnClass)
{
    const auto u8 = makeValueElement(static_cast<unsigned char>(7));
    const auto u16 = makeValueElement(static_cast<unsigned short>(0x1234));
    const auto bytes = makeValueElement(std::vector<unsigned char>{1, 2});
    const auto text = makeValueElement(std::string("ab"));
    // Built directly because makeValueElement has no overload for short. It holds the same number
    // as u16, so the 0 expected below shows that signedness counts too.
    const std::shared_ptr<wp_serializable> i16 = std::make_shared<WPElement<short>>(0x1234);
    const std::shared_ptr<wp_serializable> absent;

    EXPECT_EQ(wp_element_u8(u8), 7);
    EXPECT_EQ(wp_element_u16(u16), 0x1234);
    EXPECT_EQ(wp_element_bytes(bytes), (std::vector<unsigned char>{1, 2}));
    // A cast to a reference throws on the wrong class, which would fail the test.
    EXPECT_EQ(dynamic_cast<WPElement<std::string>&>(*text).value, "ab");

    EXPECT_EQ(wp_element_u8(u16), 0);
    EXPECT_EQ(wp_element_u16(u8), 0);
    EXPECT_EQ(wp_element_u16(i16), 0);
    EXPECT_TRUE(wp_element_bytes(text).empty());
    EXPECT_EQ(wp_element_u8(absent), 0);
    EXPECT_EQ(wp_element_u16(absent), 0);
    EXPECT_TRUE(wp_element_bytes(absent).empty());
}
