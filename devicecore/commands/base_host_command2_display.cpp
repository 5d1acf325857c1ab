// The display switches of devices with a display (HID pipe mode 0x31, the
// HID-pipe acknowledgement 0xC9 and the display 0xCE), the calls of the mobile
// phone paired with the device, and the caller id last reported.
//
// The mobile-call operations hold m_mobileCallMutex for the whole Wirepath
// exchange: a second caller starts only after the first call has returned.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "devicecore/runtime/exception_barriers.h"

#include <string>

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::tracedResult;

namespace {
constexpr uint16_t kHidPipeMode = 0x31;
constexpr uint16_t kHidPipeAck = 0xC9;
constexpr uint16_t kDisplay = 0xCE;
} // namespace

// --- IDisplayDeviceCommand ---

DMResult BaseHostCommand2::setHIDPipeMode(int32_t mode)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setHIDPipeMode"), [&] {
        if (!hasValue(kHidPipeMode, kOutput))
            return DM_RESULT_ERROR;
        return setOutputValue(kPage, kHidPipeMode, mode);
    });
}

DMResult BaseHostCommand2::setEnableHIDPipeAck(bool enable)
{
    return DM_xcptnet([&] {
        if (!hasButton(kHidPipeAck, kFeature))
            return DM_RESULT_ERROR;
        return setFeatureUsage(kPage, kHidPipeAck, enable);
    });
}

DMResult BaseHostCommand2::getEnableHIDPipeAck(bool* enabled)
{
    return DM_xcptnet([&] { return getFeatureUsage(kPage, kHidPipeAck, enabled); });
}

DMResult BaseHostCommand2::setEnableDisplay(bool enable)
{
    return DM_xcptnet([&] {
        if (!hasButton(kDisplay, kFeature))
            return DM_RESULT_ERROR;
        return setFeatureUsage(kPage, kDisplay, enable);
    });
}

DMResult BaseHostCommand2::getEnableDisplay(bool* enabled)
{
    return DM_xcptnet([&] { return getFeatureUsage(kPage, kDisplay, enabled); });
}

// --- IATDCommand ---

DMResult BaseHostCommand2::mobileCall(DMResult (WPDeviceSettings::*call)(WPContext))
{
    std::lock_guard<std::mutex> lock(m_mobileCallMutex);
    return (m_wpSettings.*call)(nullptr);
}

DMResult BaseHostCommand2::AnswerMobileCall() { return mobileCall(&WPDeviceSettings::callAnswerX); }
DMResult BaseHostCommand2::EndMobileCall() { return mobileCall(&WPDeviceSettings::callEndX); }
DMResult BaseHostCommand2::Redial() { return mobileCall(&WPDeviceSettings::RedialX); }

// The second argument is not read: the same request goes out whatever it holds.
DMResult BaseHostCommand2::MakeMobileCall(const wchar_t* number, uint32_t)
{
    std::lock_guard<std::mutex> lock(m_mobileCallMutex);
    return m_wpSettings.MakeCallX(number, nullptr);
}

DMResult BaseHostCommand2::GetMobileCallStatus()
{
    std::lock_guard<std::mutex> lock(m_mobileCallMutex);
    return DM_RESULT_NOT_SUPPORTED;
}

// The command's own text: it stays valid until the next setCallerId or the
// end of the command, whichever thread asks and whatever other command it
// asks too.
const wchar_t* BaseHostCommand2::getCallerId()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_callerId.c_str();
}

// --- IQuillonCommand: sendQuillonData is with the data kinds ---

} // namespace KRVDeviceCore
