#pragma once

// The Q7 and Lisk host devices' commands: thin older host commands. Q7 reads
// the base firmware version by polling for the device's answer; Lisk has its
// own registration, feature table and switch into firmware-update mode. The
// Q7 polls wait through the command's time seam (BaseHostCommand::setWaitClock).

#include "devicecore/commands/base_host_command.h"

namespace KRVDeviceCore {

class KRV_API Q7HostCommand final : public BaseHostCommand {
public:
    explicit Q7HostCommand(IDevice* device);
    ~Q7HostCommand() override;

    // Type 2 is the base firmware version; 6 when the device never answered.
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    DMResult getVolumeControlOrientation(uint32_t* value) override;
    DMResult setVolumeControlOrientation(uint32_t value) override;
    DMResult getA2DPEnabled(bool* enabled) override;
    DMResult setA2DPEnabled(bool enabled) override;

private:
    std::wstring readBaseVersion();
};

class KRV_API LiskHostCommand final : public BaseHostCommand {
public:
    explicit LiskHostCommand(IDevice* device);
    ~LiskHostCommand() override;

    // The output report [0x61, 0x30, 0…]; 1 without writing when the device's
    // output report has no room for the two bytes.
    DMResult corruptDevice() override;
    DMResult registerCommand(int32_t kind) override;
    bool isSupported(int32_t feature) override;

    DMResult getVolumeControlOrientation(uint32_t* value) override;
    DMResult setVolumeControlOrientation(uint32_t value) override;
    DMResult getA2DPEnabled(bool* enabled) override;
    DMResult setA2DPEnabled(bool enabled) override;
};

} // namespace KRVDeviceCore
