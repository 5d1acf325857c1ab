/*
 * Simulates a HID device from one table of rows: the table yields the report descriptor, the
 * report lengths and the bit position of each field, so the declared layout and the stored bytes
 * cannot drift apart. The device object hands the descriptor to its DeviceModel on construction,
 * then keeps one buffer per feature and input report. Tests change fields by usage, while host
 * requests arrive through the onGet and onReport callbacks and read or overwrite the same buffers.
 * Input changes stay local until sendInput pushes them or the host asks for them. One mutex guards
 * the buffers and the recorded traffic, and is released before calls that leave the class or reach
 * its hooks.
 */
#include "sim/headset/usage_table_headset.h"

#include <algorithm>
#include <stdexcept>

namespace sim::headset {

namespace {

// A button row takes one bit per element whatever its bits field says; a value row of 8 bits with
// count 4 takes 32.
size_t rowBits(const UsageRow& row) { return static_cast<size_t>(row.button ? 1 : row.bits) * row.count; }

// These are the HID short-item prefixes for a main item with one data byte; the caller appends
// that byte (0x02 data, 0x03 constant).
uint8_t mainItem(ReportKind kind)
{
    switch (kind) {
    case ReportKind::Input: return 0x81;
    case ReportKind::Output: return 0x91;
    case ReportKind::Feature: return 0xB1;
    }
    return 0x81;
}

} // namespace

// Throws on a row the bit arithmetic could not handle. Report id 0 is refused because byte 0 of
// each buffer holds the id, and a value is limited to 32 bits because it travels in a uint32_t.
// Usage 0 marks padding, so it cannot be a button.
UsageTable::UsageTable(std::vector<UsageRow> rows, uint16_t collectionPage)
    : rows_(std::move(rows)), collectionPage_(collectionPage)
{
    for (const auto& row : rows_)
        if (row.reportId == 0 || (!row.button && (row.bits == 0 || row.bits > 32)) || row.count == 0 ||
            (row.usage == 0 && row.button))
            throw std::invalid_argument("usage table: bad row for usage " + std::to_string(row.usage));
}

// Ids come in order of first appearance in the table, which is also the order in which
// descriptor() declares them.
std::vector<uint8_t> UsageTable::reportIds(ReportKind kind) const
{
    std::vector<uint8_t> ids;
    for (const auto& row : rows_)
        if (row.kind == kind && std::find(ids.begin(), ids.end(), row.reportId) == ids.end())
            ids.push_back(row.reportId);
    return ids;
}

// Rows of a report are emitted in table order, the same order bitOffset() counts in. Moving a row
// therefore moves its field in both places at once.
std::vector<uint8_t> UsageTable::descriptor() const
{
    std::vector<uint8_t> d = {0x06, static_cast<uint8_t>(collectionPage_), static_cast<uint8_t>(collectionPage_ >> 8),
                              0x09, 0x01, 0xA1, 0x01};
    auto add = [&](std::initializer_list<uint8_t> bytes) { d.insert(d.end(), bytes); };
    // Usage Page is a global HID item that stays in force across reports, so the current page is
    // tracked over the whole loop and emitted again only when a row differs.
    uint16_t page = collectionPage_;
    for (ReportKind kind : {ReportKind::Input, ReportKind::Output, ReportKind::Feature}) {
        for (uint8_t id : reportIds(kind)) {
            add({0x85, id});
            size_t bits = 0;
            for (const auto& row : rows_) {
                if (row.kind != kind || row.reportId != id)
                    continue;
                bits += rowBits(row);
                if (row.usage == 0) {
                    // Padding is declared as a constant item without a usage, but its bits still
                    // count towards the offsets of the rows after it.
                    add({0x75, row.bits, 0x95, row.count, mainItem(kind), 0x03});
                    continue;
                }
                if (row.page != page) {
                    page = row.page;
                    add({0x06, static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8)});
                }
                if (row.button) {
                    add({0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, row.count});
                } else {
                    // HID logical maxima are signed, so widths of 31 and 32 bits are capped at
                    // 0x7FFFFFFF, which also avoids shifting by 32. The four-byte item form keeps
                    // the 255 of an 8-bit row from being read as -1.
                    const uint32_t max = row.bits >= 31 ? 0x7FFFFFFFu : (1u << row.bits) - 1;
                    add({0x15, 0x00, 0x27, static_cast<uint8_t>(max), static_cast<uint8_t>(max >> 8),
                         static_cast<uint8_t>(max >> 16), static_cast<uint8_t>(max >> 24), 0x75, row.bits, 0x95,
                         row.count});
                }
                // A single usage covers all elements of the row: HID applies the last usage to the
                // remaining fields of the item.
                add({0x0A, static_cast<uint8_t>(row.usage), static_cast<uint8_t>(row.usage >> 8), mainItem(kind), 0x02});
            }
            // Fills the report up to a whole byte: 11 bits of fields get 5 constant bits.
            if (bits % 8)
                add({0x75, 0x01, 0x95, static_cast<uint8_t>(8 - bits % 8), mainItem(kind), 0x03});
        }
    }
    add({0xC0});
    return d;
}

