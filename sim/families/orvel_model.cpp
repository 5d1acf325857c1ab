#include "sim/families/orvel_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {
constexpr uint8_t kReadyReport = 4;
}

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

    // Input report 7: docking state.
    rows.push_back({7, ReportKind::Input, 0xD0, false, 8});
    return rows;
}

OrvelModel::OrvelModel(DeviceModel& owner) : UsageTableHeadset(owner, orvelUsageRows()) {}

void OrvelModel::beforeFeatureRead(uint8_t reportId)
{
    if (reportId != kReadyReport)
        return;
    const unsigned after = readyAfter_;
    const unsigned reads = ++readyReads_;
    setFeature(0xCF, after != 0 && reads >= after ? 1 : 0);
}

void registerOrvelModel()
{
    registerModel("orvel", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        auto device = std::make_shared<OrvelModel>(model);
        if (options.is_object() && options.contains("readyAfterReads"))
            device->setReadyAfterReads(options.at("readyAfterReads").get<unsigned>());
        return device;
    });
}

} // namespace sim::families
