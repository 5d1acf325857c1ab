/*
 * Turns a raw HID report descriptor into one PreparsedData per top-level collection and answers
 * capability queries on the result. DescriptorParser reads items in order: global items update a
 * state that lasts, local items gather usages, and a main item consumes both to add link nodes or
 * capability records, after which the locals are dropped. Bit totals per report type and id are
 * shared by the whole descriptor, so report lengths and the public capability lists are filled in
 * only once the last item is read. The free functions at the end only read finished data.
 */
#include "platform/hid/hid_parser.h"

#include "platform/hid/descriptor_items.h"
#include "platform/hid/preparsed_data.h"

#include <algorithm>
#include <optional>

namespace platform::hid {

namespace {

// Bits of one report type and id, summed over the whole descriptor: the device
// sends every report id as one block, whichever collection declared it.
using ReportBits = std::array<std::array<uint32_t, 256>, kReportTypeCount>;

constexpr uint32_t kMaxDataIndices = 0xFFFF; // data indices and their count are 16-bit
// One byte of the largest buffer is set aside for the report id, which leaves the rest for data
// bits. finish() adds that byte back when it computes lengths.
constexpr uint32_t kMaxReportDataBits = (kMaxReportBufferSize - 1) * 8;

// Values that stay in force from one main item to the next, and across collections, until another
// global item replaces them. Push and pop save and restore the struct as a whole, so a field added
// here is covered by both.
struct GlobalState {
    uint16_t usagePage = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    uint32_t unitExponent = 0;
    uint32_t unit = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    // 0 means that no report id item has been seen. onGlobal rejects an explicit 0, so the two
    // cases can't be confused.
    uint8_t reportId = 0;
};

// A single usage is stored with min equal to max, so range tests work on both kinds and isRange
// only records how it was declared.
struct UsageEntry {
    uint16_t page = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    bool isRange = false;

