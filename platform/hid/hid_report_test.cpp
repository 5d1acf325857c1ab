// The report codec: reading and changing report buffers through parsed
// descriptors, with the expected report bytes written out by hand.

#include "platform/hid/hid_report.h"

#include "testdata/hid/descriptors.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::hid {
namespace {

using namespace krvtest::descriptors;
using Bytes = std::vector<uint8_t>;
using Usages = std::vector<uint16_t>;

constexpr auto In = ReportType::Input;
constexpr auto Out = ReportType::Output;
constexpr auto Feat = ReportType::Feature;

// Hands back one top-level collection, the first by default. The returned shared_ptr is a copy, so
// the data outlives the local vector. A parse failure is recorded without stopping the test; if it
// leaves too few collections, at() throws instead of reading past the end.
std::shared_ptr<const PreparsedData> parse(std::span<const uint8_t> descriptor, size_t collection = 0)
{
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    std::string error;
    EXPECT_EQ(parseReportDescriptor(descriptor, collections, &error), Status::Success) << error;
    return collections.at(collection);
}

// Lists the buttons of the page that are on, searching the whole top-level collection. More than
// 32 of them would fail the status check, since the list could not hold them.
Usages usagesOn(const PreparsedData& data, ReportType type, uint16_t page, const Bytes& report)
{
    Usages usages(32);
    uint32_t count = 0;
    EXPECT_EQ(getUsages(data, type, page, 0, usages, count, report), Status::Success);
    // Drops the unused tail; otherwise its zeros would spoil comparisons with exact lists.
    usages.resize(count);
    return usages;
}

TEST(ReportCodec, KeyboardModifiersAndKeySlots)
{
    const auto kb = parse(kBootKeyboard);
    // The 0xEE fill makes any byte that initialization leaves untouched show up in the comparison
    // with zeros.
    Bytes report(9, 0xEE);
    ASSERT_EQ(initializeReportForId(*kb, In, 0, report), Status::Success);
    EXPECT_EQ(report, Bytes(9, 0x00));
    EXPECT_TRUE(usagesOn(*kb, In, 0x07, report).empty()) << "an empty slot (0) is no key";

    const Usages press = {0xE1, 0x04, 0x05, 0x04};
    uint32_t done = 0;
    ASSERT_EQ(setUsages(*kb, In, 0x07, 0, press, done, report), Status::Success);
    // The repeated 0x04 counts as handled, so done is 4 although only three controls changed.
    EXPECT_EQ(done, 4u);
    // Left Shift is bit 1 of byte 1; the keys take the first free slots; a key
    // already down is not added twice.
    EXPECT_EQ(report, (Bytes{0x00, 0x02, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(usagesOn(*kb, In, 0x07, report), (Usages{0xE1, 0x04, 0x05}));

    const Usages release = {0x04};
    ASSERT_EQ(unsetUsages(*kb, In, 0x07, 0, release, done, report), Status::Success);
    // A release empties the slot where it stands: 0x04 leaves byte 3 and 0x05 stays in byte 4,
    // without moving up.
    EXPECT_EQ(report, (Bytes{0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(unsetUsages(*kb, In, 0x07, 0, release, done, report), Status::ButtonNotPressed);
    // 0xE1 is on and 0xE0 is off, so the first entry succeeds and the second, at position 1,
    // fails.
    const Usages shiftAndCtrl = {0xE1, 0xE0};
    EXPECT_EQ(unsetUsages(*kb, In, 0x07, 0, shiftAndCtrl, done, report), Status::ButtonNotPressed);
    EXPECT_EQ(done, 1u) << "the position of the usage that failed";
    EXPECT_EQ(report[1], 0x00) << "the usages before it stay changed";
}

TEST(ReportCodec, FullArrayRefusesAnotherKey)
{
    const auto kb = parse(kBootKeyboard);
    Bytes report(9);
    // Seven keys for six slots, bytes 3 to 8: the one at position 6 finds no room, and the six
    // before it stay in the report.
    const Usages keys = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    uint32_t done = 0;
    EXPECT_EQ(setUsages(*kb, In, 0x07, 0, keys, done, report), Status::BufferTooSmall);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(report, (Bytes{0x00, 0x00, 0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));

    // A usage beyond the array's logical range cannot be written.
    const Usages beyond = {0x66};
    // 0x66 is 102, one above the array's last value 101. The slots are still full here, yet the
    // answer is UsageNotFound, so an impossible usage is told apart from a lack of room.
    EXPECT_EQ(setUsages(*kb, In, 0x07, 0, beyond, done, report), Status::UsageNotFound);
}

TEST(ReportCodec, GetUsagesReportsTheLengthNeededWhenTheListIsShort)
{
    const auto kb = parse(kBootKeyboard);
    // 0x81 has bits 0 and 7 set, which gives 0xE0 and 0xE7. With the three occupied slots that
    // makes five usages, of which only the first two fit the list.
    const Bytes report = {0x00, 0x81, 0x00, 0x04, 0x05, 0x06, 0x00, 0x00, 0x00};
    Usages two(2);
    uint32_t count = 0;
    EXPECT_EQ(getUsages(*kb, In, 0x07, 0, two, count, report), Status::BufferTooSmall);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(two, (Usages{0xE0, 0xE7}));
    // Eight modifier bits plus six slots make 14. An array adds its number of slots, not the
    // number of keys it could name, because each slot holds one key at a time.
    EXPECT_EQ(maxUsageListLength(*kb, In, 0x07), 14u);
    EXPECT_EQ(maxUsageListLength(*kb, In, 0), 14u);
    EXPECT_EQ(maxUsageListLength(*kb, Out, 0x08), 5u);
    EXPECT_EQ(maxUsageListLength(*kb, Out, 0x07), 0u);
}

TEST(ReportCodec, DataItemsOfButtonsAndValues)
{
    const auto kb = parse(kBootKeyboard);
    const Bytes keys = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
    // Sizing the list with maxDataListLength guarantees room for whatever a single report can
    // give.
    std::vector<DataItem> items(maxDataListLength(*kb, In));
    EXPECT_EQ(items.size(), 8u + 6u);
    uint32_t count = 0;
    ASSERT_EQ(getData(*kb, In, items, count, keys), Status::Success);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(items[0].dataIndex, 1); // E1: second modifier
    EXPECT_EQ(items[0].rawValue, 1u);
    // The key sits in the second slot, but its index comes from its usage: 8 + 4 = 12. The same
    // key in another slot would have the same index.
    EXPECT_EQ(items[1].dataIndex, 8 + 4); // key 0x04 of the array 0..101 starting at index 8

    std::vector<DataItem> one(1);
    EXPECT_EQ(getData(*kb, In, one, count, keys), Status::BufferTooSmall);
    // On BufferTooSmall this count is the number written, 1, whereas getUsages would give the
    // number needed.
    EXPECT_EQ(count, 1u);

    const auto mouse = parse(kBootMouse);
    // 0x05 has bits 0 and 2 set for buttons 1 and 3; X is 0x10 in byte 2 and Y is 0xF0 in byte 3.
    // Button 2 is off and yields no item, so four of the five possible items come back.
    const Bytes moved = {0x00, 0x05, 0x10, 0xF0};
    ASSERT_EQ(maxDataListLength(*mouse, In), 5u);
    std::vector<DataItem> all(5);
    ASSERT_EQ(getData(*mouse, In, all, count, moved), Status::Success);
    ASSERT_EQ(count, 4u);
    // Data indexes need not follow the byte order: Y has index 3 and X index 4, though X comes
    // first in the report.
    const DataItem expected[] = {{0, 0, 1}, {2, 0, 1}, {3, 0, 0xF0}, {4, 0, 0x10}}; // buttons 1, 3; Y; X
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].dataIndex, expected[i].dataIndex) << i;
        EXPECT_EQ(all[i].rawValue, expected[i].rawValue) << i;
    }
    EXPECT_EQ(maxDataListLength(*mouse, Feat), 0u);
}

TEST(ReportCodec, ValuesAreRawBitsAtTheirPlace)
{
    const auto mouse = parse(kBootMouse);
    Bytes report(4);
    ASSERT_EQ(setUsageValue(*mouse, In, 0x01, 0, 0x30, 0xFFFFFFFF, report), Status::Success); // -1, truncated to 8 bits
    ASSERT_EQ(setUsageValue(*mouse, In, 0x01, 0, 0x31, 0x05, report), Status::Success);
    // X fills byte 2 and Y byte 3; the button byte before them must stay untouched by either
    // write.
    EXPECT_EQ(report, (Bytes{0x00, 0x00, 0xFF, 0x05}));
    uint32_t value = 0;
    ASSERT_EQ(getUsageValue(*mouse, In, 0x01, 0, 0x30, value, report), Status::Success);
    EXPECT_EQ(value, 0xFFu) << "raw, not sign-extended";

    const auto values = parse(kValues);
    Bytes six(6);
    ASSERT_EQ(setUsageValue(*values, In, 0xFFA0, 0, 0x40, 0xABC, six), Status::Success);
    // The low bits go first: 0xBC fills byte 1, and the remaining 0xA lands in the low half of
    // byte 2.
    EXPECT_EQ(six, (Bytes{0x00, 0xBC, 0x0A, 0x00, 0x00, 0x00}));
    ASSERT_EQ(getUsageValue(*values, In, 0xFFA0, 0, 0x40, value, six), Status::Success);
    EXPECT_EQ(value, 0xABCu);
}

TEST(ReportCodec, ValueArrays)
{
    const auto values = parse(kValues);
    const Bytes report = {0x00, 0xBC, 0x0A, 0x11, 0x22, 0x33};
    Bytes out(3);
    ASSERT_EQ(getUsageValueArray(*values, In, 0xFFA0, 0, 0x41, out, report), Status::Success);
    EXPECT_EQ(out, (Bytes{0x11, 0x22, 0x33}));
    Bytes shortOut(2);
    // Three fields of 8 bits need 24 / 8 = 3 bytes, so two are refused.
    EXPECT_EQ(getUsageValueArray(*values, In, 0xFFA0, 0, 0x41, shortOut, report), Status::BufferTooSmall);
    EXPECT_EQ(getUsageValueArray(*values, In, 0xFFA0, 0, 0x40, out, report), Status::NotValueArray);
    uint32_t value = 0;
    EXPECT_EQ(getUsageValue(*values, In, 0xFFA0, 0, 0x41, value, report), Status::IsValueArray);
    Bytes writable = report;
    EXPECT_EQ(setUsageValue(*values, In, 0xFFA0, 0, 0x41, 1, writable), Status::IsValueArray);

    // Fields of 4 bits: a value array, but not whole bytes.
    const uint8_t nibbles[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x0F,
                               0x75, 0x04, 0x95, 0x04, 0x09, 0x42, 0x81, 0x02, 0xC0};
    const auto nibbleData = parse(nibbles);
    // The temporary report lives until the end of the full expression, so the span made from it
    // stays valid throughout the call.
    EXPECT_EQ(getUsageValueArray(*nibbleData, In, 0xFF00, 0, 0x42, out, Bytes(3)), Status::NotImplemented);
}

TEST(ReportCodec, LookupFailures)
{
    const auto ffa2 = parse(kVendorFfa2);
    // One id byte plus 63 bytes of data; the id in byte 0 decides which capabilities a lookup may
    // use.
    Bytes report(64);
    report[0] = 5;
    Bytes values(63);
    EXPECT_EQ(getUsageValueArray(*ffa2, In, 0xFFA2, 0, 0xBE, values, report), Status::Success);
    EXPECT_EQ(getUsageValueArray(*ffa2, In, 0xFFA2, 0, 0xBF, values, report), Status::UsageNotFound);
    EXPECT_EQ(getUsageValueArray(*ffa2, In, 0xFFA0, 0, 0xBE, values, report), Status::UsageNotFound);
    EXPECT_EQ(getUsageValueArray(*ffa2, In, 0xFFA2, 0, 0xBE, values, Bytes(63)), Status::InvalidReportLength);
    EXPECT_EQ(getUsageValueArray(*ffa2, In, 0xFFA2, 7, 0xBE, values, report), Status::UsageNotFound)
        << "no link collection 7";
    report[0] = 6;
    // The usage is the one that succeeded under id 5. Only the id differs, hence
    // IncompatibleReportId and not UsageNotFound.
    EXPECT_EQ(getUsageValueArray(*ffa2, In, 0xFFA2, 0, 0xBE, values, report), Status::IncompatibleReportId);

    uint32_t count = 0;
    Usages list(4);
    Bytes out(64);
    out[0] = 5;
    EXPECT_EQ(getUsages(*ffa2, Out, 0xFFA2, 0, list, count, out), Status::IncompatibleReportId)
        << "0x98 lives in report 6";
    // The report still carries id 6 here, but with no input button capability at all, the missing
    // usage decides the status.
    EXPECT_EQ(getUsages(*ffa2, In, 0xFFA2, 0, list, count, report), Status::UsageNotFound) << "no input buttons";
    const Usages button = {0x98};
    uint32_t done = 0;
    EXPECT_EQ(setUsages(*ffa2, Out, 0xFFA2, 0, button, done, out), Status::IncompatibleReportId);
    out[0] = 6;
    EXPECT_EQ(setUsages(*ffa2, Out, 0xFFA2, 0, button, done, out), Status::Success);
    EXPECT_EQ(out[1], 0x01);

    const auto bad = static_cast<ReportType>(3);
    EXPECT_EQ(getUsages(*ffa2, bad, 0xFFA2, 0, list, count, out), Status::InvalidReportType);
    EXPECT_EQ(initializeReportForId(*ffa2, bad, 5, out), Status::InvalidReportType);
    // With no status to return, this function signals a bad type through a length of 0.
    EXPECT_EQ(maxDataListLength(*ffa2, bad), 0u);
    ValueCaps caps;
    EXPECT_EQ(getSpecificValueCaps(*ffa2, bad, 0, 0, 0, std::span(&caps, 1), count), Status::InvalidReportType);
}

TEST(ReportCodec, InitializeChecksTheReportIdAndLength)
{
    const auto ffa2 = parse(kVendorFfa2);
    Bytes report(64, 0xAA);
    // Ids are looked up per type: 6 is a report of the output type, as the later calls show, but
    // not of the input type.
    EXPECT_EQ(initializeReportForId(*ffa2, In, 6, report), Status::ReportDoesNotExist);
    Bytes none;
    Bytes two(2);
    EXPECT_EQ(initializeReportForId(*ffa2, Feat, 0, none), Status::ReportDoesNotExist);
    EXPECT_EQ(initializeReportForId(*ffa2, Out, 6, two), Status::InvalidReportLength);
    ASSERT_EQ(initializeReportForId(*ffa2, Out, 6, report), Status::Success);
    Bytes expected(64, 0x00);
    expected[0] = 6;
    EXPECT_EQ(report, expected);
    uint32_t count = 0;
    // The empty item list does not turn this into BufferTooSmall; the missing report decides the
    // result.
    EXPECT_EQ(getData(*ffa2, In, std::span<DataItem>(), count, expected), Status::ReportDoesNotExist)
        << "input has no report 6";
}

TEST(ReportCodec, InitializePutsNullStatesOutsideTheLogicalRange)
{
    // Hat switch 0..7 with a null state (4 bits), then a key array whose
    // logical minimum 1 makes 0 the empty slot, then an array of usages 1..3
    // with logical 0..2, whose empty slot must be 3.
    const uint8_t descriptor[] = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07,
                                  0x75, 0x04, 0x95, 0x01, 0x81, 0x42, 0x75, 0x04, 0x81, 0x01, 0x05, 0x09,
                                  0x19, 0x01, 0x29, 0x08, 0x15, 0x01, 0x25, 0x08, 0x75, 0x08, 0x81, 0x00,
                                  0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x02, 0x81, 0x00, 0xC0};
    const auto data = parse(descriptor);
    Bytes report(4, 0x55);
    ASSERT_EQ(initializeReportForId(*data, In, 0, report), Status::Success);
    // The hat gets 8, the first value above 0..7 that its 4 bits can hold. The last array needs 3
    // because a 0 there would read as button 1, while in the array before it 0 lies below the
    // minimum of 1.
    EXPECT_EQ(report, (Bytes{0x00, 0x08, 0x00, 0x03}));
    EXPECT_TRUE(usagesOn(*data, In, 0x09, report).empty());

    const Usages first = {0x01};
    uint32_t done = 0;
    ASSERT_EQ(setUsages(*data, In, 0x09, 0, first, done, report), Status::Success);
    EXPECT_EQ(report, (Bytes{0x00, 0x08, 0x01, 0x03})) << "button 1 goes into the first array";
    ASSERT_EQ(unsetUsages(*data, In, 0x09, 0, first, done, report), Status::Success);
    // The released slot returns to the empty value of its own array, 0, and not to the 3 used by
    // its neighbour.
    EXPECT_EQ(report, (Bytes{0x00, 0x08, 0x00, 0x03}));
}

TEST(ReportCodec, NumberedReportsAndRangedButtons)
{
    const auto phone = parse(kTelephony);
    Bytes leds(2);
    ASSERT_EQ(initializeReportForId(*phone, Out, 2, leds), Status::Success);
    const Usages offHookAndRing = {0x17, 0x18};
    uint32_t done = 0;
    ASSERT_EQ(setUsages(*phone, Out, 0x08, 0, offHookAndRing, done, leds), Status::Success);
    EXPECT_EQ(leds, (Bytes{0x02, 0x06}));

    const Bytes hook = {0x01, 0x03};
    // The result is not sorted by usage: 0x2F precedes 0x20.
    EXPECT_EQ(usagesOn(*phone, In, 0x0B, hook), (Usages{0x2F, 0x20}));

    const auto ranged = parse(kRangedButton);
    // 0x0A has bits 1 and 3 set. The range starts at usage 1 on bit 0, so they are usages 2 and 4;
    // likewise usage 3 below sets bit 2, 0x04. Byte 0 is the report id.
    const Bytes pressed = {0x04, 0x0A};
    EXPECT_EQ(usagesOn(*ranged, In, 0x09, pressed), (Usages{2, 4}));
    Bytes report = {0x04, 0x00};
    const Usages three = {3};
    ASSERT_EQ(setUsages(*ranged, In, 0x09, 0, three, done, report), Status::Success);
    EXPECT_EQ(report, (Bytes{0x04, 0x04}));
}

TEST(ReportCodec, UsageListDifference)
{
    // Only 4, 5, 6 and 5, 7 count. The 0x09 and the second 0x04 follow a 0 and are ignored, so
    // 0x04 appears as a break.
    const Usages previous = {0x04, 0x05, 0x06, 0x00, 0x09};
    const Usages current = {0x05, 0x07, 0x00, 0x04, 0x00};
    // The 0xFFFF fill proves that the entries after the last result are really zeroed.
    Usages breaks(5, 0xFFFF);
    Usages makes(5, 0xFFFF);
    ASSERT_EQ(usageListDifference(previous, current, breaks, makes), Status::Success);
    EXPECT_EQ(breaks, (Usages{0x04, 0x06, 0x00, 0x00, 0x00})) << "a list ends at its first 0";
    EXPECT_EQ(makes, (Usages{0x07, 0x00, 0x00, 0x00, 0x00}));
    Usages shortList(4);
    // The check uses the common length 5, not the two breaks that would actually be stored, so
    // four entries are too few.
    EXPECT_EQ(usageListDifference(previous, current, shortList, makes), Status::BufferTooSmall);
}

TEST(ReportCodec, SpecificValueCapsFilterByPageUsageAndRange)
{
    const uint8_t descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04,
                                  0x19, 0x10, 0x29, 0x13, 0x81, 0x02, 0x05, 0x0C, 0x95, 0x01,
                                  0x09, 0x10, 0x81, 0x02, 0xC0};
    const auto data = parse(descriptor);
    ValueCaps caps[2];
    uint32_t count = 0;
    ASSERT_EQ(getSpecificValueCaps(*data, In, 0xFF00, 0, 0x12, caps, count), Status::Success);
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(caps[0].isRange);
    EXPECT_EQ(caps[0].span.usageMin, 0x10);
    // Page 0 matches any page here: 0x10 is found both in the range on 0xFF00 and as a usage of
    // the other page.
    ASSERT_EQ(getSpecificValueCaps(*data, In, 0, 0, 0x10, caps, count), Status::Success);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(getSpecificValueCaps(*data, In, 0xFF00, 0, 0x14, caps, count), Status::UsageNotFound);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(getValueCaps(*data, In, std::span(caps, 1), count), Status::Success);
    EXPECT_EQ(count, 1u) << "as many as fit";
    ButtonCaps none;
    EXPECT_EQ(getButtonCaps(*data, In, std::span(&none, 1), count), Status::UsageNotFound);

    uint32_t value = 0;
    const Bytes report = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    ASSERT_EQ(getUsageValue(*data, In, 0xFF00, 0, 0x12, value, report), Status::Success);
    // 0x12 is the third usage of a range starting at 0x10, so its field is byte 1 + 2 = 3, which
    // holds 0x0C.
    EXPECT_EQ(value, 0x0Cu);
    LinkCollectionNode nodes[1];
    // Unlike getValueCaps, which succeeds with as many as fit, this call refuses a short list and
    // sets count to the number needed.
    EXPECT_EQ(getLinkCollectionNodes(*data, std::span(nodes, 0), count), Status::BufferTooSmall);
    EXPECT_EQ(count, 1u);
}

} // namespace
} // namespace platform::hid
