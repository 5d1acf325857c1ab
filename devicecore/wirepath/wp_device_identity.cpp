// Device identity and status queries over Wirepath: the manufacturing GUID,
// the tombstone, the connection status, the signal-strength configuration of
// a selector, the audio status and the LED status. The values pass to the
// caller as the device answers them. (The USB product id is a row of the
// value table.)

#include "devicecore/wirepath/wp_operation_frame.h"

#include <cstring>

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

constexpr uint16_t kGorselGUID = 0x0A1E;
constexpr uint16_t kTombstone = 0x0A38;
constexpr uint16_t kConnectionStatus = 0x0C00;
constexpr uint16_t kSignalStrengthConfiguration = 0x0806;
constexpr uint16_t kAudioStatus = 0x0E1E;
constexpr uint16_t kLedStatus = 0x0E20;

// A get of one id with the default packet, in the plain-barrier shape; on
// success `read(answer)` hands the values to the caller.
template <typename Read>
DMResult plainGet(WPDeviceSettings& settings, const char* function, uint16_t id, Read&& read,
                  std::initializer_list<std::shared_ptr<wp_serializable>> values = {})
{
    return runPlain(function, [&] {
        WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPGetSetting, id);
        for (const auto& value : values)
            packet.addElement(value);
        const DMResult result = settings.Response(packet);
        if (result != DM_RESULT_SUCCESS)
            return result;
        return read(static_cast<const WPPacket&>(packet));
    });
}

// Copies a list into a caller's array of `capacity` bytes as one step of the
// connection status: a null array can take only an empty list.
bool copyList(const std::vector<unsigned char>& list, uint8_t* array)
{
    if (list.empty())
        return true;
    if (!array)
        return false;
    std::memcpy(array, list.data(), list.size());
    return true;
}

} // namespace

DMResult WPDeviceSettings::getGorselGUIDX(uint8_t* buffer, uint32_t* size, WPContext context)
{
    KRV_TRACE_SCOPE(WP_OPERATION("getGorselGUIDX"), kLoggerDeviceManager);
    return invokeGuarded(context, [&] { return readByteString(*this, kGorselGUID, buffer, size, context); });
}

DMResult WPDeviceSettings::getGorselGUID(uint8_t* buffer, uint32_t* size)
{
    return getGorselGUIDX(buffer, size, nullptr);
}

DMResult WPDeviceSettings::setGorselGUID(const uint8_t* data, uint32_t size)
{
    return setByteString(*this, WP_OPERATION("setGorselGUID"), kGorselGUID, data, size, false);
}

DMResult WPDeviceSettings::getTombstone(std::vector<uint8_t>& tombstone)
{
    return plainGet(*this, WP_OPERATION("getTombstone"), kTombstone, [&](const WPPacket& answer) {
        tombstone = answerBytes(answer, 1);
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::getConnectionStatus(uint8_t* first, uint32_t* firstSize, uint8_t* second,
                                               uint32_t* secondSize, uint8_t* state)
{
    return plainGet(*this, WP_OPERATION("getConnectionStatus"), kConnectionStatus, [&](const WPPacket& answer) {
        if (!firstSize || !secondSize || !state)
            return DM_RESULT_INVALID_ARGUMENT;
        const auto firstList = answerBytes(answer, 1);
        const auto secondList = answerBytes(answer, 2);
        *state = answerElement<unsigned char>(answer, 3).value_or(0);
        const bool tooLong = firstList.size() > *firstSize || secondList.size() > *secondSize;
        // The lengths the answer needs, also when a list does not fit.
        *firstSize = static_cast<uint32_t>(firstList.size());
        *secondSize = static_cast<uint32_t>(secondList.size());
        if (tooLong)
            return DM_RESULT_ERROR;
        if ((!first && !firstList.empty()) || (!second && !secondList.empty()))
            return DM_RESULT_BUFFER_TOO_SMALL;
        copyList(firstList, first);
        copyList(secondList, second);
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::getSignalStrengthConfiguration(uint8_t connection, SignalStrengthConfiguration* out)
{
    return plainGet(
        *this, WP_OPERATION("getSignalStrengthConfiguration"), kSignalStrengthConfiguration,
        [&](const WPPacket& answer) {
            if (!out)
                return DM_RESULT_INVALID_ARGUMENT;
            // Each field on its own: a mistyped or missing element leaves 0 or
            // false and does not stop the others.
            const auto byteAt = [&](size_t i) { return answerElement<unsigned char>(answer, i).value_or(0); };
            const auto flagAt = [&](size_t i) { return answerElement<bool>(answer, i).value_or(false); };
            out->selector = byteAt(1);
            out->flag1 = flagAt(2);
            out->flag2 = flagAt(3);
            out->flag3 = flagAt(4);
            out->flag4 = flagAt(5);
            out->flag5 = flagAt(6);
            out->flag6 = flagAt(7);
            out->byte1 = byteAt(8);
            out->byte2 = byteAt(9);
            out->word = answerElement<unsigned short>(answer, 10).value_or(0);
            return DM_RESULT_SUCCESS;
        },
        {makeValueElement(static_cast<unsigned char>(connection))});
}

DMResult WPDeviceSettings::getAudioStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d)
{
    return plainGet(*this, WP_OPERATION("getAudioStatus"), kAudioStatus, [&](const WPPacket& answer) {
        if (!a || !b || !c || !d)
            return DM_RESULT_INVALID_ARGUMENT;
        uint8_t* outs[] = {a, b, c, d};
        for (size_t i = 0; i < 4; ++i)
            *outs[i] = answerElement<unsigned char>(answer, i + 1).value_or(0);
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::getLedStatus(std::vector<uint16_t>& status)
{
    return plainGet(*this, WP_OPERATION("getLedStatus"), kLedStatus, [&](const WPPacket& answer) {
        status = answerElement<std::vector<unsigned short>>(answer, 1).value_or(std::vector<unsigned short>{});
        return DM_RESULT_SUCCESS;
    });
}

} // namespace KRVDeviceCore
