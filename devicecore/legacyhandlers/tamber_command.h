#pragma once

// The Tamber display devices' host command: the display phones' command
// (display_device_command.h) with the display path switched on at
// registration; dialled keys go out as a vendor value usage (and stay out of
// the log). The 250 ms pause after a key waits through the command's time
// seam (BaseHostCommand::setWaitClock).

#include "devicecore/legacyhandlers/display_device_command.h"

#include <cstddef>

namespace KRVDeviceCore {

class KRV_API TamberCommand final : public DisplayDeviceCommand {
public:
    explicit TamberCommand(IDevice* device);
    ~TamberCommand() override;
    // Allocates and frees through the class itself (a matching pair), so
    // that the release leaves a trace.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);

    // --- IHostCommand ---
    DMResult registerCommand(int32_t kind) override;
    bool isSupported(int32_t feature) override;

    // --- IMOCCommand ---
    DMResult SendDTMFKey(uint32_t key) override;

private:
    DMResult SetDialedKey(uint32_t key);
    // The key into output value 0x9C or feature value 0x9B, its bytes kept
    // out of the HID layer's log.
    DMResult writeKeyOutput(uint32_t key);
    DMResult writeKeyFeature(IDeviceAttributes* attributes, uint32_t key);
};

} // namespace KRVDeviceCore
