#pragma once

// The Olind display phones' host command: the display phones' command
// (display_device_command.h) that switches the display path on when the
// application registers, whatever each step answers, and claims the
// features 4, 6, 10 and 18.

#include "devicecore/legacyhandlers/display_device_command.h"

namespace KRVDeviceCore {

class KRV_API OlindCommand final : public DisplayDeviceCommand {
public:
    explicit OlindCommand(IDevice* device);
    ~OlindCommand() override;

    // --- IHostCommand ---
    DMResult registerCommand(int32_t kind) override;
    bool isSupported(int32_t feature) override;
};

} // namespace KRVDeviceCore
