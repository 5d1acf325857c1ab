#pragma once

// The query object a host command embeds: every query hands out the command
// cast at run time to the asked interface, or null when the command lacks it.

#include "devicecore/commands/interface_query_base.h"
#include "krvdevicecore/ihost_command.h"

class HostCommandQuery final : public IHostCommandQuery, public InterfaceQueryBase<IHostCommand> {
public:
    // `command`: the embedding command's IHostCommand face, not owned.
    explicit HostCommandQuery(IHostCommand* command) : InterfaceQueryBase<IHostCommand>(command) {}

    bool query(IWPCommandInternal** out) override;
    bool query(IAdvanceSettingsExt** out) override;
    bool query(IHostCommandOption** out) override;
    bool query(IDeviceExtendedInfo** out) override;
    bool query(IDeviceSettingsExt** out) override;
    bool query(IAudioSense** out) override;
    bool query(IVOIPCall** out) override;
    bool query(IATDCommand** out) override;
    bool query(IRavikCommand** out) override;
    bool query(IMOCCommandExt** out) override;
    bool query(IMOCCommand** out) override;
    bool query(IAdvanceSettings** out) override;
    bool query(IDeviceSettings** out) override;
    bool query(IHostCommandExt** out) override;
    bool query(IDisplayDeviceCommand** out) override;
    bool query(IExtendedVersion** out) override;
    // The held pointer itself.
    bool query(IHostCommand** out) override;
};
