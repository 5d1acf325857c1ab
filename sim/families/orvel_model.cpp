#include "sim/families/orvel_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {
constexpr uint8_t kReadyReport = 4;
constexpr uint16_t kButtonUsages[] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x70, 0x80, 0x81,
                                      0x82, 0x89, 0x8A, 0x8B, 0x90, 0x9C, 0xA1, 0xA2, 0xB1, 0xB2, 0xB3,
                                      0xB4, 0xB6, 0xB7, 0xD0, 0xD1, 0xD3, 0xD4, 0xD5, 0xD6, 0xF8, 0xF9};
constexpr uint16_t kStateRequest = 0x89;
} // namespace

std::vector<UsageRow> orvelUsageRows()
{
    std::vector<UsageRow> rows;
    // Output report 2: the command's output usages, one bit each, then the
    // audio source as an eight-bit value.
    for (uint16_t usage : {0x89, 0x8D, 0x8F, 0x9E, 0xAE, 0xAF, 0xD2, 0xD9, 0xDA, 0xDD, 0xF2, 0xF3})
        rows.push_back({2, ReportKind::Output, usage, true});
    rows.push_back({2, ReportKind::Output, 0xC5, false, 8});
    // Vendor output reports 0x03 and 0x0A: eight bytes of data each.
    rows.push_back({3, ReportKind::Output, 0x01, false, 8, 8});
    rows.push_back({0x0A, ReportKind::Output, 0x02, false, 8, 8});
    // Feature report 4: the ready flag alone, so its reads can be counted.
    rows.push_back({kReadyReport, ReportKind::Feature, 0xCF, true});
    // Feature report 5: the flags.
    for (uint16_t usage : {0x09, 0x17, 0x18, 0x1E, 0x2A, 0x38, 0x39, 0x3A, 0x66, 0xA1, 0xA3, 0xA4, 0xB5, 0xD6, 0xD7,
                           0xD8, 0xDE, 0xF8, 0xF9})
        rows.push_back({5, ReportKind::Feature, usage, true});
    // Audio on 0xA1 is a value as well, in the flags' report from byte 4.
    rows.push_back({5, ReportKind::Feature, 0, false, 5});
    rows.push_back({5, ReportKind::Feature, 0xA1, false, 8});
    // Feature report 6: the values.
    for (uint16_t usage : {0x80, 0x81, 0x90, 0x9F, 0xA2, 0xA6, 0xA7, 0xA8, 0xAA, 0xC2, 0xC3, 0xC6, 0xC7, 0xD3, 0xD4})
        rows.push_back({6, ReportKind::Feature, usage, false, 8});

    // Input report 3: the base report, 32 bytes after the id (byte 1 its kind).
    rows.push_back({OrvelModel::kBaseReport, ReportKind::Input, 0x30, false, 8, 32});
    // Input report 4: the button array (0xD0 docked, 0xD3/0xD4 lines 0 and 1,
    // 0xA1 radio link, 0x89 the answer to a device-state request, 0x70 a key
    // the host does not know).
    for (uint16_t usage : kButtonUsages)
        rows.push_back({OrvelModel::kButtons, ReportKind::Input, usage, true});
    // Input report 5: a base key.
    rows.push_back({OrvelModel::kBaseKey, ReportKind::Input, 0x31, false, 8});
    // Input report 6: the versions.
    for (uint16_t usage : {0x84, 0x85, 0x86, 0xAA})
        rows.push_back({OrvelModel::kVersion, ReportKind::Input, usage, false, 16});
    // Input report 7: the MOC report, byte 1 the state code, byte 2 the flag.
    rows.push_back({OrvelModel::kMOC, ReportKind::Input, 0x8C, false, 8, 2});
    return rows;
}

OrvelModel::OrvelModel(DeviceModel& owner) : OrvelModel(owner, orvelUsageRows()) {}

OrvelModel::OrvelModel(DeviceModel& owner, std::vector<UsageRow> rows) : UsageTableHeadset(owner, std::move(rows)) {}

void OrvelModel::beforeFeatureRead(uint8_t reportId)
{
    if (reportId != kReadyReport)
        return;
    const unsigned after = readyAfter_;
    const unsigned reads = ++readyReads_;
    setFeature(0xCF, after != 0 && reads >= after ? 1 : 0);
}

