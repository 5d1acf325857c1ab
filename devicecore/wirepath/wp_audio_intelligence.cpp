// Audio-intelligence reporting and the feature lock over Wirepath: the
// acoustic-incident thresholds, the lockable-feature mask and the locked
// features (word lists through the caller's array), and the restore of the
// default settings. The reporting switches and periods are rows of the value
// table (wp_value_settings.cpp).

#include "devicecore/wirepath/wp_operation_frame.h"

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

constexpr uint16_t kAcousticIncidentThresholds = 0x0F03;
constexpr uint16_t kFeatureLock = 0x0F12;
constexpr uint16_t kRestoreDefaultSettings = 0x0F13;
constexpr uint16_t kFeatureLockMask = 0x0F14;
// The level travels as a signed fixed-point value with 8 fraction bits.
constexpr int kLevelScale = 256;

// A word list read into the caller's array; `context` is empty for the
// plain-barrier reads.
DMResult getWordList(WPDeviceSettings& settings, WPContext& context, uint16_t id, uint16_t* buffer, uint32_t* count)
{
    WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, id);
    const DMResult result = settings.ResponseX(packet, context);
    if (result != DM_RESULT_SUCCESS)
        return result;
    return copyWordList(answerElement<std::vector<unsigned short>>(packet, 1).value_or(std::vector<unsigned short>{}),
                        buffer, count);
}

} // namespace

DMResult WPDeviceSettings::getAALAcousticIncidentReportingThresholdsX(int16_t* level, uint16_t* duration)
{
    return runPlain(WP_OPERATION("getAALAcousticIncidentReportingThresholdsX"), [&] {
        if (!level || !duration)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = makeRequest(nullptr, kWPGetSetting, kAcousticIncidentThresholds);
        const DMResult result = Response(packet);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto fixed = answerElement<short>(packet, 1);
        const auto second = answerElement<unsigned short>(packet, 2);
        if (!fixed || !second)
            return DM_RESULT_ERROR;
        // Integer division rounds toward zero: 0xFE80 gives -1.
        *level = static_cast<int16_t>(*fixed / kLevelScale);
        *duration = *second;
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::setAALAcousticIncidentReportingThresholdsX(int16_t level, uint16_t duration)
{
    // Only the low 16 bits of the scaled level go out: level 128 sends 0x8000.
    const auto fixed = static_cast<short>(static_cast<uint16_t>(static_cast<int32_t>(level) * kLevelScale));
    return command(*this, WP_OPERATION("setAALAcousticIncidentReportingThresholdsX"), kAcousticIncidentThresholds,
                   {std::make_shared<WPElement<short>>(fixed), u16Element(duration)});
}

DMResult WPDeviceSettings::getFeatureLockMaskX(uint16_t* buffer, uint32_t* count)
{
    return runGuarded(*this, WP_OPERATION("getFeatureLockMaskX"), [&](WPContext& context) {
        return getWordList(*this, context, kFeatureLockMask, buffer, count);
    });
}

DMResult WPDeviceSettings::getFeatureLockX(uint16_t* buffer, uint32_t* count)
{
    return runPlain(WP_OPERATION("getFeatureLockX"), [&] {
        WPContext none;
        return getWordList(*this, none, kFeatureLock, buffer, count);
    });
}

// A null array, or a count of 0 or less (the caller's count is signed: -1
// arrives as 0xFFFFFFFF), sends the empty list, which clears the locks. A
// positive count one packet cannot carry is refused before anything is read
// or sent.
DMResult WPDeviceSettings::setFeatureLockX(const uint16_t* values, uint32_t count)
{
    return runGuarded(*this, WP_OPERATION("setFeatureLockX"), [&](WPContext& context) {
        std::vector<unsigned short> list;
        if (values && static_cast<int32_t>(count) > 0) {
            if (count > kMaxListWords)
                return DM_RESULT_INVALID_ARGUMENT;
            list.assign(values, values + count);
        }
        WPPacket packet = makeRequest(context, kWPPerformCommand, kFeatureLock);
        packet.addElement(std::make_shared<WPElement<std::vector<unsigned short>>>(std::move(list)));
        // The locked features are the user's secret: no log line shows them.
        SecretSends secret;
        return RequestX(packet, context);
    });
}

DMResult WPDeviceSettings::restoreDefaultSettings()
{
    return command(*this, WP_OPERATION("restoreDefaultSettingsX"), kRestoreDefaultSettings, {});
}

} // namespace KRVDeviceCore
