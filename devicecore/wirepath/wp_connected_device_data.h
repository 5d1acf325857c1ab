#pragma once

// The device context of a Wirepath operation: the device a request goes to
// (reached through another device) and a copy of that device's metadata taken
// when the operation began. An empty context addresses the device that owns
// the settings object.

#include "devicecore/wirepath/wp_metadata_sets.h"

#include <memory>

class WPAddress;

namespace KRVDeviceCore {

struct WPConnectedDeviceData {
    WPConnectedDeviceData(std::shared_ptr<WPAddress> address, WPMetadataSets metadata)
        : metadata(std::move(metadata)), address(std::move(address))
    {
    }

    WPMetadataSets metadata;
    std::shared_ptr<WPAddress> address;
};

} // namespace KRVDeviceCore