void OrvelModel::sendBaseReport(uint8_t kind, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> report = table().emptyReport(ReportKind::Input, kBaseReport);
    report[1] = kind;
    for (size_t i = 0; i < data.size() && 3 + i < report.size(); ++i)
        report[3 + i] = data[i];
    deliver(std::move(report));
}

void OrvelModel::sendBaseValue(uint32_t value)
{
    sendBaseReport(22, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

void OrvelModel::sendBaseKey()
{
    deliver(table().emptyReport(ReportKind::Input, kBaseKey));
}

void OrvelModel::sendMoc(uint8_t code, uint8_t flag)
{
    std::vector<uint8_t> report = table().emptyReport(ReportKind::Input, kMOC);
    report[1] = code;
    report[2] = flag;
    deliver(std::move(report));
}

void OrvelModel::press(const std::vector<uint16_t>& usages)
{
    for (uint16_t usage : kButtonUsages)
        hold(usage, std::find(usages.begin(), usages.end(), usage) != usages.end());
    sendButtons(false);
}

void OrvelModel::hold(uint16_t usage, bool on)
{
    setInput(usage, on ? 1 : 0);
}

void OrvelModel::setVersions(uint16_t base, uint16_t headset, uint16_t processor, uint16_t typeAndFeatures)
{
    std::lock_guard<std::mutex> lock(inputMutex_);
    versions_[0] = base;
    versions_[1] = headset;
    versions_[2] = processor;
    versions_[3] = typeAndFeatures;
}

void OrvelModel::sendVersion()
{
    std::vector<uint8_t> report = table().emptyReport(ReportKind::Input, kVersion);
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        const uint16_t usages[] = {0x84, 0x85, 0x86, 0xAA};
        for (size_t i = 0; i < 4; ++i)
            if (const UsageRow* row = table().find(ReportKind::Input, usages[i]))
                table().set(report, *row, versions_[i]);
    }
    deliver(std::move(report));
}

// Report 4 as get-input answers it, with 0x89 set for a device-state answer.
void OrvelModel::sendButtons(bool stateRequest)
{
    std::vector<uint8_t> report = onGetInputReport(owner_, kButtons).value_or(std::vector<uint8_t>{});
    if (report.empty())
        return;
    if (const UsageRow* row = table().find(ReportKind::Input, kStateRequest); row && stateRequest)
        table().set(report, *row, 1);
    deliver(std::move(report));
}

void OrvelModel::deliver(std::vector<uint8_t> report)
{
    const size_t length = table().reportLength(ReportKind::Input);
    if (report.size() < length)
        report.resize(length, 0);
    const size_t cut = cutTo_;
    if (cut != 0 && cut < report.size())
        report.resize(cut);
    owner_.pushInput(std::move(report));
}

// The version request is a pulse; the device-state request stays set until
// the host clears it, and is answered once.
void OrvelModel::afterOutput(const std::vector<uint8_t>& report)
{
    const UsageRow* version = table().find(ReportKind::Output, 0xF2);
    const UsageRow* state = table().find(ReportKind::Output, 0x89);
    if (report.empty() || !version || report[0] != version->reportId)
        return;
    if (table().get(report, *version) != 0)
        sendVersion();
    const bool requested = table().get(report, *state) != 0;
    bool answer = false;
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        answer = requested && !stateRequested_;
        stateRequested_ = requested;
    }
    if (answer)
        sendButtons(true);
}

namespace {
std::mutex madeMutex;
std::map<const DeviceModel*, std::weak_ptr<OrvelModel>> made;
} // namespace

std::shared_ptr<OrvelModel> orvelModelOf(const DeviceModel& model)
{
    std::lock_guard<std::mutex> lock(madeMutex);
    auto it = made.find(&model);
    return it == made.end() ? nullptr : it->second.lock();
}

void registerOrvelModel()
{
    registerModel("orvel", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        auto device = std::make_shared<OrvelModel>(model);
        {
            std::lock_guard<std::mutex> lock(madeMutex);
            made[&model] = device;
        }
        if (options.is_object() && options.contains("readyAfterReads"))
            device->setReadyAfterReads(options.at("readyAfterReads").get<unsigned>());
        return device;
    });
}

} // namespace sim::families