    // Both ends are included, so 0xE0 to 0xE7 gives 8. The widening matters for 0 to 0xFFFF, whose
    // 65536 usages would not fit in 16 bits.
    uint32_t size() const { return static_cast<uint32_t>(max) - min + 1; }
};

struct IndexEntry {
    uint16_t min = 0;
    uint16_t max = 0;
    bool isRange = false;
};

// A usage given with its page (4-byte form) or in the current page.
struct FullUsage {
    uint16_t page = 0;
    uint16_t id = 0;
};

// State that applies to the next main item only; onMain resets it after that item, whatever its
// tag.
struct LocalState {
    std::vector<UsageEntry> usages; // declaration order
    uint32_t usageCount = 0;        // ranges expanded
    // A bound waits here until its partner arrives, in either order. Both are empty again once a
    // range has been formed.
    std::optional<FullUsage> usageMin;
    std::optional<FullUsage> usageMax;
    std::vector<IndexEntry> strings;
    std::vector<IndexEntry> designators;
    std::optional<uint16_t> stringMin;
    std::optional<uint16_t> stringMax;
    std::optional<uint16_t> designatorMin;
    std::optional<uint16_t> designatorMax;
    bool inDelimiter = false;
    // Set once the open delimiter set has supplied a usage, which makes addUsage ignore the
    // remaining alternatives.
    bool delimiterHasUsage = false;
};

// One top-level collection while it is being read.
struct CollectionBuilder {
    // Kept non-const while parsing, since finish() still writes to it after the collection is
    // closed. Callers receive it as a pointer to const.
    std::shared_ptr<PreparsedData> data = std::make_shared<PreparsedData>();
    std::vector<uint16_t> open; // link collection indices, innermost last
    // Next free data index per report type. It starts at 0 for each top-level collection, unlike
    // the report bit totals, which run on across collections.
    std::array<uint32_t, kReportTypeCount> nextDataIndex{};
};

// One entry of a main item: a usage or usage range with the fields it covers.
struct EntryPlan {
    // For variable items this may be a shortened copy of the declared range, see planVariable.
    UsageEntry usage;
    uint32_t firstField = 0;
    uint32_t fieldCount = 0;
    // Position of the entry's first usage in the flattened usage list of an array item; stays 0
    // for variable items.
    uint32_t arrayIndexBase = 0;
    IndexEntry string;
    IndexEntry designator;
    bool hasString = false;
    bool hasDesignator = false;
};

// A raw value outside [min, max] for a field of `bits` bits (read as signed
// when min is negative), or 0 when 0 is already outside or nothing else fits.
uint32_t outOfRangeValue(int32_t min, int32_t max, uint32_t bits)
{
    if (min > 0 || max < 0)
        return 0;
    const bool isSigned = min < 0;
    // Works in 64 bits so that one above INT32_MAX or one below INT32_MIN can be tested without
    // overflow. Fields of 33 bits or more hold both of those, and the early return also keeps the
    // shifts below within range.
    auto fits = [&](int64_t value) {
        if (bits >= 33)
            return true;
        const int64_t lo = isSigned ? -(int64_t{1} << (bits - 1)) : 0;
        const int64_t hi = isSigned ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
        return value >= lo && value <= hi;
    };
    // Cuts the two's complement form down to the field width, so -1 in 4 bits becomes 0xF. The
    // 32-bit case is separate because shifting a 32-bit word by 32 is undefined.
    auto raw = [&](int64_t value) {
        const auto word = static_cast<uint32_t>(value);
        return bits >= 32 ? word : word & ((uint32_t{1} << bits) - 1);
    };
    // Must come before the first call of fits, which shifts by bits - 1.
    if (bits == 0)
        return 0;
    if (fits(int64_t{max} + 1))
        return raw(int64_t{max} + 1);
    if (fits(int64_t{min} - 1))
        return raw(int64_t{min} - 1);
    return 0;
}

// The empty slot of an array: 0 when 0 selects no usage (out of the logical
// range, past the list, or usage 0, "no event" on every page), else a value
// outside the logical range.
uint32_t arrayNullValue(const std::vector<EntryPlan>& plan, int32_t min, int32_t max, uint32_t bits)
{
    if (min > 0 || max < 0)
        return 0;
    // A raw value selects the usage at position value - min, so raw 0 is at position -min: with a
    // minimum of -2 it selects the third usage. Negating in 64 bits keeps INT32_MIN valid.
    uint32_t index = static_cast<uint32_t>(-int64_t{min});
    // Walks the flattened list, taking off the size of each entry passed. Usages 0 to 101 with
    // minimum 0 put usage 0 at raw 0, so 0 is the empty slot. Usages 0xE0 to 0xE7 with range 0 to
    // 7 put 0xE0 there, so in an 8-bit field the empty slot becomes 8.
    for (const auto& entry : plan) {
        if (index < entry.usage.size())
            return entry.usage.min + index == 0 ? 0 : outOfRangeValue(min, max, bits);
        index -= entry.usage.size();
    }
    return 0;
}

// Builds the digits from the lowest up, inserting each at the front. The do loop runs once even
// for zero, which gives "0x0" and not a bare "0x".
std::string hex(uint32_t value)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// Holds the state of one parse. The handlers return false after storing a message in error_, and
// run() stops at the first failure. Nothing resets the members at the start of run(), so use a new
// object for each descriptor.
class DescriptorParser {
public:
    Status run(std::span<const uint8_t> descriptor, std::vector<std::shared_ptr<const PreparsedData>>& out,
               std::string& error);

private:
    bool fail(const DescriptorItem& item, const std::string& what);
    bool onMain(const DescriptorItem& item);
    bool onGlobal(const DescriptorItem& item);
    bool onLocal(const DescriptorItem& item);
    bool onCollection(const DescriptorItem& item);
    bool onEndCollection(const DescriptorItem& item);
    bool onDataItem(const DescriptorItem& item, ReportType type);
    bool checkLocalsComplete(const DescriptorItem& item);
    bool addUsage(const DescriptorItem& item, const UsageEntry& entry);
    bool addUsageBound(const DescriptorItem& item, bool isMin);
    void addIndexBound(std::optional<uint16_t>& mine, std::optional<uint16_t>& other, bool isMin,
                       uint16_t value, std::vector<IndexEntry>& list);
    FullUsage resolveUsage(const DescriptorItem& item) const;
    std::vector<EntryPlan> planVariable(uint32_t fieldCount) const;
    std::vector<EntryPlan> planArray() const;
    void addCaps(ReportType type, const DescriptorItem& item, uint32_t startBit, const std::vector<EntryPlan>& plan,
                 bool isArray, bool isButton);
    void finish();

