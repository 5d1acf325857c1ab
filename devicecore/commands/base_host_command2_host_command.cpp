// IHostCommand of the newer command (ring, audio, mute, version texts and the
// feature questions) and the device-class tests they rely on.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "devicecore/hid/hidal_types.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <cwchar>
#include <memory>
#include <sstream>

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedBool;
using hostcommand::tracedResult;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Copies the text with its terminator: 2 (buffer untouched) when it does not fit.
DMResult copyText(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    // The comparison is made in signed 64 bits so that a zero or negative size is refused and not
    // turned into a huge unsigned number. The terminator needs a place too: "1.2" has 3
    // characters, so size 3 is refused and size 4 is enough.
    if (static_cast<int64_t>(text.size()) >= size)
        return DM_RESULT_BUFFER_TOO_SMALL;
    // The extra element is the terminator that c_str() supplies. There is no null check here, so
    // the buffer must have passed the one in getVersion.
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return DM_RESULT_SUCCESS;
}

// Upper-case hexadecimal digits straight into the buffer: 1 when they and the
// terminator do not fit.
DMResult directHex(uint32_t value, wchar_t* buffer, int32_t size)
{
    // Every failure becomes the general error, so a short buffer is reported differently here than
    // by copyText. Which code a caller of getVersion sees depends on where the text came from.
    return IntToHexString(static_cast<int>(value), buffer, size) == 0 ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
}

// The set id as lower-case hexadecimal numbers joined by full stops.
std::wstring setIdText(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    std::wostringstream text;
    // std::hex stays in force for all four numbers, and none is padded: 0x1A, 2, 0 and 0xFF give
    // "1a.2.0.ff".
    text << std::hex << a << L'.' << b << L'.' << c << L'.' << d;
    return text.str();
}

// These two numbers are the caller's side of the interface: getAudioState hands them out and
// setAudioState accepts no others.
constexpr int32_t kAudioOn = 1;
constexpr int32_t kAudioOff = 2;
constexpr uint32_t kNoCallControlType = 3;

} // namespace

// There is no query object to give, so callers must be ready for null.
IHostCommandQuery* BaseHostCommand2::getInterfaceQuery() { return nullptr; }

DMResult BaseHostCommand2::setRing(bool ring)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setRing"), kLoggerDeviceManager);
    return setOutputUsage(kPage, kRing, ring ? 1 : 0);
}

// The enabled flag is asked for only when isWireless() says yes. Since isWireless() also says no
// while the attributes are missing, the state is then reported as on.
DMResult BaseHostCommand2::getAudioState(int32_t* state)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getAudioState"), kLoggerDeviceManager);
    if (!state)
        return DM_RESULT_INVALID_ARGUMENT;
    // A corded device always has audio.
    *state = !isWireless() || getAudioEnabled() ? kAudioOn : kAudioOff;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand2::setAudioState(int32_t state)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setAudioState"), [&] {
        // A corded device has no audio link to switch, so even a request for the state it already
        // reports is refused.
        if (!isWireless())
            return DM_RESULT_NOT_SUPPORTED;
        if (state == kAudioOn)
            return setAudioEnabled(true);
        if (state == kAudioOff)
            return setAudioEnabled(false);
        return DM_RESULT_NOT_SUPPORTED;
    });
}

// Folds the four states of getDeviceMuteState into a yes or no. The output is set to false before
// the device is asked, so a failed read leaves a defined value beside the error code.
DMResult BaseHostCommand2::getMute(bool* muted)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getMute"), kLoggerDeviceManager);
    if (!muted)
        return DM_RESULT_INVALID_ARGUMENT;
    *muted = false;
    int32_t state = 0;
    const DMResult result = getDeviceMuteState(&state);
    if (result == DM_RESULT_SUCCESS)
        *muted = state == 2 || state == 3;
    return result;
}