// Length in bytes of the longest report of this kind, id included: 33 bits round up to 5 bytes,
// plus 1 gives 6. It is 0 when the table has no row of the kind.
size_t UsageTable::reportLength(ReportKind kind) const
{
    std::map<uint8_t, size_t> bits;
    for (const auto& row : rows_)
        if (row.kind == kind)
            bits[row.reportId] += rowBits(row);
    size_t longest = 0;
    for (const auto& [id, n] : bits)
        longest = std::max(longest, (n + 7) / 8 + 1);
    return longest;
}

// The first matching row wins. With valueRow set, button rows are passed over, so a usage declared
// both as button and as value can still be reached as a value. The pointer refers into rows_.
const UsageRow* UsageTable::find(ReportKind kind, uint16_t usage, uint16_t page, bool valueRow) const
{
    for (const auto& row : rows_)
        if (row.kind == kind && row.usage == usage && row.page == page && !(valueRow && row.button))
            return &row;
    return nullptr;
}

// Sized to the longest report of the kind, not to this report's own fields.
std::vector<uint8_t> UsageTable::emptyReport(ReportKind kind, uint8_t reportId) const
{
    std::vector<uint8_t> report(reportLength(kind), 0);
    if (!report.empty())
        report[0] = reportId;
    return report;
}

// The row is recognised by its address, so it must be the one find() returned; a copy ends in the
// throw. After an 8-bit value and 3 buttons in the same report, the next row starts at bit 8 + 8 +
// 3 = 19.
size_t UsageTable::bitOffset(const UsageRow& row) const
{
    size_t bits = 8; // after the report id
    for (const auto& r : rows_) {
        if (&r == &row)
            return bits;
        if (r.kind == row.kind && r.reportId == row.reportId)
            bits += rowBits(r);
    }
    throw std::logic_error("usage table: row not in the table");
}

// Bits are taken lowest first, so a 16-bit field at offset 8 with bytes 0x34, 0x12 reads 0x1234.
// Bits past the end of a short report read as 0.
uint32_t UsageTable::get(const std::vector<uint8_t>& report, const UsageRow& row, size_t index) const
{
    const size_t width = row.button ? 1 : row.bits;
    const size_t start = bitOffset(row) + width * index;
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t bit = start + i;
        if (bit / 8 < report.size() && (report[bit / 8] >> (bit % 8)) & 1)
            value |= 1u << i;
    }
    return value;
}

