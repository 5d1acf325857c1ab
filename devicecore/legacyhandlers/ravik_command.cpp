// The Ravik family's usage operations: overrides of the older command, the
// two-bit fields of feature value 0x25, IRavikCommand, the numbered feature
// test, and the RavikCommand and Q7DongleCommand variants.

#include "devicecore/legacyhandlers/ravik_command.h"

#include "devicecore/legacyhandlers/family_text.h"
#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"

#include <algorithm>
#include <cstring>

#define RAVIK_NAME(op) "KRVDeviceCore::RavikCommandBase::" op
#define RAVIK_COMMAND_NAME(op) "KRVDeviceCore::RavikCommand::" op

namespace KRVDeviceCore {

using namespace std::chrono_literals;

namespace {

// The family's vendor usages of page 0xFFA0.
namespace usage {
constexpr uint16_t kVersionBase = 0x10;    // feature value
constexpr uint16_t kVersionRemote = 0x11;  // feature value
// Six fields of two bits fill the low 12 bits of this value, so changing one means reading and
// writing back the others.
constexpr uint16_t kPackedSettings = 0x25; // feature value: the two-bit fields
constexpr uint16_t kAnswerOnDon = 0x70;    // feature button
constexpr uint16_t kOutputValue83 = 0x83;
constexpr uint16_t kFeature87 = 0x87;
constexpr uint16_t kOutput91 = 0x91;
constexpr uint16_t kPairing = 0x92;        // output button
constexpr uint16_t kOutput93 = 0x93;
constexpr uint16_t kOutput94 = 0x94;
constexpr uint16_t kFeature99 = 0x99;
constexpr uint16_t kFeature9A = 0x9A;
constexpr uint16_t kOutput9B = 0x9B;
constexpr uint16_t kFeature9C = 0x9C;
constexpr uint16_t kFeature9D = 0x9D;
constexpr uint16_t kRing = 0x9E;           // output button
constexpr uint16_t kAudio = 0xA1;          // output button
constexpr uint16_t kBandwidth = 0xA2;      // feature value
constexpr uint16_t kFeatureA9 = 0xA9;
} // namespace usage

// Trace scope under the logger of the family commands, and the barrier.
template <typename Body>
DMResult familyResult(const char* function, Body&& body)
{
    // The scope is opened outside the barrier and so lasts until an exception in the body has been
    // turned into a result.
    LogWriterScope scope(function, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, std::forward<Body>(body));
}

// The value barrier of the value-returning operations: 0 on any exception.
template <typename Body>
uint32_t familyValue(Body&& body)
{
    // A caller cannot tell a failure from a real 0 in the value returned.
    return xcptnet<uint32_t>(kLoggerPlain, 0, std::forward<Body>(body));
}

// Volumes of the family have two steps: 2 is reported and taken as 1.
uint32_t twoStepVolume(uint32_t value) { return value == 2 ? 1 : value; }

} // namespace

// One two-bit field of feature value 0x25: its bits are (3 << shift); the
// write keeps the other fields of the low 12 bits and clears bits 12 and up.
struct RavikCommandBase::PackedField {
    uint32_t shift;
    bool waitsFirst; // AutoPause lets the device settle first
    // For shift 4 the mask is 0x30 and the kept bits are 0xFCF.
    uint32_t mask() const { return 0x3u << shift; }
    uint32_t kept() const { return 0xFFFu & ~mask(); }
};

namespace {
// The shifts go up in steps of two so that no fields overlap; the last, 10, covers 0xC00 and ends
// at bit 11, the top bit that a write keeps.
constexpr uint32_t kAutoTransferShift = 0, kAutoDisconnectShift = 2, kAutoRejectShift = 4,
                   kLockHookswitchShift = 6, kAutoPauseShift = 8, kVoicePromptShift = 10;
} // namespace

RavikCommandBase::RavikCommandBase(IDevice* device) : BaseHostCommand(device) {}

RavikCommandBase::~RavikCommandBase() = default;

// ---- IHostCommand -------------------------------------------------------------------------

DMResult RavikCommandBase::setRing(bool ring)
{
    // In link states 1 and 4 the ring is written after a 100 ms pause. The result of the state
    // query is not looked at; the variable starts at 0, a state that skips the pause.
    return DM_xcptnet(kLoggerPlain, [&] {
        uint32_t link = 0;
        getAudioLinkState(&link);
        if (link == 1 || link == 4)
            pause(100ms);
        return setOutputUsage(usage::kRing, ring ? 1 : 0);
    });
}

DMResult RavikCommandBase::setAudioState(int32_t state)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        // State 1 writes 1 and state 2 writes 0; other states are refused before the lock is
        // taken.
        if (state != 1 && state != 2)
            return DM_RESULT_NOT_SUPPORTED;
        // Held across the write to keep other holders of the command mutex out. The mutex is not
        // recursive, so a caller must not hold it already.
        std::lock_guard<std::mutex> hold(commandMutex());
        return setOutputUsage(usage::kAudio, state == 1 ? 1 : 0);
    });
}

