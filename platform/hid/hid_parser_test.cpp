// The descriptor parser against capability numbers worked out by hand from the
// rules of HID 1.11, and its refusal of malformed or oversized descriptors.

#include "platform/hid/hid_parser.h"

#include "testdata/hid/descriptors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace platform::hid {

// gtest calls this when a comparison of two Caps fails. It finds it by argument-dependent lookup,
// so the function must stay in the namespace of Caps and outside the unnamed namespace below.
// Slashes join input, output and feature lengths, and for one report type its button caps, value
// caps and data indices.
void PrintTo(const Caps& c, std::ostream* os)
{
    *os << "usage " << c.usage << " page " << c.usagePage << " lengths " << c.inputReportByteLength << "/"
        << c.outputReportByteLength << "/" << c.featureReportByteLength << " links " << c.numberLinkCollectionNodes
        << " input " << c.numberInputButtonCaps << "/" << c.numberInputValueCaps << "/" << c.numberInputDataIndices
        << " output " << c.numberOutputButtonCaps << "/" << c.numberOutputValueCaps << "/"
        << c.numberOutputDataIndices << " feature " << c.numberFeatureButtonCaps << "/" << c.numberFeatureValueCaps
        << "/" << c.numberFeatureDataIndices;
}

namespace {

using namespace krvtest::descriptors;

// Short names that keep one expected capability on one table row.
constexpr auto In = ReportType::Input;
constexpr auto Out = ReportType::Output;
constexpr auto Feat = ReportType::Feature;

// One capability as the test writes it down: kind, page, usages, report id,
// data indices, fields, bits per field (values only), main item bits, link.
struct Entry {
    ReportType type;
    // Buttons and values share this struct; the flag keeps a button from comparing equal to a
    // value with the same numbers.
    bool button;
    uint16_t page;
    // Inclusive bounds; a capability of a single usage has both set to that usage.
    uint16_t usageMin;
    uint16_t usageMax;
    // 0 stands for a report without an id, as in the boot keyboard and mouse rows.
    uint8_t reportId;
    // Data indices restart at 0 for every report type and every top-level collection. Within one
    // type they run on across main items: the keyboard's modifiers take 0 to 7, its key array 8 to
    // 109.
    uint16_t dataIndexMin;
    uint16_t dataIndexMax;
    // For an array this is the number of slots and not of usages: the keyboard's key array has 6
    // slots for 102 usages.
    uint16_t reportCount;
    // Stays 0 for buttons, since entriesOf has no field width to copy from ButtonCaps.
    uint16_t bitSize;
    // The data of the main item: bit 0 constant, bit 1 variable, bit 2 relative. So 0x00 is a data
    // array, 0x02 a data variable, 0x03 a constant variable and 0x06 a relative variable.
    uint16_t bitField;
    // Index into the link collection nodes, where 0 is the top-level collection. The mouse's
    // entries have 1 because its fields sit in a nested collection.
    uint16_t link;