    GlobalState global_;
    std::vector<GlobalState> globalStack_;
    LocalState local_;
    // Empty between top-level collections. Its presence is how the handlers know whether a main
    // item is inside a collection and whether a new collection is a top-level one.
    std::optional<CollectionBuilder> current_;
    std::vector<std::shared_ptr<PreparsedData>> done_;
    // Not part of CollectionBuilder on purpose of scope: a report id that continues in a later
    // top-level collection must go on from the bits already used.
    ReportBits reportBits_{};
    std::string error_;
};

// Returns false in every case, so a handler can record the error and leave with a single return
// statement.
bool DescriptorParser::fail(const DescriptorItem& item, const std::string& what)
{
    error_ = what + " (item at offset " + std::to_string(item.offset) + ")";
    return false;
}

FullUsage DescriptorParser::resolveUsage(const DescriptorItem& item) const
{
    // A 4-byte usage carries its own page in the upper half: 0x00010006 is page 1, id 6. Shorter
    // ones take the page in force when the usage item is read, so a usage page item that follows
    // does not change them.
    if (item.size == 4)
        return {static_cast<uint16_t>(item.data >> 16), static_cast<uint16_t>(item.data & 0xFFFF)};
    return {global_.usagePage, static_cast<uint16_t>(item.data)};
}

Status DescriptorParser::run(std::span<const uint8_t> descriptor,
                             std::vector<std::shared_ptr<const PreparsedData>>& out, std::string& error)
{
    if (descriptor.empty()) {
        error = "empty report descriptor";
        return Status::InvalidPreparsedData;
    }
    if (descriptor.size() > kMaxDescriptorSize) {
        error = "report descriptor of " + std::to_string(descriptor.size()) + " bytes exceeds " +
                std::to_string(kMaxDescriptorSize);
        return Status::InvalidPreparsedData;
    }
    DescriptorReader reader(descriptor);
    DescriptorItem item;
    for (;;) {
        // The reader writes its own message into error_, the same string that fail() fills, so
        // both kinds of failure leave through the one exit below.
        const auto result = reader.next(item, error_);
        if (result == DescriptorReader::Result::End)
            break;
        bool ok = true;
        if (result == DescriptorReader::Result::Error) {
            ok = false;
        } else {
            switch (item.type) {
            case ItemType::Main:
                ok = onMain(item);
                break;
            case ItemType::Global:
                ok = onGlobal(item);
                break;
            case ItemType::Local:
                ok = onLocal(item);
                break;
            case ItemType::Reserved:
                break; // no reserved item is defined; skipped as the Linux HID core does
            }
        }
        if (!ok) {
            error = error_;
            return Status::InvalidPreparsedData;
        }
    }
    // Only the outermost collection needs testing, since current_ stays set until the last open
    // level is closed.
    if (current_) {
        error = "collection opened at the top level is not closed at the end of the descriptor";
        return Status::InvalidPreparsedData;
    }
    if (done_.empty()) {
        error = "report descriptor holds no top-level collection";
        return Status::InvalidPreparsedData;
    }
    // Has to run after the last item and before the results are handed over, because the list
    // given to the caller is read-only. On any earlier return, out is left untouched.
    finish();
    out.assign(done_.begin(), done_.end());
    return Status::Success;
}

bool DescriptorParser::onMain(const DescriptorItem& item)
{
    bool ok = true;
    switch (item.tag) {
    case kMainInput:
        ok = onDataItem(item, ReportType::Input);
        break;
    case kMainOutput:
        ok = onDataItem(item, ReportType::Output);
        break;
    case kMainFeature:
        ok = onDataItem(item, ReportType::Feature);
        break;
    case kMainCollection:
        ok = onCollection(item);
        break;
    case kMainEndCollection:
        ok = onEndCollection(item);
        break;
    default:
        break; // reserved main tag: ignored, as the Linux HID core does
    }
    // Also done for End Collection and reserved tags, so usages declared before them never reach a
    // later main item.
    local_ = LocalState{};
    return ok;
}

bool DescriptorParser::onGlobal(const DescriptorItem& item)
{
    switch (item.tag) {
    case kGlobalUsagePage:
        // Tested before the cast, which would otherwise cut a 4-byte value down to a different
        // page without notice.
        if (item.data > 0xFFFF)
            return fail(item, "usage page " + hex(item.data) + " is above 0xffff");
        global_.usagePage = static_cast<uint16_t>(item.data);
        return true;
    case kGlobalLogicalMinimum:
        global_.logicalMin = item.signedData();
        return true;
    case kGlobalLogicalMaximum:
        global_.logicalMax = item.signedData();
        return true;
    case kGlobalPhysicalMinimum:
        global_.physicalMin = item.signedData();
        return true;
    case kGlobalPhysicalMaximum:
        global_.physicalMax = item.signedData();
        return true;
    case kGlobalUnitExponent:
        global_.unitExponent = item.data;
        return true;
    case kGlobalUnit:
        global_.unit = item.data;
        return true;
    case kGlobalReportSize:
        // Together with the limit on the report count, this bounds the product that onDataItem
        // computes in 32 bits.
        if (item.data > kMaxReportSize)
            return fail(item, "report size " + std::to_string(item.data) + " exceeds " +
                                  std::to_string(kMaxReportSize) + " bits");
        global_.reportSize = item.data;
        return true;
    case kGlobalReportId:
        if (item.data == 0 || item.data > 255)
            return fail(item, "report id " + std::to_string(item.data) + " is invalid");
        global_.reportId = static_cast<uint8_t>(item.data);
        return true;
    case kGlobalReportCount:
        if (item.data > kMaxUsages)
            return fail(item, "report count " + std::to_string(item.data) + " exceeds " +
                                  std::to_string(kMaxUsages));
        global_.reportCount = item.data;
        return true;
    case kGlobalPush:
        if (globalStack_.size() >= kMaxGlobalStackDepth)
            return fail(item, "push beyond a depth of " + std::to_string(kMaxGlobalStackDepth));
        globalStack_.push_back(global_);
        return true;
    case kGlobalPop:
        if (globalStack_.empty())
            return fail(item, "pop without push");
        // Restores the complete state, including report id, size and count, not just the values
        // changed since the push.
        global_ = globalStack_.back();
        globalStack_.pop_back();
        return true;
    default:
        return fail(item, "unknown global item tag " + hex(item.tag));
    }
}

bool DescriptorParser::addUsage(const DescriptorItem& item, const UsageEntry& entry)
{
    // A range inside a delimiter set counts as one alternative, because it arrives here as a
    // single entry.
    if (local_.inDelimiter) {
        // A delimited set lists alternative usages of one control: the first is kept.
        if (local_.delimiterHasUsage)
            return true;
        local_.delimiterHasUsage = true;
    }
    // Counts usages and not entries, so one wide range can reach the limit alone.
    local_.usageCount += entry.size();
    if (local_.usageCount > kMaxUsages)
        return fail(item, "more than " + std::to_string(kMaxUsages) + " usages for one main item");
    local_.usages.push_back(entry);
    return true;
}

// Keeps a lone bound and turns a completed pair into a range entry. A second minimum before any
// maximum simply replaces the first.
bool DescriptorParser::addUsageBound(const DescriptorItem& item, bool isMin)
{
    const FullUsage usage = resolveUsage(item);
    (isMin ? local_.usageMin : local_.usageMax) = usage;
    if (!local_.usageMin || !local_.usageMax)
        return true;
    const FullUsage min = *local_.usageMin;
    const FullUsage max = *local_.usageMax;
    // Cleared as soon as the pair is copied, so the next bound starts a new pair and is not
    // matched with an old one.
    local_.usageMin.reset();
    local_.usageMax.reset();
    // An entry stores one page for its whole range. The two bounds can differ when one uses the
    // 4-byte form or the usage page changed between them.
    if (min.page != max.page)
        return fail(item, "usage range from page " + hex(min.page) + " to page " + hex(max.page));
    if (min.id > max.id)
        return fail(item, "usage maximum " + hex(max.id) + " below usage minimum " + hex(min.id));
    return addUsage(item, UsageEntry{min.page, min.id, max.id, true});
}

// Shared by strings and designators; the caller passes the slot for this bound first and the
// opposite slot second. If a maximum of 9 is waiting and a minimum of 4 arrives, the entry is 4 to
// 9 and both slots are emptied.
void DescriptorParser::addIndexBound(std::optional<uint16_t>& mine, std::optional<uint16_t>& other, bool isMin,
                                     uint16_t value, std::vector<IndexEntry>& list)
{
    mine = value;
    if (!other)
        return;
    const uint16_t min = isMin ? value : *other;
    const uint16_t max = isMin ? *other : value;
    mine.reset();
    other.reset();
    list.push_back(IndexEntry{min, max, true});
}

bool DescriptorParser::onLocal(const DescriptorItem& item)
{
    const auto value16 = static_cast<uint16_t>(item.data);
    switch (item.tag) {
    case kLocalUsage: {
        const FullUsage usage = resolveUsage(item);
        return addUsage(item, UsageEntry{usage.page, usage.id, usage.id, false});
    }
    case kLocalUsageMinimum:
        return addUsageBound(item, true);
    case kLocalUsageMaximum:
        return addUsageBound(item, false);
    case kLocalStringIndex:
        local_.strings.push_back(IndexEntry{value16, value16, false});
        return true;
    case kLocalStringMinimum:
        addIndexBound(local_.stringMin, local_.stringMax, true, value16, local_.strings);
        return true;
    case kLocalStringMaximum:
        addIndexBound(local_.stringMax, local_.stringMin, false, value16, local_.strings);
        return true;
    case kLocalDesignatorIndex:
        local_.designators.push_back(IndexEntry{value16, value16, false});
        return true;
    case kLocalDesignatorMinimum:
        addIndexBound(local_.designatorMin, local_.designatorMax, true, value16, local_.designators);
        return true;
    case kLocalDesignatorMaximum:
        addIndexBound(local_.designatorMax, local_.designatorMin, false, value16, local_.designators);
        return true;
    case kLocalDelimiter:
        // Any non-zero value opens a set and zero closes it. Opening clears the flag, so each set
        // contributes its own first usage.
        if (item.data != 0) {
            if (local_.inDelimiter)
                return fail(item, "nested delimiter");
            local_.inDelimiter = true;
            local_.delimiterHasUsage = false;
        } else {
            if (!local_.inDelimiter)
                return fail(item, "delimiter closed without being opened");
            local_.inDelimiter = false;
        }
        return true;
    default:
        return true; // reserved local tag: ignored, as the Linux HID core does
    }
}

// Called for collections and data items before they use the locals. A half-finished usage range or
// an open set would leave the usage list incomplete.
bool DescriptorParser::checkLocalsComplete(const DescriptorItem& item)
{
    if (local_.usageMin)
        return fail(item, "usage minimum " + hex(local_.usageMin->id) + " without usage maximum");
    if (local_.usageMax)
        return fail(item, "usage maximum " + hex(local_.usageMax->id) + " without usage minimum");
    if (local_.inDelimiter)
        return fail(item, "main item inside an open delimiter set");
    return true;
}

bool DescriptorParser::onCollection(const DescriptorItem& item)
{
    if (!checkLocalsComplete(item))
        return false;
    // The node takes the first declared usage, or the minimum if that is a range. Without a usage,
    // only the current page is recorded.
    LinkCollectionNode node;
    if (!local_.usages.empty()) {
        node.linkUsage = local_.usages.front().min;
        node.linkUsagePage = local_.usages.front().page;
    } else {
        node.linkUsagePage = global_.usagePage;
    }
    node.collectionType = static_cast<uint8_t>(item.data);
    // The top-level collection is always node 0. finish() relies on this when it takes the usage
    // of the whole collection from the front of the list.
    if (!current_) {
        current_.emplace();
        current_->data->links.push_back(node);
        current_->open.push_back(0);
        return true;
    }
    auto& links = current_->data->links;
    // Keeps indices, and the node count that finish() stores, within 16 bits.
    if (links.size() >= 0xFFFF)
        return fail(item, "too many collections in one top-level collection");
    const auto index = static_cast<uint16_t>(links.size());
    const uint16_t parent = current_->open.back();
    node.parent = parent;
    // New children go to the front of the parent's list, so siblings are linked last first: after
    // children 1 and 2 are added to node 0, its firstChild is 2 and node 2 points on to 1. The old
    // firstChild must be read before it is overwritten.
    node.nextSibling = links[parent].firstChild;
    links[parent].firstChild = index;
    ++links[parent].numberOfChildren;
    links.push_back(node);
    current_->open.push_back(index);
    return true;
}

bool DescriptorParser::onEndCollection(const DescriptorItem& item)
{
    if (!current_)
        return fail(item, "end collection without collection");
    current_->open.pop_back();
    // The outermost level has closed. The fixed positions 0, 1 and 2 are input, output and
    // feature, and onDataItem has already kept these totals within 16 bits. Lengths and capability
    // counts have to wait for finish().
    if (current_->open.empty()) {
        Caps& caps = current_->data->caps;
        caps.numberInputDataIndices = static_cast<uint16_t>(current_->nextDataIndex[0]);
        caps.numberOutputDataIndices = static_cast<uint16_t>(current_->nextDataIndex[1]);
        caps.numberFeatureDataIndices = static_cast<uint16_t>(current_->nextDataIndex[2]);
        done_.push_back(current_->data);
        current_.reset();
    }
    return true;
}

// Variable items: the usages take the fields in order, a range one field per
// usage; the last usage also takes every field left over (HID 1.11, 6.2.2.8).
// Usages beyond the last field have no control and are dropped.
std::vector<EntryPlan> DescriptorParser::planVariable(uint32_t fieldCount) const
{
    std::vector<EntryPlan> plan;
    uint32_t next = 0;
    const auto& usages = local_.usages;
    // Stops when the fields run out, so an entry always gets at least one field. Usages A and B
    // over 5 fields give A one and B four.
    for (size_t k = 0; k < usages.size() && next < fieldCount; ++k) {
        EntryPlan entry;
        entry.usage = usages[k];
        const uint32_t left = fieldCount - next;
        const bool last = k + 1 == usages.size();
        entry.fieldCount = last ? left : std::min(entry.usage.size(), left);
        // Shortens a range that has more usages than fields: 1 to 8 over 3 fields becomes 1 to 3.
        // The reverse, a last range of 3 usages over 5 fields, keeps its bounds and covers all 5.
        if (entry.usage.size() > entry.fieldCount)
            entry.usage.max = static_cast<uint16_t>(entry.usage.min + entry.fieldCount - 1);
        entry.firstField = next;
        next += entry.fieldCount;
        plan.push_back(entry);
    }
    return plan;
}

// Array items: every field holds an index into the whole usage list.
std::vector<EntryPlan> DescriptorParser::planArray() const
{
    std::vector<EntryPlan> plan;
    uint32_t base = 0;
    for (const auto& usage : local_.usages) {
        EntryPlan entry;
        entry.usage = usage;
        // The entries overlap on the same fields, since any field may report any of the usages.
        // They differ only in their base: ranges 0 to 101 and 0xE0 to 0xE7 get bases 0 and 102.
        entry.fieldCount = global_.reportCount;
        entry.arrayIndexBase = base;
        base += usage.size();
        plan.push_back(entry);
    }
    return plan;
}

bool DescriptorParser::onDataItem(const DescriptorItem& item, ReportType type)
{
    if (!checkLocalsComplete(item))
        return false;
    if (!current_)
        return fail(item, "main item outside any collection");
    const size_t t = typeIndex(type);
    const uint8_t id = global_.reportId;
    const uint32_t bits = global_.reportSize * global_.reportCount;
    // Bit positions count from the start of the report buffer, whose first byte holds the report
    // id. The 8 is added even when the id is 0.
    const uint32_t startBit = 8 + reportBits_[t][id];
    if (reportBits_[t][id] + bits > kMaxReportDataBits)
        return fail(item, "report " + std::to_string(id) + " grows beyond " +
                              std::to_string(kMaxReportBufferSize) + " bytes");
    // Done before filler is sorted out below, because padding still moves the fields that follow
    // it and counts towards the report length.
    reportBits_[t][id] += bits;
    current_->data->reportIds[t].set(id);
    const bool isConstant = (item.data & kBitConstant) != 0;
    const bool isArray = (item.data & kBitVariable) == 0;
    // A constant variable item keeps a capability (and data indices) when it
    // names a usage; constant arrays and constant items of usage 0 are plain
    // filler and leave no trace but their bits.
    const bool namesUsage = std::any_of(local_.usages.begin(), local_.usages.end(),
                                        [](const UsageEntry& u) { return u.min != 0 || u.max != 0; });
    // Past this point size and count are both non-zero and at least one usage exists, so the plan
    // is never empty.
    if (bits == 0 || local_.usages.empty() || (isConstant && (isArray || !namesUsage)))
        return true;

    // An array field reports which usages are on, so it is a button whatever its width; a variable
    // field is one only when it is a single bit.
    const bool isButton = isArray || global_.reportSize == 1;
    std::vector<EntryPlan> plan = isArray ? planArray() : planVariable(global_.reportCount);
    for (size_t k = 0; k < plan.size(); ++k) {
        // Pairs strings and designators with usages by position, and the last one serves the
        // usages left over: strings 5 and 6 for three usages give 5, 6, 6. An empty list leaves
        // the flag false.
        auto pick = [k](const std::vector<IndexEntry>& list, IndexEntry& out) {
            if (list.empty())
                return false;
            out = list[std::min(k, list.size() - 1)];
            return true;
        };
        plan[k].hasString = pick(local_.strings, plan[k].string);
        plan[k].hasDesignator = pick(local_.designators, plan[k].designator);
    }
    uint32_t indices = 0;
    for (const auto& entry : plan)
        indices += entry.usage.size();
    // Must pass before addCaps, which stores indices as 16-bit values and would wrap. It counts
    // usages, not fields, because a usage takes one index however many fields it covers.
    if (current_->nextDataIndex[t] + indices > kMaxDataIndices)
        return fail(item, "more than " + std::to_string(kMaxDataIndices) + " data indices in one report type");
    addCaps(type, item, startBit, plan, isArray, isButton);
    return true;
}

// The entries of one main item become capabilities last usage first. Data
// indices follow that order for variable items; for arrays they follow the
// usage list, since a field value selects the usage by its position there.
void DescriptorParser::addCaps(ReportType type, const DescriptorItem& item, uint32_t startBit,
                               const std::vector<EntryPlan>& plan, bool isArray, bool isButton)
{
    auto& builder = *current_;
    const size_t t = typeIndex(type);
    const uint16_t linkIndex = builder.open.back();
    // The reference stays valid through the loop, which appends to records and never to links.
    const LinkCollectionNode& link = builder.data->links[linkIndex];
    const uint32_t arrayBase = builder.nextDataIndex[t];
    // Records of one main item are contiguous. Each stores this start and the entry count, so the
    // whole item can be found again from any one of them.
    const auto itemFirst = static_cast<uint32_t>(builder.data->records.size());
    const uint32_t nullValue = isArray
        ? arrayNullValue(plan, global_.logicalMin, global_.logicalMax, global_.reportSize)
        : outOfRangeValue(global_.logicalMin, global_.logicalMax, global_.reportSize);
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
        const EntryPlan& entry = *it;
        CapRecord record;
        record.type = type;
        ValueCaps& caps = record.caps;
        caps.usagePage = entry.usage.page;
        caps.reportId = global_.reportId;
        caps.bitField = static_cast<uint16_t>(item.data);
        caps.linkCollection = linkIndex;
        caps.linkUsage = link.linkUsage;
        caps.linkUsagePage = link.linkUsagePage;
        caps.isRange = entry.usage.isRange;
        caps.isAbsolute = (item.data & kBitRelative) == 0;
        caps.hasNull = !isButton && (item.data & kBitNullState) != 0;
        caps.bitSize = static_cast<uint16_t>(global_.reportSize);
        caps.reportCount = static_cast<uint16_t>(entry.fieldCount);
        caps.unitsExp = global_.unitExponent;
        caps.units = global_.unit;
        caps.logicalMin = global_.logicalMin;
        caps.logicalMax = global_.logicalMax;
        caps.physicalMin = global_.physicalMin;
        caps.physicalMax = global_.physicalMax;
        caps.span.usageMin = entry.usage.min;
        caps.span.usageMax = entry.usage.max;
        if (entry.hasString) {
            caps.isStringRange = entry.string.isRange;
            caps.span.stringMin = entry.string.min;
            caps.span.stringMax = entry.string.max;
        }
        if (entry.hasDesignator) {
            caps.isDesignatorRange = entry.designator.isRange;
            caps.span.designatorMin = entry.designator.min;
            caps.span.designatorMax = entry.designator.max;
        }
        // With the next free index at 4 and single usages A then B, a variable item gives B index
        // 4 and A index 5. An array gives A index 4 and B index 5, although B's record is still
        // written first.
        const uint32_t firstIndex = isArray ? arrayBase + entry.arrayIndexBase : builder.nextDataIndex[t];
        caps.span.dataIndexMin = static_cast<uint16_t>(firstIndex);
        caps.span.dataIndexMax = static_cast<uint16_t>(firstIndex + entry.usage.size() - 1);
        if (!isArray)
            builder.nextDataIndex[t] += entry.usage.size();

        FieldLayout& layout = record.layout;
        // Array entries share the start of the item. A variable entry skips the fields before it:
        // start bit 8, first field 3 and size 1 give bit 11.
        layout.bitPos = startBit + (isArray ? 0 : entry.firstField * global_.reportSize);
        layout.bitSize = static_cast<uint16_t>(global_.reportSize);
        layout.fieldCount = static_cast<uint16_t>(entry.fieldCount);
        layout.isArray = isArray;
        layout.isButton = isButton;
        layout.isPadding = (item.data & kBitConstant) != 0;
        layout.arrayIndexBase = entry.arrayIndexBase;
        layout.itemFirst = itemFirst;
        layout.itemCaps = static_cast<uint32_t>(plan.size());
        layout.nullValue = nullValue;
        layout.logicalMin = global_.logicalMin;
        layout.logicalMax = global_.logicalMax;
        builder.data->records.push_back(record);
    }
    if (isArray) {
        for (const auto& entry : plan)
            builder.nextDataIndex[t] += entry.usage.size();
    }
}

// Report lengths need the whole descriptor (a report id may be continued after
// the collection that began it); counts and the public lists come with them.
void DescriptorParser::finish()
{
    for (auto& data : done_) {
        for (size_t t = 0; t < kReportTypeCount; ++t) {
            uint32_t length = 0;
            for (uint32_t id = 0; id < 256; ++id) {
                // Only ids used by this collection count, but their bits include what other
                // collections added. A report of 3 button bits, 5 padding bits and 16 value bits
                // is 24 bits, or 1 + 3 = 4 bytes. A type without reports keeps length 0.
                if (data->reportIds[t].test(id))
                    length = std::max(length, 1 + (reportBits_[t][id] + 7) / 8);
            }
            data->reportByteLength[t] = static_cast<uint16_t>(length);
        }
        // Splits the records into the two public lists by the same isButton flag that addCaps set,
        // keeping record order. The counts below are taken from these lists, so they must come
        // after this loop.
        for (const auto& record : data->records) {
            const size_t t = typeIndex(record.type);
            if (record.layout.isButton)
                data->buttonCaps[t].push_back(toButtonCaps(record.caps));
            else
                data->valueCaps[t].push_back(record.caps);
        }
        Caps& caps = data->caps;
        caps.usage = data->links.front().linkUsage;
        caps.usagePage = data->links.front().linkUsagePage;
        caps.inputReportByteLength = data->reportByteLength[0];
        caps.outputReportByteLength = data->reportByteLength[1];
        caps.featureReportByteLength = data->reportByteLength[2];
        caps.numberLinkCollectionNodes = static_cast<uint16_t>(data->links.size());
        caps.numberInputButtonCaps = static_cast<uint16_t>(data->buttonCaps[0].size());
        caps.numberInputValueCaps = static_cast<uint16_t>(data->valueCaps[0].size());
        caps.numberOutputButtonCaps = static_cast<uint16_t>(data->buttonCaps[1].size());
        caps.numberOutputValueCaps = static_cast<uint16_t>(data->valueCaps[1].size());
        caps.numberFeatureButtonCaps = static_cast<uint16_t>(data->buttonCaps[2].size());
        caps.numberFeatureValueCaps = static_cast<uint16_t>(data->valueCaps[2].size());
    }
}

// A filter of 0 matches anything. The count is the number of records written, so it never exceeds
// the size of out; matches beyond that are dropped and the status is still Success.
template <typename Record>
Status copySpecific(std::span<const Record> all, uint16_t usagePage, uint16_t linkCollection, uint16_t usage,
                    std::span<Record> out, uint32_t& count)
{
    count = 0;
    bool found = false;
    for (const Record& caps : all) {
        if (usagePage != 0 && caps.usagePage != usagePage)
            continue;
        if (linkCollection != 0 && caps.linkCollection != linkCollection)
            continue;
        if (usage != 0 && (usage < caps.span.usageMin || usage > caps.span.usageMax))
            continue;
        // Recorded apart from count, so that a match with no room left in out is not reported as
        // UsageNotFound.
        found = true;
        if (count < out.size())
            out[count++] = caps;
    }
    return found ? Status::Success : Status::UsageNotFound;
}

} // namespace

