// hidapi (Debian's libhidapi-hidraw) behind the agent's HidApi interface.

#include "services/devlog_agent/hid_api.h"

#include "platform/env/environment.h"
#include "platform/hid/hid_backend.h"
#include "platform/hid/hidraw_enumeration.h"
#include "platform/hid/hidraw_lock.h"

#include <hidapi.h>

#include <cstdlib>

namespace devlog {

namespace {

// Holds the handle that openPath got from hid_open_path and closes it in the destructor, so the
// handle lives as long as the object.
class HidapiDevice : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) { hid_set_nonblocking(device_, 0); }
    ~HidapiDevice() override { hid_close(device_); }

    int sendFeatureReport(std::span<const uint8_t> data) override
    {
        return hid_send_feature_report(device_, data.data(), data.size());
    }
    int getFeatureReport(std::span<uint8_t> data) override
    {
        return hid_get_feature_report(device_, data.data(), data.size());
    }
    std::wstring error() const override
    {
        const wchar_t* text = hid_error(device_);
        // hid_error may return null, and a std::wstring must not be built from a null pointer, so
        // null becomes empty text.
        return text ? text : L"";
    }

private:
    hid_device* device_;
};

class Hidapi : public HidApi {
public:
    bool init() override { return hid_init() == 0; }
    void exit() override { hid_exit(); }

    std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        std::vector<HidDeviceInfo> found;
        hid_device_info* list = hid_enumerate(vendorId, productId);
        // The path and the serial may be null in hidapi's list. The strings are copied here
        // because hid_free_enumeration releases the whole list before the return.
        for (auto* info = list; info; info = info->next)
            found.push_back({info->path ? info->path : "", info->vendor_id, info->product_id, info->usage_page,
                             info->serial_number ? info->serial_number : L""});
        hid_free_enumeration(list);
        return found;
    }

    std::unique_ptr<HidDevice> openPath(const std::string& path) override
    {
        hid_device* device = hid_open_path(path.c_str());
        return device ? std::make_unique<HidapiDevice>(device) : nullptr;
    }

    // hidapi's path is the hidraw node: the lock is that of every node of
    // its physical device, as the hidraw backend takes it for an update.
    platform::hid::DeviceLockResult lockDevice(const std::string& path) override
    {
        namespace hidraw = platform::hid::hidraw;
        std::vector<hidraw::NodeInfo> nodes;
        hidraw::forEachDevice(platform::hid::kHidInterfaceClass, [&](udev_device* device) {
            if (auto info = hidraw::describeNode(device))
                nodes.push_back(std::move(*info));
        });
        // The first pass finds the physical device behind the path, the second gathers its nodes.
        // If hidraw2 and hidraw3 share an id and hidraw0 has another, asking for hidraw2 locks
        // hidraw2 and hidraw3.
        std::string physicalId;
        for (const auto& node : nodes)
            if (node.devnode == path)
                physicalId = node.physicalId;
        // The id stays empty when the path is no longer listed or its node has no id. Going on
        // would match every node with an empty id, which may belong to unrelated devices.
        if (physicalId.empty()) {
            platform::hid::DeviceLockResult gone;
            gone.why = "no hidraw node " + path;
            return gone;
        }
        std::vector<std::string> devnodes;
        for (const auto& node : nodes)
            if (node.physicalId == physicalId)
                devnodes.push_back(node.devnode);
        return hidraw::lockNodes(physicalId, devnodes);
    }
};

} // namespace

std::unique_ptr<HidApi> makeHidapiHidApi()
{
    return std::make_unique<Hidapi>();
}

std::unique_ptr<HidApi> makeHidApi()
{
    // The scenario is looked up on each call, so it must be set before the HidApi is made; a later
    // change doesn't affect an existing one.
    if (platform::env::file(platform::hid::kScenarioVariable))
        return makePlatformHidApi();
    platform::hid::tellBusSocketWithoutScenario();
    return makeHidapiHidApi();
}

} // namespace devlog
