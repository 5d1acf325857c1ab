// Values the headset stores for its host over Wirepath: three dates (first
// used, last used, last connected), the user-defined storage bytes, and the
// speaker volume command. The engine gives them no meaning of its own.

#include "devicecore/wirepath/wp_operation_frame.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

constexpr uint16_t kFirstDateUsed = 0x0A07;
constexpr uint16_t kLastDateUsed = 0x0A09;
constexpr uint16_t kLastDateConnected = 0x0A0B;
constexpr uint16_t kUserDefinedStorage = 0x0A0F;
// Shared with the find-headset LED alert, which sends the bool alone.
constexpr uint16_t kSpeakerVolume = 0x0808;

// A date: two words and a dword, in this order, both ways. Each out is
// written on its own; a mistyped element leaves 0 there.
DMResult getDate(WPDeviceSettings& settings, const char* function, uint16_t id, uint16_t* a, uint16_t* b,
                 uint32_t* c)
{
    return runPlain(function, [&] {
        if (!a || !b || !c)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPGetSetting, id);
        const DMResult result = settings.Response(packet);
        if (result != DM_RESULT_SUCCESS)
            return result;
        *a = answerElement<unsigned short>(packet, 1).value_or(0);
        *b = answerElement<unsigned short>(packet, 2).value_or(0);
        *c = answerElement<unsigned int>(packet, 3).value_or(0);
        return DM_RESULT_SUCCESS;
    });
}

DMResult setDate(WPDeviceSettings& settings, const char* function, uint16_t id, uint16_t a, uint16_t b, uint32_t c)
{
    return runPlain(function, [&] {
        WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, id);
        packet.addElement(u16Element(a));
        packet.addElement(u16Element(b));
        packet.addElement(u32Element(c));
        return settings.Request(packet);
    });
}

} // namespace

DMResult WPDeviceSettings::setSpeakerVolume(bool enabled, uint16_t volume)
{
    return runPlain(WP_OPERATION("setSpeakerVolume"), [&] {
        WPPacket packet = makeRequest(nullptr, kWPPerformCommand, kSpeakerVolume);
        packet.addElement(boolElement(enabled));
        packet.addElement(u16Element(volume));
        return Request(packet);
    });
}

DMResult WPDeviceSettings::getFirstDateUsed(uint16_t* a, uint16_t* b, uint32_t* c)
{
    return getDate(*this, WP_OPERATION("getFirstDateUsed"), kFirstDateUsed, a, b, c);
}

DMResult WPDeviceSettings::setFirstDateUsed(uint16_t a, uint16_t b, uint32_t c)
{
    return setDate(*this, WP_OPERATION("setFirstDateUsed"), kFirstDateUsed, a, b, c);
}

DMResult WPDeviceSettings::getLastDateUsed(uint16_t* a, uint16_t* b, uint32_t* c)
{
    return getDate(*this, WP_OPERATION("getLastDateUsed"), kLastDateUsed, a, b, c);
}

DMResult WPDeviceSettings::setLastDateUsed(uint16_t a, uint16_t b, uint32_t c)
{
    return setDate(*this, WP_OPERATION("setLastDateUsed"), kLastDateUsed, a, b, c);
}

DMResult WPDeviceSettings::getLastDateConnected(uint16_t* a, uint16_t* b, uint32_t* c)
{
    return getDate(*this, WP_OPERATION("getLastDateConnected"), kLastDateConnected, a, b, c);
}

DMResult WPDeviceSettings::setLastDateConnected(uint16_t a, uint16_t b, uint32_t c)
{
    return setDate(*this, WP_OPERATION("setLastDateConnected"), kLastDateConnected, a, b, c);
}

DMResult WPDeviceSettings::getUserDefinedStorage(uint8_t* buffer, uint32_t* size)
{
    WPContext context;
    return getByteString(*this, WP_OPERATION("getUserDefinedStorage"), kUserDefinedStorage, buffer, size, context);
}

DMResult WPDeviceSettings::setUserDefinedStorage(const uint8_t* data, uint32_t size)
{
    return setByteString(*this, WP_OPERATION("setUserDefinedStorage"), kUserDefinedStorage, data, size, true);
}

// Raw data goes to the device's host command, which routes it by its kind.
// No trace; a failing host-command query becomes 1 at the barrier (logged
// there) instead of leaving this face as an exception.
DMResult WPDeviceSettings::setData(int32_t kind, const uint8_t* data, int32_t size)
{
    return DM_xcptnet([&] {
        if (!device_)
            return DM_RESULT_ERROR;
        IHostCommand* hostCommand = nullptr;
        if (device_->getHostCommand(&hostCommand) != DM_RESULT_SUCCESS)
            throw DevMgrExc(1, "Failed to get Host Command");
        auto* settings = dynamic_cast<IDeviceSettings*>(hostCommand);
        if (!settings)
            return DM_RESULT_ERROR;
        return settings->setData(kind, data, size);
    });
}

} // namespace KRVDeviceCore
