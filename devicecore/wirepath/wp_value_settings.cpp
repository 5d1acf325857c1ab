// Single-value settings over Wirepath: audio and device settings, the
// Bluetooth switches, call handling and audio feedback, and the call-related
// prompt settings. Each setting is one row of data (ids, how the value
// travels, the preset of the get, the shapes and trace names) driving one get
// body and one set body.

#include "devicecore/wirepath/wp_operation_frame.h"

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

// Kept out of the table below because a row describes one value and this setting carries two. The
// same id serves the get and the set.
constexpr uint16_t kMuteAlert = 0x040A;
// Checked against each of the two values on a read; setMuteAlertX sends its values without this
// check.
constexpr uint8_t kMaxMuteAlert = 2;

// How a value travels and is read back.
enum class Kind : uint8_t {
    kBool,          // bool element both ways
    kStrictBool,    // read only: an element 1 that is not a bool is a failure
    kByte,          // u8 both ways (low 8 bits written); read checked against max
    // The get returns success even when it writes nothing, so a caller that needs a known value
    // has to set the out variable beforehand.
    kSignedLevel,   // written as a signed byte, read as a u8: above max is no failure, the out stays
    // A value read from the device can be written back unchanged: 3 goes out as true and 2 as
    // false. Any other number, such as the preset 1, also goes out as false.
    kTriState,      // bool on the wire: true = 3 (on), false = 2 (off); writes true only for 3
    kFlagByte,      // u8 on the wire: written FF / 00, read "not 0"
    kSignedFlag,    // signed byte on the wire: written 01 / 00 (any non-zero is 01), read "not 0"
    kExtendedRange, // u8 on the wire: 1 enabled, 2 disabled; other answers fail
    kOrientation,   // written as a bool (1: false, else true), read as a u8 (0: 1, else 2)
    kWord,          // u16 both ways
    // audio intelligence, tone and mute
    kDword,         // u32 both ways
    kNonZeroByte,   // u8 both ways (low 8 bits written); read checked against 1..max
    kAncTimeout,    // u8 on the wire holding 60 times the value; reads 0, 120, 240 as 0, 2, 4, else 0
};

// How the body reaches the device.
enum class Shape : uint8_t {
    kGuarded,     // traced, then invokeGuarded with the caller's context
    kPlain,       // traced, then the barrier with the caller's context
    // The body is handed an empty context in place of the caller's, which makes it take the
    // Response and Request branches.
    kNoContext,   // traced, then the barrier; default packet, interface exchanges
    kTraceInside, // the barrier, then the trace; default packet, interface exchanges
};

// When a get writes its preset: before the exchange, or as soon as it returns
// whatever its result.
enum class Preset : uint8_t { kNone, kBefore, kAfter };

// Each enumerator is the index of its row in kSettings, so the order here and the order of the
// rows have to change together. The enumeration is unscoped, which lets getValue and setValue use
// it directly as an array index: kMuteToneVolume is 1 and selects kSettings[1].
enum Setting : uint8_t {
    kToneVolume,
    kMuteToneVolume,
    kActiveCallRing,
    kAntiStartle,
    kAudioLimit,
    kG616,
    kOTA,
    kDocksense,
    kPowerMode,
    kPasswordProtected,
    kTWAPeriod,
    kPhoneLine,
    kVolumeControlOrientation,
    kA2DP,
    kExtendedRange,
    kBTInterface,
    kBTAutoConnect,
    kACLPolling,
    kBTVoiceCommand,
    kDialTone,
    kAudioSensing,
    kAnswerOnDon,
    kAutoTransfer,
    kLockHookswitch,
    kAutoPause,
    kVoicePrompt,
    kActiveCallAudioOnDoff,
    kSidetoneVolume,
    kNotificationTonesMode,
    kCallerNameAnnouncement,
    kMuteOffVoicePrompt,
    kMutePromptInterval,
    // Uses the same two ids as kLockHookswitch, 0x0212 to read and 0x0210 to write, but shows the
    // value as a plain bool instead of 2 or 3.
    kCallButtonLock,
    kCallStatus,
    kPairingMode,
    kAnswerIgnoreVoiceCommand,
    kUSBProductId,
    kSCOTone,
    kFindHeadsetLEDAlert,
    kAudioTransmitGain,
    kWearingSensor,
    kVRCallRejectAnswer,
    // audio-intelligence reporting
    kAcousticIncidentReporting,
    kTWAReporting,
    // Distinct from kTWAPeriod: this one is a dword under 0x0F09, while kTWAPeriod is a byte from
    // 0 to 4 under 0x0F10.
    kTWAReportingPeriod,
    kConversationDynamicsReporting,
    kConversationDynamicsPeriod,
    // tone, mute and headset state
    kHeadsetConnectedState,
    kHTopSelector,
    kAutoMuteCall,
    kVoiceSilenceDetectionMode,
    kVolumeTone,
    kMuteToneType,
    kMuteTone,
    // headset identity, link quality, ANC and vibration
    kHeadsetProductId,
    kSetIDWriteMode,
    kFixedPartLinkQualityEnable,
    kPortablePartLinkQualityEnable,
    kFixedPartLinkQualityPeriod,
    kPortablePartLinkQualityPeriod,
    kVibrateOnRing,
    kVibrateOnCharge,
    kANCTimeout,
    // Has to stay last, since its value is the number of settings and rowsInOrder compares it with
    // the number of rows.
    kSettingCount
};

// Everything getValue and setValue need to know about one setting. A row with no get or no set has
// a null name and id 0 on that side, and the function for that side must not be called with it.
struct ValueSetting {
    Setting setting;
    // Bare method names; qualified() adds the common prefix when the call runs.
    const char* getName; // trace names
    const char* setName;
    // Some settings use one id for both directions and others a pair, such as 0x0402 to read and
    // 0x0400 to write for kMuteToneVolume. Neither id can be worked out from the other, so both
    // are stored.
    uint16_t readId;
    uint16_t writeId;
    Kind kind;
    // Consulted for kByte, kSignedLevel and kNonZeroByte only, and only on reads. The other kinds
    // hold 0 here without that limiting them.
    uint8_t max;         // highest value a byte read accepts
    Preset preset;
    // Has no effect when preset is kNone.
    uint8_t presetValue;
    // Cast to DMResult as it stands, so the number in the row is the number the caller gets.
    uint8_t zeroRefusal; // result of a write of 0 that is refused unsent; 0: none
    // The two directions have separate shapes because they can differ: kActiveCallRing has a plain
    // get and a guarded set.
    Shape getShape;
    Shape setShape;
};

// Short names for the shapes and presets, used in the rows of kSettings.
constexpr auto kGd = Shape::kGuarded;
constexpr auto kPl = Shape::kPlain;
constexpr auto kNc = Shape::kNoContext;
constexpr auto kTi = Shape::kTraceInside;
constexpr auto kNp = Preset::kNone;
constexpr auto kBe = Preset::kBefore;
constexpr auto kAf = Preset::kAfter;

