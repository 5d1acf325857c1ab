// KRVHID report parsing over parsers of the test descriptors.

#include "devicecore/hid/hidal_parsing.h"

#include "platform/hid/hid_parser.h"
#include "testdata/hid/descriptors.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <functional>
#include <string>
#include <vector>

namespace KRVHID {
namespace {

using namespace krvtest::descriptors;
using Bytes = std::vector<uint8_t>;
using Usages = std::vector<uint16_t>;

// Parses the descriptor and wraps one of its top-level collections, picked by position. A parse
// failure only records a test failure and goes on, so at() is what stops a test whose collection
// is missing: it throws instead of handing out a parser on nothing.
HIDAL_Parser parserOf(std::span<const uint8_t> descriptor, size_t collection = 0)
{
    std::vector<std::shared_ptr<const platform::hid::PreparsedData>> collections;
    EXPECT_EQ(platform::hid::parseReportDescriptor(descriptor, collections), platform::hid::Status::Success);
    return HIDAL_Parser{collections.at(collection), nullptr};
}

TEST(HidalParsing, GetDataWithoutDataItemsGivesNullAndZero)
{
    const HIDAL_Parser mouse = parserOf(kBootMouse);
    Bytes report = {0x00, 0x00, 0x00, 0x00};
    // Starts at a value no expected result has, so the later check for 0 shows that the call wrote
    // the output even though it answered HIDAL_NULL.
    uint32_t value = 77;
    EXPECT_EQ(hidal_get_max_data_index(mouse, HIDAL_REPORT_FEATURE), 0u);
    EXPECT_EQ(hidal_get_data(mouse, HIDAL_REPORT_FEATURE, 0, &value, report.data(), 4), HIDAL_NULL);
    EXPECT_EQ(value, 0u);
}

TEST(HidalParsing, GetDataFindsTheIndexOrLeavesZero)
{
    const HIDAL_Parser mouse = parserOf(kBootMouse);
    // Byte 0 is the report id, 0 for this mouse. In byte 1, 0x02 is bit 1, so button 2 alone is
    // on.
    const Bytes report = {0x00, 0x02, 0x10, 0xF0}; // button 2, X 0x10, Y 0xF0
    uint32_t value = 77;
    // Data indexes do not follow the byte order. The three buttons come first, yet X, in the byte
    // right after them, has index 4 and not 3.
    EXPECT_EQ(hidal_get_data(mouse, HIDAL_REPORT_INPUT, 4, &value, report.data(), 4), HIDAL_OK);
    EXPECT_EQ(value, 0x10u) << "X has data index 4";
    EXPECT_EQ(hidal_get_data(mouse, HIDAL_REPORT_INPUT, 1, &value, report.data(), 4), HIDAL_OK);
    EXPECT_EQ(value, 1u) << "button 2 is on";
    EXPECT_EQ(hidal_get_data(mouse, HIDAL_REPORT_INPUT, 0, &value, report.data(), 4), HIDAL_OK);
    EXPECT_EQ(value, 0u) << "button 1 is off: no item, value 0";
    // Index 9 lies beyond the five items of the mouse's input report, and the answer is still
    // HIDAL_OK with 0. A caller therefore cannot tell an unknown index from a button that is off
    // by the result alone.
    EXPECT_EQ(hidal_get_data(mouse, HIDAL_REPORT_INPUT, 9, &value, report.data(), 4), HIDAL_OK);
    EXPECT_EQ(value, 0u);
    // The X byte is at offset 2 and would fit in 3 bytes, but the length must match the whole
    // report of 4 before anything is read.
    EXPECT_EQ(hidal_get_data(mouse, HIDAL_REPORT_INPUT, 4, &value, report.data(), 3), HIDAL_INVALID_REPORT_LENGTH);
    EXPECT_EQ(value, 0u);
}

TEST(HidalParsing, UnsetOfAUsageThatIsNotSetSucceeds)
{
    const HIDAL_Parser ffa0 = parserOf(kVendorFfa0);
    Bytes report(2);
    ASSERT_EQ(hidal_init_report_buffer_for_id(ffa0, HIDAL_REPORT_OUTPUT, 2, report.data(), 2), HIDAL_OK);
    const uint16_t usage = 0x8D;
    uint32_t length = 1;
    // The button is off after the init, so there is nothing to clear. The result is turned into
    // success, but the length is still written back as on a failure.
    EXPECT_EQ(hidal_unset_usages(ffa0, HIDAL_REPORT_OUTPUT, 0xFFA0, &usage, &length, report.data(), 2), HIDAL_OK);
    EXPECT_EQ(report, (Bytes{0x02, 0x00}));
    EXPECT_EQ(length, 0u) << "the position of the usage that was not set";
    // The call before left 0 here. Without this reset the next call would be asked to set no
    // usages at all.
    length = 1;
    ASSERT_EQ(hidal_set_usages(ffa0, HIDAL_REPORT_OUTPUT, 0xFFA0, &usage, &length, report.data(), 2), HIDAL_OK);
    EXPECT_EQ(report, (Bytes{0x02, 0x01}));
    // A full success leaves the count as it was, which is why the following unset can use the same
    // variable without a reset.
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(hidal_unset_usages(ffa0, HIDAL_REPORT_OUTPUT, 0xFFA0, &usage, &length, report.data(), 2), HIDAL_OK);
    EXPECT_EQ(report, (Bytes{0x02, 0x00}));
}

TEST(HidalParsing, ValueArraySizeRoundsBitsUpToBytes)
{
    const HIDAL_Parser values = parserOf(kValues);
    EXPECT_EQ(hidal_get_value_array_size(values, HIDAL_REPORT_INPUT, 0xFFA0, 0x41), 3u); // 8 bits x 3
    // 12 bits do not fill two bytes, but one byte would cut them off: (12 + 7) / 8 = 2.
    EXPECT_EQ(hidal_get_value_array_size(values, HIDAL_REPORT_INPUT, 0xFFA0, 0x40), 2u); // 12 bits x 1
    // The size has no status beside it, so 0 stands for each failure: here a usage that is not
    // there, and below a usage that exists for input but not for output.
    EXPECT_EQ(hidal_get_value_array_size(values, HIDAL_REPORT_INPUT, 0xFFA0, 0x42), 0u);
    EXPECT_EQ(hidal_get_value_array_size(values, HIDAL_REPORT_OUTPUT, 0xFFA0, 0x41), 0u);

    // The three 8-bit values of usage 0x41 fill bytes 3 to 5, behind the id byte and the two bytes
    // before them.
    const Bytes report = {0x00, 0x00, 0x00, 0x11, 0x22, 0x33};
    Bytes out(3);
    EXPECT_EQ(hidal_get_value_array(values, HIDAL_REPORT_INPUT, 0xFFA0, 0x41, out.data(), 3, report.data(), 6),
              HIDAL_OK);
    EXPECT_EQ(out, (Bytes{0x11, 0x22, 0x33}));
    // Two bytes cannot take the three values. The call refuses the buffer instead of copying the
    // part that fits.
    EXPECT_EQ(hidal_get_value_array(values, HIDAL_REPORT_INPUT, 0xFFA0, 0x41, out.data(), 2, report.data(), 6),
              HIDAL_BUFFER_TOO_SMALL);
    // Usage 0x40 has a report count of 1, so it is a single value. The buffer is large enough for
    // its 2 bytes, which leaves the count as the reason for the refusal.
    EXPECT_EQ(hidal_get_value_array(values, HIDAL_REPORT_INPUT, 0xFFA0, 0x40, out.data(), 3, report.data(), 6),
              HIDAL_NOT_VALUE_ARRAY);
}

TEST(HidalParsing, RangedButtonGivesOneRecordOfItsFirstUsageAndOneErrorLine)
{
    // Has to exist before the capabilities are read, since the error line counted at the end is
    // logged during that call.
    krvtest::LogCapture capture;
    const HIDAL_Parser ranged = parserOf(kRangedButton);
    std::vector<HIDAL_ButtonCaps> records;
    ASSERT_EQ(hidal_get_button_caps(ranged, HIDAL_REPORT_INPUT, records), HIDAL_OK);
    // The range is not expanded into one record per usage. isRange stays true, so a caller can
    // still see that the record names only the start of a range.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].isRange);
    EXPECT_EQ(records[0].usagePage, 0x09);
    EXPECT_EQ(records[0].usage, 1);
    EXPECT_EQ(records[0].dataIndex, 0);
    EXPECT_EQ(records[0].reportId, 4);
    EXPECT_EQ(capture.count("KRVHID::toButtonCapsRecord - A ranged button usage encountered - this is not supported"),
              1u);
}

TEST(HidalParsing, StatusesOfLookupsAndBuffers)
{
    const HIDAL_Parser phone = parserOf(kTelephony);
    // Report id 1 with bits 0 and 1 on, so two usages are expected. The checks below also fix
    // their order, 0x2F before 0x20, which is not ascending.
    Bytes input = {0x01, 0x03};
    Usages list(4);
    uint32_t length = 4;
    ASSERT_EQ(hidal_get_usages(phone, HIDAL_REPORT_INPUT, 0x0B, list.data(), &length, input.data(), 2), HIDAL_OK);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(list[0], 0x2F);
    EXPECT_EQ(list[1], 0x20);

    // On input the length is the room in the list. It is overwritten by each call, so the test
    // sets it again before the next one.
    length = 1;
    EXPECT_EQ(hidal_get_usages(phone, HIDAL_REPORT_INPUT, 0x0B, list.data(), &length, input.data(), 2),
              HIDAL_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 2u) << "the length needed is written back";

    length = 4;
    EXPECT_EQ(hidal_get_usages(phone, HIDAL_REPORT_INPUT, 0x0B, list.data(), &length, input.data(), 1),
              HIDAL_INVALID_REPORT_LENGTH);
    // Nothing was read, so the length drops from 4 to 0 and a caller that loops over the list
    // without checking the result sees no entries.
    EXPECT_EQ(length, 0u);
    // The page does have input buttons, but not in a report with id 2. That is told apart from a
    // page the collection lacks, as with 0x0C below.
    Bytes wrongId = {0x02, 0x03};
    length = 4;
    EXPECT_EQ(hidal_get_usages(phone, HIDAL_REPORT_INPUT, 0x0B, list.data(), &length, wrongId.data(), 2),
              HIDAL_INCOMPATIBLE_REPORT_ID);
    length = 4;
    EXPECT_EQ(hidal_get_usages(phone, HIDAL_REPORT_INPUT, 0x0C, list.data(), &length, input.data(), 2),
              HIDAL_USAGE_NOT_FOUND);

    Bytes leds(2);
    EXPECT_EQ(hidal_init_report_buffer_for_id(phone, HIDAL_REPORT_OUTPUT, 3, leds.data(), 2),
              HIDAL_REPORT_DOES_NOT_EXIST);
    ASSERT_EQ(hidal_init_report_buffer_for_id(phone, HIDAL_REPORT_OUTPUT, 2, leds.data(), 2), HIDAL_OK);
    // The first LED exists in this output report and the second does not, so the call fails
    // halfway through the list.
    const uint16_t ledUsages[] = {0x18, 0x2A};
    length = 2;
    EXPECT_EQ(hidal_set_usages(phone, HIDAL_REPORT_OUTPUT, 0x08, ledUsages, &length, leds.data(), 2),
              HIDAL_USAGE_NOT_FOUND);
    EXPECT_EQ(length, 1u) << "the position of the usage that failed";
    // Setting usages is not all or nothing: bit 2 (0x04) for usage 0x18 stays on after the
    // failure. A caller that needs the old report has to keep a copy.
    EXPECT_EQ(leds, (Bytes{0x02, 0x04})) << "Ring was set before";

    // Buttons and values are looked up separately. Usage 0x18 was just set as a button, yet the
    // value lookup does not find it.
    uint32_t value = 0;
    EXPECT_EQ(hidal_get_value(phone, HIDAL_REPORT_OUTPUT, 0x08, 0x18, &value, leds.data(), 2),
              HIDAL_USAGE_NOT_FOUND)
        << "a button is not a value";
}

TEST(HidalParsing, ParserWithoutDataAndNullPointers)
{
    // A default-constructed parser holds no parsed data. The other arguments are usable, so the
    // parser is what each call below rejects.
    const HIDAL_Parser empty;
    Bytes report(4);
    uint32_t value = 0;
    uint32_t length = 1;
    uint16_t usage = 1;
    std::vector<HIDAL_ButtonCaps> buttons;
    std::vector<HIDAL_ValueCaps> values;
    EXPECT_EQ(hidal_init_report_buffer_for_id(empty, HIDAL_REPORT_INPUT, 0, report.data(), 4), HIDAL_INVALID_PARSER);
    EXPECT_EQ(hidal_get_value(empty, HIDAL_REPORT_INPUT, 1, 0x30, &value, report.data(), 4), HIDAL_INVALID_PARSER);
    EXPECT_EQ(hidal_set_usages(empty, HIDAL_REPORT_INPUT, 9, &usage, &length, report.data(), 4),
              HIDAL_INVALID_PARSER);
    EXPECT_EQ(hidal_get_button_caps(empty, HIDAL_REPORT_INPUT, buttons), HIDAL_INVALID_PARSER);
    EXPECT_EQ(hidal_get_value_caps(empty, HIDAL_REPORT_INPUT, values), HIDAL_INVALID_PARSER);
    // These two return a plain number and have no way to report a bad parser, so they answer 0,
    // the same as for a usage that is not there.
    EXPECT_EQ(hidal_get_max_usage_list_len(empty, HIDAL_REPORT_INPUT, 0), 0u);
    EXPECT_EQ(hidal_get_value_array_size(empty, HIDAL_REPORT_INPUT, 1, 0x30), 0u);

    // The parser and the length of 4 are valid from here on, which leaves the null pointer as the
    // only reason for HIDAL_ERROR.
    const HIDAL_Parser mouse = parserOf(kBootMouse);
    EXPECT_EQ(hidal_get_value(mouse, HIDAL_REPORT_INPUT, 1, 0x30, &value, nullptr, 4), HIDAL_ERROR);
    EXPECT_EQ(hidal_get_value(mouse, HIDAL_REPORT_INPUT, 1, 0x30, nullptr, report.data(), 4), HIDAL_ERROR);
    EXPECT_EQ(hidal_get_usages(mouse, HIDAL_REPORT_INPUT, 9, nullptr, &length, report.data(), 4), HIDAL_ERROR);
    EXPECT_EQ(hidal_get_usage_list_difference(nullptr, &usage, &usage, &usage, 1), HIDAL_ERROR);
}

TEST(HidalParsing, ValuesAndUsageListDifference)
{
    const HIDAL_Parser mouse = parserOf(kBootMouse);
    // Zero-filled by the vector, which is already a valid empty report here because the mouse uses
    // report id 0.
    Bytes report(4);
    ASSERT_EQ(hidal_set_value(mouse, HIDAL_REPORT_INPUT, 0x01, 0x31, 0x7F, report.data(), 4), HIDAL_OK);
    EXPECT_EQ(report, (Bytes{0x00, 0x00, 0x00, 0x7F}));
    uint32_t value = 0;
    ASSERT_EQ(hidal_get_value(mouse, HIDAL_REPORT_INPUT, 0x01, 0x31, &value, report.data(), 4), HIDAL_OK);
    EXPECT_EQ(value, 0x7Fu);
    EXPECT_EQ(hidal_get_max_usage_list_len(mouse, HIDAL_REPORT_INPUT, 0x09), 3u);
    // Three buttons can be on at once. The five data items of the next check are those buttons
    // plus X and Y.
    EXPECT_EQ(hidal_get_max_data_index(mouse, HIDAL_REPORT_INPUT), 5u);

    const uint16_t previous[] = {1, 2, 0};
    const uint16_t current[] = {2, 3, 0};
    // Left uninitialised on purpose of the check: the zeros expected after the single entry must
    // have been written by the call.
    uint16_t breaks[3];
    uint16_t makes[3];
    // Usage 2 is in both lists and so appears in neither result. Usage 1 is only in the previous
    // list and counts as released, usage 3 only in the current one and counts as pressed.
    ASSERT_EQ(hidal_get_usage_list_difference(previous, current, breaks, makes, 3), HIDAL_OK);
    EXPECT_EQ(Usages(breaks, breaks + 3), (Usages{1, 0, 0}));
    EXPECT_EQ(Usages(makes, makes + 3), (Usages{3, 0, 0}));
}

TEST(HidalParsing, CapabilityRecordsCopyEveryField)
{
    // The headset descriptor has several top-level collections, and position 2 is the one on page
    // 0xFFA0.
    const HIDAL_Parser ffa0 = parserOf(kHeadset, 2);
    std::vector<HIDAL_ValueCaps> values;
    ASSERT_EQ(hidal_get_value_caps(ffa0, HIDAL_REPORT_INPUT, values), HIDAL_OK);
    ASSERT_EQ(values.size(), 1u);
    const HIDAL_ValueCaps& v = values[0];
    EXPECT_EQ(v.usagePage, 0xFFA0);
    EXPECT_EQ(v.reportId, 4);
    EXPECT_FALSE(v.isAlias);
    // The flags below follow from this field: 0x02 marks a variable item, while the bits for
    // relative (0x04) and null state (0x40) are clear. Hence isAbsolute is true and hasNull is
    // false.
    EXPECT_EQ(v.bitField, 0x02);
    EXPECT_EQ(v.linkCollection, 0);
    EXPECT_EQ(v.linkUsagePage, 0xFFA0);
    EXPECT_EQ(v.linkUsage, 0x01);
    EXPECT_FALSE(v.isRange);
    EXPECT_TRUE(v.isAbsolute);
    EXPECT_FALSE(v.hasNull);
    EXPECT_EQ(v.bitSize, 8);
    EXPECT_EQ(v.reportCount, 1);
    EXPECT_EQ(v.logicalMin, 0);
    EXPECT_EQ(v.logicalMax, 255);
    // isRange is false, so the usage and data index are read through notRange. A ranged record is
    // read through range instead, as at the end of this test.
    EXPECT_EQ(v.notRange.usage, 0x40);
    // Data indexes are shared by buttons and values of a report type: the three buttons take 0 to
    // 2, and this value comes next.
    EXPECT_EQ(v.notRange.dataIndex, 3);

    std::vector<HIDAL_ButtonCaps> buttons;
    ASSERT_EQ(hidal_get_button_caps(ffa0, HIDAL_REPORT_INPUT, buttons), HIDAL_OK);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[2].usage, 0x30);
    EXPECT_EQ(buttons[2].dataIndex, 2);
    EXPECT_EQ(buttons[2].linkUsagePage, 0xFFA0);
    EXPECT_EQ(buttons[2].linkUsage, 0x01);
    EXPECT_TRUE(buttons[2].isAbsolute);

