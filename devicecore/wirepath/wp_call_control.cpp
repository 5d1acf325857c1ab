// Call control over Wirepath (answer, end, redial, dial), the signal-strength
// events and the audio bandwidth per line.

#include "devicecore/wirepath/wp_operation_frame.h"

#include "devicecore/runtime/text_convert.h"

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

// Call commands: no value, except the dialled number (one string element).
constexpr uint16_t kCallAnswer = 0x0E04;
constexpr uint16_t kCallEnd = 0x0E06;
constexpr uint16_t kMakeCall = 0x0E0C;
constexpr uint16_t kRedial = 0x0E0E;
// Command: selector (u8), six bools, two u8, one u16. Get: selector (u8) ->
// two u8 and the state byte (0, 1; anything else is 2).
constexpr uint16_t kSignalStrength = 0x0800;
// Get: a byte list, one bandwidth per line code. Command: line (u8), bandwidth (u8).
constexpr uint16_t kAudioBandwidth = 0x0F04;

constexpr uint32_t kStrongestSignalState = 2;

} // namespace

DMResult WPDeviceSettings::callAnswerX(WPContext context)
{
    return command(*this, WP_OPERATION("callAnswerX"), kCallAnswer, context, {});
}

DMResult WPDeviceSettings::callEndX(WPContext context)
{
    return command(*this, WP_OPERATION("callEndX"), kCallEnd, context, {});
}

DMResult WPDeviceSettings::RedialX(WPContext context)
{
    return command(*this, WP_OPERATION("RedialX"), kRedial, context, {});
}

// The number goes out as its units below 128. It is the user's: sent secret,
// it reaches no log line, the HID layer's dump of the reports included.
// A null number is refused inside the operation's frame, after its entry line.
DMResult WPDeviceSettings::MakeCallX(const wchar_t* number, WPContext context)
{
    KRV_TRACE_SCOPE(WP_OPERATION("MakeCallX"), kLoggerDeviceManager);
    return invokeGuarded(context, [&] {
        if (!number)
            return DM_RESULT_INVALID_ARGUMENT;
        SecretSends secret;
        WPPacket packet = makeRequest(context, kWPPerformCommand, kMakeCall);
        packet.addElement(makeValueElement(WideToAscii(std::wstring(number))));
        return RequestX(packet, context);
    });
}

DMResult WPDeviceSettings::callAnswer() { return callAnswerX(nullptr); }
DMResult WPDeviceSettings::callEnd() { return callEndX(nullptr); }

DMResult WPDeviceSettings::setSignalStrengthEventsX(SignalStrengthConfiguration c)
{
    return command(*this, WP_OPERATION("setSignalStrengthEventsX"), kSignalStrength,
                   {makeValueElement(c.selector), boolElement(c.flag1), boolElement(c.flag2), boolElement(c.flag3),
                    boolElement(c.flag4), boolElement(c.flag5), boolElement(c.flag6), makeValueElement(c.byte1),
                    makeValueElement(c.byte2), u16Element(c.word)});
}

DMResult WPDeviceSettings::getCurrentSignalStrengthEventsX(uint8_t selector, uint8_t* first, uint8_t* second,
                                                           uint32_t* state)
{
    return runGuarded(*this, WP_OPERATION("getCurrentSignalStrengthEventsX"), [&](WPContext& context) {
        if (!first || !second || !state)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = makeRequest(context, kWPGetSetting, kSignalStrength);
        packet.addElement(makeValueElement(selector));
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto a = answerElement<unsigned char>(packet, 1);
        const auto b = answerElement<unsigned char>(packet, 2);
        const auto c = answerElement<unsigned char>(packet, 3);
        if (!a || !b || !c)
            return DM_RESULT_ERROR;
        *first = *a;
        *second = *b;
        *state = *c <= 1 ? *c : kStrongestSignalState;
        return DM_RESULT_SUCCESS;
    });
}

// The bandwidth of a line; 0 for every failure, as for a bandwidth of 0.
uint16_t WPDeviceSettings::getAudioBandwidth(uint32_t line)
{
    KRV_TRACE_SCOPE(WP_OPERATION("getAudioBandwidth"), kLoggerDeviceManager);
    return xcptnet<uint16_t>(0, [&]() -> uint16_t {
        WPPacket packet = makeRequest(nullptr, kWPGetSetting, kAudioBandwidth);
        if (Response(packet) != DM_RESULT_SUCCESS || line > 2)
            return 0;
        return answerListByte(packet, 1, line).value_or(0);
    });
}

DMResult WPDeviceSettings::setAudioBandwidth(uint32_t line, uint8_t bandwidth)
{
    return runPlain(WP_OPERATION("setAudioBandwidth"), [&] {
        const auto lineByte = static_cast<unsigned char>(line == 1 || line == 2 ? line : 0);
        WPPacket packet = makeRequest(nullptr, kWPPerformCommand, kAudioBandwidth);
        packet.addElement(makeValueElement(lineByte));
        packet.addElement(makeValueElement(bandwidth));
        return Request(packet);
    });
}

} // namespace KRVDeviceCore