DMResult RavikCommandBase::registerCommand(int32_t mode)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        // The base registers first, and its result is the one returned. The two requests follow
        // only on success in modes 1, 5 and 13, and their own results are dropped, so a failed
        // request does not undo a registration.
        const DMResult registered = BaseHostCommand::registerCommand(mode);
        if (registered == DM_RESULT_SUCCESS && (mode == 1 || mode == 5 || mode == 13)) {
            // Nobody waits for the answers: the decoder stores them when they come.
            requestProductName();
            requestBatteryInfo();
        }
        return registered;
    });
}

DMResult RavikCommandBase::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    // Kind 1 formats the device's version number, kinds 2 and 3 a feature value read from the
    // device. Other kinds are refused here without asking the base.
    return familyResult(RAVIK_NAME("getVersion"), [&] {
        uint32_t number = 0;
        if (kind == 1) {
            if (!device())
                return DM_RESULT_ERROR;
            number = device()->getVersionNumber();
        } else if (kind == 2 || kind == 3) {
            // A failed read becomes a plain error whatever its code was, unlike the settings
            // getters, which pass the code on.
            if (getFeatureValue(kind == 2 ? usage::kVersionBase : usage::kVersionRemote, &number) != DM_RESULT_SUCCESS)
                return DM_RESULT_ERROR;
        } else {
            return DM_RESULT_NOT_SUPPORTED;
        }
        static constexpr wchar_t kDigits[] = L"0123456789abcdef";
        std::wstring text;
        // Takes the lowest hex digit first and puts each new one in front, so 0x0123 gives "123"
        // with no leading zero. The test stands at the end so that 0 still yields "0".
        do {
            text.insert(text.begin(), kDigits[number & 0xF]);
            number >>= 4;
        } while (number != 0);
        // The sign is checked before the cast, since a negative size would turn into a very large
        // length.
        if (size <= 0 || !copyTextWhole(text, buffer, static_cast<size_t>(size)))
            return DM_RESULT_BUFFER_TOO_SMALL;
        return DM_RESULT_SUCCESS;
    });
}

// The table decides which features exist for this family: one without a row is unsupported even if
// the base would accept it. The row then says whether the answer is fixed, the base's, read from
// the device or taken from the product ID.
bool RavikCommandBase::isSupported(int32_t feature)
{
    enum class Answer { Yes, Base, FeatureOn, ProductId };
    struct Row {
        int32_t feature;
        Answer answer;
        uint16_t usage;
    };
    // The usage column matters for the FeatureOn rows alone; the other rows carry 0 there.
    static constexpr Row kRows[] = {
        {4, Answer::Yes, 0},       {7, Answer::Yes, 0},   {8, Answer::Yes, 0},
        {9, Answer::Yes, 0},       {5, Answer::Base, 0},  {16, Answer::Base, 0},
        {6, Answer::FeatureOn, usage::kFeature9D},        {11, Answer::FeatureOn, usage::kFeature9C},
        {14, Answer::ProductId, 0},
    };
    static constexpr uint16_t kProductIds14[] = {0x0413, 0x0414, 0x0415, 0x0416};
    const auto row = std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& r) { return r.feature == feature; });
    if (row == std::end(kRows))
        return false;
    switch (row->answer) {
    case Answer::Yes:
        return true;
    case Answer::Base:
        return BaseHostCommand::isSupported(feature);
    case Answer::FeatureOn:
        // The device read has its own barrier so that an exception counts as "not supported"
        // instead of leaving this bool function.
        return xcptnet<bool>(kLoggerPlain, false, [&] { return isFeatureUsageOn(row->usage); });
    case Answer::ProductId:
        // Without a device the test stops at the null check and the answer is false.
        return device() && std::find(std::begin(kProductIds14), std::end(kProductIds14), device()->getProductID()) !=
                               std::end(kProductIds14);
    }
    // Each enumerator returns above; this gives the function a value on the remaining path.
    return false;
}