    // Memberwise equality lets one EXPECT_EQ on two vectors check count, order and all members
    // together.
    bool operator==(const Entry&) const = default;
};

// Needed in the same unnamed namespace as Entry for gtest to find it. The report id is cast to int
// because a uint8_t would be streamed as a character, and std::dec is restored since std::hex
// sticks to the stream.
void PrintTo(const Entry& e, std::ostream* os)
{
    *os << "{type " << int(e.type) << (e.button ? " button" : " value") << " page 0x" << std::hex << e.page
        << " usage 0x" << e.usageMin << "..0x" << e.usageMax << std::dec << " id " << int(e.reportId) << " index "
        << e.dataIndexMin << ".." << e.dataIndexMax << " count " << e.reportCount << " bits " << e.bitSize
        << " bitField 0x" << std::hex << e.bitField << std::dec << " link " << e.link << "}";
}

// Our capabilities in the order of the expectations: per type input, output,
// feature; within a type the buttons, then the values.
std::vector<Entry> entriesOf(const PreparsedData& data)
{
    // Flattening into one list means that a capability under the wrong type, of the wrong kind or
    // out of order shows up as a plain vector mismatch.
    std::vector<Entry> entries;
    for (const ReportType type : {In, Out, Feat}) {
        for (const ButtonCaps& c : buttonCapsOf(data, type)) {
            entries.push_back({type, true, c.usagePage, c.span.usageMin, c.span.usageMax, c.reportId,
                               c.span.dataIndexMin, c.span.dataIndexMax, c.reportCount, 0, c.bitField,
                               c.linkCollection});
            // Entry has no range flag, so its agreement with the usages is checked here. EXPECT is
            // required: the ASSERT macros return without a value, which does not compile in a
            // function that returns a vector.
            EXPECT_EQ(c.isRange, c.span.usageMin != c.span.usageMax);
        }
        for (const ValueCaps& c : valueCapsOf(data, type)) {
            // Values fill in the bit size where buttons put 0; the remaining members are in the
            // same order.
            entries.push_back({type, false, c.usagePage, c.span.usageMin, c.span.usageMax, c.reportId,
                               c.span.dataIndexMin, c.span.dataIndexMax, c.reportCount, c.bitSize, c.bitField,
                               c.linkCollection});
        }
    }
    return entries;
}

// One row of the table: a descriptor, the collection to look at and what parsing must yield for
// it. A descriptor with several collections can appear in several rows, as the headset does for
// collections 1 and 2.
struct DescriptorCase {
    // Becomes part of the gtest test name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // A view without ownership; the bytes must live as long as the table, which static arrays do.
    std::span<const uint8_t> descriptor;
    // Number of top-level collections in the whole descriptor, checked before the index below is
    // used.
    size_t collections;
    size_t collection;
    // Members left out of a row's designated initializer are 0 and are compared as 0, so a row
    // also states which report types are absent. For the 0xFFA2 device, 63 fields of 8 bits plus
    // the id byte give the length 64.
    Caps caps;
    // Inputs, then outputs, then features, with buttons before values, whatever the descriptor
    // order. That is why the 0xFFA2 output button comes before the output value although its data
    // index is 1 and the value's is 0.
    std::vector<Entry> entries;
};

// Report byte lengths count the report id byte (also for unnumbered reports);
// the entries of a main item with several usages come last usage first, with
// data indices in that order (arrays: in usage list order). A constant
// variable item that names a usage gets an entry and a data index like a data
// item; constant arrays and constant items of usage 0 only take room.
const DescriptorCase kCases[] = {
    {"BootKeyboard", kBootKeyboard, 1, 0,
     Caps{.usage = 0x06, .usagePage = 0x01, .inputReportByteLength = 9, .outputReportByteLength = 2,
          .numberLinkCollectionNodes = 1, .numberInputButtonCaps = 2, .numberInputDataIndices = 8 + 102,
          .numberOutputButtonCaps = 1, .numberOutputDataIndices = 5},
     {{In, true, 0x07, 0xE0, 0xE7, 0, 0, 7, 8, 0, 0x02, 0},
      {In, true, 0x07, 0x00, 0x65, 0, 8, 109, 6, 0, 0x00, 0},
      {Out, true, 0x08, 0x01, 0x05, 0, 0, 4, 5, 0, 0x02, 0}}},
    {"BootMouse", kBootMouse, 1, 0,
     Caps{.usage = 0x02, .usagePage = 0x01, .inputReportByteLength = 4, .numberLinkCollectionNodes = 2,
          .numberInputButtonCaps = 1, .numberInputValueCaps = 2, .numberInputDataIndices = 5},
     {{In, true, 0x09, 1, 3, 0, 0, 2, 3, 0, 0x02, 1},
      {In, false, 0x01, 0x31, 0x31, 0, 3, 3, 1, 8, 0x06, 1},
      {In, false, 0x01, 0x30, 0x30, 0, 4, 4, 1, 8, 0x06, 1}}},
    {"VendorFfa2BeInputAndOutput", kVendorFfa2, 1, 0,
     Caps{.usage = 0x01, .usagePage = 0xFFA2, .inputReportByteLength = 64, .outputReportByteLength = 64,
          .numberLinkCollectionNodes = 1, .numberInputValueCaps = 1, .numberInputDataIndices = 1,
          .numberOutputButtonCaps = 1, .numberOutputValueCaps = 1, .numberOutputDataIndices = 2},
     {{In, false, 0xFFA2, 0xBE, 0xBE, 5, 0, 0, 63, 8, 0x02, 0},
      {Out, true, 0xFFA2, 0x98, 0x98, 6, 1, 1, 1, 0, 0x02, 0},
      {Out, false, 0xFFA2, 0xBE, 0xBE, 5, 0, 0, 63, 8, 0x02, 0}}},
    {"VendorFfa0Buttons", kVendorFfa0, 1, 0,
     Caps{.usage = 0x01, .usagePage = 0xFFA0, .inputReportByteLength = 2, .outputReportByteLength = 2,
          .featureReportByteLength = 2, .numberLinkCollectionNodes = 1, .numberInputButtonCaps = 3,
          .numberInputDataIndices = 3, .numberOutputButtonCaps = 1, .numberOutputDataIndices = 1,
          .numberFeatureButtonCaps = 1, .numberFeatureDataIndices = 1},
     {{In, true, 0xFFA0, 0x71, 0x71, 1, 0, 0, 1, 0, 0x02, 0},
      {In, true, 0xFFA0, 0x31, 0x31, 1, 1, 1, 1, 0, 0x02, 0},
      {In, true, 0xFFA0, 0x30, 0x30, 1, 2, 2, 1, 0, 0x02, 0},
      {Out, true, 0xFFA0, 0x8D, 0x8D, 2, 0, 0, 1, 0, 0x02, 0},
      {Feat, true, 0xFFA0, 0x08, 0x08, 3, 0, 0, 1, 0, 0x02, 0}}},
    {"ConsumerUnnumbered", kConsumer, 1, 0,
     Caps{.usage = 0x01, .usagePage = 0x0C, .inputReportByteLength = 2, .numberLinkCollectionNodes = 1,
          .numberInputButtonCaps = 3, .numberInputDataIndices = 3},
     {{In, true, 0x0C, 0xEA, 0xEA, 0, 0, 0, 1, 0, 0x02, 0},
      {In, true, 0x0C, 0xE9, 0xE9, 0, 1, 1, 1, 0, 0x02, 0},
      {In, true, 0x0C, 0xE2, 0xE2, 0, 2, 2, 1, 0, 0x06, 0}}},
    {"TelephonyAndLeds", kTelephony, 1, 0,
     Caps{.usage = 0x05, .usagePage = 0x0B, .inputReportByteLength = 2, .outputReportByteLength = 2,
          .numberLinkCollectionNodes = 1, .numberInputButtonCaps = 2, .numberInputDataIndices = 2,
          .numberOutputButtonCaps = 3, .numberOutputDataIndices = 3},
     {{In, true, 0x0B, 0x2F, 0x2F, 1, 0, 0, 1, 0, 0x02, 0},
      {In, true, 0x0B, 0x20, 0x20, 1, 1, 1, 1, 0, 0x02, 0},
      {Out, true, 0x08, 0x18, 0x18, 2, 0, 0, 1, 0, 0x02, 0},
      {Out, true, 0x08, 0x17, 0x17, 2, 1, 1, 1, 0, 0x02, 0},
      {Out, true, 0x08, 0x09, 0x09, 2, 2, 2, 1, 0, 0x02, 0}}},
    {"RangedButton", kRangedButton, 1, 0,
     Caps{.usage = 0x03, .usagePage = 0xFFA0, .inputReportByteLength = 2, .numberLinkCollectionNodes = 1,
          .numberInputButtonCaps = 1, .numberInputDataIndices = 4},
     {{In, true, 0x09, 1, 4, 4, 0, 3, 4, 0, 0x02, 0}}},
    {"ValuesAndValueArray", kValues, 1, 0,
     Caps{.usage = 0x04, .usagePage = 0xFFA0, .inputReportByteLength = 6, .numberLinkCollectionNodes = 1,
          .numberInputValueCaps = 2, .numberInputDataIndices = 2},
     {{In, false, 0xFFA0, 0x40, 0x40, 0, 0, 0, 1, 12, 0x02, 0},
      {In, false, 0xFFA0, 0x41, 0x41, 0, 1, 1, 3, 8, 0x02, 0}}},
    {"HeadsetTelephonyCollection", kHeadset, 4, 1,
     Caps{.usage = 0x05, .usagePage = 0x0B, .inputReportByteLength = 3, .outputReportByteLength = 3,
          .numberLinkCollectionNodes = 1, .numberInputButtonCaps = 5, .numberInputDataIndices = 14,
          .numberOutputButtonCaps = 4, .numberOutputValueCaps = 1, .numberOutputDataIndices = 5},
     {{In, true, 0x0B, 0x24, 0x24, 2, 0, 0, 1, 0, 0x02, 0},
      {In, true, 0x0B, 0x21, 0x21, 2, 1, 1, 1, 0, 0x02, 0},
      {In, true, 0x0B, 0x2F, 0x2F, 2, 2, 2, 1, 0, 0x02, 0},
      {In, true, 0x0B, 0x20, 0x20, 2, 3, 3, 1, 0, 0x02, 0},
      {In, true, 0x0B, 0xB0, 0xB9, 2, 4, 13, 1, 0, 0x00, 0},
      {Out, true, 0x08, 0x20, 0x20, 3, 0, 0, 1, 0, 0x02, 0},
      {Out, true, 0x08, 0x18, 0x18, 3, 1, 1, 1, 0, 0x02, 0},
      {Out, true, 0x08, 0x17, 0x17, 3, 2, 2, 1, 0, 0x02, 0},
      {Out, true, 0x08, 0x09, 0x09, 3, 3, 3, 1, 0, 0x02, 0},
      {Out, false, 0x0B, 0x9E, 0x9E, 3, 4, 4, 1, 8, 0x02, 0}}},
    {"HeadsetVendorFfa0Collection", kHeadset, 4, 2,
     Caps{.usage = 0x01, .usagePage = 0xFFA0, .inputReportByteLength = 3, .outputReportByteLength = 2,
          .featureReportByteLength = 2, .numberLinkCollectionNodes = 1, .numberInputButtonCaps = 3,
          .numberInputValueCaps = 1, .numberInputDataIndices = 4, .numberOutputButtonCaps = 1,
          .numberOutputDataIndices = 1, .numberFeatureButtonCaps = 1, .numberFeatureDataIndices = 1},
     {{In, true, 0xFFA0, 0x71, 0x71, 4, 0, 0, 1, 0, 0x02, 0},
      {In, true, 0xFFA0, 0x31, 0x31, 4, 1, 1, 1, 0, 0x02, 0},
      {In, true, 0xFFA0, 0x30, 0x30, 4, 2, 2, 1, 0, 0x02, 0},
      {In, false, 0xFFA0, 0x40, 0x40, 4, 3, 3, 1, 8, 0x02, 0},
      {Out, true, 0xFFA0, 0x8D, 0x8D, 5, 0, 0, 1, 0, 0x02, 0},
      {Feat, true, 0xFFA0, 0x08, 0x08, 6, 0, 0, 1, 0, 0x02, 0}}},
    {"ConstantItems", kConstantItems, 1, 0,
     Caps{.usage = 0x05, .usagePage = 0xFFA0, .inputReportByteLength = 2, .featureReportByteLength = 3,
          .numberLinkCollectionNodes = 1, .numberInputButtonCaps = 2, .numberInputDataIndices = 2,
          .numberFeatureButtonCaps = 2, .numberFeatureValueCaps = 1, .numberFeatureDataIndices = 3},
     {{In, true, 0xFFA0, 0x23, 0x23, 2, 0, 0, 1, 0, 0x03, 0},
      {In, true, 0xFFA0, 0x25, 0x25, 2, 1, 1, 1, 0, 0x02, 0},
      {Feat, true, 0xFFA0, 0x20, 0x20, 1, 0, 0, 1, 0, 0x03, 0},
      {Feat, true, 0xFFA0, 0x22, 0x22, 1, 1, 1, 1, 0, 0x02, 0},
      {Feat, false, 0xFFA0, 0x21, 0x21, 1, 2, 2, 1, 8, 0x03, 0}}},
};

// Prints the name alone, because otherwise gtest would dump the raw bytes of the row as its
// parameter.
void PrintTo(const DescriptorCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; it only gives the parameterized test a suite to be instantiated for.
class DescriptorTable : public testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTable, GivesTheHandComputedCapabilities)
{
    const DescriptorCase& c = GetParam();
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    std::string error;
    // ASSERT, not EXPECT: after a failed parse there is no collection to index below. The parser's
    // text is streamed so that a failure says what it objected to.
    ASSERT_EQ(parseReportDescriptor(c.descriptor, collections, &error), Status::Success) << error;
    ASSERT_EQ(collections.size(), c.collections);
    const PreparsedData& data = *collections[c.collection];
    // The summary and the detailed list are checked separately, so their counts must agree. For
    // the keyboard, 8 modifier usages and usages 0x00 to 0x65 make 8 + 102 = 110 input data
    // indices.
    EXPECT_EQ(capsOf(data), c.caps);
    EXPECT_EQ(entriesOf(data), c.entries);
}

// The lambda names the instances after their rows in place of a running number, so a single
// descriptor can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(HandComputed, DescriptorTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

// Nodes are numbered in the order in which their collections open: Application 0, Physical 1,
// Logical 2, Report 3. The sibling chain runs the other way: node 0 points to child 2, child 2 to
// sibling 1, and sibling 1 ends the chain with 0. Code that walks children must therefore not
// expect descriptor order.
TEST(DescriptorParser, LinkCollectionsChainChildrenFromTheLastDeclared)
{
    // Application (page 1, usage 2) holding Physical (usage 1) then Logical
    // (no usage, page 9 by then), the Logical holding a Report collection.
    const uint8_t descriptor[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0,
                                  0x05, 0x09, 0xA1, 0x02, 0x09, 0x05, 0xA1, 0x03, 0xC0, 0xC0, 0xC0};
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    ASSERT_EQ(parseReportDescriptor(descriptor, collections), Status::Success);
    const auto links = linkCollectionsOf(*collections[0]);
    // The loop below indexes `expected` by the size of `links`, so a fifth node would read past
    // the table without this stop.
    ASSERT_EQ(links.size(), 4u);
    const LinkCollectionNode expected[] = {
        // usage, page, parent, children, next sibling, first child, type
        {0x02, 0x01, 0, 2, 0, 2, 1, false},
        {0x01, 0x01, 0, 0, 0, 0, 0, false},
        {0x00, 0x09, 0, 1, 1, 3, 2, false},
        {0x05, 0x09, 2, 0, 0, 0, 3, false},
    };
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].linkUsage, expected[i].linkUsage) << i;
        // Node 2 has usage 0 but page 9: a usage is local and was used up by the Physical
        // collection, while the page is global and stays in force.
        EXPECT_EQ(links[i].linkUsagePage, expected[i].linkUsagePage) << i;
        EXPECT_EQ(links[i].parent, expected[i].parent) << i;
        // Counts direct children only: node 0 has 2 although three nodes lie below it.
        EXPECT_EQ(links[i].numberOfChildren, expected[i].numberOfChildren) << i;
        // 0 means no further sibling. It cannot be mistaken for a node, because node 0 is the root
        // and is nobody's sibling.
        EXPECT_EQ(links[i].nextSibling, expected[i].nextSibling) << i;
        EXPECT_EQ(links[i].firstChild, expected[i].firstChild) << i;
        EXPECT_EQ(links[i].collectionType, expected[i].collectionType) << i;
    }
}