// clang-format off
constexpr ValueSetting kSettings[] = {
    // setting                 get name                              set name                              read    write   kind                 max  preset   zero  get set
    {kToneVolume,              "getToneVolume",                      "setToneVolume",                      0x0F28, 0x0F28, Kind::kByte,           2, kNp, 0,  0,   kNc, kNc},
    {kMuteToneVolume,          "getMuteToneVolume",                  "setMuteToneVolume",                  0x0402, 0x0400, Kind::kByte,           2, kNp, 0,  0,   kNc, kNc},
    {kActiveCallRing,          "getActiveCallRingX",                 "setActiveCallRingX",                 0x0406, 0x0404, Kind::kByte,           2, kNp, 0,  0,   kPl, kGd},
    {kAntiStartle,             "getAntiStartleEnabled",              "setAntiStartleEnabled",              0x0F0A, 0x0F0A, Kind::kBool,           0, kBe, 0,  0,   kNc, kNc},
    {kAudioLimit,              "getAudioLimitX",                     "setAudioLimitX",                     0x0F0E, 0x0F0E, Kind::kByte,           2, kNp, 0,  0,   kPl, kGd},
    {kG616,                    "getG616EnabledX",                    "setG616EnabledX",                    0x0F0C, 0x0F0C, Kind::kBool,           0, kBe, 0,  0,   kPl, kGd},
    {kOTA,                     "getOTAEnabled",                      "setOTAEnabled",                      0x0F26, 0x0F26, Kind::kBool,           0, kBe, 0,  0,   kNc, kNc},
    {kDocksense,               "getDocksenseEnabled",                "setDocksenseEnabled",                0x0F1E, 0x0F1E, Kind::kBool,           0, kBe, 0,  0,   kNc, kNc},
    {kPowerMode,               "getPowerMode",                       "setPowerMode",                       0x0F2A, 0x0F2A, Kind::kByte,           2, kNp, 0,  0,   kNc, kNc},
    {kPasswordProtected,       "isPasswordProtected",                nullptr,                              0x0F18, 0,      Kind::kStrictBool,     0, kNp, 0,  0,   kNc, kNc},
    {kTWAPeriod,               "getTWAPeriodX",                      "setTWAPeriodX",                      0x0F10, 0x0F10, Kind::kByte,           4, kNp, 0,  1,   kPl, kGd},
    {kPhoneLine,               "getPhoneLine",                       "setPhoneLine",                       0x0F08, 0x0F08, Kind::kByte,           2, kNp, 0,  0,   kNc, kNc},
    {kVolumeControlOrientation,"getVolumeControlOrientation",        "setVolumeControlOrientation",        0x0F2E, 0x0F2E, Kind::kOrientation,    0, kAf, 0,  3,   kNc, kNc},
    {kA2DP,                    "getA2DPEnabledX",                    "setA2DPEnabledX",                    0x0A0E, 0x0A0C, Kind::kBool,           0, kNp, 0,  0,   kGd, kGd},
    {kExtendedRange,           "getExtendedRangeModeEnabledX",       "setExtendedRangeModeEnabledX",       0x0F3A, 0x0F3A, Kind::kExtendedRange,  0, kBe, 0,  0,   kPl, kGd},
    {kBTInterface,             "getBTInterfaceEnabled",              "setBTInterfaceEnabled",              0x0F24, 0x0F24, Kind::kBool,           0, kNp, 0,  0,   kTi, kTi},
    {kBTAutoConnect,           "getBTAutoConnectEnabled",            "setBTAutoConnectEnabled",            0x0F20, 0x0F20, Kind::kBool,           0, kNp, 0,  0,   kTi, kTi},
    {kACLPolling,              "getACLPollingEnabled",               "setACLPollingEnabled",               0x0F22, 0x0F22, Kind::kBool,           0, kNp, 0,  0,   kTi, kTi},
    {kBTVoiceCommand,          "getBTVoiceCommandEnabled",           "setBTVoiceCommandEnabled",           0x0F2C, 0x0F2C, Kind::kBool,           0, kNp, 0,  0,   kTi, kTi},
    {kDialTone,                "getDialToneX",                       "setDialToneX",                       0x0A34, 0x0A32, Kind::kBool,           0, kNp, 0,  0,   kGd, kGd},
    {kAudioSensing,            "getAudioSensing",                    "setAudioSensing",                    0x0F1C, 0x0F1C, Kind::kBool,           0, kNp, 0,  0,   kNc, kNc},
    {kAnswerOnDon,             "getAnswerOnDonX",                    "setAnswerOnDonX",                    0x0206, 0x0204, Kind::kBool,           0, kNp, 0,  0,   kGd, kGd},
    {kAutoTransfer,            "getAutoTransferX",                   "setAutoTransferX",                   0x020E, 0x020C, Kind::kTriState,       0, kAf, 1,  0,   kGd, kGd},
    {kLockHookswitch,          "getLockHookswitchX",                 "setLockHookswitchX",                 0x0212, 0x0210, Kind::kTriState,       0, kAf, 2,  0,   kGd, kGd},
    {kAutoPause,               "getAutoPauseX",                      "setAutoPauseX",                      0x020A, 0x0208, Kind::kTriState,       0, kAf, 1,  0,   kGd, kGd},
    {kVoicePrompt,             "getVoicePromptX",                    "setVoicePromptX",                    0x0A30, 0x0A2E, Kind::kTriState,       0, kAf, 1,  0,   kGd, kGd},
    {kActiveCallAudioOnDoff,   "getActiveCallAudioOnDoffX",          "setActiveCallAudioOnDoffX",          0x021B, 0x021B, Kind::kSignedLevel,    2, kNp, 0,  0,   kGd, kGd},
    {kSidetoneVolume,          "getSidetoneVolumeX",                 "setSidetoneVolumeX",                 0x0410, 0x0410, Kind::kSignedLevel,    2, kNp, 0,  0,   kGd, kGd},
    {kNotificationTonesMode,   "getNotificationTonesModeX",          "setNotificationTonesModeX",          0x0411, 0x0411, Kind::kBool,           0, kNp, 0,  0,   kPl, kPl},
    {kCallerNameAnnouncement,  "getCallerNameAnnouncementX",         "setCallerNameAnnouncementX",         0x0804, 0x0804, Kind::kFlagByte,       0, kNp, 0,  0,   kGd, kGd},
    {kMuteOffVoicePrompt,      "getMuteOffVoicePromptX",             "setMuteOffVoicePromptX",             0x0407, 0x0407, Kind::kBool,           0, kNp, 0,  0,   kGd, kGd},
    {kMutePromptInterval,      "getMutePromptIntervalX",             "setMutePromptIntervalX",             0x0A22, 0x0A20, Kind::kWord,           0, kNp, 0,  0,   kGd, kGd},
    {kCallButtonLock,          "getCallButtonLock",                  "setCallButtonLock",                  0x0212, 0x0210, Kind::kBool,           0, kNp, 0,  0,   kNc, kNc},
    {kCallStatus,              "getCallStatus",                      nullptr,                              0x0E02, 0,      Kind::kByte,         255, kNp, 0,  0,   kNc, kNc},
    {kPairingMode,             "getPairingMode",                     "setPairingMode",                     0x0A26, 0x0A24, Kind::kBool,           0, kNp, 0,  0,   kNc, kNc},
    {kAnswerIgnoreVoiceCommand,"getAnswerIgnoreVoiceCommandX",       "setAnswerIgnoreVoiceCommandX",       0x040C, 0x040C, Kind::kSignedFlag,     0, kNp, 0,  0,   kGd, kGd},
    {kUSBProductId,            "getUSBPIDX",                         nullptr,                              0x0A02, 0,      Kind::kWord,           0, kNp, 0,  0,   kGd, kGd},
    {kSCOTone,                 "getSCOToneX",                        "setSCOToneX",                        0x0408, 0x0408, Kind::kBool,           0, kNp, 0,  0,   kGd, kGd},
    {kFindHeadsetLEDAlert,     "getFindHeadsetLEDAlert",             "setFindHeadsetLEDAlert",             0x0808, 0x0808, Kind::kBool,           0, kNp, 0,  0,   kNc, kNc},
    {kAudioTransmitGain,       nullptr,                              "setAudioTransmitGainX",              0,      0x0E08, Kind::kWord,           0, kNp, 0,  0,   kGd, kGd},
    {kWearingSensor,           "getWearingSensorEnabledX",           "setWearingSensorEnabledX",           0x0214, 0x0216, Kind::kBool,           0, kNp, 0,  0,   kGd, kGd},
    {kVRCallRejectAnswer,      "getVRCallRejectAnswer",              "setVRCallRejectAnswer",              0x0A0A, 0x0A08, Kind::kBool,           0, kNp, 0,  0,   kNc, kNc},
    // audio-intelligence reporting
    {kAcousticIncidentReporting,"getAALAcousticIncidentReportingEnableX","setAALAcousticIncidentReportingEnableX",0x0F01,0x0F01,Kind::kBool,      0, kNp, 0,  0,   kPl, kGd},
    {kTWAReporting,            "getAALTWAReportingEnableX",          "setAALTWAReportingEnableX",          0x0F07, 0x0F07, Kind::kBool,           0, kNp, 0,  0,   kPl, kGd},
    {kTWAReportingPeriod,      "getAALTWAReportingTimePeriodX",      "setAALTWAReportingTimePeriodX",      0x0F09, 0x0F09, Kind::kDword,          0, kNp, 0,  0,   kPl, kGd},
    {kConversationDynamicsReporting,"getConversationDynamicsReportingEnableX","setConversationDynamicsReportingEnableX",0x0F0D,0x0F0D,Kind::kBool, 0, kNp, 0, 0, kPl, kGd},
    {kConversationDynamicsPeriod,"getConversationDynamicsReportingTimePeriodX","setConversationDynamicsReportingTimePeriodX",0x0F0F,0x0F0F,Kind::kWord,0,kNp,0,0, kPl, kGd},
    // tone, mute and headset state
    {kHeadsetConnectedState,   "getHeadsetConnectedState",           nullptr,                              0x0E09, 0,      Kind::kBool,           0, kNp, 0,  0,   kNc, kNc},
    {kHTopSelector,            "getHTopSelector",                    "setHTopSelector",                    0x0401, 0x0401, Kind::kByte,           1, kNp, 0,  0,   kNc, kNc},
    {kAutoMuteCall,            "getAutoMuteCallX",                   "setAutoMuteCallX",                   0x021A, 0x0218, Kind::kBool,           0, kNp, 0,  0,   kPl, kGd},
    {kVoiceSilenceDetectionMode,"getVoiceSilenceDetectionMode",      nullptr,                              0x0815, 0,      Kind::kByte,           2, kNp, 0,  0,   kNc, kNc},
    {kVolumeTone,              "getVolumeToneX",                     "setVolumeToneX",                     0x0403, 0x0403, Kind::kNonZeroByte,    2, kNp, 0,  0,   kPl, kGd},
    {kMuteToneType,            "getMuteToneType",                    "setMuteToneType",                    0x0405, 0x0405, Kind::kByte,           2, kNp, 0,  0,   kNc, kNc},
    {kMuteTone,                "getMuteToneX",                       "setMuteToneX",                       0x040B, 0x040B, Kind::kByte,           2, kNp, 0,  0,   kPl, kGd},
    // headset identity, link quality, ANC and vibration
    {kHeadsetProductId,        "getHeadsetProductIdX",               "setHeadsetProductIdX",               0x0A13, 0x0A13, Kind::kWord,           0, kNp, 0,  0,   kGd, kPl},
    {kSetIDWriteMode,          "getSetIDWriteModeX",                 "setSetIDWriteModeX",                 0x0A21, 0x0A21, Kind::kBool,           0, kNp, 0,  0,   kGd, kGd},
    {kFixedPartLinkQualityEnable, "getFixedPartLinkQualityEnableX",  "setFixedPartLinkQualityEnableX",     0x0F55, 0x0F55, Kind::kBool,           0, kNp, 0,  0,   kPl, kPl},
    {kPortablePartLinkQualityEnable, "getPortablePartLinkQualityEnableX", "setPortablePartLinkQualityEnableX", 0x0F54, 0x0F54, Kind::kBool,     0, kNp, 0,  0,   kPl, kPl},
    {kFixedPartLinkQualityPeriod, "getFixedPartLinkQualityPeriodX",  "setFixedPartLinkQualityPeriodX",     0x0F53, 0x0F53, Kind::kWord,           0, kNp, 0,  0,   kPl, kPl},
    {kPortablePartLinkQualityPeriod, "getPortablePartLinkQualityPeriodX", "setPortablePartLinkQualityPeriodX", 0x0F52, 0x0F52, Kind::kWord,     0, kNp, 0,  0,   kPl, kPl},
    {kVibrateOnRing,           "getVibrateOnRingX",                  "setVibrateOnRingX",                  0x040D, 0x040D, Kind::kBool,           0, kNp, 0,  0,   kPl, kPl},
    {kVibrateOnCharge,         "getVibrateOnChargeX",                "setVibrateOnChargeX",                0x040E, 0x040E, Kind::kBool,           0, kNp, 0,  0,   kPl, kPl},
    {kANCTimeout,              "getANCTimeoutX",                     "setANCTimeoutX",                     0x040F, 0x040F, Kind::kAncTimeout,     0, kAf, 0,  0,   kPl, kPl},
};
// clang-format on

