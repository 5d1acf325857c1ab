#include "sim/families/vardel_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

std::vector<UsageRow> vardelUsageRows()
{
    return {
        {2, ReportKind::Output, 0x9E, true, 1, 1, 0x000B},
        {3, ReportKind::Feature, 0xA1, true},
        {3, ReportKind::Feature, 0xB5, true},
        {4, ReportKind::Feature, 0x09, false, 8, 3},
    };
}

void registerVardelModel()
{
    registerModel("vardel", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        auto device = std::make_shared<headset::UsageTableHeadset>(model, vardelUsageRows());
        if (options.is_object() && options.contains("firmware"))
            device->setFeatureArray(0x09, options.at("firmware").get<std::vector<uint8_t>>());
        return device;
    });
}

} // namespace sim::families
