// The simulated Olind display phone.

#include "sim/families/olind_model.h"

#include "sim/model_registry.h"

namespace sim::families {

DeviceConfig olindConfig(std::string id, uint16_t productId)
{
    DeviceConfig config = hidpipe::displayPhoneConfig(std::move(id), productId, true);
    // Set after the shared display-phone configuration is made, so this name replaces whatever it
    // holds.
    config.product = L"Olind Display Phone";
    return config;
}

void registerOlindModel()
{
    // The shared display phone is used unchanged, and scenario options have no effect.
    registerModel("olind", [](DeviceModel& device, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<hidpipe::DisplayPhone>(device);
    });
}

} // namespace sim::families
