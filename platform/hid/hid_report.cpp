/*
 * Reads and writes the fields of raw HID reports, using the capability records and bit layouts of
 * a parsed collection. The public functions check the report type and exact length, take the
 * report id from byte 0, pick the matching records and then go through the bit helpers at the top.
 * Those helpers do no bounds checks, so fieldFits has to come before a field is touched. Variable
 * items have one field per usage, while array items have slots that hold an index into a usage
 * list, and much of the code is the split between the two. No state is kept between calls:
 * everything lives in the const PreparsedData and the caller's buffers.
 */
#include "platform/hid/hid_report.h"

#include "platform/hid/preparsed_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::hid {

namespace {

// ---- bit access: reports are little-endian bit streams (HID 1.11, 8.4) ----

bool fieldFits(const FieldLayout& layout, size_t reportSize, uint32_t field)
{
    // bitPos counts from the start of the buffer, id byte included. With bitPos 8 and 8-bit
    // fields, field 2 ends at bit 32 and just fits a 4-byte report; field 3 does not. The 64-bit
    // arithmetic keeps the product from wrapping.
    const uint64_t end = uint64_t{layout.bitPos} + uint64_t{layout.bitSize} * (field + 1);
    return end <= uint64_t{reportSize} * 8;
}

uint32_t readBits(std::span<const uint8_t> report, uint32_t bitPos, uint32_t bits)
{
    // A field may be wider than the result; its lowest 32 bits are returned.
    bits = std::min<uint32_t>(bits, 32);
    // Shortcut for whole bytes on a byte boundary, with the same result as the bit loop below. A
    // width of 0 also lands here when aligned and gives 0.
    if ((bitPos & 7) == 0 && (bits & 7) == 0) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bits / 8; ++i)
            value |= static_cast<uint32_t>(report[bitPos / 8 + i]) << (8 * i);
        return value;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        // Bit 0 is the lowest bit of byte 0. Position 12 with 4 bits thus reads the upper half of
        // byte 1.
        const uint32_t bit = bitPos + i;
        value |= static_cast<uint32_t>((report[bit >> 3] >> (bit & 7)) & 1u) << i;
    }
    return value;
}