// Copies what the two types share. Ranges, units, field size and null state describe a number and
// have no place in the button form.
ButtonCaps toButtonCaps(const ValueCaps& caps)
{
    ButtonCaps button;
    button.usagePage = caps.usagePage;
    button.reportId = caps.reportId;
    button.isAlias = caps.isAlias;
    button.bitField = caps.bitField;
    button.linkCollection = caps.linkCollection;
    button.linkUsage = caps.linkUsage;
    button.linkUsagePage = caps.linkUsagePage;
    button.isRange = caps.isRange;
    button.isStringRange = caps.isStringRange;
    button.isDesignatorRange = caps.isDesignatorRange;
    button.isAbsolute = caps.isAbsolute;
    button.reportCount = caps.reportCount;
    button.span = caps.span;
    return button;
}

Status parseReportDescriptor(std::span<const uint8_t> descriptor,
                             std::vector<std::shared_ptr<const PreparsedData>>& out, std::string* error)
{
    // Cleared first, so a failed parse leaves an empty list and not the results of an earlier
    // call.
    out.clear();
    DescriptorParser parser;
    std::string text;
    const Status status = parser.run(descriptor, out, text);
    // Also written on success, when it becomes an empty string. Pass null if the message isn't
    // wanted.
    if (error)
        *error = text;
    return status;
}

