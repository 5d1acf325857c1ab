// Byte strings and text the device keeps for its host over Wirepath: the
// Vellum serial number and build code, the firmware version as text, and the
// DSP tuning command whose answer bytes go back to the caller. (The 0x0A36
// text is read with the other headset texts, wp_headset_status.cpp.)

#include "devicecore/wirepath/wp_operation_frame.h"

#include <string>

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

constexpr uint16_t kVellumSerialNumber = 0x0A01;
constexpr uint16_t kVellumBuildCode = 0x0A03;
constexpr uint16_t kFirmwareVersion = 0x0A04;
constexpr uint16_t kDspTuning = 0x0301;

// A byte string read into the caller's buffer, addressed to the device this
// engine serves (a device behind a base included).
DMResult getGuardedByteString(WPDeviceSettings& settings, const char* function, uint16_t id, uint8_t* buffer,
                              uint32_t* size)
{
    return runGuarded(settings, function,
                      [&](WPContext& context) { return readByteString(settings, id, buffer, size, context); });
}

} // namespace

DMResult WPDeviceSettings::getVellumSerialNumberX(uint8_t* buffer, uint32_t* size)
{
    return getGuardedByteString(*this, WP_OPERATION("getVellumSerialNumberX"), kVellumSerialNumber, buffer, size);
}

DMResult WPDeviceSettings::setVellumSerialNumber(const uint8_t* data, uint32_t size)
{
    return setByteString(*this, WP_OPERATION("setVellumSerialNumber"), kVellumSerialNumber, data, size, true);
}

DMResult WPDeviceSettings::getVellumBuildCodeX(uint8_t* buffer, uint32_t* size)
{
    return getGuardedByteString(*this, WP_OPERATION("getVellumBuildCodeX"), kVellumBuildCode, buffer, size);
}

DMResult WPDeviceSettings::setVellumBuildCode(const uint8_t* data, uint32_t size)
{
    return setByteString(*this, WP_OPERATION("setVellumBuildCode"), kVellumBuildCode, data, size, true);
}

// The answer is matched by the tuning exchange on its first two bytes (or
// FF 00); its bytes are handed back whole or not at all.
DMResult WPDeviceSettings::setDspTuningCommand(const uint8_t* data, uint32_t size, uint8_t* answer,
                                               uint32_t* answerSize, uint32_t timeoutMs)
{
    return runPlain(WP_OPERATION("setDspTuningCommand"), [&] {
        if (!data || size == 0)
            return DM_RESULT_ERROR;
        checkListLength(size);
        WPPacket packet = makeRequest(nullptr, kWPPerformCommand, kDspTuning);
        packet.addElement(makeValueElement(std::vector<unsigned char>(data, data + size)));
        const DMResult result = TuningRequest(packet, timeoutMs);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto bytes = answerBytes(packet, 1);
        if (!answer || !answerSize || bytes.size() > *answerSize)
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::copy(bytes.begin(), bytes.end(), answer);
        *answerSize = static_cast<uint32_t>(bytes.size());
        return DM_RESULT_SUCCESS;
    });
}

// The answer carries two words after the id; the second is the version. Every
// failure, an exception included (logged by the barrier), gives the empty text.
std::wstring WPDeviceSettings::getFirmwareVersionX(WPContext context)
{
    KRV_TRACE_SCOPE(WP_OPERATION("getFirmwareVersionX"), kLoggerDeviceManager);
    std::wstring version;
    const DMResult result = invokeGuarded(context, [&] {
        WPPacket packet = makeRequest(context, kWPGetSetting, kFirmwareVersion);
        const DMResult exchanged = ResponseX(packet, context);
        if (exchanged != DM_RESULT_SUCCESS)
            return exchanged;
        const auto word = answerElement<unsigned short>(packet, 2);
        if (!word)
            return DM_RESULT_ERROR;
        version = std::to_wstring(*word);
        return DM_RESULT_SUCCESS;
    });
    return result == DM_RESULT_SUCCESS ? version : std::wstring{};
}

std::wstring WPDeviceSettings::getFirmwareVersion() { return getFirmwareVersionX(nullptr); }

} // namespace KRVDeviceCore
