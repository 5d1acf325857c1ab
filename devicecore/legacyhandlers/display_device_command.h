#pragma once

// What the host commands of the display phones (Tamber, Olind) share: the
// older host command with the display path of IDisplayDeviceCommand (HID
// pipe mode, pipe acknowledgement, display on or off), the audio link
// through output usage 0xA1 and the release number as the version text.
// Each operation traces under the family's own class name.

#include "devicecore/commands/base_host_command.h"
#include "krvdevicecore/ihost_command_features.h"

#include <string>

namespace KRVDeviceCore {

class KRV_API DisplayDeviceCommand : public BaseHostCommand, public IDisplayDeviceCommand {
public:
    // `className`: the qualified name the operations trace under, such as
    // "KRVDeviceCore::TamberCommand".
    DisplayDeviceCommand(IDevice* device, std::string className);
    ~DisplayDeviceCommand() override;

    // --- IHostCommand ---
    // 1 on, 2 off; any other state 5, nothing written.
    DMResult setAudioState(int32_t state) override;
    // Kinds 1 and 2: the HID release number in upper-case hex; 1 when it does
    // not fit (the buffer is then left as it was); other kinds 5.
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;

    // --- IDisplayDeviceCommand ---
    DMResult setHIDPipeMode(int32_t mode) override;
    DMResult setEnableHIDPipeAck(bool enable) override;
    DMResult getEnableHIDPipeAck(bool* enabled) override;
    DMResult setEnableDisplay(bool enable) override;
    DMResult getEnableDisplay(bool* enabled) override;

protected:
    enum class OnFailure { Stop, GoOn };
    // Pipe mode 2, then the acknowledgement on, then the display on. With
    // Stop the first failure ends the chain and is the result; with GoOn
    // every step runs and the result is 0.
    DMResult switchDisplayPathOn(OnFailure onFailure);
    // "<class name>::<operation>", for a trace scope that lives as long as the string.
    std::string traceName(const char* operation) const;

private:
    const std::string className_;
};

} // namespace KRVDeviceCore
