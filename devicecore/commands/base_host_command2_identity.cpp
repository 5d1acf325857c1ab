// Product identity and extended settings of the newer command
// (IDeviceExtendedInfo and IDeviceSettingsExt). Nearly all of it lives behind
// the device's Wirepath settings service and is handed to the engine; the
// model id may be a vendor usage, and a headset's serial number and build code
// come through the HID pipe when the Wirepath service does not know them.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {

// getModelID looks this usage up with hasValue before reading it, because a headset may lack it;
// the headset's product id then takes its place.
constexpr uint16_t kModelIdUsage = 0x7D; // value, feature
// The serial number and build code operations accept just these two targets and answer
// DM_RESULT_ERROR to others. getModelID is looser: it singles out kIdentityHeadset and treats a
// different target, 0 or 3 included, like kIdentityDevice.
constexpr uint32_t kIdentityDevice = 1;
constexpr uint32_t kIdentityHeadset = 2;
// HID-pipe serial kinds: the headset's serial number and build code.
constexpr int32_t kPipeSerialNumber = 1;
// Must stay distinct from kPipeSerialNumber: the kind is all that tells the two pipe requests
// apart, since both share one helper and one answer size.
constexpr int32_t kPipeBuildCode = 2;
// Serves both as the smallest buffer the pipe path accepts and as the length it reports on
// success.
constexpr uint32_t kPipeSerialLength = 16;

} // namespace

// A headset's value from Wirepath; when the service does not know it (5),
// through the HID pipe, always 16 bytes.
DMResult BaseHostCommand2::headsetIdentityThroughPipe(DMResult wirepath, uint8_t* buffer, uint32_t* length,
                                                        int32_t pipeKind)
{
    // The service has already been asked when this runs, as its result is the first argument.
    // Success and failures other than "not supported" go back unchanged, so the pipe neither
    // overwrites a value the service delivered nor hides a real error.
    if (wirepath != DM_RESULT_NOT_SUPPORTED)
        return wirepath;
    // Both pointers are used below: length is read and written, buffer receives the answer.
    if (!buffer || !length)
        return DM_RESULT_INVALID_ARGUMENT;
    // The pipe's answer does not fit a shorter buffer: tell the caller the size.
    if (*length < kPipeSerialLength) {
        *length = kPipeSerialLength;
        // With a length of 15 the caller gets 15 replaced by 16 and an untouched buffer, and no
        // request goes to the device. Lengths of 16 or 20 pass.
        return DM_RESULT_BUFFER_TOO_SMALL;
    }
    // This call takes no length, so the size check above must stay ahead of it: nothing here could
    // tell it that the buffer is shorter.
    const DMResult result = getSerialNumberThroughHidPipe(buffer, pipeKind);
    if (result == DM_RESULT_SUCCESS)
        *length = kPipeSerialLength;
    // length is set to 16 on success alone; when the pipe read fails, this function leaves it as
    // it was.
    return result;
}

// For the headset, the Wirepath call sits in the argument list and so completes first, with the
// caller's own buffer and length; the helper then decides from its result whether to ask through
// the pipe.
DMResult BaseHostCommand2::getProductSerialNumber(uint32_t target, uint8_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getProductSerialNumber"), kLoggerDeviceManager);
    if (target == kIdentityDevice)
        return m_wpSettings.getVellumSerialNumberX(buffer, length);
    if (target == kIdentityHeadset)
        return headsetIdentityThroughPipe(m_wpSettings.getHeadsetVellumSerialNumber(buffer, length), buffer,
                                          length, kPipeSerialNumber);
    // An unknown target ends here with buffer and length untouched and nothing sent.
    return DM_RESULT_ERROR;
}

// Writing has no pipe fallback: when the service does not support the headset's value, that answer
// goes straight back to the caller.
DMResult BaseHostCommand2::setProductSerialNumber(uint32_t target, const uint8_t* data, uint32_t length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setProductSerialNumber"), kLoggerDeviceManager);
    if (target == kIdentityDevice)
        return m_wpSettings.setVellumSerialNumber(data, length);
    if (target == kIdentityHeadset)
        return m_wpSettings.setHeadsetVellumSerialNumber(data, length);
    return DM_RESULT_ERROR;
}

