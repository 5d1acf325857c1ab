/*
 * Models a device whose keys and link are input states and whose audio, mute and firmware version
 * are features, all laid out by one usage table. hold() changes a state silently and sendKeys()
 * then sends the whole key report, so a test sets its keys first and sends once. The scenario
 * registration can preset the firmware bytes.
 */
#include "sim/families/vardel_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {
constexpr uint8_t kVardelKeys = 5;
} // namespace

std::vector<UsageRow> vardelUsageRows()
{
    std::vector<UsageRow> rows = {
        {2, ReportKind::Output, 0x9E, true, 1, 1, 0x000B},
        {3, ReportKind::Feature, 0xA1, true},
        {3, ReportKind::Feature, 0xB5, true},
    };
    for (uint16_t usage : {0xA1, 0xA5, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7})
        rows.push_back({kVardelKeys, ReportKind::Input, usage, true});
    // Nine keys and seven spare bits fill two whole bytes.
    rows.push_back({kVardelKeys, ReportKind::Input, 0, false, 7});
    // The firmware array stays last: tests shorten it.
    rows.push_back({4, ReportKind::Feature, 0x09, false, 8, 3});
    return rows;
}

VardelModel::VardelModel(DeviceModel& owner) : UsageTableHeadset(owner, vardelUsageRows()) {}

void VardelModel::hold(uint16_t usage, bool down) { setInput(usage, down ? 1 : 0); }

void VardelModel::sendKeys(size_t length)
{
    if (length == 0) {
        sendInput(kVardelKeys);
        return;
    }
    // The empty report stands in when get-input gives no answer. The resize below cuts it, or pads
    // it with zeros if length is larger.
    std::vector<uint8_t> report = table().emptyReport(ReportKind::Input, kVardelKeys);
    auto current = onGetInputReport(owner_, kVardelKeys);
    if (current)
        report = *current;
    report.resize(length);
    owner_.pushInput(std::move(report));
}

void registerVardelModel()
{
    registerModel("vardel", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        auto device = std::make_shared<VardelModel>(model);
        // A value that is not an array of numbers makes get() throw, so the model is not made.
        if (options.is_object() && options.contains("firmware"))
            device->setFeatureArray(0x09, options.at("firmware").get<std::vector<uint8_t>>());
        return device;
    });
}

} // namespace sim::families