bool RavikCommandBase::isFeatureUsageOn(uint16_t usageId)
{
    // The device must declare the button as a feature usage before it is read, so a model without
    // it answers false with no read sent.
    if (!attributes() || !attributes()->HasBtnUsage(olderusage::kPage, usageId, olderusage::kFeature))
        return false;
    bool on = false;
    // Both the read and the state have to be good: a failed read counts as off.
    return getFeatureUsage(usageId, &on) == DM_RESULT_SUCCESS && on;
}

// ---- IHostCommandExt ----------------------------------------------------------------------

DMResult RavikCommandBase::setHeadsetMute(bool mute) { return BaseHostCommand::setHeadsetMute(mute); }

DMResult RavikCommandBase::isHeadsetDocked(bool*) { return DM_RESULT_NOT_SUPPORTED; }

DMResult RavikCommandBase::HeadsetPairing(bool start)
{
    return DM_xcptnet(kLoggerPlain, [&] { return setOutputUsage(usage::kPairing, start ? 1 : 0); });
}

// ---- IDeviceSettings ----------------------------------------------------------------------

DMResult RavikCommandBase::getVOIPBandwidth(uint32_t* value)
{
    // The trace says getAudioBandwidth, not the method's name, which matters when searching a log;
    // the setter does likewise.
    return familyResult(RAVIK_NAME("getAudioBandwidth"), [&] {
        uint32_t read = 0;
        const DMResult got = getFeatureValue(usage::kBandwidth, &read);
        // Bit 1 alone decides: a read of 0x3 gives 2 and 0x1 gives 1. After a failed read the
        // caller's value stays as it was.
        if (got == DM_RESULT_SUCCESS && value)
            *value = (read & 0x2) ? 2 : 1;
        return got;
    });
}

DMResult RavikCommandBase::setVOIPBandwidth(uint32_t value)
{
    return familyResult(RAVIK_NAME("setAudioBandwidth"), [&] {
        uint32_t read = 0;
        if (const DMResult got = getFeatureValue(usage::kBandwidth, &read); got != DM_RESULT_SUCCESS)
            return got;
        // For 2, bit 1 is added to the value read. For any other value bit 0 alone survives, so a
        // read of 0x3 is written back as 0x1.
        return setFeatureValue(usage::kBandwidth, value == 2 ? (read | 0x2) : (read & 0x1));
    });
}

DMResult RavikCommandBase::getVOIPRingVolume(uint32_t* value)
{
    // Cleared first because the mapping below runs even when the base call fails and must not work
    // on an unset value.
    if (value)
        *value = 0;
    const DMResult got = BaseHostCommand::getVOIPRingVolume(value);
    if (value)
        *value = twoStepVolume(*value);
    return got;
}

DMResult RavikCommandBase::setVOIPRingVolume(uint32_t value)
{
    // A caller's 2 is stored as 1, in step with the getter; other values pass through unchanged.
    return BaseHostCommand::setVOIPRingVolume(twoStepVolume(value));
}

DMResult RavikCommandBase::getMobileRingVolume(uint32_t* value)
{
    const DMResult got = BaseHostCommand::getMobileRingVolume(value);
    // The mapping waits for success here, because this getter does not clear the output first and
    // the caller's variable may be unset after a failure.
    if (got == DM_RESULT_SUCCESS && value)
        *value = twoStepVolume(*value);
    return got;
}

DMResult RavikCommandBase::setMobileRingVolume(uint32_t value)
{
    return BaseHostCommand::setMobileRingVolume(twoStepVolume(value));
}