// Takes the same route as getProductSerialNumber, including the 16-byte rule for the headset, and
// differs in the engine calls and the pipe kind.
DMResult BaseHostCommand2::getProductBuildCode(uint32_t target, uint8_t* buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getProductBuildCode"), kLoggerDeviceManager);
    if (target == kIdentityDevice)
        return m_wpSettings.getVellumBuildCodeX(buffer, length);
    if (target == kIdentityHeadset)
        return headsetIdentityThroughPipe(m_wpSettings.getHeadsetVellumBuildCode(buffer, length), buffer, length,
                                          kPipeBuildCode);
    return DM_RESULT_ERROR;
}

// Like setProductSerialNumber, reaches the value through the Wirepath service alone.
DMResult BaseHostCommand2::setProductBuildCode(uint32_t target, const uint8_t* data, uint32_t length)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setProductBuildCode"), kLoggerDeviceManager);
    if (target == kIdentityDevice)
        return m_wpSettings.setVellumBuildCode(data, length);
    if (target == kIdentityHeadset)
        return m_wpSettings.setHeadsetVellumBuildCode(data, length);
    return DM_RESULT_ERROR;
}

// Picks one of three sources: the headset's product id, the engine's model id for a device that is
// not the attached one, or the HID feature value of the attached device.
DMResult BaseHostCommand2::getModelID(uint32_t target, uint32_t* modelId)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getModelID");
    return tracedResult(kName, [&] {
        // The output is cleared once the pointer is known to be good, so a later failure leaves 0
        // and not the caller's old value.
        if (!modelId)
            return DM_RESULT_INVALID_ARGUMENT;
        *modelId = 0;
        // Decided before the route and the attributes are looked at, so target 2 needs neither.
        if (target == kIdentityHeadset)
            return m_wpSettings.getHeadsetProductId(modelId);
        // A route equal to the default-constructed address means the attached device; only then is
        // the HID feature considered.
        const bool attachedDevice = m_route->equals(WPType1Address());
        if (!attachedDevice) {
            // The engine fills a 16-bit value, so it needs a local of that width before widening.
            // It starts at 0, and the copy below happens whatever the result.
            uint16_t model = 0;
            const DMResult result = m_wpSettings.getModelIDX(&model);
            *modelId = model;
            return result;
        }
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_NOT_SUPPORTED;
        }
        // Without the usage, target 1 gives the same answer as target 2.
        if (!hasValue(kModelIdUsage, kFeature))
            return m_wpSettings.getHeadsetProductId(modelId);
        // The HID read yields a signed value; it reaches the caller, as unsigned, only on success,
        // which keeps the 0 set above on failure.
        int32_t read = 0;
        const DMResult result = getFeatureValue(kPage, kModelIdUsage, &read);
        if (result == DM_RESULT_SUCCESS)
            *modelId = static_cast<uint32_t>(read);
        return result;
    });
}

DMResult BaseHostCommand2::getExtendedRangeModeEnabled(bool* enabled)
{
    // The null second argument means no device context is passed on; result and trace lines are
    // the engine's own.
    return m_wpSettings.getExtendedRangeModeEnabledX(enabled, nullptr);
}

DMResult BaseHostCommand2::setExtendedRangeModeEnabled(bool enabled)
{
    return m_wpSettings.setExtendedRangeModeEnabledX(enabled, nullptr);
}

// Handed to the engine with the caller's arguments unchanged, without a
// device context: no trace line and no barrier here, the engine's operations
// have their own. (operation, parameters, engine operation, arguments)
#define KRV_IDENTITY_FORWARDERS(X)                                                                              \
    X(setSetID, (int16_t a, int16_t b, int16_t c, int16_t d), setSetID, (a, b, c, d))                           \
    X(getSetID, (uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d), getSetID, (a, b, c, d))                   \
    X(setSetIDWriteMode, (bool writeMode), setSetIDWriteMode, (writeMode))                                      \
    X(getSetIDWriteMode, (bool* writeMode), getSetIDWriteMode, (writeMode))                                     \
    X(setBootloaderVersion, (int16_t major, int16_t minor), setBootloaderVersion, (major, minor))               \
    X(getBootloaderVersion, (uint16_t* major, uint16_t* minor), getBootloaderVersion, (major, minor))           \
    X(getLanguageVersion, (uint16_t* major, uint16_t* minor), getLanguageVersion, (major, minor))               \
    X(getComponentVersion, (uint8_t& component, uint16_t* major, uint16_t* minor), getComponentVersion,         \
      (component, major, minor))