constexpr bool rowsInOrder()
{
    // Finds a row that stands in the wrong place: with the first two rows swapped,
    // kSettings[0].setting would be 1 and the check would fail at i = 0.
    for (size_t i = 0; i < std::size(kSettings); ++i)
        if (kSettings[i].setting != i)
            return false;
    // The loop alone would accept a table that stops early, since the rows present would still be
    // in order. Comparing the counts catches an enumerator added at the end without a row.
    return std::size(kSettings) == kSettingCount;
}
// Stops the build on a misplaced row. Without it, indexing by setting would silently pick another
// setting's ids and value format.
static_assert(rowsInOrder(), "one row per setting, in the order of the Setting enumeration");

// The name comes from a table row at run time, so it is appended to the prefix as a string. It
// must not be null, because std::string cannot append a null character pointer.
std::string qualified(const char* name)
{
    return std::string(WP_OPERATION("")) + name;
}

// Runs `body(context)` in the row's shape: the trace, the barrier and, for a
// guarded body, the engine's connected-device context.
template <typename Body>
DMResult inShape(WPDeviceSettings& settings, Shape shape, const char* name, WPContext& context, Body&& body)
{
    // Held in a local variable because the trace and the barrier are given a pointer into it. It
    // lives until inShape returns, after the body has finished.
    const std::string function = qualified(name);
    switch (shape) {
    case Shape::kGuarded: {
        KRV_TRACE_SCOPE(function.c_str(), kLoggerDeviceManager);
        // The trace scope is opened before this call, so it covers the whole of invokeGuarded and
        // not just the body. The body gets the same context variable that is handed to
        // invokeGuarded.
        return settings.invokeGuarded(context, [&] { return body(context); });
    }
    // The caller's context goes through unchanged. Most public methods without a context parameter
    // leave it null, and the body then uses Response or Request.
    case Shape::kPlain:
        return runPlain(function.c_str(), [&] { return body(context); });
    // Differs from kPlain only in the context: whatever the caller passed is left unused and the
    // body sees an empty one.
    case Shape::kNoContext: {
        WPContext none;
        return runPlain(function.c_str(), [&] { return body(none); });
    }
    // Here the trace scope lies inside the barrier. If the body throws, unwinding closes the scope
    // before the barrier turns the exception into a result.
    case Shape::kTraceInside:
        return DM_xcptnet([&] {
            KRV_TRACE_SCOPE(function.c_str(), kLoggerDeviceManager);
            WPContext none;
            return body(none);
        });
    }
    // Each of the four shapes returns from the switch, so this is reached only by a value that is
    // not an enumerator of Shape.
    return DM_RESULT_ERROR;
}

// Chooses the exchange by whether there is a context. The packet is passed by reference because it
// carries the request out and holds the answer afterwards, which getValue then decodes.
DMResult getExchange(WPDeviceSettings& settings, WPPacket& packet, const WPContext& context)
{
    return context ? settings.ResponseX(packet, context) : settings.Response(packet);
}