// Covers both mismatches between usages and fields. Fields are dealt out in usage order, but the
// capabilities are listed from the last usage back, so usage 5 gets data index 0 and usage 1,
// which owns the first field, gets index 4.
TEST(DescriptorParser, VariableItemGivesLeftoverFieldsToTheLastUsageAndDropsUsagesWithoutField)
{
    // Usages 1, 2..4, 5 over 6 fields of 8 bits: 1 takes field 0, 2..4 fields
    // 1..3, 5 fields 4..5 (a value array). Then usages 6, 7, 8 over 2 fields:
    // 8 has no field.
    const uint8_t descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                  0x75, 0x08, 0x95, 0x06, 0x09, 0x01, 0x19, 0x02, 0x29, 0x04, 0x09, 0x05,
                                  0x81, 0x02, 0x95, 0x02, 0x09, 0x06, 0x09, 0x07, 0x09, 0x08, 0x81, 0x02, 0xC0};
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    ASSERT_EQ(parseReportDescriptor(descriptor, collections), Status::Success);
    const std::vector<Entry> expected = {
        {In, false, 0xFF00, 5, 5, 0, 0, 0, 2, 8, 0x02, 0},
        {In, false, 0xFF00, 2, 4, 0, 1, 3, 3, 8, 0x02, 0},
        {In, false, 0xFF00, 1, 1, 0, 4, 4, 1, 8, 0x02, 0},
        {In, false, 0xFF00, 7, 7, 0, 5, 5, 1, 8, 0x02, 0},
        {In, false, 0xFF00, 6, 6, 0, 6, 6, 1, 8, 0x02, 0},
    };
    // The second item continues the numbering at 5. Its usages 6 and 7 take the two fields, and
    // usage 8 leaves neither an entry nor a gap in the indices.
    EXPECT_EQ(entriesOf(*collections[0]), expected);
    // One id byte, 6 bytes from the first item and 2 from the second.
    EXPECT_EQ(capsOf(*collections[0]).inputReportByteLength, 9);
}

