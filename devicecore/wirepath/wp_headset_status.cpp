// Headset status over Wirepath: battery level and information, headset state
// and the product name, for a device that answers these questions only over
// Wirepath; and the host-command slots that Wirepath does not serve.

#include "devicecore/runtime/text_convert.h"
#include "devicecore/wirepath/wp_operation_frame.h"

#include <algorithm>

#include <string>

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

// 0x0A1A answers: level (u8), number of levels (u8), charging (bool),
// remaining time (u16), one bool no operation reads.
constexpr uint16_t kBattery = 0x0A1A;
// One bool: true while the headset is in use.
constexpr uint16_t kHeadsetInUse = 0x0202;
// One string each: the product name, and the text the connected-device
// object shows beside it.
constexpr uint16_t kProductName = 0x0A00;
constexpr uint16_t kSetting0A18 = 0x0A18;
constexpr uint16_t kSetting0A36 = 0x0A36;

constexpr uint32_t kLowBatteryTime = 120;
constexpr uint32_t kStateInUse = 6;
constexpr uint32_t kStateNotInUse = 7;
constexpr uint32_t kCharging = 4;
constexpr uint32_t kNotCharging = 2;

struct Battery {
    int level;
    int levels;
    bool charging;
    uint32_t time;
};

std::optional<Battery> readBattery(const WPPacket& answer)
{
    const auto level = answerElement<unsigned char>(answer, 1);
    const auto levels = answerElement<unsigned char>(answer, 2);
    const auto charging = answerElement<bool>(answer, 3);
    const auto time = answerElement<unsigned short>(answer, 4);
    if (!level || !levels || !charging || !time)
        return std::nullopt;
    return Battery{*level, *levels, *charging, *time};
}

// The text of a string answer into a buffer of `size` wide characters: each
// byte becomes one 16-bit unit by sign extension (0x80 to 0xFF give 0xFF80 to
// 0xFFFF, the unit the device put on the wire), then the terminating zero. It
// must fit whole.
DMResult copyText(const std::string& text, wchar_t* buffer, uint32_t size)
{
    if (!buffer || size <= text.size())
        return DM_RESULT_BUFFER_TOO_SMALL;
    const std::wstring wide = NarrowToWide(text);
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return DM_RESULT_SUCCESS;
}

// How a text getter copies its answer: the named settings copy every byte;
// the 0x0A36 text ends its copy at the first zero byte (the room it asks for
// still counts every byte of the text).
enum class TextReading { Whole, UpToFirstZero };

DMResult getText(WPDeviceSettings& settings, WPContext& context, uint16_t id, wchar_t* buffer, uint32_t size,
                 TextReading reading = TextReading::Whole)
{
    return settings.invokeGuarded(context, [&] {
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, id);
        const DMResult result = settings.ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto text = answerElement<std::string>(packet, 1);
        if (!text)
            return DM_RESULT_ERROR;
        if (reading == TextReading::Whole)
            return copyText(*text, buffer, size);
        if (!buffer || size <= text->size())
            return DM_RESULT_BUFFER_TOO_SMALL;
        return copyText(text->substr(0, text->find('\0')), buffer, size);
    });
}

// Battery information: the level on a scale of 1 to 5 over the device's
// levels. Fewer than two levels cannot be scaled: a failure, nothing written.
DMResult batteryInfo(WPDeviceSettings& settings, uint32_t* level, uint32_t* life, uint32_t* chargingStatus,
                     uint32_t* rawLevel)
{
    WPContext context;
    return settings.invokeGuarded(context, [&] {
        KRV_TRACE_SCOPE(WP_OPERATION("getBatteryInfoX"), kLoggerDeviceManager);
        if (!level || !life || !chargingStatus)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, kBattery);
        const DMResult result = settings.ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto battery = readBattery(packet);
        if (!battery || battery->levels < 2)
            return DM_RESULT_ERROR;
        const int scaled = (battery->level * 100) / (battery->levels - 1) / 25 + 1;
        *level = static_cast<uint16_t>(scaled);
        *life = battery->time;
        *chargingStatus = battery->charging ? kCharging : kNotCharging;
        if (rawLevel)
            *rawLevel = static_cast<uint32_t>(battery->level);
        return DM_RESULT_SUCCESS;
    });
}

template <typename T, typename V>
DMResult answerNotSupported(T* out, V value)
{
    if (out)
        *out = static_cast<T>(value);
    return DM_RESULT_NOT_SUPPORTED;
}

} // namespace