// The value of a successful answer, or the failure result. `write` false: a
// success that leaves the out value as it was.
struct Read {
    DMResult result;
    // Wide enough for each kind, dwords included; getValue narrows it to the caller's type.
    uint32_t value;
    // True unless stated, so that only the kSignedLevel case has to spell out that nothing should
    // be written.
    bool write = true;
};

// Decodes element 1 of a successful answer by the row's kind. The first switch handles the kinds
// that travel as a bool, a word or a dword. The remaining eight share one byte element, which is
// fetched once and interpreted by the second switch. Nothing is written to the caller here;
// getValue does that from the returned Read.
Read readAnswer(const ValueSetting& row, const WPPacket& answer)
{
    // Shared result for an element that cannot be read as the expected type, and for a byte
    // outside the values its kind accepts.
    const auto fail = Read{DM_RESULT_ERROR, 0};
    switch (row.kind) {
    case Kind::kBool: {
        const auto v = answerElement<bool>(answer, 1);
        return v ? Read{DM_RESULT_SUCCESS, *v ? 1u : 0u} : fail;
    }
    // Looks at the element's own type: the cast gives null for an element that does not hold a
    // bool, and that becomes a failure.
    case Kind::kStrictBool: {
        const auto* v = dynamic_cast<const WPElement<bool>*>(answer.element(1).get());
        return v ? Read{DM_RESULT_SUCCESS, v->value ? 1u : 0u} : fail;
    }
    // Yields 3 or 2 only. A 1 seen by the caller of a kTriState get therefore comes from the row's
    // preset and not from the device.
    case Kind::kTriState: {
        const auto v = answerElement<bool>(answer, 1);
        return v ? Read{DM_RESULT_SUCCESS, *v ? 3u : 2u} : fail;
    }
    case Kind::kWord: {
        const auto v = answerElement<unsigned short>(answer, 1);
        return v ? Read{DM_RESULT_SUCCESS, *v} : fail;
    }
    case Kind::kDword: {
        const auto v = answerElement<unsigned int>(answer, 1);
        return v ? Read{DM_RESULT_SUCCESS, *v} : fail;
    }
    // Leaves the byte kinds to the code below. A new kind that does not travel as a byte needs its
    // own case above; otherwise it would be read as a byte and end in the last default.
    default:
        break;
    }
    const auto byte = answerElement<unsigned char>(answer, 1);
    if (!byte)
        return fail;
    switch (row.kind) {
    // For kTWAPeriod, with max 4, a 4 is returned and a 5 gives DM_RESULT_ERROR. For kCallStatus
    // max is 255, so no byte is refused.
    case Kind::kByte:
        return *byte <= row.max ? Read{DM_RESULT_SUCCESS, *byte} : fail;
    // The byte is read unsigned, so a level stored as -1 comes back as 255. With max 2 that is
    // above the limit: the get succeeds and the caller's variable keeps its earlier value.
    case Kind::kSignedLevel:
        return *byte <= row.max ? Read{DM_RESULT_SUCCESS, *byte} : Read{DM_RESULT_SUCCESS, 0, false};
    // Zero is a failure here, unlike in kByte. With max 2 only 1 and 2 are accepted.
    case Kind::kNonZeroByte:
        return *byte != 0 && *byte <= row.max ? Read{DM_RESULT_SUCCESS, *byte} : fail;
    // Testing for non-zero covers both written forms of "on", FF for kFlagByte and 01 for
    // kSignedFlag.
    case Kind::kFlagByte:
    case Kind::kSignedFlag:
        return {DM_RESULT_SUCCESS, *byte != 0 ? 1u : 0u};
    // A 0 is not taken as "disabled": only 2 means that, and a 0 or a 3 gives DM_RESULT_ERROR.
    case Kind::kExtendedRange:
        return *byte == 1 ? Read{DM_RESULT_SUCCESS, 1} : *byte == 2 ? Read{DM_RESULT_SUCCESS, 0} : fail;
    // Accepts every byte and results in 1 or 2, the same two numbers that the set turns into false
    // and true.
    case Kind::kOrientation:
        return {DM_RESULT_SUCCESS, *byte == 0 ? 1u : 2u};
    // Only 120 and 240 give a non-zero value. Any other byte, 60 for example, succeeds as 0
    // instead of failing.
    case Kind::kAncTimeout:
        return {DM_RESULT_SUCCESS, *byte == 120 ? 2u : *byte == 240 ? 4u : 0u};
    // The kinds that would land here have already returned from the first switch.
    default:
        return fail;
    }
}

// Builds the one element that a set sends, the counterpart of readAnswer. The row's max is not
// consulted, so a value above it is encoded and sent like any other; only a refusal of 0 comes
// earlier, in setValue. The switch names every kind, so a new Kind needs a case here as well as in
// readAnswer.
std::shared_ptr<wp_serializable> valueElement(const ValueSetting& row, uint32_t value)
{
    // Byte kinds keep the low 8 bits: 258, which is 0x102, becomes 2.
    const auto low = static_cast<unsigned char>(value & 0xFF);
    switch (row.kind) {
    // kStrictBool is listed for completeness of the switch; its one row, kPasswordProtected, has
    // no set.
    case Kind::kBool:
    case Kind::kStrictBool:
        return boolElement(value != 0);
    case Kind::kByte:
    case Kind::kNonZeroByte:
        return makeValueElement(low);
    // The low byte is reinterpreted as signed, so 255 goes out as -1 and 2 stays 2.
    case Kind::kSignedLevel:
        return std::make_shared<WPElement<signed char>>(static_cast<signed char>(low));
    case Kind::kTriState:
        return boolElement(value == 3);
    case Kind::kFlagByte:
        return makeValueElement(static_cast<unsigned char>(value != 0 ? 0xFF : 0x00));
    // Reduces the value to 0 or 1 before the cast, so 7 goes out as 1 and not as 7.
    case Kind::kSignedFlag:
        return std::make_shared<WPElement<signed char>>(static_cast<signed char>(value != 0 ? 1 : 0));
    // "Off" is sent as 2, the same code that readAnswer accepts for it.
    case Kind::kExtendedRange:
        return makeValueElement(static_cast<unsigned char>(value != 0 ? 1 : 2));
    // A value of 0 would also give true, but the kVolumeControlOrientation row refuses 0 in
    // setValue, so it does not get this far.
    case Kind::kOrientation:
        return boolElement(value != 1);
    // Keeps the low 16 bits. This matters for the headset product id, whose setter takes 32 bits:
    // 0x12345 is sent as 0x2345.
    case Kind::kWord:
        return u16Element(static_cast<uint16_t>(value));
    case Kind::kDword:
        return u32Element(value);
    case Kind::kAncTimeout:
        // 2 goes as 120 and 4 as 240; nothing is refused, so 5 wraps to 44.
        return makeValueElement(static_cast<unsigned char>(low * 60));
    }
    // Reached only by a value that is not an enumerator of Kind.
    return nullptr;
}

