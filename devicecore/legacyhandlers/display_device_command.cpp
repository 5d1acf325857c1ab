// The display phones' shared host-command part.

#include "devicecore/legacyhandlers/display_device_command.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice.h"

#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>

namespace KRVDeviceCore {

namespace {
// Nearly every operation here builds its trace name, opens a log scope on it, and then either runs
// a usage read or write inside DM_xcptnet or hands the work to a base-class helper. Audio goes
// through an output usage and the display switch through a feature usage, while pipe mode and
// acknowledgement are left to the base. switchDisplayPathOn adds no device access of its own: it
// chains three of the public setters.
constexpr uint16_t kAudioOn = 0xA1;   // output button
constexpr uint16_t kDisplayOn = 0xCE; // feature button
constexpr int32_t kDisplayPipeMode = 2;
} // namespace

DisplayDeviceCommand::DisplayDeviceCommand(IDevice* device, std::string className)
    : BaseHostCommand(device), className_(std::move(className))
{
}

DisplayDeviceCommand::~DisplayDeviceCommand() = default;

std::string DisplayDeviceCommand::traceName(const char* operation) const
{
    return className_ + "::" + operation;
}

DMResult DisplayDeviceCommand::setAudioState(int32_t state)
{
    // Kept in a named local declared before the scope: the scope gets only a pointer to the text,
    // and locals are destroyed in reverse order, so the text outlives it.
    const std::string name = traceName("setAudioState");
    LogWriterScope scope(name.c_str(), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        if (state != 1 && state != 2)
            return DM_RESULT_NOT_SUPPORTED;
        // The check above leaves only 1 and 2, so the 0 written here always means state 2.
        return setOutputUsage(kAudioOn, state == 1 ? 1 : 0);
    });
}

DMResult DisplayDeviceCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    const std::string name = traceName("getVersion");
    LogWriterScope scope(name.c_str(), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (kind != 1 && kind != 2)
            return DM_RESULT_NOT_SUPPORTED;
        // Tested after the kind, so an unsupported kind gives DM_RESULT_NOT_SUPPORTED even with a
        // null buffer.
        if (!buffer || !device())
            return DM_RESULT_ERROR;
        // Formatted aside first, so that a text that does not fit leaves the buffer as it was.
        wchar_t digits[16] = {};
        const int wrote = IntToHexString(device()->getVersionNumber(), digits, 16);
        // The 1 is for the terminator: four digits need a size of 5. Comparing as signed 64-bit
        // also turns away a zero or negative size, since the left side is at least 1.
        if (wrote < 0 || static_cast<int64_t>(std::wcslen(digits)) + 1 > size)
            return DM_RESULT_ERROR;
        std::wcscpy(buffer, digits);
        return DM_RESULT_SUCCESS;
    });
}

// The steps are virtual calls, so a derived class's override takes part in the chain. Stopping
// early undoes nothing: if the acknowledgement fails, the pipe mode stays set and the display is
// not touched.
DMResult DisplayDeviceCommand::switchDisplayPathOn(OnFailure onFailure)
{
    IDisplayDeviceCommand& display = *this;
    const DMResult mode = display.setHIDPipeMode(kDisplayPipeMode);
    if (onFailure == OnFailure::Stop && mode != DM_RESULT_SUCCESS)
        return mode;
    const DMResult ack = display.setEnableHIDPipeAck(true);
    if (onFailure == OnFailure::Stop && ack != DM_RESULT_SUCCESS)
        return ack;
    const DMResult shown = display.setEnableDisplay(true);
    // Under GoOn a caller gets success even if all three steps failed.
    return onFailure == OnFailure::Stop ? shown : DM_RESULT_SUCCESS;
}

DMResult DisplayDeviceCommand::setHIDPipeMode(int32_t mode)
{
    const std::string name = traceName("setHIDPipeMode");
    LogWriterScope scope(name.c_str(), kLoggerPlain);
    return setHIDPipeModeBase(mode);
}

DMResult DisplayDeviceCommand::setEnableHIDPipeAck(bool enable)
{
    const std::string name = traceName("setEnableHIDPipeAck");
    LogWriterScope scope(name.c_str(), kLoggerPlain);
    return setEnableHIDPipeAckBase(enable);
}

DMResult DisplayDeviceCommand::getEnableHIDPipeAck(bool* enabled)
{
    const std::string name = traceName("getEnableHIDPipeAck");
    LogWriterScope scope(name.c_str(), kLoggerPlain);
    return getEnableHIDPipeAckBase(enabled);
}

DMResult DisplayDeviceCommand::setEnableDisplay(bool enable)
{
    const std::string name = traceName("setEnableDisplay");
    LogWriterScope scope(name.c_str(), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureUsage(kDisplayOn, enable); });
}

DMResult DisplayDeviceCommand::getEnableDisplay(bool* enabled)
{
    const std::string name = traceName("getEnableDisplay");
    LogWriterScope scope(name.c_str(), kLoggerPlain);
    // Reads the same feature usage that setEnableDisplay writes.
    return DM_xcptnet(kLoggerPlain, [&] { return getFeatureUsage(kDisplayOn, enabled); });
}

} // namespace KRVDeviceCore