    // A ranged value keeps its whole range.
    const uint8_t ranged[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02,
                              0x19, 0x10, 0x29, 0x11, 0x81, 0x02, 0xC0};
    std::vector<HIDAL_ValueCaps> range;
    ASSERT_EQ(hidal_get_value_caps(parserOf(ranged), HIDAL_REPORT_INPUT, range), HIDAL_OK);
    // Two usages, 0x10 and 0x11, stay one record with data indexes 0 to 1. Ranged buttons differ,
    // as their record keeps only the first of each.
    ASSERT_EQ(range.size(), 1u);
    EXPECT_TRUE(range[0].isRange);
    EXPECT_EQ(range[0].range.usageMin, 0x10);
    EXPECT_EQ(range[0].range.usageMax, 0x11);
    EXPECT_EQ(range[0].range.dataIndexMin, 0);
    EXPECT_EQ(range[0].range.dataIndexMax, 1);
}

// One row of the table below. The call returns a status or a plain count, both as int, so that
// operations with different return types can share one loop.
struct ParsingLinesCase {
    const char* name;
    std::function<int()> call;
    int result;
    std::vector<krvtest::CapturedRecord> lines;
};

// Every operation of the report parsing, on the vendor page 0xFFA0 interface
// (input buttons 0x30, 0x31, 0x71 in report 1, output 0x8D in report 2,
// feature 0x08 in report 3): its result and the whole ordered list of its
// lines under "<>". Readers that fail leave their list as it was.
TEST(HidalParsing, ReadersFailWithoutChangingTheListAndTraceTheirCalls)
{
    krvtest::LogCapture capture;
    krvtest::ComponentLoggers loggers({"<>"});
    const HIDAL_Parser ffa0 = parserOf(kVendorFfa0), ffa2 = parserOf(kVendorFfa2), ranged = parserOf(kRangedButton);
    // Builds the lines expected from one traced operation. The inner list holds what is logged
    // while the operation runs, such as the lines of another traced operation it calls.
    const auto traced = [](const std::string& operation, std::vector<krvtest::CapturedRecord> inner = {}) {
        return krvtest::scopeLines("<>", "KRVHID::" + operation, std::move(inner));
    };
    const krvtest::CapturedRecord invalidType{log4cplus::ERROR_LOG_LEVEL, "<>", "KRVHID::toWin - Invalid Report type"};
    // The input has bits 0 and 2 on. The output buffer is shared by several rows, which run in
    // table order: it is initialised first, then its button is set and later unset.
    Bytes input = {0x01, 0x05}, output = {0x02, 0x00};
    static const uint16_t previous[3] = {0x30, 0x31, 0}, current[3] = {0x31, 0x71, 0};
    // Starts with one record, so a reader that cleared the list before failing would be noticed
    // after the loop.
    std::vector<HIDAL_ButtonCaps> buttons(1);
    std::vector<HIDAL_ValueCaps> values;
    const uint16_t button = 0x8D;
    // The lambdas capture by reference and run only in the loop below, so the buffers and parsers
    // they use must stay alive until it ends.
    const ParsingLinesCase cases[] = {
        {"init report buffer", [&] { return int(hidal_init_report_buffer_for_id(ffa0, HIDAL_REPORT_OUTPUT, 2, output.data(), 2)); },
         0, traced("hidal_init_report_buffer_for_id")},
        {"max data index", [&] { return int(hidal_get_max_data_index(ffa0, HIDAL_REPORT_INPUT)); }, 3,
         traced("hidal_get_max_data_index")},
        {"usages", [&] {
             uint16_t list[4] = {};
             uint32_t length = 4;
             return int(hidal_get_usages(ffa0, HIDAL_REPORT_INPUT, 0xFFA0, list, &length, input.data(), 2));
         }, 0, traced("hidal_get_usages")},
        {"value", [&] {
             uint32_t value = 0;
             return int(hidal_get_value(ffa0, HIDAL_REPORT_INPUT, 0xFFA0, 0x30, &value, input.data(), 2));
         }, int(HIDAL_USAGE_NOT_FOUND), traced("hidal_get_value")},
        {"set value", [&] { return int(hidal_set_value(ffa0, HIDAL_REPORT_OUTPUT, 0xFFA0, 0x8D, 1, output.data(), 2)); },
         int(HIDAL_USAGE_NOT_FOUND), traced("hidal_set_value")},
        {"data", [&] {
             uint32_t value = 0;
             // Asks for the number of data items first, which is why the lines of
             // hidal_get_max_data_index are expected inside its own.
             return int(hidal_get_data(ffa0, HIDAL_REPORT_INPUT, 0, &value, input.data(), 2));
         }, 0, traced("hidal_get_data", traced("hidal_get_max_data_index"))},
        {"usage list difference", [&] {
             uint16_t breaks[3] = {}, makes[3] = {};
             return int(hidal_get_usage_list_difference(previous, current, breaks, makes, 3));
         }, 0, traced("hidal_get_usage_list_difference")},
        {"value array", [&] {
             uint8_t out[2] = {};
             return int(hidal_get_value_array(ffa0, HIDAL_REPORT_INPUT, 0xFFA0, 0x30, out, 2, input.data(), 2));
         }, int(HIDAL_USAGE_NOT_FOUND), traced("hidal_get_value_array")},
        {"value array size", [&] { return int(hidal_get_value_array_size(ffa0, HIDAL_REPORT_INPUT, 0xFFA0, 0x30)); }, 0,
         traced("hidal_get_value_array_size")},
        {"max usage list length", [&] { return int(hidal_get_max_usage_list_len(ffa0, HIDAL_REPORT_INPUT, 0xFFA0)); }, 3,
         traced("hidal_get_max_usage_list_len")},
        {"set usages", [&] {
             uint32_t length = 1;
             return int(hidal_set_usages(ffa0, HIDAL_REPORT_OUTPUT, 0xFFA0, &button, &length, output.data(), 2));
         }, 0, traced("hidal_set_usages")},
        {"unset usages", [&] {
             uint32_t length = 1;
             return int(hidal_unset_usages(ffa0, HIDAL_REPORT_OUTPUT, 0xFFA0, &button, &length, output.data(), 2));
         }, 0, traced("hidal_unset_usages")},
        {"button caps that are not there", [&] { return int(hidal_get_button_caps(ffa2, HIDAL_REPORT_INPUT, buttons)); },
         int(HIDAL_USAGE_NOT_FOUND), traced("hidal_get_button_caps")},
        {"value caps", [&] { return int(hidal_get_value_caps(ffa0, HIDAL_REPORT_INPUT, values)); },
         int(HIDAL_USAGE_NOT_FOUND), traced("hidal_get_value_caps")},
        {"a ranged button", [&] {
             std::vector<HIDAL_ButtonCaps> records;
             return int(hidal_get_button_caps(ranged, HIDAL_REPORT_INPUT, records));
         }, 0,
         traced("hidal_get_button_caps",
                {{log4cplus::ERROR_LOG_LEVEL, "<>",
                  "KRVHID::toButtonCapsRecord - A ranged button usage encountered - this is not supported"}})},
        // A report type above 2 is logged by the type conversion and read as feature.
        {"an invalid report type", [&] {
             // The enum has a fixed underlying type, so the value 3 can be cast and passed on. The
             // row has its own list to see which capabilities come back.
             std::vector<HIDAL_ButtonCaps> feature;
             const HIDAL_res result = hidal_get_button_caps(ffa0, static_cast<HIDAL_ReportType>(3), feature);
             // Folds the check of the list into the one int a row can compare. Reading any other
             // report type would give -1 and not the expected 0.
             return feature.size() == 1 && feature[0].usage == 0x08 ? int(result) : -1;
         }, 0, traced("hidal_get_button_caps", {invalidType})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines of the setup and of the row before, so the comparison below covers this
        // call alone.
        capture.clear();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(capture.componentLines(), c.lines);
    }
    // The two failing readers have run by now: the button list still has its one record and the
    // value list got none.
    EXPECT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(values.empty());
}

} // namespace
} // namespace KRVHID