// Bits of the value above the field's width are dropped: 300 in an 8-bit field is stored as 44.
// Neighbouring fields in a shared byte are left alone, and writing stops at the end of a short
// report.
void UsageTable::set(std::vector<uint8_t>& report, const UsageRow& row, uint32_t value, size_t index) const
{
    const size_t width = row.button ? 1 : row.bits;
    const size_t start = bitOffset(row) + width * index;
    for (size_t i = 0; i < width; ++i) {
        const size_t bit = start + i;
        if (bit / 8 >= report.size())
            return;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> i) & 1)
            report[bit / 8] |= mask;
        else
            report[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

UsageTableHeadset::UsageTableHeadset(DeviceModel& owner, std::vector<UsageRow> rows, uint16_t collectionPage)
    : owner_(owner), table_(std::move(rows), collectionPage)
{
    // Creating each declared feature report here is what lets feature() and featureAsValue() use
    // at() without a missing key.
    for (uint8_t id : table_.reportIds(ReportKind::Feature))
        features_[id] = table_.emptyReport(ReportKind::Feature, id);
    for (uint8_t id : table_.reportIds(ReportKind::Input))
        inputs_[id] = table_.emptyReport(ReportKind::Input, id);
    owner_.setDescriptor(table_.descriptor());
}

// The caller must hold mutex_. An id not yet present gets a zeroed buffer that stays in the map.
std::vector<uint8_t>& UsageTableHeadset::reportOf(std::map<uint8_t, std::vector<uint8_t>>& reports, ReportKind kind,
                                                  uint8_t id)
{
    auto it = reports.find(id);
    if (it == reports.end())
        it = reports.emplace(id, table_.emptyReport(kind, id)).first;
    return it->second;
}

// Changes the held report without notifying the host, which sees the value on its next get-feature
// request.
void UsageTableHeadset::setFeature(uint16_t usage, uint32_t value, uint16_t page)
{
    const UsageRow* row = table_.find(ReportKind::Feature, usage, page);
    if (!row)
        throw std::invalid_argument("no feature usage " + std::to_string(usage));
    std::lock_guard<std::mutex> lock(mutex_);
    table_.set(reportOf(features_, ReportKind::Feature, row->reportId), *row, value);
}

uint32_t UsageTableHeadset::feature(uint16_t usage, uint16_t page) const
{
    const UsageRow* row = table_.find(ReportKind::Feature, usage, page);
    if (!row)
        throw std::invalid_argument("no feature usage " + std::to_string(usage));
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.get(features_.at(row->reportId), *row);
}

void UsageTableHeadset::setFeatureAsValue(uint16_t usage, uint32_t value, uint16_t page)
{
    const UsageRow* row = table_.find(ReportKind::Feature, usage, page, true);
    if (!row)
        throw std::invalid_argument("no feature value usage " + std::to_string(usage));
    std::lock_guard<std::mutex> lock(mutex_);
    table_.set(reportOf(features_, ReportKind::Feature, row->reportId), *row, value);
}

uint32_t UsageTableHeadset::featureAsValue(uint16_t usage, uint16_t page) const
{
    const UsageRow* row = table_.find(ReportKind::Feature, usage, page, true);
    if (!row)
        throw std::invalid_argument("no feature value usage " + std::to_string(usage));
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.get(features_.at(row->reportId), *row);
}

// Fills the whole row: with count 4, the values {1, 2} store 1, 2, 0, 0, and surplus values are
// ignored.
void UsageTableHeadset::setFeatureArray(uint16_t usage, const std::vector<uint8_t>& values)
{
    const UsageRow* row = table_.find(ReportKind::Feature, usage);
    if (!row)
        throw std::invalid_argument("no feature usage " + std::to_string(usage));
    std::lock_guard<std::mutex> lock(mutex_);
    auto& report = reportOf(features_, ReportKind::Feature, row->reportId);
    for (size_t i = 0; i < row->count; ++i)
        table_.set(report, *row, i < values.size() ? values[i] : 0, i);
}

std::vector<uint8_t> UsageTableHeadset::featureReport(uint8_t reportId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = features_.find(reportId);
    return it == features_.end() ? std::vector<uint8_t>{} : it->second;
}

std::vector<std::vector<uint8_t>> UsageTableHeadset::featureWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return featureWrites_;
}

