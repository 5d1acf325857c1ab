// Fuzz target of the report-descriptor engine: parses a descriptor from
// outside and runs every report operation over every collection it yields,
// with report bytes from the same input, checking the engine's own promises.
//
// Input: 2 bytes descriptor length n (little-endian, cut to what is there),
// n descriptor bytes, then the bytes that fill the reports.

#include "platform/hid/hid_parser.h"
#include "platform/hid/hid_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace platform::hid;

namespace {

constexpr size_t kMaxCapsTried = 64; // per list, to keep one input fast

// Aborts so that libFuzzer keeps the input as a crash; unlike assert, it still works in a build
// with NDEBUG.
void check(bool promise)
{
    if (!promise)
        std::abort();
}

// Repeats `fill` until `length` bytes are set, then puts the report ID over the first one: fill
// {7, 1, 2}, length 5 and ID 7 give 7, 1, 2, 7, 1. An empty `fill` leaves zeros behind the ID.
std::vector<uint8_t> reportOf(std::span<const uint8_t> fill, size_t length, uint8_t id)
{
    std::vector<uint8_t> report(length);
    // The test for an empty `fill` also keeps the modulo from dividing by zero.
    for (size_t i = 0; i < length && !fill.empty(); ++i)
        report[i] = fill[i % fill.size()];
    if (length > 0)
        report[0] = id;
    return report;
}

uint16_t dataIndicesOf(const Caps& caps, ReportType type)
{
    switch (type) {
    case ReportType::Input:
        return caps.numberInputDataIndices;
    case ReportType::Output:
        return caps.numberOutputDataIndices;
    default:
        return caps.numberFeatureDataIndices;
    }
}

// A length of 0 makes exerciseCollection skip the report operations for that type.
uint16_t lengthOf(const Caps& caps, ReportType type)
{
    switch (type) {
    case ReportType::Input:
        return caps.inputReportByteLength;
    case ReportType::Output:
        return caps.outputReportByteLength;
    default:
        return caps.featureReportByteLength;
    }
}

// Takes the report by value, so the buttons set and unset here do not reach exerciseValues or
// exerciseData. It must hold at least one byte, since the ID is written to its front.
void exerciseButtons(const PreparsedData& data, ReportType type, std::vector<uint8_t> report)
{
    const uint32_t maxUsages = maxUsageListLength(data, type, 0);
    const auto buttons = buttonCapsOf(data, type);
    for (size_t i = 0; i < buttons.size() && i < kMaxCapsTried; ++i) {
        const ButtonCaps& caps = buttons[i];
        // The read below must succeed, so the report has to carry this capability's ID, not the
        // one the input chose. The other bytes keep what earlier rounds of the loop changed.
        report[0] = caps.reportId;
        std::vector<uint16_t> usages(maxUsageListLength(data, type, caps.usagePage));
        uint32_t count = 0;
        const Status status = getUsages(data, type, caps.usagePage, 0, usages, count, report);
        check(status == Status::Success);
        check(count <= usages.size() && count <= maxUsages);
        for (uint32_t u = 0; u < count; ++u)
            check(usages[u] != 0);

        const uint16_t some[] = {caps.span.usageMin, caps.span.usageMax};
        uint32_t done = 0;
        // The set may be refused; only a successful one obliges the next read to succeed, with a
        // list no larger than before.
        const Status set = setUsages(data, type, caps.usagePage, caps.linkCollection, some, done, report);
        check(done <= 2);
        if (set == Status::Success) {
            std::vector<uint16_t> after(usages.size());
            check(getUsages(data, type, caps.usagePage, 0, after, count, report) == Status::Success);
        }
        unsetUsages(data, type, caps.usagePage, 0, some, done, report);
        // One entry may be too few for the buttons still down, so the status is left open and the
        // call only has to get through.
        std::vector<uint16_t> shortList(1);
        getUsages(data, type, caps.usagePage, 0, shortList, count, report);
    }
}

void exerciseValues(const PreparsedData& data, ReportType type, std::vector<uint8_t> report)
{
    const auto values = valueCapsOf(data, type);
    for (size_t i = 0; i < values.size() && i < kMaxCapsTried; ++i) {
        const ValueCaps& caps = values[i];
        report[0] = caps.reportId;
        for (const uint16_t usage : {caps.span.usageMin, caps.span.usageMax}) {
            uint32_t value = 0;
            const Status got = getUsageValue(data, type, caps.usagePage, 0, usage, value, report);
            check(got == Status::Success || got == Status::IsValueArray);
            if (got == Status::Success) {
                // The flipped value can be wider than the field: 0x01 becomes 0x5A5A5A5B, and the
                // set must still succeed.
                check(setUsageValue(data, type, caps.usagePage, 0, usage, value ^ 0x5A5A5A5Au, report) ==
                      Status::Success);
            }
            // Rounds the bits up to whole bytes: 3 values of 12 bits are 36 bits, so (36 + 7) / 8
            // = 5 bytes.
            std::vector<uint8_t> array((size_t{caps.bitSize} * caps.reportCount + 7) / 8);
            getUsageValueArray(data, type, caps.usagePage, 0, usage, array, report);
            // One byte less than needed; the test for empty keeps 0 - 1 from wrapping to a huge
            // size.
            std::vector<uint8_t> tooShort(array.empty() ? 0 : array.size() - 1);
            getUsageValueArray(data, type, caps.usagePage, caps.linkCollection, usage, tooShort, report);
        }
    }
}

void exerciseData(const PreparsedData& data, ReportType type, const std::vector<uint8_t>& report)
{
    const uint32_t maxItems = maxDataListLength(data, type);
    std::vector<DataItem> items(maxItems);
    uint32_t count = 0;
    const Status status = getData(data, type, items, count, report);
    if (status == Status::Success) {
        check(count <= maxItems);
        for (uint32_t i = 0; i < count; ++i)
            check(items[i].dataIndex < dataIndicesOf(capsOf(data), type));
    }
    // Whatever the status, the count must not exceed the single entry offered.
    std::vector<DataItem> one(1);
    getData(data, type, one, count, report);
    check(count <= 1);
}

void exerciseCollection(const PreparsedData& data, std::span<const uint8_t> fill)
{
    const Caps& caps = capsOf(data);
    check(linkCollectionsOf(data).size() == caps.numberLinkCollectionNodes);
    for (const ReportType type : {ReportType::Input, ReportType::Output, ReportType::Feature}) {
        const uint16_t length = lengthOf(caps, type);
        const uint16_t indices = dataIndicesOf(caps, type);
        // These index checks come before the length test, so they also hold for a type without a
        // report.
        for (const ButtonCaps& b : buttonCapsOf(data, type))
            check(b.span.dataIndexMax < indices && b.span.dataIndexMin <= b.span.dataIndexMax);
        for (const ValueCaps& v : valueCapsOf(data, type))
            check(v.span.dataIndexMax < indices && v.span.dataIndexMin <= v.span.dataIndexMax);
        // With no bytes, the writes to report[0] in the exercise functions would be out of bounds.
        if (length == 0)
            continue;
        const uint8_t id = fill.empty() ? 0 : fill[0];
        std::vector<uint8_t> report = reportOf(fill, length, id);
        std::vector<uint8_t> fresh(length);
        // The ID comes from the input and may be one the descriptor lacks, so the status is not
        // checked.
        initializeReportForId(data, type, id, fresh);
        exerciseButtons(data, type, report);
        exerciseValues(data, type, report);
        exerciseData(data, type, report);

        std::vector<uint8_t> wrongLength(length + 1u);
        uint32_t count = 0;
        std::vector<uint16_t> usages(4);
        check(getUsages(data, type, 1, 0, usages, count, wrongLength) == Status::InvalidReportLength);
        std::vector<uint8_t> none;
        check(initializeReportForId(data, type, 0, none) == Status::InvalidReportLength);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    const size_t wanted = bytes[0] | (size_t{bytes[1]} << 8);
    const std::span<const uint8_t> rest(bytes + 2, size - 2);
    // The cut is needed because `first` must not be asked for more than the span holds.
    const auto descriptor = rest.first(std::min(wanted, rest.size()));
    const auto fill = rest.subspan(descriptor.size());

    std::vector<std::shared_ptr<const PreparsedData>> collections;
    std::string error;
    const Status status = parseReportDescriptor(descriptor, collections, &error);
    // Success must yield at least one collection; a failure must yield none and give a reason.
    check(status == Status::Success ? !collections.empty() : collections.empty() && !error.empty());
    for (const auto& data : collections)
        exerciseCollection(*data, fill);

    // Each list gets a quarter of the fill's size, from alternating bytes: 10 bytes give two
    // entries each, bytes 0 and 2 against 1 and 3. Zeros and duplicates can occur, and under 4
    // bytes both lists are empty; the comparison must succeed all the same.
    const size_t half = fill.size() / 4;
    std::vector<uint16_t> previous(half);
    std::vector<uint16_t> current(half);
    for (size_t i = 0; i < half; ++i) {
        previous[i] = fill[2 * i];
        current[i] = fill[2 * i + 1];
    }
    // Each output is as long as an input, enough for two lists with nothing in common.
    std::vector<uint16_t> breaks(half);
    std::vector<uint16_t> makes(half);
    check(usageListDifference(previous, current, breaks, makes) == Status::Success);
    return 0;
}
