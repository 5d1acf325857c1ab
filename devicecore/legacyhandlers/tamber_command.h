#pragma once

// The Tamber display devices' host command: the older host command plus the
// display path (HID pipe mode, pipe acknowledgement, display on or off),
// switched on at registration; dialled keys go out as a vendor value usage
// (and stay out of the log); the release number is the version text. The
// 250 ms pause after a key waits through the command's time seam
// (BaseHostCommand::setWaitClock).

#include "devicecore/commands/base_host_command.h"
#include "krvdevicecore/ihost_command_features.h"

namespace KRVDeviceCore {

class KRV_API TamberCommand final : public BaseHostCommand, public IDisplayDeviceCommand {
public:
    explicit TamberCommand(IDevice* device);
    ~TamberCommand() override;

    // --- IHostCommand ---
    DMResult setAudioState(int32_t state) override;
    DMResult registerCommand(int32_t kind) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IMOCCommand ---
    DMResult SendDTMFKey(uint32_t key) override;

    // --- IDisplayDeviceCommand ---
    DMResult setHIDPipeMode(int32_t mode) override;
    DMResult setEnableHIDPipeAck(bool enable) override;
    DMResult getEnableHIDPipeAck(bool* enabled) override;
    DMResult setEnableDisplay(bool enable) override;
    DMResult getEnableDisplay(bool* enabled) override;

private:
    DMResult SetDialedKey(uint32_t key);
    // The key into output value 0x9C or feature value 0x9B, its bytes kept
    // out of the HID layer's log.
    DMResult writeKeyOutput(IDeviceAttributes* attributes, uint32_t key);
    DMResult writeKeyFeature(IDeviceAttributes* attributes, uint32_t key);
};

} // namespace KRVDeviceCore
