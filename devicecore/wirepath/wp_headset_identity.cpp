// The headset's identity and versions over Wirepath: the Gorsel and Vellum
// serial numbers and the Vellum build code (byte strings), the SetID, the
// bootloader version, the language version and the version of a selected
// component. (The product id and the SetID write mode are rows of the value
// table.) The engine passes the numbers through without giving them a meaning.

#include "devicecore/wirepath/wp_operation_frame.h"

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

constexpr uint16_t kGorselSerialNumber = 0x0A15;
constexpr uint16_t kVellumSerialNumber = 0x0A17;
constexpr uint16_t kVellumBuildCode = 0x0A19;
constexpr uint16_t kSetID = 0x0A1D;
constexpr uint16_t kBootloaderVersion = 0x0A23;
constexpr uint16_t kComponentVersion = 0x0A27;
constexpr uint16_t kLanguageVersion = 0x1202;

std::shared_ptr<wp_serializable> shortElement(int16_t value)
{
    return std::make_shared<WPElement<short>>(value);
}

// A get whose answer elements 1.. are words, one for each out, read with the
// caller's context. Outs are written only on success; a mistyped element
// gives 0 there.
DMResult getWords(WPDeviceSettings& settings, const char* function, uint16_t id,
                  std::initializer_list<uint16_t*> outs, WPContext& context)
{
    return runPlain(function, [&] {
        for (uint16_t* out : outs)
            if (!out)
                return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, id);
        const DMResult result = settings.ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        size_t index = 1;
        for (uint16_t* out : outs)
            *out = answerElement<unsigned short>(packet, index++).value_or(0);
        return DM_RESULT_SUCCESS;
    });
}

// A command of signed 16-bit numbers, guarded: on the engine of a device
// behind a base it goes to that device.
DMResult setShorts(WPDeviceSettings& settings, const char* function, uint16_t id,
                   std::initializer_list<int16_t> values, WPContext& context)
{
    KRV_TRACE_SCOPE(function, kLoggerDeviceManager);
    return settings.invokeGuarded(context, [&] {
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPPerformCommand, id);
        for (int16_t value : values)
            packet.addElement(shortElement(value));
        return settings.RequestX(packet, context);
    });
}

// Four characters read as a decimal number: leading white space, an optional
// sign, then digits up to the first other character (a zero byte ends the
// text); no digits give 0.
int32_t decimalOf(const unsigned char* text, size_t length)
{
    size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int32_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

} // namespace

// --- serial numbers and build code ---

DMResult WPDeviceSettings::setHeadsetGorselSerialNumberX(const uint8_t* data, const uint32_t& size, WPContext)
{
    return setByteString(*this, WP_OPERATION("setHeadsetGorselSerialNumberX"), kGorselSerialNumber, data, size,
                         false);
}

DMResult WPDeviceSettings::getHeadsetGorselSerialNumberX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    return getByteString(*this, WP_OPERATION("getHeadsetGorselSerialNumberX"), kGorselSerialNumber, buffer, size,
                         context);
}

DMResult WPDeviceSettings::setHeadsetVellumSerialNumberX(const uint8_t* data, const uint32_t& size, WPContext)
{
    return setByteString(*this, WP_OPERATION("setHeadsetVellumSerialNumberX"), kVellumSerialNumber, data, size,
                         true);
}

DMResult WPDeviceSettings::getHeadsetVellumSerialNumberX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    return getByteString(*this, WP_OPERATION("getHeadsetVellumSerialNumberX"), kVellumSerialNumber, buffer, size,
                         context);
}

DMResult WPDeviceSettings::setHeadsetVellumBuildCodeX(const uint8_t* data, const uint32_t& size, WPContext)
{
    return setByteString(*this, WP_OPERATION("setHeadsetVellumBuildCodeX"), kVellumBuildCode, data, size, true);
}

DMResult WPDeviceSettings::getHeadsetVellumBuildCodeX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    return getByteString(*this, WP_OPERATION("getHeadsetVellumBuildCodeX"), kVellumBuildCode, buffer, size,
                         context);
}

DMResult WPDeviceSettings::setHeadsetGorselSerialNumber(const uint8_t* data, const uint32_t& size)
{
    return setHeadsetGorselSerialNumberX(data, size, nullptr);
}

DMResult WPDeviceSettings::getHeadsetGorselSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return getHeadsetGorselSerialNumberX(buffer, size, nullptr);
}

// The same pair a second time, earlier in the command face.
DMResult WPDeviceSettings::getGorselSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return getHeadsetGorselSerialNumberX(buffer, size, nullptr);
}