const Caps& capsOf(const PreparsedData& data)
{
    return data.caps;
}

// Returns a view into data and not a copy, so the data must outlive the span. An invalid report
// type gives an empty view; the functions that return a Status report it as an error instead.
std::span<const ButtonCaps> buttonCapsOf(const PreparsedData& data, ReportType type)
{
    if (!isValidReportType(type))
        return {};
    return data.buttonCaps[typeIndex(type)];
}

std::span<const ValueCaps> valueCapsOf(const PreparsedData& data, ReportType type)
{
    if (!isValidReportType(type))
        return {};
    return data.valueCaps[typeIndex(type)];
}

std::span<const LinkCollectionNode> linkCollectionsOf(const PreparsedData& data)
{
    return data.links;
}

Status getSpecificButtonCaps(const PreparsedData& data, ReportType type, uint16_t usagePage,
                             uint16_t linkCollection, uint16_t usage, std::span<ButtonCaps> out,
                             uint32_t& count)
{
    // Set before the type check, so the caller reads 0 and not an old value when the type is
    // invalid.
    count = 0;
    if (!isValidReportType(type))
        return Status::InvalidReportType;
    return copySpecific(buttonCapsOf(data, type), usagePage, linkCollection, usage, out, count);
}

Status getSpecificValueCaps(const PreparsedData& data, ReportType type, uint16_t usagePage,
                            uint16_t linkCollection, uint16_t usage, std::span<ValueCaps> out,
                            uint32_t& count)
{
    count = 0;
    if (!isValidReportType(type))
        return Status::InvalidReportType;
    return copySpecific(valueCapsOf(data, type), usagePage, linkCollection, usage, out, count);
}

// With the three filters at 0 this copies the full list as far as out has room. A type without
// buttons gives UsageNotFound, not Success with a count of 0.
Status getButtonCaps(const PreparsedData& data, ReportType type, std::span<ButtonCaps> out, uint32_t& count)
{
    return getSpecificButtonCaps(data, type, 0, 0, 0, out, count);
}

Status getValueCaps(const PreparsedData& data, ReportType type, std::span<ValueCaps> out, uint32_t& count)
{
    return getSpecificValueCaps(data, type, 0, 0, 0, out, count);
}

Status getLinkCollectionNodes(const PreparsedData& data, std::span<LinkCollectionNode> out, uint32_t& count)
{
    // Set to the full number of nodes even when out is too small, so a caller can pass an empty
    // span to learn the size and then call again. Nothing is copied in that case.
    count = static_cast<uint32_t>(data.links.size());
    if (out.size() < data.links.size())
        return Status::BufferTooSmall;
    std::copy(data.links.begin(), data.links.end(), out.begin());
    return Status::Success;
}

} // namespace platform::hid
