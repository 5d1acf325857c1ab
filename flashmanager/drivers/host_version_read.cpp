#include "flashmanager/drivers/host_version_read.h"

#include <cstdint>
#include <optional>

#include "devicecore/commands/base_host_command2.h"
#include "flashmanager/drivers/wirepath_transfer_driver.h"
#include "flashmanager/manager/decimal_version.h"

namespace flashmanager::drivers {

VersionReadBack readHostVersion(DFUVersionType kind, HostCommand& command, DeviceManager& manager,
                                const Device& device, const std::string& version)
{
    // A device that names it over Wirepath is awaited on the drivers' time seam.
    if (auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command.get()))
        newer->setWirepathWaitClock(driverWaitClock());
    uint16_t present = 0;
    const bool known = command.get() && FlashManager::read_version(kind, command, present);
    VersionReadBack read;
    read.departed = device.empty() || manager.hasLeft(device);
    if (!known || read.departed)
        return read;
    read.named = std::to_string(present);
    read.archives = componentVersionOf(version) == present;
    return read;
}

} // namespace flashmanager::drivers