// Mute states: 0 and 1 not muted, 2 and 3 muted.
DMResult BaseHostCommand2::getDeviceMuteState(int32_t* state)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("getDeviceMuteState"), [&] {
        if (!m_attributes)
            return DM_RESULT_ERROR;
        // The button is preferred to the value when a device has both. It carries one bit, so this
        // path yields only 0 or 2, while the value path passes on the device's own number, which
        // is how 1 and 3 can appear. A failed button read is returned as it is, without trying the
        // value.
        if (hasButton(kMute, kFeature)) {
            bool on = false;
            const DMResult result = getFeatureUsage(kPage, kMute, &on);
            if (result == DM_RESULT_SUCCESS)
                *state = on ? 2 : 0;
            return result;
        }
        if (hasValue(kMute, kFeature))
            return getFeatureValue(kPage, kMute, state);
        return DM_RESULT_NOT_SUPPORTED;
    });
}

// --- version texts ---

DMResult BaseHostCommand2::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("getVersion"), [&] {
        // The kind is checked before the buffer, so an unknown kind gives "not supported" even
        // with a null buffer. Size 0 passes the next check and is left to the copying helpers to
        // refuse.
        if (kind < 1 || kind > 9)
            return DM_RESULT_NOT_SUPPORTED;
        if (!buffer || size < 0)
            return DM_RESULT_INVALID_ARGUMENT;
        return versionOfKind(kind, buffer, size);
    });
}

DMResult BaseHostCommand2::releaseNumberHex(wchar_t* buffer, int32_t size)
{
    return directHex(m_device ? m_device->getVersionNumber() : 0, buffer, size);
}

DMResult BaseHostCommand2::firmwareVersion(wchar_t* buffer, int32_t size)
{
    // An empty text from the engine counts as no answer here, and the device's release number
    // stands in for it. Kind 3 calls the engine directly because it must not have this fallback.
    const std::wstring text = m_wpSettings.getFirmwareVersion();
    if (text.empty())
        return releaseNumberHex(buffer, size);
    return copyText(text, buffer, size);
}

// Expects a kind from 1 to 9, already checked by getVersion: the default branch answers as kind 9
// for whatever reaches it.
DMResult BaseHostCommand2::versionOfKind(int32_t kind, wchar_t* buffer, int32_t size)
{
    switch (kind) {
    case 1:
        return isCorded() ? releaseNumberHex(buffer, size) : firmwareVersion(buffer, size);
    case 2:
        if (isCorded())
            return releaseNumberHex(buffer, size);
        if (!m_attributes)
            return copyText(L"", buffer, size);
        // The test asks whether the device has the usage, not whether a text has arrived. If none
        // has been stored yet, the empty text is returned and the firmware version is not tried.
        if (hasValue(kBaseVersion, kInput))
            return copyText(cachedText(m_baseVersion), buffer, size);
        return firmwareVersion(buffer, size);
    case 3: {
        if (!m_attributes)
            return copyText(L"", buffer, size);
        // Feature 20 is answered by isHeadsetWithNoCallControl, which may read a report from the
        // device, so this kind can cause device traffic before any text is chosen.
        if (isSupported(20))
            return releaseNumberHex(buffer, size);
        if (hasValue(kRemoteVersion, kInput))
            return copyText(cachedText(m_remoteVersion), buffer, size);
        // The engine gives an empty text when its request failed: that text
        // is the answer.
        return copyText(m_wpSettings.getFirmwareVersion(), buffer, size);
    }
    case 4:
        return copyText(cachedText(m_btfwVersion), buffer, size);
    case 5: {
        std::wstring text;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // The first text that is not empty is kept and serves later calls. A failure is
            // returned without storing anything, so the next call asks again, as it does after an
            // empty text. The member is used directly because cachedText would lock the mutex
            // already held here.
            if (m_tuningFileVersion.empty()) {
                const DMResult result = getTuningFileVersion(text);
                if (result != DM_RESULT_SUCCESS)
                    return result;
                m_tuningFileVersion = text;
            }
            text = m_tuningFileVersion;
        }
        return copyText(text, buffer, size);
    }
    case 6:
        return copyText(cachedText(m_picVersion), buffer, size);
    case 7:
        return copyText(cachedText(m_voicePromptVersion), buffer, size);
    case 8: {
        if (!m_attributes)
            return copyText(L"", buffer, size);
        if (hasValue(kBootloader, kFeature)) {
            int32_t version = 0;
            // Having the usage settles the source: if this read fails, its error is returned and
            // Wirepath is not asked.
            const DMResult result = getFeatureValue(kPage, kBootloader, &version);
            return result != DM_RESULT_SUCCESS ? result : directHex(static_cast<uint32_t>(version), buffer, size);
        }
        uint16_t version = 0;
        uint16_t second = 0;
        // The engine fills two numbers, but only the first goes into the text.
        const DMResult result = m_wpSettings.getBootloaderVersion(&version, &second);
        return result != DM_RESULT_SUCCESS ? result : directHex(version, buffer, size);
    }
    default: { // 9
        // A set id the device does not give is an empty text.
        uint16_t a = 0, b = 0, c = 0, d = 0;
        if (getSetID(&a, &b, &c, &d) != DM_RESULT_SUCCESS)
            return copyText(L"", buffer, size);
        return copyText(setIdText(a, b, c, d), buffer, size);
    }
    }
}