// The third column is spelled out because engine names do not follow one pattern: setLanguage maps
// to setLanguageX, but setVibrateOnRing keeps its name. setHTopSelector narrows its argument to
// the engine's 8 bits, so 0x102 would arrive as 0x02.
#define KRV_SETTINGS_EXT_FORWARDERS(X)                                                                          \
    X(setLanguage, (uint16_t language), setLanguageX, (language))                                               \
    X(getLanguage, (uint16_t* language), getLanguageX, (language))                                              \
    X(getCallerNameAnnouncement, (bool* enabled), getCallerNameAnnouncementX, (enabled))                        \
    X(setCallerNameAnnouncement, (bool enabled), setCallerNameAnnouncementX, (enabled))                         \
    X(getMuteOffVoicePrompt, (bool* enabled), getMuteOffVoicePromptX, (enabled))                                \
    X(setMuteOffVoicePrompt, (bool enabled), setMuteOffVoicePromptX, (enabled))                                 \
    X(getMutePromptInterval, (uint16_t* interval), getMutePromptIntervalX, (interval))                          \
    X(setMutePromptInterval, (uint16_t interval), setMutePromptIntervalX, (interval))                           \
    X(getSupportedLanguages, (uint16_t* languages, uint32_t* count), getSupportedLanguagesX, (languages, count)) \
    X(getWearingSensorEnabled, (bool* enabled), getWearingSensorEnabledX, (enabled))                            \
    X(setWearingSensorEnabled, (bool enabled), setWearingSensorEnabledX, (enabled))                             \
    X(getHeadsetConnectedState, (bool* connected), getHeadsetConnectedState, (connected))                       \
    X(getHTopSelector, (uint32_t* value), getHTopSelector, (value))                                             \
    X(setHTopSelector, (uint32_t value), setHTopSelector, (static_cast<uint8_t>(value)))                        \
    X(setAutoMuteCall, (bool enabled), setAutoMuteCallX, (enabled))                                             \
    X(getAutoMuteCall, (bool* enabled), getAutoMuteCallX, (enabled))                                            \
    X(setVibrateOnRing, (bool enabled), setVibrateOnRing, (enabled))                                            \
    X(getVibrateOnRing, (bool* enabled), getVibrateOnRing, (enabled))                                           \
    X(setVibrateOnCharge, (bool enabled), setVibrateOnCharge, (enabled))                                        \
    X(getVibrateOnCharge, (bool* enabled), getVibrateOnCharge, (enabled))                                       \
    X(setANCTimeout, (uint8_t timeout), setANCTimeout, (timeout))                                               \
    X(getANCTimeout, (uint32_t* timeout), getANCTimeout, (timeout))

// Turns one row into one method: the setLanguage row becomes
// BaseHostCommand2::setLanguage(uint16_t language) returning m_wpSettings.setLanguageX(language).
// Parameters and arguments come with their own parentheses, which keep their commas from splitting
// the macro's arguments.
#define KRV_FORWARD(operation, parameters, target, arguments) \
    DMResult BaseHostCommand2::operation parameters { return m_wpSettings.target arguments; }

// Both lists must be expanded before the #undef lines. A row whose parameters differ from the
// class declaration fails to compile here.
KRV_IDENTITY_FORWARDERS(KRV_FORWARD)
KRV_SETTINGS_EXT_FORWARDERS(KRV_FORWARD)

#undef KRV_FORWARD
#undef KRV_SETTINGS_EXT_FORWARDERS
#undef KRV_IDENTITY_FORWARDERS

} // namespace KRVDeviceCore
