#include "sim/families/ferrow_model.h"

#include "sim/model_registry.h"

namespace sim::families {

DeviceConfig ferrowConfig(std::string id, uint16_t productId, uint16_t release)
{
    DeviceConfig config = ravikConfig(std::move(id), productId);
    config.version = release;
    config.product = L"Ferrow 20";
    config.serial = L"FW-2001";
    return config;
}

void registerFerrowModel()
{
    registerModel("ferrow", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<RavikModel>(model);
    });
}

} // namespace sim::families