// Returns a copy made while the lock is held, so the caller can use it while storeText replaces
// the member. Must not be called with m_stateMutex held, because a std::mutex cannot be locked
// twice by one thread.
std::wstring BaseHostCommand2::cachedText(const std::wstring& member)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return member;
}

void BaseHostCommand2::storeText(std::wstring& member, const wchar_t* text)
{
    // A null text leaves the earlier one in place; an empty text replaces it.
    if (!text)
        return;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    member = text;
}

// --- feature questions ---

bool BaseHostCommand2::isSupported(int32_t feature)
{
    return tracedBool(KRV_HOST_COMMAND2_NAME("isSupported"), [&] { return isSupportedBody(feature); });
}

bool BaseHostCommand2::isSupportedBody(int32_t feature)
{
    // Features 1, 2, 3 and 12: a bit of feature value 0xA1, else a Wirepath setting.
    static const struct {
        int32_t feature;
        int bit;
        uint16_t setting;
    } kFeatureBitsTable[] = {{1, 0, 0x0F0A}, {2, 1, 0x0F0C}, {3, 2, 0x0F0E}, {12, 3, 0x0F10}};
    for (const auto& row : kFeatureBitsTable) {
        if (row.feature != feature)
            continue;
        if (!m_attributes)
            return false;
        int32_t bits = 0;
        // A successful read is final, even when the bit is 0. With bits = 5 (binary 101), features
        // 1 and 3 are supported and 2 and 12 are not. Wirepath is asked only when the value is
        // absent or cannot be read.
        if (hasValue(kFeatureBits, kFeature) && getFeatureValue(kPage, kFeatureBits, &bits) == DM_RESULT_SUCCESS)
            return ((bits >> row.bit) & 1) != 0;
        return m_wpSettings.isSettingSupported(row.setting);
    }
    switch (feature) {
    case 4: return true;
    case 5: return m_wpSettings.isSettingSupported(0x0206);
    case 6: return !isWireless();
    case 7:
        if (!m_attributes)
            return false;
        // Either source is enough, and the Wirepath setting is looked up only when the usage is
        // absent.
        return hasValue(kBattery, kFeature) || m_wpSettings.isSettingSupported(0x0A1A);
    case 9: return isDongle();
    case 10:
    case 18: return hasButton(kHidPipe, kFeature);
    case 13: return isMultipleInterfaceSupported();
    case 14:
    case 15: return isBTDFUSupported();
    case 16: return isPeripheralDevice();
    case 17: return isOCMuteLocal();
    case 19: {
        // Missing attributes and missing capabilities both end as null, which the next line turns
        // into a no.
        const KRVHID::HIDAL_DeviceCaps* caps = m_attributes ? m_attributes->GetDeviceCaps() : nullptr;
        return caps && caps->usagePage == kPage;
    }
    case 20: return isHeadsetWithNoCallControl();
    default: return false; // 8, 11 and unknown features
    }
}