// Common body of the single-value gets: check the pointer, apply the preset, exchange, decode,
// store. Out is the caller's type, from bool to uint32_t, and everything up to the store works on
// uint32_t. The lambda captures by reference, which holds because inShape runs it before
// returning. The row has to have a getName, so kAudioTransmitGain cannot be used here.
template <typename Out>
DMResult getValue(WPDeviceSettings& settings, Setting which, Out* out, WPContext context = nullptr)
{
    const ValueSetting& row = kSettings[which];
    return inShape(settings, row.getShape, row.getName, context, [&](WPContext& ctx) {
        // Tested before the preset, which already writes through the pointer, and before any
        // request is built. Being inside the body, the refusal is traced like any other result.
        if (!out)
            return DM_RESULT_INVALID_ARGUMENT;
        // Written before the exchange, so the caller finds a defined value even if the exchange
        // fails or throws.
        if (row.preset == Preset::kBefore)
            *out = static_cast<Out>(row.presetValue);
        // ctx is null for the shapes without a context and for plain calls made without one.
        WPPacket packet = WPDeviceSettings::makeRequest(ctx, kWPGetSetting, row.readId);
        const DMResult result = getExchange(settings, packet, ctx);
        // Written after the exchange but before its result is looked at, so a failed get leaves
        // the preset: kAutoTransfer then holds 1. If the exchange throws, this line is not reached
        // and the variable keeps its earlier value.
        if (row.preset == Preset::kAfter)
            *out = static_cast<Out>(row.presetValue);
        if (result != DM_RESULT_SUCCESS)
            return result;
        // The packet now holds the answer to the request built above.
        const Read read = readAnswer(row, packet);
        // When decoding fails, the variable keeps the preset or, without one, what the caller had
        // in it. For kExtendedRange an answer of 3 leaves false together with DM_RESULT_ERROR.
        if (read.result == DM_RESULT_SUCCESS && read.write)
            *out = static_cast<Out>(read.value);
        return read.result;
    });
}

// Common body of the single-value sets. The public methods pass bool, uint8_t, uint16_t or
// uint32_t, all widened to uint32_t; valueElement then chooses the wire form. The row has to have
// a setName, which rules out the read-only settings such as kCallStatus and kUSBProductId.
DMResult setValue(WPDeviceSettings& settings, Setting which, uint32_t value, WPContext context = nullptr)
{
    const ValueSetting& row = kSettings[which];
    return inShape(settings, row.setShape, row.setName, context, [&](WPContext& ctx) {
        // Decided before a packet exists, so nothing reaches the device. Only kTWAPeriod, with
        // result 1, and kVolumeControlOrientation, with result 3, have such a refusal.
        if (row.zeroRefusal != 0 && value == 0)
            return static_cast<DMResult>(row.zeroRefusal);
        WPPacket packet = WPDeviceSettings::makeRequest(ctx, kWPPerformCommand, row.writeId);
        packet.addElement(valueElement(row, value));
        // The result of the exchange is returned as it is; no value is read from the answer.
        return ctx ? settings.RequestX(packet, ctx) : settings.Request(packet);
    });
}

} // namespace

// --- audio and device settings ---

DMResult WPDeviceSettings::getToneVolume(uint32_t* value) { return getValue(*this, kToneVolume, value); }
// The limit of 2 belongs to the get alone. A larger value is sent as its low byte.
DMResult WPDeviceSettings::setToneVolume(uint32_t value) { return setValue(*this, kToneVolume, value); }
DMResult WPDeviceSettings::getMuteToneVolume(uint32_t* value) { return getValue(*this, kMuteToneVolume, value); }
DMResult WPDeviceSettings::setMuteToneVolume(uint32_t value) { return setValue(*this, kMuteToneVolume, value); }
// The get is plain and runs with a null context, while the matching set goes through
// invokeGuarded.
DMResult WPDeviceSettings::getActiveCallRing(uint32_t* value) { return getValue(*this, kActiveCallRing, value); }
DMResult WPDeviceSettings::setActiveCallRing(uint32_t value) { return setValue(*this, kActiveCallRing, value); }
// Holds false after a failed exchange, because the preset is written first. The caller needs the
// result to tell this from a device that answered false.
DMResult WPDeviceSettings::getAntiStartleEnabled(bool* enabled) { return getValue(*this, kAntiStartle, enabled); }
DMResult WPDeviceSettings::setAntiStartleEnabled(bool enabled) { return setValue(*this, kAntiStartle, enabled); }
DMResult WPDeviceSettings::getAudioLimit(uint32_t* value) { return getValue(*this, kAudioLimit, value); }
DMResult WPDeviceSettings::setAudioLimit(uint32_t value) { return setValue(*this, kAudioLimit, value); }
DMResult WPDeviceSettings::getG616Enabled(bool* enabled) { return getValue(*this, kG616, enabled); }
DMResult WPDeviceSettings::setG616Enabled(bool enabled) { return setValue(*this, kG616, enabled); }
DMResult WPDeviceSettings::getOTAEnabled(bool* enabled) { return getValue(*this, kOTA, enabled); }
DMResult WPDeviceSettings::setOTAEnabled(bool enabled) { return setValue(*this, kOTA, enabled); }
DMResult WPDeviceSettings::getDocksenseEnabled(bool* enabled) { return getValue(*this, kDocksense, enabled); }
DMResult WPDeviceSettings::setDocksenseEnabled(bool enabled) { return setValue(*this, kDocksense, enabled); }
DMResult WPDeviceSettings::getPowerMode(uint32_t* value) { return getValue(*this, kPowerMode, value); }
DMResult WPDeviceSettings::setPowerMode(uint32_t value) { return setValue(*this, kPowerMode, value); }
// Has no matching set. With no preset either, a failure leaves the caller's variable untouched.
DMResult WPDeviceSettings::isPasswordProtected(bool* isProtected)
{
    return getValue(*this, kPasswordProtected, isProtected);
}
// Traced like the other settings; nothing is sent and the output stays.
DMResult WPDeviceSettings::getDECTMode(bool*)
{
    return runPlain(WP_OPERATION("getDECTMode"), [] { return DM_RESULT_NOT_SUPPORTED; });
}
// Zero is accepted from the device here, although setTWAPeriod refuses to send it.
DMResult WPDeviceSettings::getTWAPeriod(uint32_t* value) { return getValue(*this, kTWAPeriod, value); }
// A 0 gives result 1 without a request. Values from 1 up are sent as a byte without a check
// against the get's limit of 4.
DMResult WPDeviceSettings::setTWAPeriod(uint32_t value) { return setValue(*this, kTWAPeriod, value); }
DMResult WPDeviceSettings::getPhoneLine(uint32_t* value) { return getValue(*this, kPhoneLine, value); }
DMResult WPDeviceSettings::setPhoneLine(uint32_t value) { return setValue(*this, kPhoneLine, value); }
// The device's byte becomes 1 or 2. A 0 can only be the preset that a failed get leaves behind.
DMResult WPDeviceSettings::getVolumeControlOrientation(uint32_t* value)
{
    return getValue(*this, kVolumeControlOrientation, value);
}
// Sends false for 1 and true for 2 or more; 0 returns 3 and sends nothing.
DMResult WPDeviceSettings::setVolumeControlOrientation(uint32_t value)
{
    return setValue(*this, kVolumeControlOrientation, value);
}
DMResult WPDeviceSettings::getA2DPEnabled(bool* enabled) { return getValue(*this, kA2DP, enabled); }
DMResult WPDeviceSettings::setA2DPEnabled(bool enabled) { return setValue(*this, kA2DP, enabled); }
// The row's get is plain, so the context given here decides the exchange: ResponseX with one,
// Response without.
DMResult WPDeviceSettings::getExtendedRangeModeEnabledX(bool* enabled, WPContext context)
{
    // The parameter is this method's own copy, so it can be moved on instead of being copied
    // again.
    return getValue(*this, kExtendedRange, enabled, std::move(context));
}
// The set is guarded, unlike the get, so the context passes through invokeGuarded first.
DMResult WPDeviceSettings::setExtendedRangeModeEnabledX(bool enabled, WPContext context)
{
    return setValue(*this, kExtendedRange, enabled, std::move(context));
}

// --- Bluetooth ---