// Each inherited or restored global shows in an entry: page, report id and bit size differ between
// the pushed state and the changed one, so a Pop that forgot one of them would alter the second
// row.
TEST(DescriptorParser, GlobalsCarryAcrossCollectionsAndPushPopRestoresThem)
{
    // Push (page 0xFF00, 8 bits, id 1), change to page 0x0C, 4 bits, id 2,
    // Pop: the value after Pop is back on 0xFF00, 8 bits, id 1. The second
    // collection inherits every global.
    const uint8_t descriptor[] = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x01, 0x15, 0x00, 0x25, 0x0F,
        0xA4, 0x05, 0x0C, 0x75, 0x04, 0x85, 0x02, 0x09, 0x20, 0x81, 0x02, 0xB4, 0x09, 0x21, 0x81, 0x02, 0xC0,
        0x09, 0x02, 0xA1, 0x01, 0x09, 0x22, 0x81, 0x02, 0xC0};
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    ASSERT_EQ(parseReportDescriptor(descriptor, collections), Status::Success);
    // Both collections are indexed below.
    ASSERT_EQ(collections.size(), 2u);
    const std::vector<Entry> first = {
        {In, false, 0x0C, 0x20, 0x20, 2, 0, 0, 1, 4, 0x02, 0},
        {In, false, 0xFF00, 0x21, 0x21, 1, 1, 1, 1, 8, 0x02, 0},
    };
    // These usages come from two main items, so they keep descriptor order; the reversal applies
    // within one main item.
    EXPECT_EQ(entriesOf(*collections[0]), first);
    // Report 1 holds 8 bits in the first collection and 8 more in the second.
    EXPECT_EQ(capsOf(*collections[0]).inputReportByteLength, 3);
    // Data indices start again at 0 in the new collection, while page, id, size and count are
    // still those set in the first.
    const std::vector<Entry> second = {{In, false, 0xFF00, 0x22, 0x22, 1, 0, 0, 1, 8, 0x02, 0}};
    EXPECT_EQ(entriesOf(*collections[1]), second);
    EXPECT_EQ(capsOf(*collections[1]).usage, 2);
    // The page of the collection itself also comes from the inherited global, as the second
    // collection sets no page of its own.
    EXPECT_EQ(capsOf(*collections[1]).usagePage, 0xFF00);
}