bool BaseHostCommand2::isDongle()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("isDongle"), kLoggerDeviceManager);
    return false;
}

bool BaseHostCommand2::isOCMuteLocal()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isOCMuteLocal");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return false;
    }
    // Asks whether the usage exists before creating an object and reading a report for it.
    if (!m_attributes->HasFFA0BtnUsage(kOcMute, kInput))
        return false;
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return false;
    // The usage is added before the report is requested, and the report must be read before its
    // data is extracted. The chain below keeps that order and stops at the first failure, which
    // counts as no; only the value 1 counts as yes.
    object->AddUsage(kPage, kOcMute);
    uint8_t* report = nullptr;
    uint32_t length = 0;
    uint32_t value = 0;
    return object->GetReport(&report, &length) == DM_RESULT_SUCCESS &&
           object->ReadInput(report, length) == DM_RESULT_SUCCESS &&
           object->GetData(kPage, kOcMute, report, length, &value) == DM_RESULT_SUCCESS && value == 1;
}

// --- device-class tests ---

bool BaseHostCommand2::isWireless()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isWireless");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return false;
    }
    // A Wirepath device reached through another one.
    if (hasValue(kPipe, kOutput) && !m_route->equals(WPType1Address()))
        return true;
    // Without the Wirepath route, three things must hold together: the audio output, the audio
    // state feature, and at least one of the two input buttons.
    return hasValue(kAudio, kOutput) && hasValue(kAudioState, kFeature) &&
           (hasButton(kWirelessButton, kInput) || hasButton(kAudioState, kInput));
}

bool BaseHostCommand2::isCorded()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("isCorded"), kLoggerDeviceManager);
    // This is not the plain opposite of isWireless: without a device both are false. Kinds 1 and 2
    // then go past their corded branch.
    return m_device && !isWireless();
}

bool BaseHostCommand2::isMultipleInterfaceSupported()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isMultipleInterfaceSupported");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return false;
    }
    // Each usage present counts as one. A device with the first line and audio but no second line
    // gives 1 + 0 + 1 = 2, which is enough.
    const int lines = int(hasValue(kLineFirst, kOutput)) + int(hasValue(kLineSecond, kOutput)) +
                      int(hasValue(kAudio, kOutput));
    return lines >= 2;
}

bool BaseHostCommand2::isHeadsetWithNoCallControl()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isHeadsetWithNoCallControl");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return false;
    }
    if (!hasValue(kDeviceType, kInput))
        return false;
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    uint8_t* report = nullptr;
    uint32_t length = 0;
    if (object)
        object->AddUsage(kPage, kDeviceType);
    // getDeviceType stands in only when no usage object or report can be had. Once there is a
    // report, a failed read below means no, without this second attempt.
    if (!object || object->GetReport(&report, &length) != DM_RESULT_SUCCESS) {
        uint32_t type = 0;
        return getDeviceType(&type) == DM_RESULT_SUCCESS && type == kNoCallControlType;
    }
    if (object->ReadInput(report, length) != DM_RESULT_SUCCESS)
        return false;
    // The result of GetData is not looked at; the type starts at 0, so if nothing is written the
    // answer is no.
    uint32_t type = 0;
    object->GetData(kPage, kDeviceType, report, length, &type);
    return type == kNoCallControlType;
}

bool BaseHostCommand2::isBTDFUSupported()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isBTDFUSupported");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    // Missing attributes are only logged; the answer is no either way, and features 14 and 15 both
    // take it from here.
    if (!m_attributes)
        logAttributesNotInitialized(kName);
    return false;
}

} // namespace KRVDeviceCore