DMResult WPDeviceSettings::getBTInterfaceEnabled(bool* enabled) { return getValue(*this, kBTInterface, enabled); }
// The four Bluetooth switches in this section trace inside the barrier in both directions and work
// without a context.
DMResult WPDeviceSettings::setBTInterfaceEnabled(bool enabled) { return setValue(*this, kBTInterface, enabled); }
DMResult WPDeviceSettings::getBTAutoConnectEnabled(bool* enabled) { return getValue(*this, kBTAutoConnect, enabled); }
DMResult WPDeviceSettings::setBTAutoConnectEnabled(bool enabled) { return setValue(*this, kBTAutoConnect, enabled); }
DMResult WPDeviceSettings::getACLPollingEnabled(bool* enabled) { return getValue(*this, kACLPolling, enabled); }
DMResult WPDeviceSettings::setACLPollingEnabled(bool enabled) { return setValue(*this, kACLPolling, enabled); }
DMResult WPDeviceSettings::getBTVoiceCommandEnabled(bool* enabled) { return getValue(*this, kBTVoiceCommand, enabled); }
DMResult WPDeviceSettings::setBTVoiceCommandEnabled(bool enabled) { return setValue(*this, kBTVoiceCommand, enabled); }

// --- call handling and audio feedback ---

DMResult WPDeviceSettings::getDialTone(bool* enabled) { return getValue(*this, kDialTone, enabled); }
DMResult WPDeviceSettings::setDialTone(bool enabled) { return setValue(*this, kDialTone, enabled); }
DMResult WPDeviceSettings::getAudioSensing(bool* enabled) { return getValue(*this, kAudioSensing, enabled); }
DMResult WPDeviceSettings::setAudioSensing(bool enabled) { return setValue(*this, kAudioSensing, enabled); }
DMResult WPDeviceSettings::getAnswerOnDon(bool* enabled) { return getValue(*this, kAnswerOnDon, enabled); }
DMResult WPDeviceSettings::setAnswerOnDon(bool enabled) { return setValue(*this, kAnswerOnDon, enabled); }
// Gives 3 for on and 2 for off. A 1 means that no bool came back from the device.
DMResult WPDeviceSettings::getAutoTransfer(uint32_t* value) { return getValue(*this, kAutoTransfer, value); }
// Only 3 switches the setting on; 0, 1 and 2 all go out as false.
DMResult WPDeviceSettings::setAutoTransfer(uint32_t value) { return setValue(*this, kAutoTransfer, value); }
// Its preset is 2, the same number as "off", so only the result separates a failed get from a real
// answer.
DMResult WPDeviceSettings::getLockHookswitch(uint32_t* value) { return getValue(*this, kLockHookswitch, value); }
DMResult WPDeviceSettings::setLockHookswitch(uint32_t value) { return setValue(*this, kLockHookswitch, value); }
DMResult WPDeviceSettings::getAutoPause(uint32_t* value) { return getValue(*this, kAutoPause, value); }
DMResult WPDeviceSettings::setAutoPause(uint32_t value) { return setValue(*this, kAutoPause, value); }
// Same value scheme as getAutoTransfer, including the preset 1 after a failure.
DMResult WPDeviceSettings::getVoicePrompt(uint32_t* value) { return getValue(*this, kVoicePrompt, value); }
DMResult WPDeviceSettings::setVoicePrompt(uint32_t value) { return setValue(*this, kVoicePrompt, value); }
// Sends nothing and ignores the value. There is only a trace here, with no barrier, since nothing
// after it does any work.
DMResult WPDeviceSettings::setAutoReject(uint32_t)
{
    KRV_TRACE_SCOPE(WP_OPERATION("setAutoReject"), kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}
// An answer above 2 gives success with the variable unchanged, so it should hold a known value
// before the call.
DMResult WPDeviceSettings::getActiveCallAudioOnDoffX(uint32_t* value)
{
    return getValue(*this, kActiveCallAudioOnDoff, value);
}
// Sent as a signed byte; 2 stays 2, while 200 goes out as -56.
DMResult WPDeviceSettings::setActiveCallAudioOnDoffX(uint8_t value)
{
    return setValue(*this, kActiveCallAudioOnDoff, value);
}
// Follows the same rule as getActiveCallAudioOnDoffX for an answer above 2.
DMResult WPDeviceSettings::getSidetoneVolumeX(uint32_t* value) { return getValue(*this, kSidetoneVolume, value); }
DMResult WPDeviceSettings::setSidetoneVolumeX(uint8_t value) { return setValue(*this, kSidetoneVolume, value); }
// Plain in both directions and called without a context, so it uses Response, and its set uses
// Request.
DMResult WPDeviceSettings::getNotificationTonesModeX(bool* enabled)
{
    return getValue(*this, kNotificationTonesMode, enabled);
}
DMResult WPDeviceSettings::setNotificationTonesModeX(bool enabled)
{
    return setValue(*this, kNotificationTonesMode, enabled);
}

// --- call-related and prompt settings ---

DMResult WPDeviceSettings::getCallerNameAnnouncementX(bool* enabled)
{
    return getValue(*this, kCallerNameAnnouncement, enabled);
}
// Goes out as a byte, FF for true and 00 for false, not as a bool element.
DMResult WPDeviceSettings::setCallerNameAnnouncementX(bool enabled)
{
    return setValue(*this, kCallerNameAnnouncement, enabled);
}
DMResult WPDeviceSettings::getMuteOffVoicePromptX(bool* enabled) { return getValue(*this, kMuteOffVoicePrompt, enabled); }
DMResult WPDeviceSettings::setMuteOffVoicePromptX(bool enabled) { return setValue(*this, kMuteOffVoicePrompt, enabled); }
// A full 16-bit value with no upper limit; a failure leaves the variable as it was.
DMResult WPDeviceSettings::getMutePromptIntervalX(uint16_t* interval)
{
    return getValue(*this, kMutePromptInterval, interval);
}
DMResult WPDeviceSettings::setMutePromptIntervalX(uint16_t interval)
{
    return setValue(*this, kMutePromptInterval, interval);
}
// Reads the same id as getLockHookswitch, so both show one device value, here as true or false.
DMResult WPDeviceSettings::getCallButtonLock(bool* locked) { return getValue(*this, kCallButtonLock, locked); }
// Writes the id that setLockHookswitch writes, so the later of the two calls decides what the
// device holds.
DMResult WPDeviceSettings::setCallButtonLock(bool locked) { return setValue(*this, kCallButtonLock, locked); }
// Any byte the device returns is passed on. There is no set for this setting.
DMResult WPDeviceSettings::getCallStatus(uint8_t* status) { return getValue(*this, kCallStatus, status); }
DMResult WPDeviceSettings::setPairingMode(bool enabled) { return setValue(*this, kPairingMode, enabled); }
DMResult WPDeviceSettings::getPairingMode(bool* enabled) { return getValue(*this, kPairingMode, enabled); }
// The byte on the wire becomes true for anything but 0.
DMResult WPDeviceSettings::getAnswerIgnoreVoiceCommandX(bool* enabled, WPContext context)
{
    return getValue(*this, kAnswerIgnoreVoiceCommand, enabled, std::move(context));
}
// Takes a number but sends only 01 or 00, so 5 and 1 have the same effect.
DMResult WPDeviceSettings::setAnswerIgnoreVoiceCommandX(uint8_t value, WPContext context)
{
    return setValue(*this, kAnswerIgnoreVoiceCommand, value, std::move(context));
}
// The form without a context passes null; the row is guarded, so the call still goes through
// invokeGuarded.
DMResult WPDeviceSettings::getAnswerIgnoreVoiceCommand(bool* enabled)
{
    return getAnswerIgnoreVoiceCommandX(enabled, nullptr);
}
DMResult WPDeviceSettings::setAnswerIgnoreVoiceCommand(uint8_t value)
{
    return setAnswerIgnoreVoiceCommandX(value, nullptr);
}


// --- device identity ---

DMResult WPDeviceSettings::getUSBPIDX(uint16_t* productId, WPContext context)
{
    // A 16-bit value that can be read but not written, as the row has no set name or write id.
    return getValue(*this, kUSBProductId, productId, std::move(context));
}
DMResult WPDeviceSettings::getUSBPID(uint16_t* productId) { return getUSBPIDX(productId, nullptr); }

// --- headset features ---

DMResult WPDeviceSettings::getSCOToneX(bool* enabled) { return getValue(*this, kSCOTone, enabled); }
DMResult WPDeviceSettings::setSCOToneX(bool enabled) { return setValue(*this, kSCOTone, enabled); }
// Id 0x0808 is also used by setSpeakerVolume, which adds a volume word after the bool.
DMResult WPDeviceSettings::getFindHeadsetLEDAlert(bool* enabled)
{
    return getValue(*this, kFindHeadsetLEDAlert, enabled);
}
DMResult WPDeviceSettings::setFindHeadsetLEDAlert(bool enabled)
{
    return setValue(*this, kFindHeadsetLEDAlert, enabled);
}
// The 8-bit gain travels as a word, so 0x40 is sent as 0x0040. The row has no get.
DMResult WPDeviceSettings::setAudioTransmitGainX(uint8_t gain) { return setValue(*this, kAudioTransmitGain, gain); }
// Reads 0x0214 and writes 0x0216. In the other rows that pair two different ids for a get and a
// set, the read id is the higher one.
DMResult WPDeviceSettings::getWearingSensorEnabledX(bool* enabled) { return getValue(*this, kWearingSensor, enabled); }
// The device's answer to 0x0216 carries no value, so the argument stays as given.
DMResult WPDeviceSettings::setWearingSensorEnabledX(bool& enabled) { return setValue(*this, kWearingSensor, enabled); }
DMResult WPDeviceSettings::getVRCallRejectAnswer(bool* enabled) { return getValue(*this, kVRCallRejectAnswer, enabled); }
DMResult WPDeviceSettings::setVRCallRejectAnswer(bool enabled) { return setValue(*this, kVRCallRejectAnswer, enabled); }

// --- audio-intelligence reporting ---

DMResult WPDeviceSettings::getAALAcousticIncidentReportingEnableX(bool* enabled)
{
    return getValue(*this, kAcousticIncidentReporting, enabled);
}
// The sets in this reporting group are guarded while the gets are plain.
DMResult WPDeviceSettings::setAALAcousticIncidentReportingEnableX(bool enabled)
{
    return setValue(*this, kAcousticIncidentReporting, enabled);
}
DMResult WPDeviceSettings::getAALTWAReportingEnableX(bool* enabled) { return getValue(*this, kTWAReporting, enabled); }
DMResult WPDeviceSettings::setAALTWAReportingEnableX(bool enabled) { return setValue(*this, kTWAReporting, enabled); }
// The period is a dword, so no bits are lost in either direction.
DMResult WPDeviceSettings::getAALTWAReportingTimePeriodX(uint32_t* period)
{
    return getValue(*this, kTWAReportingPeriod, period);
}
DMResult WPDeviceSettings::setAALTWAReportingTimePeriodX(uint32_t period)
{
    return setValue(*this, kTWAReportingPeriod, period);
}
DMResult WPDeviceSettings::getConversationDynamicsReportingEnableX(bool* enabled)
{
    return getValue(*this, kConversationDynamicsReporting, enabled);
}
DMResult WPDeviceSettings::setConversationDynamicsReportingEnableX(bool enabled)
{
    return setValue(*this, kConversationDynamicsReporting, enabled);
}
// A word, unlike the 32-bit period of getAALTWAReportingTimePeriodX, which is why the parameter is
// uint16_t.
DMResult WPDeviceSettings::getConversationDynamicsReportingTimePeriodX(uint16_t* period)
{
    return getValue(*this, kConversationDynamicsPeriod, period);
}
DMResult WPDeviceSettings::setConversationDynamicsReportingTimePeriodX(uint16_t period)
{
    return setValue(*this, kConversationDynamicsPeriod, period);
}

// --- tone, mute and headset state ---

DMResult WPDeviceSettings::getHeadsetConnectedState(bool* connected)
{
    // Read-only, with no preset: a failure leaves the caller's variable as it was.
    return getValue(*this, kHeadsetConnectedState, connected);
}
// Accepts 0 and 1; an answer of 2 gives DM_RESULT_ERROR.
DMResult WPDeviceSettings::getHTopSelector(uint32_t* value) { return getValue(*this, kHTopSelector, value); }
DMResult WPDeviceSettings::setHTopSelector(uint8_t value) { return setValue(*this, kHTopSelector, value); }
DMResult WPDeviceSettings::setAutoMuteCallX(bool enabled) { return setValue(*this, kAutoMuteCall, enabled); }
DMResult WPDeviceSettings::getAutoMuteCallX(bool* enabled) { return getValue(*this, kAutoMuteCall, enabled); }
// Read-only; accepts 0 to 2.
DMResult WPDeviceSettings::getVoiceSilenceDetectionMode(uint32_t* mode)
{
    return getValue(*this, kVoiceSilenceDetectionMode, mode);
}
// A 0 is sent to the device, although getVolumeToneX treats a returned 0 as a failure.
DMResult WPDeviceSettings::setVolumeToneX(uint8_t value) { return setValue(*this, kVolumeTone, value); }
DMResult WPDeviceSettings::getVolumeToneX(uint32_t* value) { return getValue(*this, kVolumeTone, value); }
DMResult WPDeviceSettings::getMuteToneType(uint32_t* value) { return getValue(*this, kMuteToneType, value); }
DMResult WPDeviceSettings::setMuteToneType(uint8_t value) { return setValue(*this, kMuteToneType, value); }
// Plain get, so a null context from getMuteTone leads to Response and a real one to ResponseX.
DMResult WPDeviceSettings::getMuteToneX(uint32_t* value, WPContext context)
{
    return getValue(*this, kMuteTone, value, std::move(context));
}
// Guarded, unlike the get; the low byte is what travels.
DMResult WPDeviceSettings::setMuteToneX(uint32_t value, WPContext context)
{
    return setValue(*this, kMuteTone, value, std::move(context));
}
DMResult WPDeviceSettings::getMuteTone(uint32_t* value) { return getMuteToneX(value, nullptr); }
DMResult WPDeviceSettings::setMuteTone(uint32_t value) { return setMuteToneX(value, nullptr); }

// The two mute-alert values are checked and written one after the other: a
// second value out of range leaves the first written.
DMResult WPDeviceSettings::getMuteAlertX(uint32_t* first, uint32_t* second)
{
    return runPlain(WP_OPERATION("getMuteAlertX"), [&] {
        // Both pointers are checked before the request, so a missing one costs no exchange and
        // leaves the other untouched.
        if (!first || !second)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = makeRequest(nullptr, kWPGetSetting, kMuteAlert);
        const DMResult result = Response(packet);
        if (result != DM_RESULT_SUCCESS)
            return result;
        // Pairs the outs with the answer by position: element 1 goes to first and element 2 to
        // second.
        uint32_t* outs[] = {first, second};
        for (size_t i = 0; i < 2; ++i) {
            const auto value = answerElement<unsigned char>(packet, i + 1);
            // With an answer of 1 and 3, the first pass stores 1, the second finds 3 above the
            // limit of 2, and the call returns DM_RESULT_ERROR with second unchanged.
            if (!value || *value > kMaxMuteAlert)
                return DM_RESULT_ERROR;
            *outs[i] = *value;
        }
        return DM_RESULT_SUCCESS;
    });
}

// Sends both values in one command, in the order in which getMuteAlertX reads them back. Swapping
// the elements would swap the two settings.
DMResult WPDeviceSettings::setMuteAlertX(uint8_t first, uint8_t second)
{
    return command(*this, WP_OPERATION("setMuteAlertX"), kMuteAlert,
                   {makeValueElement(static_cast<unsigned char>(first)),
                    makeValueElement(static_cast<unsigned char>(second))});
}
// --- headset identity, link quality, ANC and vibration ---

DMResult WPDeviceSettings::setHeadsetProductIdX(const uint32_t& productId, WPContext context)
{
    // The id travels as a word, so only its low 16 bits are sent. This set is plain, while the get
    // is guarded.
    return setValue(*this, kHeadsetProductId, productId, std::move(context));
}
// The variable has 32 bits but receives a word, so the result is at most 0xFFFF.
DMResult WPDeviceSettings::getHeadsetProductIdX(uint32_t* productId, WPContext context)
{
    return getValue(*this, kHeadsetProductId, productId, std::move(context));
}
DMResult WPDeviceSettings::setHeadsetProductId(const uint32_t& productId)
{
    return setHeadsetProductIdX(productId, nullptr);
}
DMResult WPDeviceSettings::getHeadsetProductId(uint32_t* productId) { return getHeadsetProductIdX(productId, nullptr); }

// Guarded in both directions, unlike the link quality and vibration settings that follow.
DMResult WPDeviceSettings::setSetIDWriteModeX(bool writeMode, WPContext context)
{
    return setValue(*this, kSetIDWriteMode, writeMode, std::move(context));
}
DMResult WPDeviceSettings::getSetIDWriteModeX(bool* writeMode, WPContext context)
{
    return getValue(*this, kSetIDWriteMode, writeMode, std::move(context));
}
DMResult WPDeviceSettings::setSetIDWriteMode(bool writeMode) { return setSetIDWriteModeX(writeMode, nullptr); }
DMResult WPDeviceSettings::getSetIDWriteMode(bool* writeMode) { return getSetIDWriteModeX(writeMode, nullptr); }

// Plain: a context given here selects RequestX, and null selects Request. The link quality,
// vibration and ANC settings below all work this way.
DMResult WPDeviceSettings::setFixedPartLinkQualityEnableX(bool enabled, WPContext context)
{
    return setValue(*this, kFixedPartLinkQualityEnable, enabled, std::move(context));
}
DMResult WPDeviceSettings::getFixedPartLinkQualityEnableX(bool* enabled, WPContext context)
{
    return getValue(*this, kFixedPartLinkQualityEnable, enabled, std::move(context));
}
DMResult WPDeviceSettings::setPortablePartLinkQualityEnableX(bool enabled, WPContext context)
{
    return setValue(*this, kPortablePartLinkQualityEnable, enabled, std::move(context));
}
DMResult WPDeviceSettings::getPortablePartLinkQualityEnableX(bool* enabled, WPContext context)
{
    return getValue(*this, kPortablePartLinkQualityEnable, enabled, std::move(context));
}
// The whole 16-bit range is sent without a check.
DMResult WPDeviceSettings::setFixedPartLinkQualityPeriodX(uint16_t period, WPContext context)
{
    return setValue(*this, kFixedPartLinkQualityPeriod, period, std::move(context));
}
// Leaves the variable unchanged when the exchange fails or the answer holds no word.
DMResult WPDeviceSettings::getFixedPartLinkQualityPeriodX(uint16_t* period, WPContext context)
{
    return getValue(*this, kFixedPartLinkQualityPeriod, period, std::move(context));
}
DMResult WPDeviceSettings::setPortablePartLinkQualityPeriodX(uint16_t period, WPContext context)
{
    return setValue(*this, kPortablePartLinkQualityPeriod, period, std::move(context));
}
DMResult WPDeviceSettings::getPortablePartLinkQualityPeriodX(uint16_t* period, WPContext context)
{
    return getValue(*this, kPortablePartLinkQualityPeriod, period, std::move(context));
}
DMResult WPDeviceSettings::setVibrateOnRingX(bool enabled, WPContext context)
{
    return setValue(*this, kVibrateOnRing, enabled, std::move(context));
}
DMResult WPDeviceSettings::getVibrateOnRingX(bool* enabled, WPContext context)
{
    return getValue(*this, kVibrateOnRing, enabled, std::move(context));
}
DMResult WPDeviceSettings::setVibrateOnChargeX(bool enabled, WPContext context)
{
    return setValue(*this, kVibrateOnCharge, enabled, std::move(context));
}
DMResult WPDeviceSettings::getVibrateOnChargeX(bool* enabled, WPContext context)
{
    return getValue(*this, kVibrateOnCharge, enabled, std::move(context));
}
// Sends 60 times the value in one byte. Only 0, 2 and 4 come back as they were set: 3 is sent as
// 180, which the get reports as 0.
DMResult WPDeviceSettings::setANCTimeoutX(uint8_t timeout, WPContext context)
{
    return setValue(*this, kANCTimeout, timeout, std::move(context));
}
// A 0 has three possible sources: a stored 0, a byte other than 120 or 240, or the preset after a
// failed exchange. Only the last comes with a failure result.
DMResult WPDeviceSettings::getANCTimeoutX(uint32_t* timeout, WPContext context)
{
    return getValue(*this, kANCTimeout, timeout, std::move(context));
}

// The forms without X, from here to the end, pass a null context to their X forms. As these rows
// are plain, the exchange then goes through Request or Response.
DMResult WPDeviceSettings::setFixedPartLinkQualityEnable(bool enabled)
{
    return setFixedPartLinkQualityEnableX(enabled, nullptr);
}
DMResult WPDeviceSettings::getFixedPartLinkQualityEnable(bool* enabled)
{
    return getFixedPartLinkQualityEnableX(enabled, nullptr);
}
DMResult WPDeviceSettings::setPortablePartLinkQualityEnable(bool enabled)
{
    return setPortablePartLinkQualityEnableX(enabled, nullptr);
}
DMResult WPDeviceSettings::getPortablePartLinkQualityEnable(bool* enabled)
{
    return getPortablePartLinkQualityEnableX(enabled, nullptr);
}
DMResult WPDeviceSettings::setFixedPartLinkQualityPeriod(uint16_t period)
{
    return setFixedPartLinkQualityPeriodX(period, nullptr);
}
DMResult WPDeviceSettings::getFixedPartLinkQualityPeriod(uint16_t* period)
{
    return getFixedPartLinkQualityPeriodX(period, nullptr);
}
DMResult WPDeviceSettings::setPortablePartLinkQualityPeriod(uint16_t period)
{
    return setPortablePartLinkQualityPeriodX(period, nullptr);
}
DMResult WPDeviceSettings::getPortablePartLinkQualityPeriod(uint16_t* period)
{
    return getPortablePartLinkQualityPeriodX(period, nullptr);
}
DMResult WPDeviceSettings::setVibrateOnRing(bool enabled) { return setVibrateOnRingX(enabled, nullptr); }
DMResult WPDeviceSettings::getVibrateOnRing(bool* enabled) { return getVibrateOnRingX(enabled, nullptr); }
DMResult WPDeviceSettings::setVibrateOnCharge(bool enabled) { return setVibrateOnChargeX(enabled, nullptr); }
DMResult WPDeviceSettings::getVibrateOnCharge(bool* enabled) { return getVibrateOnChargeX(enabled, nullptr); }
// Follows the encoding of setANCTimeoutX, so 2 and 4 are the non-zero values that can be read
// back.
DMResult WPDeviceSettings::setANCTimeout(uint8_t timeout) { return setANCTimeoutX(timeout, nullptr); }
DMResult WPDeviceSettings::getANCTimeout(uint32_t* timeout) { return getANCTimeoutX(timeout, nullptr); }

} // namespace KRVDeviceCore
