// Call-routing settings over Wirepath: ring type, audio bandwidth and ring
// volume of each telephone line, the tone control of the PSTN and VOIP lines,
// the questions whether the device has a line at all, and the device's
// connection technologies.

#include "devicecore/wirepath/wp_operation_frame.h"

#include <algorithm>

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

// Line codes: the index into the byte lists of the older ids, the line byte of
// their commands and the entries of the device's line list.
enum Line : uint8_t { kPSTN = 0, kVOIP = 1, kMobile = 2 };

// Each per-line setting exists twice on the wire: a newer id per line, whose
// answer and command carry one byte (the value), and an older id shared by
// all lines, whose answer is a byte list indexed by line code and whose
// command carries the line code and then the value.
//
//   setting          PSTN    VOIP    mobile  older   values read
//   ring type        0x0F17  0x0F16  0x0F15  0x0F02  0..3
//   audio bandwidth  0x0F1B  0x0F19  0x0F18  0x0F04  1..2 (0: not supported)
//   ring volume      0x0F21  0x0F1F  0x0F1D  0x0F06  0..2
struct LineSetting {
    uint16_t newerIds[3]; // by line code
    uint16_t olderId;
    uint8_t maxValue;
};

constexpr LineSetting kRing{{0x0F17, 0x0F16, 0x0F15}, 0x0F02, 3};
constexpr LineSetting kBandwidth{{0x0F1B, 0x0F19, 0x0F18}, 0x0F04, 2};
constexpr LineSetting kRingVolume{{0x0F21, 0x0F1F, 0x0F1D}, 0x0F06, 2};

// The device's lines: a byte list of line codes in element 1.
constexpr uint16_t kLineList = 0x0F00;
// Tone control: a byte list indexed by line code (PSTN and VOIP); the command
// carries the line code and the value.
constexpr uint16_t kToneControl = 0x0F1A;
constexpr uint8_t kMaxToneControl = 6;
// Two byte lists of equal length in elements 1 and 2.
constexpr uint16_t kConnectionTechnologies = 0x0C04;

uint8_t lowByte(uint32_t value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// The id a request of the setting goes out with: the newer id when the
// device lists it, else the older one; nothing when it lists neither.
std::optional<uint16_t> chooseId(WPDeviceSettings& settings, const WPContext& context, const LineSetting& setting,
                                 Line line, bool command)
{
    return command ? settings.pickCommandId(context, setting.newerIds[line], setting.olderId)
                   : settings.pickSettingId(context, setting.newerIds[line], setting.olderId);
}

// The value of the line from a setting answer: element 1 itself for the
// newer id, the line's byte of the list in element 1 for the older one.
std::optional<uint8_t> lineValueOf(const WPPacket& answer, const LineSetting& setting, Line line, uint16_t id)
{
    if (id == setting.olderId)
        return answerListByte(answer, 1, line);
    return answerElement<unsigned char>(answer, 1);
}

// Ring type and ring volume: any failure is 1; the output is written only
// with a value within range.
DMResult getLineValue(WPDeviceSettings& settings, const WPContext& context, const LineSetting& setting, Line line,
                      uint32_t* value)
{
    if (!value)
        return DM_RESULT_INVALID_ARGUMENT;
    const auto id = chooseId(settings, context, setting, line, false);
    if (!id)
        return DM_RESULT_NOT_SUPPORTED;
    WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, *id);
    if (settings.ResponseX(packet, context) != DM_RESULT_SUCCESS)
        return DM_RESULT_ERROR;
    const auto read = lineValueOf(packet, setting, line, *id);
    if (!read || *read > setting.maxValue)
        return DM_RESULT_ERROR;
    *value = *read;
    return DM_RESULT_SUCCESS;
}

DMResult setLineValue(WPDeviceSettings& settings, const WPContext& context, const LineSetting& setting, Line line,
                      uint32_t value)
{
    const auto id = chooseId(settings, context, setting, line, true);
    if (!id)
        return DM_RESULT_NOT_SUPPORTED;
    WPPacket packet = WPDeviceSettings::makeRequest(context, kWPPerformCommand, *id);
    if (*id == setting.olderId)
        packet.addElement(makeValueElement(static_cast<unsigned char>(line)));
    packet.addElement(makeValueElement(lowByte(value)));
    return settings.RequestX(packet, context);
}

