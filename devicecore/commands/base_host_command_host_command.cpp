// IHostCommand, IExtendedVersion and IVOIPCall of the older command: ring,
// audio state, mute, version texts, the numbered feature test, the stored
// product id and version number, and the VOIP-call flag.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <algorithm>
#include <sstream>

// Answers general questions about the older headset and writes its ring, audio and call buttons.
// The answers come from the usages the device declares (hasButton, hasValue), from its product id,
// and from stored members such as m_remoteVersion and m_muteState. Much of the control flow turns
// on isCorded, which falls back on isWireless: the audio state and the stored version texts both
// branch on it. isSupportedBody maps feature numbers onto these queries or onto bits of the
// feature mask. setAudioEnabled shares m_audioMutex with the hook methods, so it must not be
// entered with that mutex held.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedBool;
using hostcommand::tracedResult;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// These two values cross the interface as plain numbers. getAudioState also uses 0, for a state
// that could not be read, so 0 must not become one of them.
constexpr int32_t kAudioOn = 1;
constexpr int32_t kAudioOff = 2;

bool isCordedProduct(uint16_t id)
{
    // Both ends of each range count. 0xAA15 and 0xAA18 match, while 0xAA16 and 0xAA17 lie in the
    // gap and are judged by isWireless instead.
    return (id >= 0xAA00 && id <= 0xAA15) || (id >= 0xAA18 && id <= 0xAA1B) || id == 0xC034;
}

bool isDongleProduct(uint16_t id) { return id == 0xAB01 || id == 0xAB02 || id == 0xAB11 || id == 0xAB12; }

bool isBTHeadsetProduct(uint16_t id)
{
    static constexpr uint16_t kIds[] = {0x0006, 0x0100, 0x0101, 0x0104, 0x010E, 0x0122, 0x0123, 0xCA03};
    // The single ids are searched first, then two inclusive ranges. 0x0104 is found in the table
    // and 0x0108 in the first range, while 0x0105 and 0x010A match nothing.
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds) || (id >= 0x0106 && id <= 0x0109) ||
           (id >= 0x0113 && id <= 0x0115);
}

// Copies the text and its terminating zero, zero-filling the rest of the
// buffer; 2 when the text does not fit.
DMResult copyText(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    // The comparison is >= because the terminating zero needs a place: the five characters of
    // "01.02" fit from size 6 on. The test for size <= 0 must stay in front of the cast, which
    // would turn a negative size into a huge one.
    if (!buffer || size <= 0 || text.size() >= static_cast<size_t>(size))
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::fill(buffer, buffer + size, L'\0');
    std::copy(text.begin(), text.end(), buffer);
    return DM_RESULT_SUCCESS;
}

std::wstring upperHex(uint32_t value)
{
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    // Digits are taken from the low end and put in front, so 0x0123 gives "123" without a leading
    // zero. Zero never enters the loop and gives an empty text.
    for (; value != 0; value >>= 4)
        text.insert(text.begin(), kDigits[value & 0xF]);
    return text;
}

} // namespace

DMResult BaseHostCommand::setRing(bool ring)
{
    return tracedResult(OLDER_NAME("setRing"), [&] { return setOutputUsage(kRing, ring ? 1 : 0); });
}

bool BaseHostCommand::isWireless()
{
    constexpr const char* kName = OLDER_NAME("isWireless");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!attributes()) {
        logAttributesNotInitialized(kName);
        return false;
    }
    const bool feature = hasButton(kAudioEnabled, kFeature);
    const bool output = hasButton(kAudioEnabled, kOutput);
    return feature || output;
}

bool BaseHostCommand::isCorded()
{
    KRV_TRACE_SCOPE(OLDER_NAME("isCorded"), kLoggerDeviceManager);
    if (!device())
        return false;
    // The id list is asked first, so a listed product counts as corded even if it declares the
    // audio button. Any other device is corded when isWireless says no, which is also its answer
    // while the attributes are missing.
    if (isCordedProduct(device()->getProductID()))
        return true;
    return !isWireless();
}

DMResult BaseHostCommand::getAudioEnabled(bool& on)
{
    constexpr const char* kName = OLDER_NAME("getAudioEnabled");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    on = false;
    if (!attributes()) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_SUCCESS;
    }
    // A device without this feature button has no audio switch to read and counts as on. The false
    // set above is thus the answer only without attributes, or the starting value for the read.
    if (!hasButton(kAudioEnabled, kFeature)) {
        on = true;
        return DM_RESULT_SUCCESS;
    }
    // A device that cannot be read is not reported as audio off.
    return getFeatureUsage(kAudioEnabled, &on);
}

