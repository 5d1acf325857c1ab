// The Corvo5 family's host command.

#include "devicecore/legacyhandlers/corvo5_command.h"

#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice.h"

#include <iterator>
#include <string>
#include <utility>

#define CORVO5_NAME(op) "KRVDeviceCore::Corvo5Command::" op

namespace KRVDeviceCore {

namespace {

constexpr uint16_t kBaseVersion = 0x10; // feature value, the whole value

// One setting: a field of `width` bits at `shift` in a feature value of page
// 0xFFA0. A one-bit field is a bandwidth: the caller's 1 (narrow) and 2
// (wide) are stored as 0 and 1.
struct Setting {
    int slot; // position in IDeviceSettings
    const char* getName;
    const char* setName;
    uint16_t usage;
    uint8_t shift;
    uint8_t width;
    uint32_t keep;        // what a write keeps of the value read
    bool twoAsOne;        // two levels only: 2 is read back and written as 1
    bool threeAnswersOne; // a field of 3 makes the getter answer 1, nothing written
    bool setGivesReadCode; // a failed read ends the setter with the read's code, else 1
};

// Rows in the order of the Row enum below. The keep masks are the device's
// layout: they keep the other fields of the value and clear the bits above
// them (0xF3, 0xCF, 0xFD and 0xFF everything above bit 7, 0x3CF and 0x33F
// everything above bit 9).
constexpr Setting kSettings[] = {
    {0, CORVO5_NAME("getVOIPRing"), CORVO5_NAME("setVOIPRing"), 0xC8, 2, 2, 0xF3, false, false, true},
    {2, CORVO5_NAME("getVOIPBandwidth"), CORVO5_NAME("setVOIPBandwidth"), 0xA2, 1, 1, 0xFD, false, false, false},
    {4, CORVO5_NAME("getVOIPRingVolume"), CORVO5_NAME("setVOIPRingVolume"), 0xC2, 4, 2, 0x3CF, true, true, false},
    {16, CORVO5_NAME("getMobileRing"), CORVO5_NAME("setMobileRing"), 0xC8, 4, 2, 0xCF, false, false, false},
    {20, CORVO5_NAME("getMobileRingVolume"), CORVO5_NAME("setMobileRingVolume"), 0xC2, 8, 2, 0xFF, true, false,
     false},
    {26, CORVO5_NAME("getMuteToneVolume"), CORVO5_NAME("setMuteToneVolume"), 0xC2, 6, 2, 0x33F, true, true, false},
};
enum Row { kVOIPRing, kVOIPBandwidth, kVOIPRingVolume, kMobileRing, kMobileRingVolume, kMuteToneVolume };
static_assert(std::size(kSettings) == kMuteToneVolume + 1);

constexpr uint32_t kLargestSetting = 3;

constexpr uint32_t fieldMask(const Setting& s) { return ((1u << s.width) - 1u) << s.shift; }

template <typename Body>
DMResult corvo5Result(const char* function, Body&& body)
{
    LogWriterScope scope(function, kLoggerPlain);
    // Traced under the family's logger; the barrier is the device manager's own.
    return DM_xcptnet(std::forward<Body>(body));
}

// The number as upper-case hex; 2 when it and its terminator do not fit
// (the buffer is then left as it was).
DMResult copyHexNumber(uint32_t number, wchar_t* buffer, int32_t size)
{
    wchar_t digits[16] = {};
    if (IntToHexString(static_cast<int>(number), digits, 16) != 0)
        return DM_RESULT_BUFFER_TOO_SMALL;
    return versiontext::copyVersionText(digits, buffer, size);
}

} // namespace

Corvo5Command::Corvo5Command(IDevice* device) : BaseHostCommand(device) {}

Corvo5Command::~Corvo5Command() = default;

DMResult Corvo5Command::getSetting(int row, uint32_t* value)
{
    const Setting& s = kSettings[row];
    return corvo5Result(s.getName, [&] {
        uint32_t read = 0;
        if (const DMResult got = getFeatureValue(s.usage, &read); got != DM_RESULT_SUCCESS)
            return got;
        const uint32_t field = (read & fieldMask(s)) >> s.shift;
        uint32_t answer = field;
        if (s.width == 1)
            answer = field ? 2 : 1;
        else if (field == 3 && s.threeAnswersOne)
            return DM_RESULT_ERROR;
        else if (field == 2 && s.twoAsOne)
            answer = 1;
        if (value)
            *value = answer;
        return DM_RESULT_SUCCESS;
    });
}

DMResult Corvo5Command::setSetting(int row, uint32_t value)
{
    const Setting& s = kSettings[row];
    return corvo5Result(s.setName, [&] {
        // A wider value would reach the neighbouring field.
        if (s.width > 1 && value > kLargestSetting)
            return DM_RESULT_INVALID_ARGUMENT;
        uint32_t read = 0;
        if (const DMResult got = getFeatureValue(s.usage, &read); got != DM_RESULT_SUCCESS)
            return s.setGivesReadCode ? got : DM_RESULT_ERROR;
        // A bandwidth: 2 (wide) sets the bit in the whole value, anything else clears it.
        if (s.width == 1)
            return setFeatureValue(s.usage, value == 2 ? read | fieldMask(s) : read & s.keep);
        const uint32_t field = value == 2 && s.twoAsOne ? 1 : value;
        return setFeatureValue(s.usage, (read & s.keep) | (field << s.shift));
    });
}

DMResult Corvo5Command::getVOIPRing(uint32_t* value) { return getSetting(kVOIPRing, value); }
DMResult Corvo5Command::setVOIPRing(uint32_t value) { return setSetting(kVOIPRing, value); }
DMResult Corvo5Command::getVOIPBandwidth(uint32_t* value) { return getSetting(kVOIPBandwidth, value); }
DMResult Corvo5Command::setVOIPBandwidth(uint32_t value) { return setSetting(kVOIPBandwidth, value); }
DMResult Corvo5Command::getVOIPRingVolume(uint32_t* value) { return getSetting(kVOIPRingVolume, value); }
DMResult Corvo5Command::setVOIPRingVolume(uint32_t value) { return setSetting(kVOIPRingVolume, value); }
DMResult Corvo5Command::getMobileRing(uint32_t* value) { return getSetting(kMobileRing, value); }
DMResult Corvo5Command::setMobileRing(uint32_t value) { return setSetting(kMobileRing, value); }
DMResult Corvo5Command::getMobileRingVolume(uint32_t* value) { return getSetting(kMobileRingVolume, value); }
DMResult Corvo5Command::setMobileRingVolume(uint32_t value) { return setSetting(kMobileRingVolume, value); }
DMResult Corvo5Command::getMuteToneVolume(uint32_t* value) { return getSetting(kMuteToneVolume, value); }
DMResult Corvo5Command::setMuteToneVolume(uint32_t value) { return setSetting(kMuteToneVolume, value); }

// The settings the Corvo5 does not have: traced like the others, the
// device left alone.
namespace {
DMResult notSupported(const char* function)
{
    return corvo5Result(function, [] { return DM_RESULT_NOT_SUPPORTED; });
}
} // namespace

DMResult Corvo5Command::getPSTNRing(uint32_t*) { return notSupported(CORVO5_NAME("getPSTNRing")); }
DMResult Corvo5Command::setPSTNRing(uint32_t) { return notSupported(CORVO5_NAME("setPSTNRing")); }
DMResult Corvo5Command::getPSTNBandwidth(uint32_t*) { return notSupported(CORVO5_NAME("getPSTNBandwidth")); }
DMResult Corvo5Command::setPSTNBandwidth(uint32_t) { return notSupported(CORVO5_NAME("setPSTNBandwidth")); }
DMResult Corvo5Command::getPSTNRingVolume(uint32_t*) { return notSupported(CORVO5_NAME("getPSTNRingVolume")); }
DMResult Corvo5Command::setPSTNRingVolume(uint32_t) { return notSupported(CORVO5_NAME("setPSTNRingVolume")); }
DMResult Corvo5Command::getAudioLimit(uint32_t*) { return notSupported(CORVO5_NAME("getAudioLimit")); }
DMResult Corvo5Command::setAudioLimit(uint32_t) { return notSupported(CORVO5_NAME("setAudioLimit")); }

DMResult Corvo5Command::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    return corvo5Result(CORVO5_NAME("getVersion"), [&] {
        uint32_t number = 0;
        if (kind == 1) {
            if (!device())
                return DM_RESULT_ERROR;
            number = device()->getVersionNumber();
        } else if (kind == 2) {
            if (getFeatureValue(kBaseVersion, &number) != DM_RESULT_SUCCESS)
                return DM_RESULT_ERROR;
        } else {
            return DM_RESULT_NOT_SUPPORTED;
        }
        return copyHexNumber(number, buffer, size);
    });
}

bool Corvo5Command::isSupported(int32_t feature)
{
    LogWriterScope scope(CORVO5_NAME("isSupported"), kLoggerPlain);
    // An exception from the base command's query must not leave the library.
    return xcptnet<bool>(false, [&] {
        switch (feature) {
        case 7:
        case 8:
        case 9: return true;
        case 16: return BaseHostCommand::isSupported(feature);
        default: return false;
        }
    });
}

} // namespace KRVDeviceCore