// Counts the get-feature requests that were answered; direct reads through feature() or
// featureReport() do not add to it.
unsigned UsageTableHeadset::featureReads(uint8_t reportId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = featureReads_.find(reportId);
    return it == featureReads_.end() ? 0 : it->second;
}

void UsageTableHeadset::setInput(uint16_t usage, uint32_t value, uint16_t page)
{
    const UsageRow* row = table_.find(ReportKind::Input, usage, page);
    if (!row)
        throw std::invalid_argument("no input usage " + std::to_string(usage));
    std::lock_guard<std::mutex> lock(mutex_);
    table_.set(reportOf(inputs_, ReportKind::Input, row->reportId), *row, value);
}

void UsageTableHeadset::sendInput(uint8_t reportId)
{
    std::vector<uint8_t> report;
    {
        // The report is copied under the lock and sent after its release, so pushInput() never
        // runs with mutex_ held.
        std::lock_guard<std::mutex> lock(mutex_);
        report = reportOf(inputs_, ReportKind::Input, reportId);
    }
    send(std::move(report));
}

void UsageTableHeadset::sendRaw(std::vector<uint8_t> report) { send(std::move(report)); }

// Shorter reports are padded with zeros to the longest input report; longer ones go out unchanged.
void UsageTableHeadset::send(std::vector<uint8_t> report)
{
    const size_t length = table_.reportLength(ReportKind::Input);
    if (report.size() < length)
        report.resize(length, 0);
    owner_.pushInput(std::move(report));
}

std::vector<std::vector<uint8_t>> UsageTableHeadset::outputs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
}

void UsageTableHeadset::clearOutputs()
{
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.clear();
}

// Values come oldest first, one for each recorded report with the row's id, repeats included.
// clearOutputs() empties this history too.
std::vector<uint32_t> UsageTableHeadset::outputHistory(uint16_t usage, uint16_t page) const
{
    const UsageRow* row = table_.find(ReportKind::Output, usage, page);
    if (!row)
        throw std::invalid_argument("no output usage " + std::to_string(usage));
    std::vector<uint32_t> values;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& report : outputs_)
        if (!report.empty() && report[0] == row->reportId)
            values.push_back(table_.get(report, *row));
    return values;
}

// Returns 0 both when the host last wrote 0 and when nothing is recorded.
uint32_t UsageTableHeadset::output(uint16_t usage, uint16_t page) const
{
    const auto history = outputHistory(usage, page);
    return history.empty() ? 0 : history.back();
}

std::optional<std::vector<uint8_t>> UsageTableHeadset::onGetFeature(DeviceModel&, uint8_t reportId)
{
    // Runs before the lock is taken, so the hook can change features through the locking setters
    // and have this very read return the new values. It is also called for ids that are then
    // refused.
    beforeFeatureRead(reportId);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = features_.find(reportId);
    if (it == features_.end())
        return std::nullopt;
    ++featureReads_[reportId];
    return it->second;
}

std::optional<std::vector<uint8_t>> UsageTableHeadset::onGetInputReport(DeviceModel&, uint8_t reportId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inputs_.find(reportId);
    if (it == inputs_.end())
        return std::nullopt;
    return it->second;
}

void UsageTableHeadset::onReport(DeviceModel&, const WriteRecord& report)
{
    if (report.bytes.empty())
        return;
    if (report.operation == Operation::SetFeature) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded even when no feature report has this id.
        featureWrites_.push_back(report.bytes);
        auto it = features_.find(report.bytes[0]);
        // Copies no more than the held report can take; a shorter write leaves the tail as it was,
        // so 3 bytes onto a 6-byte report change bytes 0 to 2.
        if (it != features_.end())
            std::copy_n(report.bytes.begin(), std::min(report.bytes.size(), it->second.size()), it->second.begin());
        return;
    }
    if (report.operation != Operation::Write && report.operation != Operation::SetOutputReport)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outputs_.push_back(report.bytes);
    }
    // Called after the report is recorded and the lock released, so the hook can use output() or
    // sendInput() without deadlocking on mutex_.
    afterOutput(report.bytes);
}

} // namespace sim::headset
