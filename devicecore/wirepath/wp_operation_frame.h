#pragma once

// The frame that the setting and command operations of the Wirepath settings
// object run in: their trace, the exception barrier, the device context, the
// request packet and the reading of the device's answer. Included by the
// operation files only.

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/wirepath/wp_connected_device_data.h"
#include "devicecore/wirepath/wp_device_settings.h"
#include "krvdevicecore/wirepath/wp_packet.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

// The trace and log name of an operation of the settings object.
#define WP_OPERATION(name) "KRVDeviceCore::WPDeviceSettings::" name

namespace KRVDeviceCore::wpframe {

// Value elements of requests.
std::shared_ptr<wp_serializable> u16Element(uint16_t value);
std::shared_ptr<wp_serializable> u32Element(uint32_t value);
std::shared_ptr<wp_serializable> boolElement(bool value);

// Element `index` of an answer as a T: nothing when the answer has no such
// element; 0, false or empty when the element is of another class.
template <typename T>
std::optional<T> answerElement(const WPPacket& answer, size_t index)
{
    const auto& element = answer.element(index);
    if (!element)
        return std::nullopt;
    if (const auto* typed = dynamic_cast<const WPElement<T>*>(element.get()))
        return typed->value;
    return T{};
}

// The byte list in element `index` of an answer; empty when the element is
// missing or of another class.
std::vector<unsigned char> answerBytes(const WPPacket& answer, size_t index);

// Byte `byteIndex` of the byte list in element `index`; nothing when the
// element is missing or its list (empty when of another class) is too short.
std::optional<uint8_t> answerListByte(const WPPacket& answer, size_t index, size_t byteIndex);

// The most bytes one byte-list element carries in a single packet: the
// 12-bit length less the address, the id and the list's count.
inline constexpr uint32_t kMaxListBytes = 0x0FFF - 4 - 2 - 2;

// A byte list of `size` bytes that one packet cannot carry (a caller's
// negative count arrives as billions) cannot be built: throws
// std::length_error before any byte is read, which the operation's barrier
// turns into 1 with its "std:: exception" line.
void checkListLength(uint32_t size);

// Copies a byte string answer into a caller's buffer of *size bytes, *size
// read as a signed count (0xFFFFFFFF is -1): 2 when the buffer is null or too
// small, buffer and count untouched; else the bytes and their number.
DMResult copyByteString(const std::vector<unsigned char>& bytes, uint8_t* buffer, uint32_t* size);

// A get of a byte string (element 1 of the answer) with the caller's context,
// copied into the caller's buffer as copyByteString does, after the exchange.
// No barrier of its own: the caller runs it inside one.
DMResult readByteString(WPDeviceSettings& settings, uint16_t id, uint8_t* buffer, uint32_t* size,
                        WPContext& context);

// The most 16-bit values one word-list element carries in a single packet.
inline constexpr uint32_t kMaxListWords = kMaxListBytes / 2;

// Copies a word list answer into a caller's array of *count values, *count
// read as a signed count: 2 when the array is null or too small, array and
// count untouched; else the values and their number.
DMResult copyWordList(const std::vector<unsigned short>& words, uint16_t* buffer, uint32_t* count);

// Runs `body(context)` traced under `function`, through invokeGuarded with a
// context that starts empty: the request goes to the device this object
// serves, a device behind a base included.
template <typename Body>
DMResult runGuarded(WPDeviceSettings& settings, const char* function, Body&& body)
{
    KRV_TRACE_SCOPE(function, kLoggerDeviceManager);
    WPContext context;
    return settings.invokeGuarded(context, [&] { return body(context); });
}

// Runs `body()` traced under `function` inside the exception barrier alone.
template <typename Body>
DMResult runPlain(const char* function, Body&& body)
{
    KRV_TRACE_SCOPE(function, kLoggerDeviceManager);
    return DM_xcptnet(std::forward<Body>(body));
}

// A command of one id with the given value elements, guarded, with the
// caller's context (a device behind a base gets it).
DMResult command(WPDeviceSettings& settings, const char* function, uint16_t id, WPContext& context,
                 std::initializer_list<std::shared_ptr<wp_serializable>> values);

// The same with a context that starts empty.
DMResult command(WPDeviceSettings& settings, const char* function, uint16_t id,
                 std::initializer_list<std::shared_ptr<wp_serializable>> values);

// readByteString traced under `function` inside the exception barrier alone.
DMResult getByteString(WPDeviceSettings& settings, const char* function, uint16_t id, uint8_t* buffer,
                       uint32_t* size, WPContext& context);

// A byte string written to the engine's own device, whatever context the
// caller has, traced under `function` inside the exception barrier alone.
// `refuseEmpty`: no bytes or a count of 0 give 3. Then a count no packet
// carries (a caller's negative length included) gives 1 through
// checkListLength, and a count without bytes 3, before any byte is read.
DMResult setByteString(WPDeviceSettings& settings, const char* function, uint16_t id, const uint8_t* data,
                       uint32_t size, bool refuseEmpty);

// A get of one id that writes one element of the answer into `out`, guarded.
// An answer without that element is a failure and leaves `out` alone.
template <typename T, typename Out>
DMResult getOne(WPDeviceSettings& settings, const char* function, uint16_t id, size_t index, Out* out,
                std::initializer_list<std::shared_ptr<wp_serializable>> values = {})
{
    return runGuarded(settings, function, [&](WPContext& context) {
        if (!out)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, id);
        for (const auto& value : values)
            packet.addElement(value);
        const DMResult result = settings.ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto read = answerElement<T>(packet, index);
        if (!read)
            return DM_RESULT_ERROR;
        *out = static_cast<Out>(*read);
        return DM_RESULT_SUCCESS;
    });
}

} // namespace KRVDeviceCore::wpframe
