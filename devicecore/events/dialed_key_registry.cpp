#include "devicecore/events/dialed_key_registry.h"

#include <map>

namespace KRVDeviceCore {
namespace {

struct Registry {
    std::mutex mutex; // guards the map only; never held during a delivery
    std::map<std::wstring, std::shared_ptr<DialedKeyChannel>> channels;
};

Registry& registry()
{
    static Registry* instance = new Registry; // lives to the process's end: listeners may outlive statics
    return *instance;
}

} // namespace

std::shared_ptr<DialedKeyChannel> DialedKeyRegistry::channel(const std::wstring& deviceId)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& slot = r.channels[deviceId];
    if (!slot)
        slot = std::make_shared<DialedKeyChannel>();
    return slot;
}

std::shared_ptr<DialedKeyChannel> DialedKeyRegistry::find(const std::wstring& deviceId)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.channels.find(deviceId);
    return it == r.channels.end() ? nullptr : it->second;
}

} // namespace KRVDeviceCore