// In a four-byte usage the upper 16 bits are the page and the lower 16 the usage, so 0x000C00E9 is
// usage 0xE9 on page 0x0C. The next item shows that this page does not stick: 0x30 is back on
// 0xFF00.
TEST(DescriptorParser, ExtendedUsagesCarryTheirOwnPageAndDelimitersKeepTheFirstUsage)
{
    // Usage 0x000C00E9 (4 bytes) under page 0xFF00; a delimited set of 0x30
    // and 0x31 keeps 0x30.
    const uint8_t descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75,
                                  0x01, 0x95, 0x01, 0x0B, 0xE9, 0x00, 0x0C, 0x00, 0x81, 0x02, 0xA9, 0x01,
                                  0x09, 0x30, 0x09, 0x31, 0xA9, 0x00, 0x81, 0x02, 0xC0};
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    ASSERT_EQ(parseReportDescriptor(descriptor, collections), Status::Success);
    const std::vector<Entry> expected = {
        {In, true, 0x0C, 0xE9, 0xE9, 0, 0, 0, 1, 0, 0x02, 0},
        {In, true, 0xFF00, 0x30, 0x30, 0, 1, 1, 1, 0, 0x02, 0},
    };
    // Exactly two entries: the alternative usage 0x31 adds no capability and uses no data index.
    EXPECT_EQ(entriesOf(*collections[0]), expected);
}

