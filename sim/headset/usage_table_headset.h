#pragma once

// A simulated headset of the older product lines built from a usage table:
// each row places one usage (a one-bit button or a value of some bits, or an
// array of such values) in an input, output or feature report. The model
// makes the report descriptor from the table (vendor page 0xFFA0, usage 1;
// rows may name another page), keeps the feature reports as the device holds
// them (a set-feature replaces the stored report), records every output
// report the host writes, and answers get-input from the input state. A usage
// the table leaves out is simply absent, so the host's usage layer answers 8
// for it. Failures per operation and report id go through the device model
// (DeviceModel::failReport). Family models derive from it and add their
// device's behaviour through the hooks.
//
// Layout: rows of one report follow each other in table order, packed bit by
// bit from byte 1 (the report id is byte 0); each report is padded to whole
// bytes. A row of usage 0 is constant padding of `bits` x `count` bits, which
// lets a family keep its fields on byte boundaries. The top-level collection
// is usage 1 of the vendor page unless the table names another page for it
// (the rows then switch to their own pages inside it). Every report of a kind is as long as the longest of that kind, as
// the host sees it.

#include "sim/device_model.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::headset {

enum class ReportKind : uint8_t { Input, Output, Feature };

struct UsageRow {
    uint8_t reportId = 0;
    ReportKind kind = ReportKind::Feature;
    uint16_t usage = 0;
    bool button = true;     // a one-bit button; else a value of `bits` bits
    uint8_t bits = 1;
    uint8_t count = 1;      // a value array of `count` values
    uint16_t page = 0xFFA0;
};

class UsageTable {
public:
    explicit UsageTable(std::vector<UsageRow> rows, uint16_t collectionPage = 0xFFA0);

    std::vector<uint8_t> descriptor() const;
    // The length of every report of the kind, report id included (0: none).
    size_t reportLength(ReportKind kind) const;
    // The first row of the usage; `valueRow`: the first that is a value (a
    // usage may be both a flag and a value, in different reports).
    const UsageRow* find(ReportKind kind, uint16_t usage, uint16_t page = 0xFFA0, bool valueRow = false) const;
    // A zeroed report of the id, of the kind's length.
    std::vector<uint8_t> emptyReport(ReportKind kind, uint8_t reportId) const;
    // The value (element `index` of an array) of the row in the report.
    uint32_t get(const std::vector<uint8_t>& report, const UsageRow& row, size_t index = 0) const;
    void set(std::vector<uint8_t>& report, const UsageRow& row, uint32_t value, size_t index = 0) const;
    std::vector<uint8_t> reportIds(ReportKind kind) const;

private:
    size_t bitOffset(const UsageRow& row) const;

    std::vector<UsageRow> rows_;
    uint16_t collectionPage_;
};

class UsageTableHeadset : public Responder {
public:
    UsageTableHeadset(DeviceModel& owner, std::vector<UsageRow> rows, uint16_t collectionPage = 0xFFA0);

    const UsageTable& table() const { return table_; }

    // --- the device's feature state ---
    void setFeature(uint16_t usage, uint32_t value, uint16_t page = 0xFFA0);
    uint32_t feature(uint16_t usage, uint16_t page = 0xFFA0) const;
    void setFeatureArray(uint16_t usage, const std::vector<uint8_t>& values);
    // The value row of a usage that is both a flag and a value.
    void setFeatureAsValue(uint16_t usage, uint32_t value, uint16_t page = 0xFFA0);
    uint32_t featureAsValue(uint16_t usage, uint16_t page = 0xFFA0) const;
    std::vector<uint8_t> featureReport(uint8_t reportId) const;
    // Every set-feature the host sent, report id first.
    std::vector<std::vector<uint8_t>> featureWrites() const;
    // Get-feature requests answered per report id.
    unsigned featureReads(uint8_t reportId) const;

    // --- input ---
    void setInput(uint16_t usage, uint32_t value, uint16_t page = 0xFFA0);
    // Sends the input report of the id as it stands.
    void sendInput(uint8_t reportId);
    void sendRaw(std::vector<uint8_t> report);

    // --- what the host wrote as output reports (both pipes), in order ---
    std::vector<std::vector<uint8_t>> outputs() const;
    void clearOutputs();
    // The usage's value in each output report that carries it, in order.
    std::vector<uint32_t> outputHistory(uint16_t usage, uint16_t page = 0xFFA0) const;
    // The last value the host wrote (0 when never written).
    uint32_t output(uint16_t usage, uint16_t page = 0xFFA0) const;

    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& model, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& model, uint8_t reportId) override;
    void onReport(DeviceModel& model, const WriteRecord& report) override;

protected:
    // Hooks for family models; called without the model's lock held.
    virtual void beforeFeatureRead(uint8_t reportId) {}
    virtual void afterOutput(const std::vector<uint8_t>& report) {}
    void send(std::vector<uint8_t> report);

    DeviceModel& owner_;

private:
    std::vector<uint8_t>& reportOf(std::map<uint8_t, std::vector<uint8_t>>& reports, ReportKind kind, uint8_t id);

    const UsageTable table_;
    mutable std::mutex mutex_;
    std::map<uint8_t, std::vector<uint8_t>> features_;
    std::map<uint8_t, std::vector<uint8_t>> inputs_;
    std::map<uint8_t, unsigned> featureReads_;
    std::vector<std::vector<uint8_t>> featureWrites_;
    std::vector<std::vector<uint8_t>> outputs_;
};

} // namespace sim::headset