DMResult WPDeviceSettings::setGorselSerialNumber(const uint8_t* data, uint32_t size)
{
    return setHeadsetGorselSerialNumberX(data, size, nullptr);
}

DMResult WPDeviceSettings::setHeadsetVellumSerialNumber(const uint8_t* data, const uint32_t& size)
{
    return setHeadsetVellumSerialNumberX(data, size, nullptr);
}

DMResult WPDeviceSettings::getHeadsetVellumSerialNumber(uint8_t* buffer, uint32_t* size)
{
    return getHeadsetVellumSerialNumberX(buffer, size, nullptr);
}

DMResult WPDeviceSettings::setHeadsetVellumBuildCode(const uint8_t* data, const uint32_t& size)
{
    return setHeadsetVellumBuildCodeX(data, size, nullptr);
}

DMResult WPDeviceSettings::getHeadsetVellumBuildCode(uint8_t* buffer, uint32_t* size)
{
    return getHeadsetVellumBuildCodeX(buffer, size, nullptr);
}

// --- SetID and versions ---

DMResult WPDeviceSettings::setSetIDX(int16_t a, int16_t b, int16_t c, int16_t d, WPContext context)
{
    return setShorts(*this, WP_OPERATION("setSetIDX"), kSetID, {a, b, c, d}, context);
}

DMResult WPDeviceSettings::getSetIDX(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, WPContext context)
{
    return getWords(*this, WP_OPERATION("getSetIDX"), kSetID, {a, b, c, d}, context);
}

DMResult WPDeviceSettings::setBootloaderVersionX(int16_t major, int16_t minor, WPContext context)
{
    return setShorts(*this, WP_OPERATION("setBootloaderVersionX"), kBootloaderVersion, {major, minor}, context);
}

DMResult WPDeviceSettings::getBootloaderVersionX(uint16_t* major, uint16_t* minor, WPContext context)
{
    return getWords(*this, WP_OPERATION("getBootloaderVersionX"), kBootloaderVersion, {major, minor}, context);
}

// The device gives the language version as text: two groups of four decimal
// characters. A list too short for both groups is a failure; nothing is read
// past it.
DMResult WPDeviceSettings::getLanguageVersionX(uint16_t* major, uint16_t* minor, WPContext context)
{
    return runPlain(WP_OPERATION("getLanguageVersionX"), [&] {
        if (!major || !minor)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = makeRequest(context, kWPGetSetting, kLanguageVersion);
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto text = answerBytes(packet, 1);
        constexpr size_t kGroup = 4;
        if (text.size() < 2 * kGroup)
            return DM_RESULT_ERROR;
        *major = static_cast<uint16_t>(decimalOf(text.data(), kGroup));
        *minor = static_cast<uint16_t>(decimalOf(text.data() + kGroup, kGroup));
        return DM_RESULT_SUCCESS;
    });
}

// The request names the component by its selector; the answer's component
// byte replaces the caller's selector.
DMResult WPDeviceSettings::getComponentVersionX(uint8_t& component, uint16_t* major, uint16_t* minor,
                                                WPContext context)
{
    return runPlain(WP_OPERATION("getComponentVersionX"), [&] {
        if (!major || !minor)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = makeRequest(context, kWPGetSetting, kComponentVersion);
        packet.addElement(makeValueElement(static_cast<unsigned char>(component)));
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        component = answerElement<unsigned char>(packet, 1).value_or(0);
        *major = answerElement<unsigned short>(packet, 2).value_or(0);
        *minor = answerElement<unsigned short>(packet, 3).value_or(0);
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::setSetID(int16_t a, int16_t b, int16_t c, int16_t d)
{
    return setSetIDX(a, b, c, d, nullptr);
}

DMResult WPDeviceSettings::getSetID(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d)
{
    return getSetIDX(a, b, c, d, nullptr);
}

DMResult WPDeviceSettings::setBootloaderVersion(int16_t major, int16_t minor)
{
    return setBootloaderVersionX(major, minor, nullptr);
}

DMResult WPDeviceSettings::getBootloaderVersion(uint16_t* major, uint16_t* minor)
{
    return getBootloaderVersionX(major, minor, nullptr);
}

DMResult WPDeviceSettings::getLanguageVersion(uint16_t* major, uint16_t* minor)
{
    return getLanguageVersionX(major, minor, nullptr);
}

DMResult WPDeviceSettings::getComponentVersion(uint8_t& component, uint16_t* major, uint16_t* minor)
{
    return getComponentVersionX(component, major, minor, nullptr);
}

} // namespace KRVDeviceCore