// ---- refusals ----

struct Refusal {
    const char* name;
    // Owned bytes, unlike the view in DescriptorCase, because most rows build their descriptor in
    // a helper that returns a temporary.
    std::vector<uint8_t> descriptor;
    const char* because; // part of the error text
};

// Wraps the body in a valid Application collection (page 0xFF00, usage 1) and its end item, 8
// bytes in all, so that the body is what gets refused and not a missing collection.
std::vector<uint8_t> inCollection(std::vector<uint8_t> body)
{
    std::vector<uint8_t> bytes = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(0xC0);
    return bytes;
}

// Gives 4097 bytes, one above the limit: the empty collection has 8, and 4096 - 8 + 1 = 4089 zeros
// are added.
std::vector<uint8_t> oversized()
{
    std::vector<uint8_t> bytes = inCollection({});
    // Inserted before the final byte so that the collection still closes. A zero byte is a
    // complete item with no data, so the padding does not end in a truncated item.
    bytes.insert(bytes.end() - 1, kMaxDescriptorSize - bytes.size() + 1, 0x00); // Input items with no data
    return bytes;
}

const Refusal kRefusals[] = {
    {"Empty", {}, "empty report descriptor"},
    {"Oversized", oversized(), "exceeds 4096"},
    {"TruncatedItemData", {0x05, 0x01, 0x09}, "the descriptor ends first"},
    {"TruncatedFourByteItem", inCollection({0x27, 0xFF, 0xFF}), "the descriptor ends first"},
    {"LongItem", {0xFE, 0x01, 0x10, 0x00}, "long item"},
    {"UnclosedCollection", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, "not closed"},
    {"EndWithoutCollection", {0xC0}, "end collection without collection"},
    {"NoCollection", {0x05, 0x01, 0x09, 0x02}, "no top-level collection"},
    {"MainItemOutsideCollection", {0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02}, "outside any collection"},
    {"PushBeyondFour", inCollection({0xA4, 0xA4, 0xA4, 0xA4, 0xA4}), "push beyond a depth of 4"},
    {"PopWithoutPush", inCollection({0xB4}), "pop without push"},
    {"ReportIdZero", inCollection({0x85, 0x00}), "report id 0 is invalid"},
    {"ReportId256", inCollection({0x86, 0x00, 0x01}), "report id 256 is invalid"},
    {"ReportSize257", inCollection({0x76, 0x01, 0x01}), "report size 257 exceeds 256"},
    {"ReportCount12289", inCollection({0x96, 0x01, 0x30}), "report count 12289 exceeds 12288"},
    {"ReportBeyond16KiB", inCollection({0x76, 0x00, 0x01, 0x96, 0x00, 0x30, 0x09, 0x01, 0x81, 0x02}),
     "grows beyond 16384 bytes"},
    {"TooManyUsages", inCollection({0x19, 0x00, 0x2A, 0xFF, 0xFF}), "more than 12288 usages"},
    {"UsageMinimumAlone", inCollection({0x75, 0x01, 0x95, 0x01, 0x19, 0x01, 0x81, 0x02}),
     "usage minimum 0x1 without usage maximum"},
    {"UsageMaximumBelowMinimum", inCollection({0x19, 0x05, 0x29, 0x04}), "below usage minimum"},
    {"UsageRangeAcrossPages", inCollection({0x1B, 0x01, 0x00, 0x09, 0x00, 0x2B, 0x05, 0x00, 0x0C, 0x00}),
     "usage range from page 0x9 to page 0xc"},
    {"NestedDelimiter", inCollection({0xA9, 0x01, 0xA9, 0x01}), "nested delimiter"},
    {"DelimiterClosedUnopened", inCollection({0xA9, 0x00}), "delimiter closed without being opened"},
    {"MainItemInOpenDelimiter", inCollection({0xA9, 0x01, 0x09, 0x01, 0x81, 0x02}), "open delimiter set"},
    {"UnknownGlobalTag", inCollection({0xC5, 0x00}), "unknown global item tag 0xc"},
    {"UsagePageAbove16Bits", inCollection({0x07, 0x00, 0x00, 0x01, 0x00}), "usage page 0x10000"},
};