DMResult WPDeviceSettings::getBatteryLevel(uint32_t* level)
{
    return runGuarded(*this, WP_OPERATION("getBatteryLevelX"), [&](WPContext& context) {
        if (!level)
            return DM_RESULT_INVALID_ARGUMENT;
        *level = 0;
        WPPacket packet = makeRequest(context, kWPGetSetting, kBattery);
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto battery = readBattery(packet);
        if (!battery)
            return DM_RESULT_ERROR;
        *level = battery->levels == 0 ? 5u : static_cast<uint32_t>((battery->level * 4) / battery->levels);
        if (battery->time < kLowBatteryTime)
            *level = 1;
        return result;
    });
}

DMResult WPDeviceSettings::getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus)
{
    KRV_TRACE_SCOPE(WP_OPERATION("getBatteryInfoX"), kLoggerDeviceManager);
    return batteryInfo(*this, level, life, chargingStatus, nullptr);
}

DMResult WPDeviceSettings::getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus,
                                          uint32_t* rawLevel)
{
    return batteryInfo(*this, level, life, chargingStatus, rawLevel);
}

DMResult WPDeviceSettings::getHeadsetState(uint32_t* state)
{
    return runGuarded(*this, WP_OPERATION("getHeadsetStateX"), [&](WPContext& context) {
        if (!state)
            return DM_RESULT_INVALID_ARGUMENT;
        *state = 0;
        WPPacket packet = makeRequest(context, kWPGetSetting, kHeadsetInUse);
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto inUse = answerElement<bool>(packet, 1);
        if (!inUse)
            return DM_RESULT_ERROR;
        *state = *inUse ? kStateInUse : kStateNotInUse;
        return result;
    });
}

DMResult WPDeviceSettings::getHeadsetProductName(wchar_t* buffer, uint32_t size)
{
    return getHeadsetProductNameRequest(buffer, &size, nullptr);
}

DMResult WPDeviceSettings::getHeadsetProductNameRequest(wchar_t* buffer, uint32_t* size, WPContext context)
{
    if (!size)
        return DM_RESULT_INVALID_ARGUMENT;
    return getText(*this, context, kProductName, buffer, *size);
}

DMResult WPDeviceSettings::getSetting0A18Guard(wchar_t* buffer, uint32_t size, WPContext context)
{
    return getText(*this, context, kSetting0A18, buffer, size);
}

// No trace of its own: the connected-device object reads it for one of its
// text getters.
DMResult WPDeviceSettings::getSetting0A36Request(wchar_t* buffer, const uint32_t* size, WPContext context)
{
    if (!size)
        return DM_RESULT_INVALID_ARGUMENT;
    return getText(*this, context, kSetting0A36, buffer, *size, TextReading::UpToFirstZero);
}

DMResult WPDeviceSettings::getSetting0A36(wchar_t* buffer, uint32_t size)
{
    return getSetting0A36Request(buffer, &size, nullptr);
}

// --- host-command slots that Wirepath does not serve ---

DMResult WPDeviceSettings::getHeadsetsInConference(uint32_t* count) { return answerNotSupported(count, 0); }
DMResult WPDeviceSettings::setHeadsetMute(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::getHeadsetType(uint32_t* type) { return answerNotSupported(type, 0); }
DMResult WPDeviceSettings::sendVersionRequest() { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::setActiveLink(uint32_t, bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::isLineActive(uint32_t, bool* active) { return answerNotSupported(active, false); }
DMResult WPDeviceSettings::isLineConnected(uint32_t, bool*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::hold(uint32_t, bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::getHoldState(uint32_t, bool* held) { return answerNotSupported(held, false); }
DMResult WPDeviceSettings::getAudioLinkState(uint32_t* state) { return answerNotSupported(state, 3); }
DMResult WPDeviceSettings::isHeadsetDocked(bool*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::getAudioLocation(uint32_t* location) { return answerNotSupported(location, 1); }
DMResult WPDeviceSettings::sendSerialNumberReq(int32_t) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::getSerialNumber(uint32_t, uint8_t*, uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
bool WPDeviceSettings::isConstant(uint16_t) { return false; }
DMResult WPDeviceSettings::getProximity() { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::enableProximity(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WPDeviceSettings::HeadsetPairing(bool) { return DM_RESULT_NOT_SUPPORTED; }

} // namespace KRVDeviceCore