DMResult RavikCommandBase::getMuteToneVolume(uint32_t* value)
{
    const DMResult got = BaseHostCommand::getMuteToneVolume(value);
    // Same rule as for the mobile ring volume: after a failure the output is neither read nor
    // changed.
    if (got == DM_RESULT_SUCCESS && value)
        *value = twoStepVolume(*value);
    return got;
}

DMResult RavikCommandBase::setMuteToneVolume(uint32_t value)
{
    return BaseHostCommand::setMuteToneVolume(twoStepVolume(value));
}

// Settings the family lacks.
DMResult RavikCommandBase::getPSTNRing(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::setPSTNRing(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::getPSTNBandwidth(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::setPSTNBandwidth(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::getPSTNRingVolume(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::setPSTNRingVolume(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::getMobileBandwidth(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::setMobileBandwidth(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }
// These getters, like the others in this group, leave the output unwritten, so a caller must check
// the result before using its variable.
DMResult RavikCommandBase::getAntiStartleEnabled(bool*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::setAntiStartleEnabled(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::getAudioLimit(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::setAudioLimit(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::getG616Enabled(bool*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult RavikCommandBase::setG616Enabled(bool) { return DM_RESULT_NOT_SUPPORTED; }

// ---- IAdvanceSettings ---------------------------------------------------------------------

DMResult RavikCommandBase::getAnswerOnDon(bool* enabled)
{
    // Answer-on-don is a feature button of its own and not part of the packed value, so no read
    // and merge is needed.
    return DM_xcptnet(kLoggerPlain, [&] { return getFeatureUsage(usage::kAnswerOnDon, enabled); });
}

DMResult RavikCommandBase::setAnswerOnDon(bool enabled)
{
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureUsage(usage::kAnswerOnDon, enabled); });
}

DMResult RavikCommandBase::getPackedField(const PackedField& field, uint32_t* value)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        uint32_t read = 0;
        const DMResult got = getFeatureValue(usage::kPackedSettings, &read);
        // With shift 4 a read of 0x0B0 is masked to 0x30 and gives 3. The two bits are returned as
        // they stand, so 0 and 1 can come out although the setter refuses them.
        if (got == DM_RESULT_SUCCESS && value)
            *value = (read & field.mask()) >> field.shift;
        return got;
    });
}

DMResult RavikCommandBase::setPackedField(const PackedField& field, uint32_t state)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        // 2 off, 3 on.
        if (state != 2 && state != 3)
            return DM_RESULT_INVALID_ARGUMENT;
        // The pause comes before the read, so the other fields are taken after the wait and not
        // before it.
        if (field.waitsFirst)
            pause(100ms);
        uint32_t read = 0;
        // A failed read ends the call with nothing written; going on would write the other fields
        // as 0.
        if (const DMResult got = getFeatureValue(usage::kPackedSettings, &read); got != DM_RESULT_SUCCESS)
            return got;
        // Turning on the field at shift 4 with 0x0A2 read keeps 0x082, adds 0x030 and writes
        // 0x0B2.
        return setFeatureValue(usage::kPackedSettings, (state << field.shift) | (read & field.kept()));
    });
}

namespace {
// Names the "no wait" argument in the list below, where a bare false would say little.
constexpr bool kPlain = false;
} // namespace

// Makes a getter and setter pair from one shift, so both work on the same two bits. The wait flag
// is passed to both, but getPackedField does not use it.
#define RAVIK_PACKED(Name, shift, waits)                                                                               \
    DMResult RavikCommandBase::get##Name(uint32_t* value) { return getPackedField({shift, waits}, value); }             \
    DMResult RavikCommandBase::set##Name(uint32_t value) { return setPackedField({shift, waits}, value); }
RAVIK_PACKED(AutoTransfer, kAutoTransferShift, kPlain)
RAVIK_PACKED(AutoDisconnect, kAutoDisconnectShift, kPlain)
RAVIK_PACKED(AutoReject, kAutoRejectShift, kPlain)
RAVIK_PACKED(LockHookswitch, kLockHookswitchShift, kPlain)
RAVIK_PACKED(AutoPause, kAutoPauseShift, true)
RAVIK_PACKED(VoicePrompt, kVoicePromptShift, kPlain)
#undef RAVIK_PACKED

// ---- IRavikCommand ------------------------------------------------------------------------

DMResult RavikCommandBase::setOutput91(bool on)
{
    return DM_xcptnet(kLoggerPlain, [&] { return setOutputUsage(usage::kOutput91, on ? 1 : 0); });
}

uint32_t RavikCommandBase::getFeatureA9()
{
    return familyValue([&]() -> uint32_t {
        uint32_t read = 0;
        // The device's 0 to 2 are returned as 1 to 3, which leaves 0 to mean a failed read or a
        // value out of range.
        if (getFeatureValue(usage::kFeatureA9, &read) != DM_RESULT_SUCCESS || read >= 3)
            return 0;
        return read + 1;
    });
}

DMResult RavikCommandBase::setFeatureA9(uint32_t state)
{
    // The reverse of the getter: 1 to 3 are written as 0 to 2. Any other state is written as 0,
    // just like state 1, and is not refused.
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureValue(usage::kFeatureA9, state >= 1 && state <= 3 ? state - 1 : 0); });
}

DMResult RavikCommandBase::setOutput94()
{
    // Takes no argument and writes 1; setOutput93 does the same, and neither has a counterpart
    // here that writes 0.
    return DM_xcptnet(kLoggerPlain, [&] { return setOutputUsage(usage::kOutput94, 1); });
}

DMResult RavikCommandBase::setOutput93()
{
    return DM_xcptnet(kLoggerPlain, [&] { return setOutputUsage(usage::kOutput93, 1); });
}

uint32_t RavikCommandBase::getFeature87()
{
    return familyValue([&]() -> uint32_t {
        uint32_t read = 0;
        // A failed read gives 0, the same as a device value of 0; a caller that must tell them
        // apart cannot do it through this method.
        return getFeatureValue(usage::kFeature87, &read) == DM_RESULT_SUCCESS ? read : 0;
    });
}

DMResult RavikCommandBase::setFeature87(uint32_t value)
{
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureValue(usage::kFeature87, value); });
}