// Whether the device has the line, from its line list; the exchange's result
// when it fails.
DMResult askLine(WPDeviceSettings& settings, const WPContext& context, Line line, bool* supported)
{
    if (!supported)
        return DM_RESULT_INVALID_ARGUMENT;
    WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, kLineList);
    const DMResult result = context ? settings.ResponseX(packet, context) : settings.Response(packet);
    if (result != DM_RESULT_SUCCESS)
        return result;
    const auto lines = answerElement<std::vector<unsigned char>>(packet, 1);
    if (!lines)
        return DM_RESULT_ERROR;
    *supported = std::find(lines->begin(), lines->end(), static_cast<unsigned char>(line)) != lines->end();
    return DM_RESULT_SUCCESS;
}

DMResult askLineX(WPDeviceSettings& settings, const WPContext& context, Line line, bool* supported)
{
    switch (line) {
    case kPSTN:
        return settings.isPSTNSupportedX(supported, context);
    case kVOIP:
        return settings.isVOIPSupportedX(supported, context);
    case kMobile:
        return settings.isMobileSupportedX(supported, context);
    }
    return DM_RESULT_INVALID_ARGUMENT;
}

// Bandwidth read: only 1 and 2 are answers. A line the device does not have,
// ids it does not list, a failed exchange and a bandwidth of 0 are all "not
// supported", and the last three write 0.
DMResult getBandwidth(WPDeviceSettings& settings, const WPContext& context, Line line, uint32_t* value)
{
    if (!value)
        return DM_RESULT_INVALID_ARGUMENT;
    bool hasLine = true;
    if (askLineX(settings, context, line, &hasLine) == DM_RESULT_SUCCESS && !hasLine)
        return DM_RESULT_NOT_SUPPORTED;

    uint8_t read = 0;
    DMResult result = DM_RESULT_NOT_SUPPORTED;
    if (const auto id = chooseId(settings, context, kBandwidth, line, false)) {
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, *id);
        result = settings.ResponseX(packet, context);
        if (result == DM_RESULT_SUCCESS) {
            const auto answered = lineValueOf(packet, kBandwidth, line, *id);
            if (!answered)
                return DM_RESULT_ERROR;
            read = *answered;
        }
    }
    if (read > kBandwidth.maxValue)
        return DM_RESULT_ERROR;
    *value = read;
    return read == 0 ? DM_RESULT_NOT_SUPPORTED : result;
}

DMResult setBandwidth(WPDeviceSettings& settings, const WPContext& context, Line line, uint32_t value,
                      DMResult (WPDeviceSettings::*readBack)(uint32_t*, WPContext))
{
    bool hasLine = true;
    if (askLineX(settings, context, line, &hasLine) == DM_RESULT_SUCCESS) {
        if (!hasLine)
            return DM_RESULT_NOT_SUPPORTED;
    } else {
        uint32_t scratch = 0;
        if ((settings.*readBack)(&scratch, context) == DM_RESULT_NOT_SUPPORTED)
            return DM_RESULT_NOT_SUPPORTED;
    }
    return setLineValue(settings, context, kBandwidth, line, value);
}

// Tone control: no context, no id fallback, no check of its own; the
// exchanges refuse 0x0F1A when the device does not list it.
DMResult getToneControl(WPDeviceSettings& settings, Line line, uint32_t* value)
{
    if (!value)
        return DM_RESULT_INVALID_ARGUMENT;
    WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPGetSetting, kToneControl);
    const DMResult result = settings.Response(packet);
    if (result != DM_RESULT_SUCCESS)
        return result;
    const auto read = answerListByte(packet, 1, line);
    if (!read || *read > kMaxToneControl)
        return DM_RESULT_ERROR;
    *value = *read;
    return DM_RESULT_SUCCESS;
}

DMResult setToneControl(WPDeviceSettings& settings, Line line, uint32_t value)
{
    WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, kToneControl);
    packet.addElement(makeValueElement(static_cast<unsigned char>(line)));
    packet.addElement(makeValueElement(lowByte(value)));
    return settings.Request(packet);
}

} // namespace

// --- ring type, bandwidth and ring volume, context forms ---
// Gets run in the plain barrier with the context they are given; sets run
// guarded, so that a device behind a base is always addressed.

