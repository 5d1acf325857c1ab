/*
 * Builds the report tables of four related devices on one shared set of output rows and registers
 * a scenario model for each. A table is used twice: to make the descriptor the host reads and to
 * decode what the host writes, so configuration and model need the same rows. Two families get by
 * with the generic headset. The other two also watch the host's writes, one following a sequence
 * of switches across several reports and one counting requests.
 */
#include "sim/families/host_families_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {

// Row order gives the bit positions. Without the version request, audio 0xA1 moves from bit 3 to
// bit 2.
std::vector<UsageRow> olderHostRows(bool versionRequest = true)
{
    std::vector<UsageRow> rows = {{2, ReportKind::Output, 0x8D, true}, {2, ReportKind::Output, 0x8F, true}};
    if (versionRequest)
        rows.push_back({2, ReportKind::Output, 0xF2, true});
    rows.push_back({2, ReportKind::Output, 0xA1, true});
    rows.push_back({2, ReportKind::Output, 0xE7, false, 8});
    return rows;
}

} // namespace

// The options change the layout as well as the content: without the 0xC9 row, display 0xCE moves
// from bit 1 to bit 0 of feature report 3. TamberKey::None adds neither key row.
std::vector<UsageRow> tamberUsageRows(TamberKey key, bool pipeAck)
{
    std::vector<UsageRow> rows = olderHostRows();
    rows.push_back({2, ReportKind::Output, 0x31, false, 8});
    if (key == TamberKey::Output9C)
        rows.push_back({2, ReportKind::Output, 0x9C, false, 8});
    if (pipeAck)
        rows.push_back({3, ReportKind::Feature, 0xC9, true});
    rows.push_back({3, ReportKind::Feature, 0xCE, true});
    if (key == TamberKey::Feature9B)
        rows.push_back({3, ReportKind::Feature, 0x9B, false, 8});
    rows.push_back({6, ReportKind::Output, 0x30, false, 8, 8});
    return rows;
}

std::vector<UsageRow> zephanUsageRows()
{
    std::vector<UsageRow> rows = olderHostRows();
    // This order gives bits 0 to 2 of the report.
    for (uint16_t usage : {0x72, 0xC1, 0x26})
        rows.push_back({3, ReportKind::Feature, usage, true});
    rows.push_back({4, ReportKind::Feature, 0x27, false, 16});
    rows.push_back({5, ReportKind::Feature, 0x45, false, 16});
    rows.push_back({6, ReportKind::Feature, 0x25, false, 16});
    return rows;
}

std::vector<UsageRow> q7HostUsageRows() { return olderHostRows(); }

std::vector<UsageRow> liskUsageRows()
{
    std::vector<UsageRow> rows = olderHostRows(false);
    rows.push_back({0x61, ReportKind::Output, 0x60, false, 8});
    return rows;
}

// Pass the same rows here as to the model, or the host will read a descriptor that does not fit
// the model's reports.
DeviceConfig familyConfig(std::string id, uint16_t productId, uint16_t version, const std::vector<UsageRow>& rows)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = version;
    config.descriptor = headset::UsageTable(rows).descriptor();
    return config;
}

TamberModel::TamberModel(DeviceModel& owner, std::vector<UsageRow> rows) : UsageTableHeadset(owner, std::move(rows)) {}

std::vector<std::string> TamberModel::displaySteps() const
{
    std::lock_guard<std::mutex> lock(stepsMutex_);
    return steps_;
}

// Moves step_ forward by at most one per report. Mode 2 takes it from 0 to 1, the acknowledgement
// to 2 and the display to 3. A display-on write at step 1 is ignored here and has to be sent again
// later. Switching something off does not take a step back.
void TamberModel::onReport(DeviceModel& model, const WriteRecord& report)
{
    UsageTableHeadset::onReport(model, report);
    if (report.bytes.empty())
        return;
    // Each step counts only after the one before it.
    std::string seen;
    // A lookup gives null when the variant lacks that row, so each pointer is tested before use.
    // Without the 0xC9 row the sequence stays at step 1.
    const UsageRow* mode = table().find(ReportKind::Output, 0x31);
    const UsageRow* ack = table().find(ReportKind::Feature, 0xC9);
    const UsageRow* display = table().find(ReportKind::Feature, 0xCE);
    const bool output = report.operation == Operation::Write || report.operation == Operation::SetOutputReport;
    if (output && mode && report.bytes[0] == mode->reportId && table().get(report.bytes, *mode) == 2 && step_ == 0)
        seen = "mode 2";
    else if (report.operation == Operation::SetFeature && ack && report.bytes[0] == ack->reportId &&
             table().get(report.bytes, *ack) == 1 && step_ == 1)
        seen = "ack on";
    else if (report.operation == Operation::SetFeature && display && report.bytes[0] == display->reportId &&
             table().get(report.bytes, *display) == 1 && step_ == 2)
        seen = "display on";
    if (seen.empty())
        return;
    ++step_;
    // The list needs the lock because displaySteps() may copy it from another thread; step_ is
    // atomic and is read without it.
    std::lock_guard<std::mutex> lock(stepsMutex_);
    steps_.push_back(seen);
}

Q7HostModel::Q7HostModel(DeviceModel& owner) : UsageTableHeadset(owner, q7HostUsageRows()) {}

// Checks the value as well as the report id, because sign-on and audio writes share this report
// and must not count as requests.
void Q7HostModel::afterOutput(const std::vector<uint8_t>& report)
{
    const UsageRow* request = table().find(ReportKind::Output, 0xF2);
    if (request && !report.empty() && report[0] == request->reportId && table().get(report, *request) == 1)
        ++requests_;
}

void registerHostFamilyModels()
{
    registerModel("tamber", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        TamberKey key = TamberKey::Output9C;
        bool pipeAck = true;
        if (options.is_object()) {
            const std::string name = options.value("key", std::string("9C"));
            // A name other than "9B" or "none" selects the output key, which is also the default.
            key = name == "9B" ? TamberKey::Feature9B : name == "none" ? TamberKey::None : TamberKey::Output9C;
            pipeAck = options.value("pipeAck", true);
        }
        return std::make_shared<TamberModel>(model, tamberUsageRows(key, pipeAck));
    });
    registerModel("zephan", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<headset::UsageTableHeadset>(model, zephanUsageRows());
    });
    registerModel("q7host", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<Q7HostModel>(model);
    });
    registerModel("lisk", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<headset::UsageTableHeadset>(model, liskUsageRows());
    });
}

} // namespace sim::families