DMResult BaseHostCommand::getAudioState(int32_t* state)
{
    return tracedResult(OLDER_NAME("getAudioState"), [&] {
        if (!state)
            return DM_RESULT_INVALID_ARGUMENT;
        *state = 0;
        // A corded device answers without any read. For the others a failed read returns its own
        // error and leaves the 0 stored above, so the caller can tell "unknown" from off.
        if (isCorded()) {
            *state = kAudioOn;
            return DM_RESULT_SUCCESS;
        }
        bool on = false;
        const DMResult read = getAudioEnabled(on);
        if (read != DM_RESULT_SUCCESS)
            return read;
        *state = on ? kAudioOn : kAudioOff;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::setAudioEnabled(bool on)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setAudioEnabled"), kLoggerDeviceManager);
    if (isCorded())
        return DM_RESULT_NOT_SUPPORTED;
    // Hook and ForceHook hold the same mutex, so an audio write cannot fall between their state
    // write and their button press. The mutex is not recursive, so setAudioState must not take it
    // before calling here.
    std::lock_guard<std::mutex> lock(m_audioMutex);
    if (!hasButton(kAudioEnabled, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return setFeatureUsage(kAudioEnabled, on);
}

DMResult BaseHostCommand::setAudioState(int32_t state)
{
    return tracedResult(OLDER_NAME("setAudioState"), [&] {
        if (state == kAudioOn)
            return setAudioEnabled(true);
        if (state == kAudioOff)
            return setAudioEnabled(false);
        return DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseHostCommand::getMute(bool* muted)
{
    constexpr const char* kName = OLDER_NAME("getMute");
    return tracedResult(kName, [&] {
        if (muted)
            *muted = false;
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_SUCCESS;
        }
        // With a feature button the device itself is asked, even if the caller passed no pointer,
        // and the result still tells whether the read worked. Without the button the stored
        // m_muteState answers.
        if (hasButton(kMute, kFeature)) {
            bool on = false;
            const DMResult read = getFeatureUsage(kMute, &on);
            if (read != DM_RESULT_SUCCESS)
                return read; // a device that cannot be read is not reported as unmuted
            if (muted)
                *muted = on;
            return DM_RESULT_SUCCESS;
        }
        if (muted)
            *muted = m_muteState.load();
        return DM_RESULT_SUCCESS;
    });
}

std::wstring BaseHostCommand::getFirmwareVersion()
{
    KRV_TRACE_SCOPE(OLDER_NAME("getFirmwareVersion"), kLoggerDeviceManager);
    if (!attributes() || !hasValue(kFirmwareVersion, kFeature))
        return {};
    UsageHandle object(attributes()->GetDeviceUsage(kFeature));
    if (!object)
        return {};
    // The usage has to be added to the object before ReadFeature, and the array size is asked for
    // after it. The upper bound of 0xFFFF protects the cast to a 16-bit length in the
    // GetValueArray call.
    object->AddUsage(kPage, kFirmwareVersion);
    if (object->ReadFeature() != DM_RESULT_SUCCESS)
        return {};
    const uint32_t size = object->GetValueArraySize(kPage, kFirmwareVersion);
    // The text needs two bytes; a shorter array gives no text.
    if (size < 2 || size > 0xFFFF)
        return {};
    std::vector<uint8_t> bytes(size, 0);
    if (object->GetValueArray(kPage, kFirmwareVersion, bytes.data(), static_cast<uint16_t>(size)) != DM_RESULT_SUCCESS)
        return {};
    // Three of the four half-bytes are shown, each as a decimal number: the bytes 0x12 0x34 give
    // "1.2.3", and 0xA0 0x10 give "10.0.1".
    return std::to_wstring(bytes[0] >> 4) + L"." + std::to_wstring(bytes[0] & 0xF) + L"." +
           std::to_wstring(bytes[1] >> 4);
}

DMResult BaseHostCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    return tracedResult(OLDER_NAME("getVersion"), [&]() -> DMResult {
        // Kind 2 prefers the firmware text and falls through to the version number of kind 1 when
        // there is none. Kinds 3 and 4 give versions stored earlier and read nothing from the
        // device.
        switch (kind) {
        case 2:
            if (std::wstring firmware = getFirmwareVersion(); !firmware.empty())
                return copyText(firmware, buffer, size);
            [[fallthrough]];
        case 1: {
            const std::wstring digits = upperHex(device() ? device()->getVersionNumber() : 0);
            if (!buffer || size <= 0 || digits.size() + 1 > static_cast<size_t>(size))
                return DM_RESULT_BUFFER_TOO_SMALL;
            std::copy(digits.begin(), digits.end(), buffer);
            buffer[digits.size()] = L'\0';
            return DM_RESULT_SUCCESS;
        }
        case 3:
        case 4: {
            const std::wstring text = versionText(kind == 3 ? m_remoteVersion : m_btfwVersion);
            // An empty text means that no version is stored yet. A corded device gets the final
            // answer "not supported", while for others "no response" tells the caller that asking
            // again later can succeed.
            if (text.empty())
                return isCorded() ? DM_RESULT_NOT_SUPPORTED : DM_RESULT_NO_RESPONSE;
            return copyText(text, buffer, size);
        }
        default: return DM_RESULT_NOT_SUPPORTED;
        }
    });
}

bool BaseHostCommand::isDongle()
{
    KRV_TRACE_SCOPE(OLDER_NAME("isDongle"), kLoggerDeviceManager);
    return device() && isDongleProduct(device()->getProductID());
}

bool BaseHostCommand::isBTHeadset()
{
    constexpr const char* kName = OLDER_NAME("isBTHeadset");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!attributes()) {
        logAttributesNotInitialized(kName);
        return false;
    }
    return device() && isBTHeadsetProduct(device()->getProductID());
}

bool BaseHostCommand::isMultipleInterfaceSupported()
{
    constexpr const char* kName = OLDER_NAME("isMultipleInterfaceSupported");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!attributes()) {
        logAttributesNotInitialized(kName);
        return false;
    }
    const bool audio = hasButton(kAudioEnabled, kOutput);
    const bool button = hasButton(kMultiInterfaceButton, kOutput);
    const bool value = hasValue(kMultiInterfaceValue, kOutput);
    return audio && button && value;
}

bool BaseHostCommand::isOCMuteLocal()
{
    constexpr const char* kName = OLDER_NAME("isOCMuteLocal");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    // The attributes are used below without another test, so this branch has to catch the case
    // without them; it logs only then, and not for a button that is merely undeclared.
    if (!hasButton(kOcMuteLocal, kInput)) {
        if (!attributes())
            logAttributesNotInitialized(kName);
        return false;
    }
    UsageHandle object(attributes()->GetDeviceUsage(kInput));
    if (!object)
        return false;
    object->AddUsage(kPage, kOcMuteLocal);
    uint8_t* report = nullptr;
    uint32_t length = 0;
    // The order matters: GetReport supplies the buffer and its length, ReadInput fills it, and
    // GetData then picks the usage out of it. A failure at any step answers false.
    if (object->GetReport(&report, &length) != DM_RESULT_SUCCESS || object->ReadInput(report, length) != DM_RESULT_SUCCESS)
        return false;
    uint32_t value = 0;
    return object->GetData(kPage, kOcMuteLocal, report, length, &value) == DM_RESULT_SUCCESS && value == 1;
}

bool BaseHostCommand::isSupportedBody(int32_t feature)
{
    // Gives the checks written inline below a trace scope under a name of their own, like the
    // queries that are methods.
    auto traced = [](const char* name, auto&& check) {
        KRV_TRACE_SCOPE(name, kLoggerDeviceManager);
        return check();
    };
    switch (feature) {
    // Features 1, 2, 3 and 12 are bits 0 to 3 of the supported-feature mask. A mask of 0x4, for
    // example, turns on feature 3 and none of the other three.
    case 1: return (getFeatureSupported() & 0x1) != 0;
    case 2: return (getFeatureSupported() & 0x2) != 0;
    case 3: return (getFeatureSupported() & 0x4) != 0;
    case 4:
        return traced(OLDER_NAME("isDFUSupported"),
                      [&] { return device() && !isPeripheralDevice() && device()->getProductID() != 0xC003; });
    case 5:
        return traced(OLDER_NAME("isAnswerOnDonSupported"), [&] { return hasButton(kAnswerOnDon, kFeature); });
    case 6: return isCorded();
    case 9: return isDongle();
    case 12: return (getFeatureSupported() & 0x8) != 0;
    case 13: return isMultipleInterfaceSupported();
    case 14: return traced(OLDER_NAME("isBTDFUSupported"), [&] { return hasButton(kBtDfu, kFeature); });
    case 15: return isBTHeadset();
    case 16: return isPeripheralDevice();
    case 17: return isOCMuteLocal();
    default: return false; // 7, 8, 10, 11 and unknown numbers
    }
}

bool BaseHostCommand::isSupported(int32_t feature)
{
    return tracedBool(OLDER_NAME("isSupported"), [&] { return isSupportedBody(feature); });
}

uint32_t BaseHostCommand::getProductId()
{
    KRV_TRACE_SCOPE(OLDER_NAME("getProductId"), kLoggerDeviceManager);
    // This is the stored id, not the one of device() that isCorded, isDongle and isBTHeadset judge
    // by.
    return m_productId.load();
}

uint32_t BaseHostCommand::getVersionNumber()
{
    KRV_TRACE_SCOPE(OLDER_NAME("getVersionNumber"), kLoggerDeviceManager);
    return m_versionNumber.load();
}

DMResult BaseHostCommand::setVOIPCallActive(bool active)
{
    constexpr const char* kName = OLDER_NAME("setVOIPCallActive");
    return tracedResult(kName, [&] {
        // The lock covers both the flag and the output write, so with two callers the flag and the
        // last write come from the same call.
        std::lock_guard<std::mutex> lock(m_voipCallMutex);
        std::ostringstream line;
        line << "setVOIPCallActive value=" << (active ? 1 : 0);
        LogWriter_debugStream(line, kName, kLoggerDeviceManager);
        m_voipCallActive = active;
        return setOutputUsage(kVoipCallActive, active ? 1 : 0);
    });
}

} // namespace KRVDeviceCore