#define WP_LINE_GET(name, setting, line)                                                                            \
    DMResult WPDeviceSettings::name(uint32_t* value, WPContext context)                                            \
    {                                                                                                              \
        return runPlain(WP_OPERATION(#name), [&] { return getLineValue(*this, context, setting, line, value); }); \
    }
#define WP_LINE_SET(name, setting, line)                                                                              \
    DMResult WPDeviceSettings::name(uint32_t value, WPContext context)                                               \
    {                                                                                                                \
        KRV_TRACE_SCOPE(WP_OPERATION(#name), kLoggerDeviceManager);                                                  \
        return invokeGuarded(context, [&] { return setLineValue(*this, context, setting, line, value); });         \
    }
#define WP_BANDWIDTH(getName, setName, line)                                                                      \
    DMResult WPDeviceSettings::getName(uint32_t* value, WPContext context)                                       \
    {                                                                                                            \
        return runPlain(WP_OPERATION(#getName), [&] { return getBandwidth(*this, context, line, value); });    \
    }                                                                                                            \
    DMResult WPDeviceSettings::setName(uint32_t value, WPContext context)                                        \
    {                                                                                                            \
        KRV_TRACE_SCOPE(WP_OPERATION(#setName), kLoggerDeviceManager);                                          \
        return invokeGuarded(context,                                                                            \
                             [&] { return setBandwidth(*this, context, line, value, &WPDeviceSettings::getName); }); \
    }

WP_LINE_GET(getVOIPRingX, kRing, kVOIP)
WP_LINE_SET(setVOIPRingX, kRing, kVOIP)
WP_LINE_GET(getPSTNRingX, kRing, kPSTN)
WP_LINE_SET(setPSTNRingX, kRing, kPSTN)
WP_LINE_GET(getMobileRingX, kRing, kMobile)
WP_LINE_SET(setMobileRingX, kRing, kMobile)
WP_LINE_GET(getVOIPRingVolumeX, kRingVolume, kVOIP)
WP_LINE_SET(setVOIPRingVolumeX, kRingVolume, kVOIP)
WP_LINE_GET(getPSTNRingVolumeX, kRingVolume, kPSTN)
WP_LINE_SET(setPSTNRingVolumeX, kRingVolume, kPSTN)
WP_LINE_GET(getMobileRingVolumeX, kRingVolume, kMobile)
WP_LINE_SET(setMobileRingVolumeX, kRingVolume, kMobile)
WP_BANDWIDTH(getVOIPBandwidthX, setVOIPBandwidthX, kVOIP)
WP_BANDWIDTH(getPSTNBandwidthX, setPSTNBandwidthX, kPSTN)
WP_BANDWIDTH(getMobileBandwidthX, setMobileBandwidthX, kMobile)

#undef WP_LINE_GET
#undef WP_LINE_SET
#undef WP_BANDWIDTH

// --- IDeviceSettings slots: the context forms with an empty context ---

DMResult WPDeviceSettings::getVOIPRing(uint32_t* value) { return getVOIPRingX(value, nullptr); }
DMResult WPDeviceSettings::setVOIPRing(uint32_t value) { return setVOIPRingX(value, nullptr); }
DMResult WPDeviceSettings::getVOIPBandwidth(uint32_t* value) { return getVOIPBandwidthX(value, nullptr); }
DMResult WPDeviceSettings::setVOIPBandwidth(uint32_t value) { return setVOIPBandwidthX(value, nullptr); }
DMResult WPDeviceSettings::getVOIPRingVolume(uint32_t* value) { return getVOIPRingVolumeX(value, nullptr); }
DMResult WPDeviceSettings::setVOIPRingVolume(uint32_t value) { return setVOIPRingVolumeX(value, nullptr); }
DMResult WPDeviceSettings::getPSTNRing(uint32_t* value) { return getPSTNRingX(value, nullptr); }
DMResult WPDeviceSettings::setPSTNRing(uint32_t value) { return setPSTNRingX(value, nullptr); }
DMResult WPDeviceSettings::getPSTNBandwidth(uint32_t* value) { return getPSTNBandwidthX(value, nullptr); }
DMResult WPDeviceSettings::setPSTNBandwidth(uint32_t value) { return setPSTNBandwidthX(value, nullptr); }
DMResult WPDeviceSettings::getPSTNRingVolume(uint32_t* value) { return getPSTNRingVolumeX(value, nullptr); }
DMResult WPDeviceSettings::setPSTNRingVolume(uint32_t value) { return setPSTNRingVolumeX(value, nullptr); }
DMResult WPDeviceSettings::getMobileRing(uint32_t* value) { return getMobileRingX(value, nullptr); }
DMResult WPDeviceSettings::setMobileRing(uint32_t value) { return setMobileRingX(value, nullptr); }
DMResult WPDeviceSettings::getMobileBandwidth(uint32_t* value) { return getMobileBandwidthX(value, nullptr); }
DMResult WPDeviceSettings::setMobileBandwidth(uint32_t value) { return setMobileBandwidthX(value, nullptr); }
DMResult WPDeviceSettings::getMobileRingVolume(uint32_t* value) { return getMobileRingVolumeX(value, nullptr); }
DMResult WPDeviceSettings::setMobileRingVolume(uint32_t value) { return setMobileRingVolumeX(value, nullptr); }

// --- tone control ---

DMResult WPDeviceSettings::getVOIPToneControl(uint32_t* value)
{
    return runPlain(WP_OPERATION("getVOIPToneControl"), [&] { return getToneControl(*this, kVOIP, value); });
}

DMResult WPDeviceSettings::setVOIPToneControl(uint32_t value)
{
    return runPlain(WP_OPERATION("setVOIPToneControl"), [&] { return setToneControl(*this, kVOIP, value); });
}

DMResult WPDeviceSettings::getPSTNToneControl(uint32_t* value)
{
    return runPlain(WP_OPERATION("getPSTNToneControl"), [&] { return getToneControl(*this, kPSTN, value); });
}

DMResult WPDeviceSettings::setPSTNToneControl(uint32_t value)
{
    return runPlain(WP_OPERATION("setPSTNToneControl"), [&] { return setToneControl(*this, kPSTN, value); });
}

// --- line questions ---

DMResult WPDeviceSettings::isVOIPSupported(bool* supported)
{
    return runPlain(WP_OPERATION("isVOIPSupported"), [&] { return askLine(*this, nullptr, kVOIP, supported); });
}

DMResult WPDeviceSettings::isPSTNSupported(bool* supported)
{
    return runPlain(WP_OPERATION("isPSTNSupported"), [&] { return askLine(*this, nullptr, kPSTN, supported); });
}

DMResult WPDeviceSettings::isMobileSupported(bool* supported)
{
    return runPlain(WP_OPERATION("isMobileSupported"), [&] { return askLine(*this, nullptr, kMobile, supported); });
}

DMResult WPDeviceSettings::isVOIPSupportedX(bool* supported, WPContext context)
{
    return runPlain(WP_OPERATION("isVOIPSupportedX"), [&] { return askLine(*this, context, kVOIP, supported); });
}

DMResult WPDeviceSettings::isPSTNSupportedX(bool* supported, WPContext context)
{
    return runPlain(WP_OPERATION("isPSTNSupportedX"), [&] { return askLine(*this, context, kPSTN, supported); });
}

DMResult WPDeviceSettings::isMobileSupportedX(bool* supported, WPContext context)
{
    return runPlain(WP_OPERATION("isMobileSupportedX"), [&] { return askLine(*this, context, kMobile, supported); });
}

// --- connection technologies ---

DMResult WPDeviceSettings::getConnectionTechnologies(std::vector<uint8_t>& first, std::vector<uint8_t>& second,
                                                     WPContext context)
{
    return runPlain(WP_OPERATION("getConnectionTechnologies"), [&] {
        if (!checkSupported(context, kConnectionTechnologies))
            return DM_RESULT_NOT_SUPPORTED;
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, kConnectionTechnologies);
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        auto a = answerElement<std::vector<unsigned char>>(packet, 1);
        auto b = answerElement<std::vector<unsigned char>>(packet, 2);
        if (!a || !b || a->size() != b->size())
            return DM_RESULT_ERROR;
        first = std::move(*a);
        second = std::move(*b);
        return DM_RESULT_SUCCESS;
    });
}

} // namespace KRVDeviceCore
