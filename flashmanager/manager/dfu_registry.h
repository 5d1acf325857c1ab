#pragma once

// The handler registry: class name (exact, case-sensitive) -> creator of a
// driver. One table per process, inside libFlashManager.so: the drivers enter
// themselves while the library loads, and the manager creates them by the
// name dfu.config gives.

#include <functional>
#include <string>
#include <unordered_map>

#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/fw_update.h"
#include "flashmanager/manager/module_log.h"

namespace dfu {

template <class Product, class Component, class Configuration, class Text>
class Registry {
public:
    using Creator = std::function<Product*(Component, Configuration, Text)>;
    using Map = std::unordered_map<std::string, Creator>;

    // The process-wide table, created on first use.
    static Map& GetMap();

    // A later registration of a name replaces the earlier one.
    static bool Register(const std::string& name, Creator creator)
    {
        Map& map = GetMap();
        map[name] = std::move(creator);
        return map.count(name) == 1;
    }

    static size_t IsRegistered(const std::string& name) { return GetMap().count(name); }

    // Null, with one log line, for a name nobody registered. The caller owns
    // the driver.
    static Product* Create(const std::string& name, const Component& component, const Configuration& configuration,
                           const Text& folder)
    {
        flashmanager::TraceScope trace(kCreateName, flashmanager::kManagerLogger);
        return create(name, component, configuration, folder);
    }

    static Product* Create(const std::string& name, const Component& component, const Configuration& configuration)
    {
        flashmanager::TraceScope trace(kCreateName, flashmanager::kManagerLogger);
        return create(name, component, configuration, Text());
    }

private:
    static constexpr const char* kCreateName = "dfu::Registry::Create";

    static Product* create(const std::string& name, const Component& component, const Configuration& configuration,
                           const Text& folder)
    {
        Map& map = GetMap();
        auto it = map.find(name);
        if (it == map.end()) {
            const std::string line = "Class " + name + " not registered.";
            flashmanager::moduleLog(flashmanager::kLogDebug, line.c_str(), kCreateName, flashmanager::kManagerLogger);
            return nullptr;
        }
        return it->second(Component(component), Configuration(configuration), Text(folder));
    }
};

} // namespace dfu

namespace flashmanager {
using DFURegistry = dfu::Registry<IFWUpdate, DFUComponent, DFUConfiguration, std::string>;
} // namespace flashmanager

// The one table behind the registry. It stays inside the module that links
// it (the library exports no way to it): no host adds, replaces or reads the
// library's drivers, and a program's own table is its own.
extern "C" void* FlashManager_DFURegistry();

template <>
inline flashmanager::DFURegistry::Map& flashmanager::DFURegistry::GetMap()
{
    return *static_cast<Map*>(FlashManager_DFURegistry());
}