// Keeps the 4097 bytes of the oversized row out of the test output.
void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class Refused : public testing::TestWithParam<Refusal> {};

// Multi-byte data is little-endian: 0x96 0x01 0x30 is count 0x3001, which is 12289. The 16 KiB row
// keeps to both single limits, 256 bits and 12288 fields, and is refused for their product of
// 393216 bytes.
TEST_P(Refused, WithATextSayingWhy)
{
    const Refusal& r = GetParam();
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    collections.push_back(nullptr); // the out list is emptied on failure
    std::string error;
    // All malformed input shares this one status, so the text is what tells the reasons apart.
    EXPECT_EQ(parseReportDescriptor(r.descriptor, collections, &error), Status::InvalidPreparsedData);
    EXPECT_TRUE(collections.empty());
    // Matching a part of the text proves that the intended check fired, and leaves the rest of the
    // wording free to change.
    EXPECT_NE(error.find(r.because), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Malformed, Refused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// The counterpart to the refusals: stack depth 4, report id 255, 256-bit fields and 4096
// descriptor bytes must all pass at once. Four Pops balance the Pushes before the globals are set,
// so they cannot undo the id or the size.
TEST(DescriptorParser, AcceptsEveryLimitExactly)
{
    std::vector<uint8_t> full = inCollection({0xA4, 0xA4, 0xA4, 0xA4, 0xB4, 0xB4, 0xB4, 0xB4, // push depth 4
                                              0x85, 0xFF,                                     // report id 255
                                              0x76, 0x00, 0x01, 0x95, 0x3F,                   // 256 bits x 63
                                              0x09, 0x01, 0x81, 0x02});
    // The 27 bytes so far get 4069 zeros, placed after the Input item and before the end of the
    // collection.
    full.insert(full.end() - 1, kMaxDescriptorSize - full.size(), 0x00); // pad to 4096 bytes
    // Guards the padding arithmetic; a shorter descriptor would pass without testing the limit.
    ASSERT_EQ(full.size(), kMaxDescriptorSize);
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    std::string error;
    ASSERT_EQ(parseReportDescriptor(full, collections, &error), Status::Success) << error;
    // 63 fields of 256 bits are 63 * 32 = 2016 bytes, and the id byte makes 2017. The padding
    // items must add no room to the report.
    EXPECT_EQ(capsOf(*collections[0]).inputReportByteLength, 1 + 63 * 32);
}

} // namespace
} // namespace platform::hid
