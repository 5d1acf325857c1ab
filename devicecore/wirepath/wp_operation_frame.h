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
#include <optional>
#include <vector>

namespace KRVDeviceCore::wpframe {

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

// Byte `byteIndex` of the byte list in element `index`; nothing when the
// element is missing or its list (empty when of another class) is too short.
std::optional<uint8_t> answerListByte(const WPPacket& answer, size_t index, size_t byteIndex);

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

} // namespace KRVDeviceCore::wpframe
