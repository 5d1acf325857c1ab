/*
 * Builds request packets, hands them to the settings object and copies byte or word lists from
 * answers into callers' buffers. Commands run through invokeGuarded with a device context, while
 * the traced byte-string get and set run in runPlain's exception barrier. A get reuses its packet:
 * it goes out as the request and is then read as the answer.
 */
#include "devicecore/wirepath/wp_operation_frame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace KRVDeviceCore::wpframe {

// A missing element, one of another class and a truly empty list all come back as an empty vector;
// a caller that must notice a missing element needs answerElement itself.
std::vector<unsigned char> answerBytes(const WPPacket& answer, size_t index)
{
    return answerElement<std::vector<unsigned char>>(answer, index).value_or(std::vector<unsigned char>{});
}

std::optional<uint8_t> answerListByte(const WPPacket& answer, size_t index, size_t byteIndex)
{
    const auto list = answerElement<std::vector<unsigned char>>(answer, index);
    if (!list || byteIndex >= list->size())
        return std::nullopt;
    return (*list)[byteIndex];
}

// The limit works out as 4095 - 8 = 4087, so 4087 bytes pass and 4088 throw.
void checkListLength(uint32_t size)
{
    if (size > kMaxListBytes)
        throw std::length_error("a byte list of " + std::to_string(size) + " bytes does not fit one packet (" +
                                std::to_string(kMaxListBytes) + " at most)");
}

DMResult copyByteString(const std::vector<unsigned char>& bytes, uint8_t* buffer, uint32_t* size)
{
    // The casts keep the comparison signed. Compared as unsigned, a count of -1 would look like a
    // huge buffer and pass; here -1 is below even an empty answer's 0 and is refused.
    if (!buffer || !size || static_cast<int64_t>(static_cast<int32_t>(*size)) < static_cast<int64_t>(bytes.size()))
        return DM_RESULT_BUFFER_TOO_SMALL;
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return DM_RESULT_SUCCESS;
}

DMResult copyWordList(const std::vector<unsigned short>& words, uint16_t* buffer, uint32_t* count)
{
    // Counts are in values, not bytes: three words need *count of at least 3 and fill 6 bytes.
    if (!buffer || !count || static_cast<int64_t>(static_cast<int32_t>(*count)) < static_cast<int64_t>(words.size()))
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::copy(words.begin(), words.end(), buffer);
    *count = static_cast<uint32_t>(words.size());
    return DM_RESULT_SUCCESS;
}

std::shared_ptr<wp_serializable> u16Element(uint16_t value)
{
    return makeValueElement(static_cast<unsigned short>(value));
}

std::shared_ptr<wp_serializable> u32Element(uint32_t value)
{
    return std::make_shared<WPElement<unsigned int>>(value);
}

std::shared_ptr<wp_serializable> boolElement(bool value)
{
    return std::make_shared<WPElement<bool>>(value);
}

DMResult command(WPDeviceSettings& settings, const char* function, uint16_t id, WPContext& context,
                 std::initializer_list<std::shared_ptr<wp_serializable>> values)
{
    KRV_TRACE_SCOPE(function, kLoggerDeviceManager);
    // The packet is built inside the guarded body so that makeRequest sees the context as it
    // stands when invokeGuarded runs the body.
    return settings.invokeGuarded(context, [&] {
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPPerformCommand, id);
        for (const auto& value : values)
            packet.addElement(value);
        return settings.RequestX(packet, context);
    });
}

DMResult command(WPDeviceSettings& settings, const char* function, uint16_t id,
                 std::initializer_list<std::shared_ptr<wp_serializable>> values)
{
    WPContext context;
    return command(settings, function, id, context, values);
}

DMResult readByteString(WPDeviceSettings& settings, uint16_t id, uint8_t* buffer, uint32_t* size,
                        WPContext& context)
{
    WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, id);
    const DMResult result = settings.ResponseX(packet, context);
    if (result != DM_RESULT_SUCCESS)
        return result;
    // An answer without a byte list is copied as an empty string, giving success and *size = 0 if
    // the buffer and count are acceptable.
    return copyByteString(answerBytes(packet, 1), buffer, size);
}

DMResult getByteString(WPDeviceSettings& settings, const char* function, uint16_t id, uint8_t* buffer,
                       uint32_t* size, WPContext& context)
{
    return runPlain(function, [&] { return readByteString(settings, id, buffer, size, context); });
}

DMResult setByteString(WPDeviceSettings& settings, const char* function, uint16_t id, const uint8_t* data,
                       uint32_t size, bool refuseEmpty)
{
    return runPlain(function, [&] {
        if (refuseEmpty && (!data || size == 0))
            return DM_RESULT_INVALID_ARGUMENT;
        // This must stay inside the body, where the barrier catches its exception, and ahead of
        // the vector built from data + size.
        checkListLength(size);
        if (!data && size != 0)
            return DM_RESULT_INVALID_ARGUMENT;
        // With refuseEmpty false, null data and a size of 0 get this far and send an empty list.
        WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, id);
        packet.addElement(makeValueElement(std::vector<unsigned char>(data, data + size)));
        return settings.Request(packet);
    });
}

} // namespace KRVDeviceCore::wpframe