DMResult RavikCommandBase::setHIDPipeMode(int32_t mode) { return setHIDPipeModeBase(mode); }

// Data and size go on as given under the fixed first argument 9, and the result is that of
// setData.
DMResult RavikCommandBase::sendHidPipeData(const uint8_t* data, int32_t size) { return setData(9, data, size); }

DMResult RavikCommandBase::getFeature99(bool* on)
{
    return DM_xcptnet(kLoggerPlain, [&] { return getFeatureUsage(usage::kFeature99, on); });
}

DMResult RavikCommandBase::setFeature99(bool on)
{
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureUsage(usage::kFeature99, on); });
}

bool RavikCommandBase::isMuted()
{
    // The result of getMute is dropped; the flag starts as false, so a call that does not set it
    // reads as not muted.
    bool muted = false;
    getMute(&muted);
    return muted;
}

uint32_t RavikCommandBase::getFeature9A()
{
    return familyValue([&]() -> uint32_t {
        uint32_t read = 0;
        return getFeatureValue(usage::kFeature9A, &read) == DM_RESULT_SUCCESS ? read : 0;
    });
}

DMResult RavikCommandBase::setFeature9A(uint32_t value)
{
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureValue(usage::kFeature9A, value); });
}

DMResult RavikCommandBase::setOutput9B(bool on)
{
    return DM_xcptnet(kLoggerPlain, [&] { return setOutputUsage(usage::kOutput9B, on ? 1 : 0); });
}

DMResult RavikCommandBase::setOutputValue83(bool flag, uint32_t value)
{
    // Packs both arguments in one number, with the flag in bit 0 and the value above it: value 5
    // with the flag set gives 11, without it 10.
    return DM_xcptnet(kLoggerPlain, 
        [&] { return setOutputValue(usage::kOutputValue83, static_cast<int32_t>(value * 2 + (flag ? 1 : 0))); });
}

// ---- IATDCommand (the texts are in ravik_text_channel.cpp) --------------------------------

