/*
 * Maps model names to factories in one mutex-guarded table shared by the process. Registration
 * fills it; makeResponder looks a name up there and runs the factory it finds.
 */
#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <stdexcept>

namespace sim {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ResponderFactory> factories;
};

Registry& registry()
{
    // Built at first use, so registration also works from static initialisers elsewhere.
    static Registry instance;
    return instance;
}

} // namespace

void registerModel(const std::string& name, ResponderFactory factory)
{
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.factories[name] = std::move(factory);
}

bool hasModel(const std::string& name)
{
    if (name == "generic")
        return true;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.factories.count(name) != 0;
}

std::shared_ptr<Responder> makeResponder(const std::string& name, DeviceModel& device, const nlohmann::json& options)
{
    if (name == "generic")
        return nullptr;
    // Copied under the lock but called after its release: the mutex is not recursive, so a factory
    // that uses the registry would otherwise deadlock.
    ResponderFactory factory;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.factories.find(name);
        if (it == r.factories.end())
            throw std::invalid_argument("unknown device model \"" + name + "\"");
        factory = it->second;
    }
    return factory(device, options);
}

} // namespace sim