// Writes `bits` bits; bits above 32 are cleared.
void writeBits(std::span<uint8_t> report, uint32_t bitPos, uint32_t bits, uint32_t value)
{
    // Going bit by bit leaves neighbouring fields in the same byte untouched. Value bits beyond
    // the field width are dropped: 0x1FF written to 8 bits stores 0xFF.
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t bit = bitPos + i;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
        // The test i < 32 must come first, because shifting a 32-bit value by 32 or more is
        // undefined.
        if (i < 32 && ((value >> i) & 1u) != 0)
            report[bit >> 3] |= mask;
        else
            report[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

uint32_t readField(std::span<const uint8_t> report, const FieldLayout& layout, uint32_t field)
{
    // Returns the raw bits without sign extension; arrayIndexOf does its own where the logical
    // range is signed.
    return readBits(report, layout.bitPos + field * layout.bitSize, layout.bitSize);
}

void writeField(std::span<uint8_t> report, const FieldLayout& layout, uint32_t field, uint32_t value)
{
    writeBits(report, layout.bitPos + field * layout.bitSize, layout.bitSize, value);
}

// ---- capability lookup ----

bool typeAndLengthOk(const PreparsedData& data, ReportType type, size_t size, Status& status)
{
    // Must precede the length check, which uses the type as an array index. `status` is written on
    // failure only.
    if (!isValidReportType(type)) {
        status = Status::InvalidReportType;
        return false;
    }
    // The length must match exactly. It is one number per report type, so a report with a shorter
    // layout is still passed at the full length.
    if (size != data.reportByteLength[typeIndex(type)]) {
        status = Status::InvalidReportLength;
        return false;
    }
    return true;
}

bool isValueArray(const CapRecord& record)
{
    // One usage that owns several fields. A range with several fields is not such an array, since
    // its usages have a field each and can be read singly.
    return !record.layout.isButton && !record.caps.isRange && record.layout.fieldCount > 1;
}

bool usageIn(const ValueCaps& caps, uint16_t usage)
{
    return usage >= caps.span.usageMin && usage <= caps.span.usageMax;
}

// The capability of the type, kind, page and usage in the report's id.
const CapRecord* findCap(const PreparsedData& data, ReportType type, bool button, uint16_t usagePage,
                         uint16_t linkCollection, uint16_t usage, uint8_t reportId, Status& status)
{
    // Remembers a match under another report id, so that the caller learns that the usage exists
    // but not in this report.
    bool elsewhere = false;
    for (const CapRecord& record : data.records) {
        if (record.type != type || record.layout.isButton != button || record.caps.usagePage != usagePage)
            continue;
        // Link collection 0 matches any collection; the first record that fits then wins.
        if (linkCollection != 0 && record.caps.linkCollection != linkCollection)
            continue;
        if (!usageIn(record.caps, usage))
            continue;
        if (record.caps.reportId == reportId)
            return &record;
        elsewhere = true;
    }
    // Reached only without a match in this report; on success `status` keeps its old value.
    status = elsewhere ? Status::IncompatibleReportId : Status::UsageNotFound;
    return nullptr;
}

// ---- arrays ----

// The array index a raw field value selects, or -1 when it selects nothing.
int64_t arrayIndexOf(const FieldLayout& layout, uint32_t raw)
{
    int64_t value = raw;
    // With a negative logical minimum the raw bits are two's complement. For 8 bits and minimum
    // -1, raw 0xFF becomes 255 - 256 = -1, which is index 0. The 32-bit case is separate because
    // the cast does the work there.
    if (layout.logicalMin < 0 && layout.bitSize > 0 && layout.bitSize < 32 && (raw >> (layout.bitSize - 1)) & 1u)
        value = static_cast<int64_t>(raw) - (int64_t{1} << layout.bitSize);
    else if (layout.logicalMin < 0 && layout.bitSize >= 32)
        value = static_cast<int32_t>(raw);
    // A value outside the logical range selects nothing, which is how an empty slot is told from a
    // pressed one.
    if (value < layout.logicalMin || value > layout.logicalMax)
        return -1;
    return value - layout.logicalMin;
}

// The usage that array index `index` selects within one capability, or 0.
uint16_t arrayUsageOf(const CapRecord& record, int64_t index)
{
    const auto& span = record.caps.span;
    // arrayIndexBase is where this capability's usages start in the usage list of the main item.
    // With base 3 and usages 0x20 to 0x22, index 4 gives 0x21, while index 2 belongs to another
    // capability and gives 0.
    const int64_t offset = index - record.layout.arrayIndexBase;
    if (offset < 0 || offset > span.usageMax - span.usageMin)
        return 0;
    // May itself be 0 when the range starts at usage 0, as index 0 of a keyboard array does.
    // Callers treat that like no selection.
    return static_cast<uint16_t>(span.usageMin + offset);
}

// Whether a raw slot value selects a usage of the main item the record belongs to.
bool arraySlotTaken(const PreparsedData& data, const CapRecord& record, uint32_t raw)
{
    const int64_t index = arrayIndexOf(record.layout, raw);
    if (index < 0)
        return false;
    // The capabilities of one main item share its slots and lie side by side in `records`. All
    // must be asked, or a usage of a sibling capability would look like a free slot and be
    // overwritten.
    for (uint32_t i = 0; i < record.layout.itemCaps; ++i) {
        if (arrayUsageOf(data.records[record.layout.itemFirst + i], index) != 0)
            return true;
    }
    return false;
}

Status setArrayUsage(const PreparsedData& data, const CapRecord& record, uint16_t usage, std::span<uint8_t> report)
{
    const FieldLayout& layout = record.layout;
    const int64_t index = int64_t{layout.arrayIndexBase} + (usage - record.caps.span.usageMin);
    // Reverses arrayIndexOf: base 3, the second usage of the range and logical minimum 1 give
    // index 4 and slot value 5.
    const int64_t value = int64_t{layout.logicalMin} + index;
    if (value > layout.logicalMax)
        return Status::ValueOutOfRange;
    const auto raw = static_cast<uint32_t>(value);
    // First pass: a usage that is already in a slot is not entered twice. It also checks that
    // every slot fits, which the second pass relies on.
    for (uint32_t f = 0; f < layout.fieldCount; ++f) {
        if (!fieldFits(layout, report.size(), f))
            return Status::InternalError;
        if (arrayIndexOf(layout, readField(report, layout, f)) == index)
            return Status::Success;
    }
    for (uint32_t f = 0; f < layout.fieldCount; ++f) {
        // Takes the first slot that selects no usage, whether it holds a null value, usage 0 or an
        // index outside the list.
        if (!arraySlotTaken(data, record, readField(report, layout, f))) {
            writeField(report, layout, f, raw);
            return Status::Success;
        }
    }
    // All slots are in use; the report is left unchanged.
    return Status::BufferTooSmall;
}

Status unsetArrayUsage(const CapRecord& record, uint16_t usage, std::span<uint8_t> report)
{
    const FieldLayout& layout = record.layout;
    const int64_t index = int64_t{layout.arrayIndexBase} + (usage - record.caps.span.usageMin);
    for (uint32_t f = 0; f < layout.fieldCount; ++f) {
        if (!fieldFits(layout, report.size(), f))
            return Status::InternalError;
        if (arrayIndexOf(layout, readField(report, layout, f)) == index) {
            // Frees the slot in place. Later slots do not move up, so gaps can remain between
            // pressed usages.
            writeField(report, layout, f, layout.nullValue);
            return Status::Success;
        }
    }
    return Status::ButtonNotPressed;
}

// A variable button's field for a usage: one field per usage of a range, the
// last usage repeating over any fields left over.
uint32_t variableField(const CapRecord& record, uint16_t usage)
{
    // Needs a usage inside the record's range, which findCap has ensured; a smaller one would
    // wrap. For a last usage that repeats, this is its first field.
    return static_cast<uint32_t>(usage - record.caps.span.usageMin);
}

uint16_t variableUsageOf(const CapRecord& record, uint32_t field)
{
    const auto& span = record.caps.span;
    // The clamp handles leftover fields: with usages 1 to 3 over 5 fields, fields 2, 3 and 4 all
    // report usage 3.
    return static_cast<uint16_t>(std::min<uint32_t>(span.usageMin + field, span.usageMax));
}

uint16_t variableDataIndexOf(const CapRecord& record, uint32_t field)
{
    const auto& span = record.caps.span;
    // Clamped like the usage, so repeated fields of the last usage share its data index.
    return static_cast<uint16_t>(std::min<uint32_t>(span.dataIndexMin + field, span.dataIndexMax));
}

// Calls `visit(usage, dataIndex)` for every button of the record that is on.
// False when a field lies outside the report.
template <typename Visit>
bool forEachButtonOn(const CapRecord& record, std::span<const uint8_t> report, Visit&& visit)
{
    const FieldLayout& layout = record.layout;
    for (uint32_t f = 0; f < layout.fieldCount; ++f) {
        if (!fieldFits(layout, report.size(), f))
            return false;
        const uint32_t raw = readField(report, layout, f);
        // Every capability of an array scans all slots but reports just the usages in its own
        // range, so a slot is not reported under two ranges of the list. The data index follows
        // the usage: range start 0 with data index 8 puts usage 4 at 12.
        if (layout.isArray) {
            const int64_t index = arrayIndexOf(layout, raw);
            const uint16_t usage = index < 0 ? 0 : arrayUsageOf(record, index);
            const auto& span = record.caps.span;
            if (usage != 0)
                visit(usage, static_cast<uint16_t>(span.dataIndexMin + (usage - span.usageMin)));
        } else if (raw != 0) {
            visit(variableUsageOf(record, f), variableDataIndexOf(record, f));
        }
    }
    return true;
}

using ButtonChange = Status (*)(const PreparsedData&, const CapRecord&, uint16_t, std::span<uint8_t>);

Status setButton(const PreparsedData& data, const CapRecord& record, uint16_t usage, std::span<uint8_t> report)
{
    // In an array, pressing a button means claiming a slot; in a variable item it means writing 1
    // to the button's own field.
    if (record.layout.isArray)
        return setArrayUsage(data, record, usage, report);
    const uint32_t field = variableField(record, usage);
    if (!fieldFits(record.layout, report.size(), field))
        return Status::InternalError;
    writeField(report, record.layout, field, 1);
    return Status::Success;
}

Status unsetButton(const PreparsedData&, const CapRecord& record, uint16_t usage, std::span<uint8_t> report)
{
    if (record.layout.isArray)
        return unsetArrayUsage(record, usage, report);
    const uint32_t field = variableField(record, usage);
    if (!fieldFits(record.layout, report.size(), field))
        return Status::InternalError;
    // Releasing a button that is already off is reported as an error, in line with the array case,
    // and the report stays as it was.
    if (readField(report, record.layout, field) == 0)
        return Status::ButtonNotPressed;
    writeField(report, record.layout, field, 0);
    return Status::Success;
}

Status changeUsages(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                    std::span<const uint16_t> usages, uint32_t& done, std::span<uint8_t> report, ButtonChange change)
{
    // Counts the usages handled so far. The loop stops at the first failure without undoing
    // earlier changes: if the second of three usages fails, `done` is 1 and the first change stays
    // in the report.
    done = 0;
    Status status = Status::Success;
    if (!typeAndLengthOk(data, type, report.size(), status))
        return status;
    for (const uint16_t usage : usages) {
        // A type without reports has length 0, so an empty buffer can pass the length check; byte
        // 0 must not be read then.
        if (report.empty())
            return Status::UsageNotFound;
        // The id comes from the buffer, so the caller must have set byte 0 before, for instance
        // with initializeReportForId.
        const CapRecord* record = findCap(data, type, true, usagePage, linkCollection, usage, report[0], status);
        if (!record)
            return status;
        status = change(data, *record, usage, report);
        if (status != Status::Success)
            return status;
        ++done;
    }
    return Status::Success;
}

// The value capability of a usage, checked for a single field.
const CapRecord* findValue(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                           uint16_t usage, std::span<const uint8_t> report, Status& status)
{
    // The type and length errors take precedence over the lookup errors.
    if (!typeAndLengthOk(data, type, report.size(), status))
        return nullptr;
    if (report.empty()) {
        status = Status::UsageNotFound;
        return nullptr;
    }
    return findCap(data, type, false, usagePage, linkCollection, usage, report[0], status);
}

} // namespace

Status initializeReportForId(const PreparsedData& data, ReportType type, uint8_t reportId, std::span<uint8_t> report)
{
    Status status = Status::Success;
    if (!typeAndLengthOk(data, type, report.size(), status))
        return status;
    // The collection must have a report with this id for this type, even if another type uses the
    // same id.
    if (report.empty() || !data.reportIds[typeIndex(type)].test(reportId))
        return Status::ReportDoesNotExist;
    // Clearing comes first: it supplies the padding and each field whose null value is 0, so the
    // loop below handles the remaining records only.
    std::fill(report.begin(), report.end(), uint8_t{0});
    report[0] = reportId;
    for (const CapRecord& record : data.records) {
        if (record.type != type || record.caps.reportId != reportId || record.layout.nullValue == 0)
            continue;
        // An array can be empty at any time, but a variable field may hold its null value only if
        // its item declares a null state.
        const bool nullable = record.layout.isArray || record.caps.hasNull;
        if (!nullable || (record.layout.isArray && record.layout.arrayIndexBase != 0))
            continue; // the slots of an array are written once, by its first capability
        for (uint32_t f = 0; f < record.layout.fieldCount; ++f) {
            if (!fieldFits(record.layout, report.size(), f))
                return Status::InternalError;
            writeField(report, record.layout, f, record.layout.nullValue);
        }
    }
    return Status::Success;
}

// Collects the usages of one page that are on in the report. The page is compared as given, with
// no wildcard for 0, while link collection 0 matches any.
Status getUsages(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                 std::span<uint16_t> usages, uint32_t& count, std::span<const uint8_t> report)
{
    count = 0;
    Status status = Status::Success;
    if (!typeAndLengthOk(data, type, report.size(), status))
        return status;
    // These two flags separate the failures: no such buttons in the collection at all, or such
    // buttons only under other report ids. Having the buttons with none pressed is a success with
    // count 0.
    bool onPage = false;
    bool inReport = false;
    uint32_t found = 0;
    for (const CapRecord& record : data.records) {
        if (record.type != type || !record.layout.isButton || record.caps.usagePage != usagePage)
            continue;
        if (linkCollection != 0 && record.caps.linkCollection != linkCollection)
            continue;
        onPage = true;
        if (report.empty() || record.caps.reportId != report[0])
            continue;
        inReport = true;
        const bool fits = forEachButtonOn(record, report, [&](uint16_t usage, uint16_t) {
            if (usage == 0)
                return; // "no usage" on every page; usage lists end at 0
            // Counting goes on when the buffer is full. With room for 2 and 3 buttons on, two
            // usages are written and `count` becomes 3, the size needed for another call.
            if (found < usages.size())
                usages[found] = usage;
            ++found;
        });
        if (!fits)
            return Status::InternalError;
    }
    if (!onPage)
        return Status::UsageNotFound;
    if (!inReport)
        return Status::IncompatibleReportId;
    if (found > usages.size()) {
        count = found;
        return Status::BufferTooSmall;
    }
    count = found;
    return Status::Success;
}

Status setUsages(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                 std::span<const uint16_t> usages, uint32_t& done, std::span<uint8_t> report)
{
    // Stops at the first failing usage; a usage that is already on counts as done.
    return changeUsages(data, type, usagePage, linkCollection, usages, done, report, setButton);
}

Status unsetUsages(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                   std::span<const uint16_t> usages, uint32_t& done, std::span<uint8_t> report)
{
    // Same walk as setUsages, except that a usage that is not on ends it with ButtonNotPressed.
    return changeUsages(data, type, usagePage, linkCollection, usages, done, report, unsetButton);
}

Status getUsageValue(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                     uint16_t usage, uint32_t& value, std::span<const uint8_t> report)
{
    // Set up front so that every failure path leaves 0 in `value`.
    value = 0;
    Status status = Status::Success;
    const CapRecord* record = findValue(data, type, usagePage, linkCollection, usage, report, status);
    if (!record)
        return status;
    // One number cannot stand for several fields, so the caller is sent to getUsageValueArray.
    if (isValueArray(*record))
        return Status::IsValueArray;
    // Usages of a range lie in consecutive fields: in the range 2 to 4, usage 3 is field 1.
    const uint32_t field = variableField(*record, usage);
    if (!fieldFits(record->layout, report.size(), field))
        return Status::InternalError;
    // Raw bits, not sign-extended: -1 in an 8-bit field comes back as 255.
    value = readField(report, record->layout, field);
    return Status::Success;
}

Status setUsageValue(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                     uint16_t usage, uint32_t value, std::span<uint8_t> report)
{
    Status status = Status::Success;
    const CapRecord* record = findValue(data, type, usagePage, linkCollection, usage, report, status);
    if (!record)
        return status;
    if (isValueArray(*record))
        return Status::IsValueArray;
    const uint32_t field = variableField(*record, usage);
    if (!fieldFits(record->layout, report.size(), field))
        return Status::InternalError;
    // Stores the low bits that fit the field; the logical range is not consulted.
    writeField(report, record->layout, field, value);
    return Status::Success;
}

Status getUsageValueArray(const PreparsedData& data, ReportType type, uint16_t usagePage,
                          uint16_t linkCollection, uint16_t usage, std::span<uint8_t> values,
                          std::span<const uint8_t> report)
{
    Status status = Status::Success;
    const CapRecord* record = findValue(data, type, usagePage, linkCollection, usage, report, status);
    if (!record)
        return status;
    const FieldLayout& layout = record->layout;
    // This also guarantees at least two fields, so fieldCount - 1 below cannot wrap.
    if (!isValueArray(*record))
        return Status::NotValueArray;
    // The values are handed out as packed bytes, which needs fields of whole bytes; 12-bit fields,
    // for example, are turned down.
    if (layout.bitSize % 8 != 0)
        return Status::NotImplemented;
    // 63 fields of 8 bits need 63 bytes. A larger buffer is accepted and its tail left alone.
    const uint32_t bytes = layout.bitSize / 8 * layout.fieldCount;
    if (values.size() < bytes)
        return Status::BufferTooSmall;
    // The last field ends furthest out, so if it fits, all do.
    if (!fieldFits(layout, report.size(), layout.fieldCount - 1u))
        return Status::InternalError;
    // Fields of whole bytes may still start inside a byte; then each output byte is put together
    // from two report bytes.
    if (layout.bitPos % 8 == 0) {
        std::memcpy(values.data(), report.data() + layout.bitPos / 8, bytes);
    } else {
        for (uint32_t i = 0; i < bytes; ++i)
            values[i] = static_cast<uint8_t>(readBits(report, layout.bitPos + 8 * i, 8));
    }
    return Status::Success;
}

Status getData(const PreparsedData& data, ReportType type, std::span<DataItem> items, uint32_t& count,
               std::span<const uint8_t> report)
{
    count = 0;
    Status status = Status::Success;
    if (!typeAndLengthOk(data, type, report.size(), status))
        return status;
    if (report.empty() || !data.reportIds[typeIndex(type)].test(report[0]))
        return Status::ReportDoesNotExist;
    bool full = false;
    // Unlike getUsages, `count` stops at the capacity and does not tell the size needed. The items
    // stored before that remain valid; maxDataListLength gives a sufficient size.
    auto add = [&](uint16_t dataIndex, uint32_t raw) {
        if (count < items.size())
            items[count++] = DataItem{dataIndex, 0, raw};
        else
            full = true;
    };
    for (const CapRecord& record : data.records) {
        if (record.type != type || record.caps.reportId != report[0])
            continue;
        const FieldLayout& layout = record.layout;
        // Only pressed buttons yield an item, with the value 1; a button that is off is told by
        // its absence.
        if (layout.isButton) {
            if (!forEachButtonOn(record, report, [&](uint16_t, uint16_t dataIndex) { add(dataIndex, 1); }))
                return Status::InternalError;
            continue;
        }
        // An item has room for one number, so value arrays are left out and do not cause an error.
        if (isValueArray(record))
            continue;
        // One item per usage: the range 2 to 4 gives three, with data indices counted up from
        // dataIndexMin.
        const uint32_t usages = static_cast<uint32_t>(record.caps.span.usageMax) - record.caps.span.usageMin + 1;
        for (uint32_t f = 0; f < usages; ++f) {
            if (!fieldFits(layout, report.size(), f))
                return Status::InternalError;
            add(static_cast<uint16_t>(record.caps.span.dataIndexMin + f), readField(report, layout, f));
        }
    }
    return full ? Status::BufferTooSmall : Status::Success;
}

// Upper bound for the items getData can return. Sums are kept per report id and the largest is
// taken, since one buffer holds one report.
uint32_t maxDataListLength(const PreparsedData& data, ReportType type)
{
    if (!isValidReportType(type))
        return 0;
    // The id is a single byte, so 256 sums cover each possible index.
    std::array<uint32_t, 256> perReport{};
    for (const CapRecord& record : data.records) {
        if (record.type != type)
            continue;
        const FieldLayout& layout = record.layout;
        uint32_t items = 0;
        // Slots bound how many array usages can be on at once, whatever the length of the usage
        // list. A boot keyboard gives 8 modifiers + 6 slots = 14.
        if (layout.isArray)
            items = layout.arrayIndexBase == 0 ? layout.fieldCount : 0; // one count per main item
        else if (layout.isButton)
            items = layout.fieldCount;
        else if (!isValueArray(record))
            items = static_cast<uint32_t>(record.caps.span.usageMax) - record.caps.span.usageMin + 1;
        perReport[record.caps.reportId] += items;
    }
    return *std::max_element(perReport.begin(), perReport.end());
}

// Upper bound for the usages that can be on in one report, for one page or, with page 0, for all
// pages.
uint32_t maxUsageListLength(const PreparsedData& data, ReportType type, uint16_t usagePage)
{
    if (!isValidReportType(type))
        return 0;
    std::array<uint32_t, 256> perReport{};
    for (const CapRecord& record : data.records) {
        if (record.type != type || !record.layout.isButton)
            continue;
        if (usagePage != 0 && record.caps.usagePage != usagePage)
            continue;
        // An array adds its slots for each matching capability, as any of them might fill every
        // slot.
        perReport[record.caps.reportId] += record.layout.fieldCount;
    }
    return *std::max_element(perReport.begin(), perReport.end());
}

Status usageListDifference(std::span<const uint16_t> previous, std::span<const uint16_t> current,
                           std::span<uint16_t> breaks, std::span<uint16_t> makes)
{
    // Only the first n entries of both lists take part, n being the shorter length, and n is also
    // the least size of both outputs.
    const size_t n = std::min(previous.size(), current.size());
    if (breaks.size() < n || makes.size() < n)
        return Status::BufferTooSmall;
    auto listOf = [n](std::span<const uint16_t> list) {
        const auto used = list.first(n);
        // A usage of 0 ends a list early, and entries after it are ignored.
        return used.first(static_cast<size_t>(std::find(used.begin(), used.end(), uint16_t{0}) - used.begin()));
    };
    const auto before = listOf(previous);
    const auto now = listOf(current);
    auto fill = [n](std::span<const uint16_t> from, std::span<const uint16_t> other, std::span<uint16_t> out) {
        size_t written = 0;
        for (const uint16_t usage : from) {
            if (std::find(other.begin(), other.end(), usage) == other.end())
                out[written++] = usage;
        }
        // Pads up to n so that the results are zero-terminated lists like the inputs, unless all n
        // entries are used. Entries beyond n are not touched.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(written), out.begin() + static_cast<std::ptrdiff_t>(n),
                  uint16_t{0});
    };
    // Breaks are in the old list but not in the new, makes the reverse. From {4, 5, 0} to {5, 6,
    // 0}, breaks become {4, 0, 0} and makes {6, 0, 0}.
    fill(before, now, breaks);
    fill(now, before, makes);
    return Status::Success;
}

} // namespace platform::hid