const wchar_t* RavikCommandBase::getCallerId()
{
    // The copy stays valid until the next call, however the stored text changes.
    std::lock_guard<std::mutex> hold(callerIdMutex_);
    // The pointer returned leads into this member, so the command must outlive its use. The lock
    // covers the copying, not the caller's reading: a call on another thread replaces the text for
    // earlier callers too.
    callerIdCopy_ = callerId();
    return callerIdCopy_.c_str();
}

DMResult RavikCommandBase::reservedMobileCall(void*) { return DM_RESULT_NOT_SUPPORTED; }

// ---- RavikCommand -------------------------------------------------------------------------

RavikCommand::RavikCommand(IDevice* device) : RavikCommandBase(device) {}

DMResult RavikCommand::getVolumeControlOrientation(uint32_t*)
{
    // The refusal is still traced under this class's name, so a log shows that the operation was
    // asked for.
    LogWriterScope scope(RAVIK_COMMAND_NAME("getVolumeControlOrientation"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult RavikCommand::setVolumeControlOrientation(uint32_t)
{
    LogWriterScope scope(RAVIK_COMMAND_NAME("setVolumeControlOrientation"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult RavikCommand::getA2DPEnabled(bool*)
{
    LogWriterScope scope(RAVIK_COMMAND_NAME("getA2DPEnabled"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult RavikCommand::setA2DPEnabled(bool)
{
    LogWriterScope scope(RAVIK_COMMAND_NAME("setA2DPEnabled"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult RavikCommand::UpdateDeviceConfiguration(const RavikConfiguration* configuration)
{
    // A null configuration is refused before the lock, and one already marked as applied is
    // refused before the stored copy changes.
    if (!configuration)
        return DM_RESULT_INVALID_ARGUMENT;
    // Held through all the device writes, so two updates cannot mix their settings or change the
    // stored copy halfway. The 100 ms pause of setAutoPause falls inside this time.
    std::lock_guard<std::mutex> hold(configurationMutex_);
    if (configuration->applied)
        return DM_RESULT_ERROR;
    // A byte copy, which requires the structure to stay trivially copyable; adding a member such
    // as a string would break it.
    std::memcpy(&configuration_, configuration, sizeof configuration_);
    LogWriter_debug("Applying device settings", RAVIK_COMMAND_NAME("UpdateDeviceConfiguration"), kLoggerPlain);
    // Refers to the stored copy, so the settings below come from there and not from the caller's
    // structure.
    const RavikConfiguration& c = configuration_;
    // Turns a plain on/off byte into the codes setPackedField accepts: 0 gives 2, anything else
    // gives 3.
    const auto toggle = [](uint8_t on) { return on ? 3u : 2u; };
    // Every setting is tried; the first failure is the result.
    const DMResult results[] = {
        setVOIPBandwidth(c.voipBandwidth),
        setMuteToneVolume(c.muteToneVolume),
        setActiveCallRing(c.activeCallRing),
        setAnswerOnDon(c.answerOnDon != 0),
        setAutoTransfer(toggle(c.autoTransfer)),
        setAutoPause(toggle(c.autoPause)),
        setLockHookswitch(toggle(c.lockHookswitch)),
        setDialTone(c.dialTone != 0),
        setAudioSensing(c.audioSensing != 0),
    };
    // Marks the stored copy even when some settings failed; the caller's structure keeps its flag,
    // so passing it again applies it again. Passing on a structure with the flag set is refused.
    configuration_.applied = 1;
    // A braced list is evaluated from left to right, so the results stand in the order the
    // settings were written. If both answer-on-don and the dial tone failed, the code for
    // answer-on-don is returned.
    for (const DMResult result : results)
        if (result != DM_RESULT_SUCCESS)
            return result;
    return DM_RESULT_SUCCESS;
}

// ---- Q7DongleCommand ----------------------------------------------------------------------

Q7DongleCommand::Q7DongleCommand(IDevice* device) : RavikCommandBase(device) {}

// Replaces the family's packed field at shift 10 with a refusal: no read is made and the output is
// left alone. The other packed fields are inherited unchanged.
DMResult Q7DongleCommand::getVoicePrompt(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }

DMResult Q7DongleCommand::setVoicePrompt(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }

} // namespace KRVDeviceCore
