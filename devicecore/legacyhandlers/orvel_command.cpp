/*
 * Turns host calls for audio, ring, mute, hook, sign-on and versions into reads and writes of HID
 * usages on vendor page 0xFFA0. Feature and input access takes a short-lived usage object per
 * call, while button and value outputs share one object that lives as long as the command and
 * keeps its records between reports. Versions, headset type, product number and DFU mode come in
 * through setters and are answered from memory. Pauses and clock readings go through the injected
 * OrvelWaits, so timing can be replaced from outside.
 */
#include "devicecore/legacyhandlers/orvel_command.h"

#include "devicecore/legacyhandlers/family_text.h"
#include "devicecore/hid/secret_report_writes.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/hidal_device_caps.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

// Joins by string literal concatenation, so op has to be a literal and not a variable.
#define ORVEL_NAME(op) "KRVDeviceCore::OrvelCommand::" op

namespace KRVDeviceCore {

namespace {

// The report kind handed to GetDeviceUsage and HasBtnUsage.
constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kFeature = 2;
constexpr uint16_t kPage = 0xFFA0;

// The vendor usages the command reads and writes.
enum Usage : uint16_t {
    kMOCMute = 0x09,
    kMOCHook = 0x17,
    kMOCRing = 0x18,
    kMOCSpeaker = 0x1E,
    kMOCOnLine = 0x2A,
    kMOCHookDropped = 0x38,
    kMOCHookPending = 0x39,
    kBatteryLevel = 0x80,
    kHeadsetsInConference = 0x81,
    kPasswordProtected = 0x66,
    kDeviceStateRequest = 0x89,
    kSignOn = 0x8D,
    kSignOnExclusive = 0x8F,
    kCallMuteState = 0x90,
    kRing = 0x9E,
    kAudioOn = 0xA1,
    kAudioLinkOff = 0xAE,
    kAudioLinkOn = 0xAF,
    kMute = 0xB5,
    kAudioSource = 0xC5,
    kReady = 0xCF,
    kDockingState = 0xD0,
    kHookPulse = 0xD2,
    kLine0Active = 0xD3,
    kLine1Active = 0xD4,
    kDECTMode = 0xD6,
    kFlash = 0xD9,
    kOCMuteSwitch = 0xDA,
    kReject = 0xDD,
    kMOCDeviceHookEnabled = 0xDE,
    kVersionRequest = 0xF2,
    kWindowsSpeaker = 0xF8,
    kWindowsMicrophone = 0xF9,
};

constexpr auto kReadyTimeout = std::chrono::milliseconds(5000);
constexpr auto kHookPause = std::chrono::milliseconds(100);
constexpr auto kMuteSwitchPause = std::chrono::milliseconds(50);
// This is 1001 ms. setMOCMute compares with "less than", so a change after 1000 ms is still
// dropped and one after exactly 1001 ms goes through.
constexpr auto kMocMuteWindow = std::chrono::microseconds(1001000);

// The MOC state mask, in the order the flags are read.
struct MocStateBit {
    // Read as a feature flag by getMOCStates; when it is on, the bit beside it is added to the
    // mask.
    uint16_t usage;
    uint32_t bit;
};
constexpr MocStateBit kMocStateBits[] = {
    {kMOCOnLine, 0x10}, {kMOCRing, 0x04}, {kMOCSpeaker, 0x08}, {kMOCMute, 0x01}, {kMOCHook, 0x02},
};

constexpr int32_t kSupportedFeatures[] = {1, 2, 3, 4, 5, 7, 8, 12, 13};

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// A read that answers 8 (the usage is not in the descriptor) is "not supported".
DMResult notFoundAsUnsupported(DMResult result) { return result == 8 ? DM_RESULT_NOT_SUPPORTED : result; }

// A button usage is on when the report's list of active usages contains it. A failed list query
// counts as off, so callers cannot tell the two apart.
bool usageListed(IDeviceUsage& object, uint16_t usage)
{
    uint32_t length = object.GetMaxUsageListLength(kPage);
    // At least one element, so data() is a usable pointer even when the reported maximum is 0.
    std::vector<USAGE> list(std::max<uint32_t>(length, 1));
    if (object.GetUsages(kPage, list.data(), &length) != DM_RESULT_SUCCESS)
        return false;
    // GetUsages takes the length by pointer and may change it. Bounding it by the vector's size
    // keeps the loop inside the buffer whatever comes back.
    const size_t listed = std::min<size_t>(length, list.size());
    for (size_t i = 0; i < listed; ++i)
        if (list[i] == usage)
            return true;
    return false;
}

void markSecret(IDeviceUsage* object)
{
    // The cast gives null for an object without this interface, which is then left as it is.
    if (auto* writes = dynamic_cast<SecretReportWrites*>(object))
        writes->markWritesSecret();
}

} // namespace

// The production waits. The steady clock does not follow changes of the system time, so the ready
// deadline and the mute window keep their length.
OrvelWaits OrvelWaits::real()
{
    return {[](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
            [] { return std::chrono::steady_clock::now(); }};
}

OrvelCommand::OrvelCommand(IDevice* device, OrvelWaits waits) : device_(device), waits_(std::move(waits))
{
    KRV_TRACE_SCOPE(ORVEL_NAME("OrvelCommand"), kLoggerPlain);
    // Reads the member, since the parameter has been moved from by now. Starting the stamp at
    // construction means that a setMOCMute in the first 1001 ms of the command's life falls into
    // the window and is dropped.
    lastMocMuteChange_ = waits_.now();
    // A null attributes_ is the mark for "no device access": the primitives below test it first
    // and answer DM_RESULT_ERROR instead of dereferencing it.
    if (device_ && device_->getDeviceAttributes(&attributes_) != DM_RESULT_SUCCESS)
        attributes_ = nullptr;
}

OrvelCommand::~OrvelCommand()
{
    ReleaseDeviceUsage();
    // The shared output object is held as a raw pointer and outlives single calls, so it is
    // released by hand here. The other usage objects belong to a UsageHandle.
    if (outputUsage_)
        outputUsage_->Release();
}

// Leaves a trace only: the device usage objects are released with the command.
void OrvelCommand::ReleaseDeviceUsage() { KRV_TRACE_SCOPE(ORVEL_NAME("ReleaseDeviceUsage"), kLoggerPlain); }

// The object must come from new, and the caller may not touch it, or the pointer from
// getInterfaceQuery, after this.
void OrvelCommand::Release() { delete this; }

IHostCommandQuery* OrvelCommand::getInterfaceQuery() { return &query_; }

// --- device-access primitives ---

DMResult OrvelCommand::readFeatureUsage(uint16_t usage, bool* on)
{
    // Reads one button usage from the feature report. On any failure *on keeps the caller's value,
    // so callers that ignore the result start it at false. A null pointer turns the call into a
    // mere test that the usage can be read.
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    // The caller's flag is read here as well as written below, so it must be initialised before
    // the call.
    object->AddUsage(kPage, usage, on && *on ? 1 : 0);
    const DMResult read = object->ReadFeature();
    if (read != DM_RESULT_SUCCESS)
        return notFoundAsUnsupported(read);
    if (on)
        *on = usageListed(*object, usage);
    return DM_RESULT_SUCCESS;
}

DMResult OrvelCommand::writeFeatureUsage(uint16_t usage, bool on)
{
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(kPage, usage, on ? 1 : 0);
    // The report is read before the usage is applied, because a HID report is written whole: the
    // other controls in it go back with the state just read. Without the read, the write would not
    // start from the device's present state.
    const DMResult read = object->ReadFeature();
    if (read != DM_RESULT_SUCCESS)
        return notFoundAsUnsupported(read);
    const DMResult applied = object->SetUsage();
    if (applied != DM_RESULT_SUCCESS)
        return applied;
    // The three steps depend on each other, and the first that fails ends the call, so nothing is
    // written after a failed read or a failed SetUsage.
    return object->WriteReportWithDelay();
}

DMResult OrvelCommand::readFeatureValue(uint16_t usage, uint32_t* value)
{
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(kPage, usage);
    const DMResult read = object->ReadFeature();
    if (read != DM_RESULT_SUCCESS)
        return notFoundAsUnsupported(read);
    // Stands in for a null output pointer, so that GetValue still runs and its result still tells
    // whether the value could be had.
    uint32_t scratch = 0;
    return object->GetValue(kPage, usage, value ? value : &scratch);
}

// The value counterpart of writeFeatureUsage, with the same read, change, write order. The number
// goes in through SetValue, where a button goes through SetUsage.
DMResult OrvelCommand::writeFeatureValue(uint16_t usage, uint32_t value)
{
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(kPage, usage, value);
    const DMResult read = object->ReadFeature();
    if (read != DM_RESULT_SUCCESS)
        return notFoundAsUnsupported(read);
    const DMResult set = object->SetValue(UsageEntry{kPage, usage, 0, value});
    if (set != DM_RESULT_SUCCESS)
        return set;
    return object->WriteReportWithDelay();
}

// The interface's entries trace; the class's own operations read and write
// through the untraced bodies, inside their own traces.
DMResult OrvelCommand::getFeatureUsage(uint16_t usage, bool* on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getFeatureUsage"), kLoggerPlain);
    return readFeatureUsage(usage, on);
}

DMResult OrvelCommand::setFeatureUsage(uint16_t usage, bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setFeatureUsage"), kLoggerPlain);
    return writeFeatureUsage(usage, on);
}

DMResult OrvelCommand::getFeatureValue(uint16_t usage, uint32_t* value)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getFeatureValue"), kLoggerPlain);
    return readFeatureValue(usage, value);
}

DMResult OrvelCommand::setFeatureValue(uint16_t usage, uint32_t value)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setFeatureValue"), kLoggerPlain);
    return writeFeatureValue(usage, value);
}

DMResult OrvelCommand::getInputUsage(uint16_t usage, bool* on)
{
    // The same steps as readFeatureUsage on the input report, including the rule that *on must be
    // initialised by the caller.
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(kPage, usage, on && *on ? 1 : 0);
    const DMResult read = object->ReadInput();
    if (read != DM_RESULT_SUCCESS)
        return read;
    if (on)
        *on = usageListed(*object, usage);
    return DM_RESULT_SUCCESS;
}

DMResult OrvelCommand::getInputValue(uint16_t usage, uint32_t* value)
{
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(kPage, usage);
    const DMResult read = object->ReadInput();
    if (read != DM_RESULT_SUCCESS)
        return notFoundAsUnsupported(read);
    uint32_t scratch = 0;
    return object->GetValue(kPage, usage, value ? value : &scratch);
}

// The common path of button and value outputs. On a fresh command the first button write sends
// more than its own report: setRing(true) gives 0x8D on, 0x8F on, 0x9E off and 0x9E on, in that
// order, as long as the writes succeed.
DMResult OrvelCommand::writeOutputRecord(uint16_t usage, uint32_t value, bool isValue)
{
    if (!attributes_)
        return DM_RESULT_ERROR;
    bool created = false;
    {
        // This lock covers the creation alone and ends before the sign-on. InitSignOnExclusive
        // comes back into this method and takes the same mutex, so holding it across that call
        // would deadlock. On re-entry the object exists, created stays false and the recursion
        // stops.
        std::lock_guard<std::mutex> lock(outputMutex_);
        if (!outputUsage_) {
            outputUsage_ = attributes_->GetDeviceUsage(kOutput);
            if (!outputUsage_)
                return DM_RESULT_ERROR;
            created = true;
        }
    }
    // The first output usage of the command's life signs on first (0x8D, 0x8F).
    if (created && !isValue)
        InitSignOnExclusive(true);
    // Changing the record and writing the report happen under one lock, so two threads cannot mix
    // their records into each other's report.
    std::lock_guard<std::mutex> lock(outputMutex_);
    DMResult applied = DM_RESULT_ERROR;
    if (isValue) {
        // A value (the audio source) goes into the report's buffer, which
        // keeps it for later writes; as a button record it would be applied
        // as a flag and fail every later write.
        applied = outputUsage_->SetOutputValue(UsageEntry{kPage, usage, 0, value});
    } else {
        // One record per usage: each report carries the last state of every usage.
        if (UsageEntry* entry = outputUsage_->FindUsage(usage))
            entry->value = value;
        else
            outputUsage_->AddUsage(kPage, usage, value);
        applied = outputUsage_->SetUsage();
    }
    if (applied != DM_RESULT_SUCCESS)
        return applied;
    return outputUsage_->WriteReportWithDelay();
}

DMResult OrvelCommand::setOutputUsage(uint16_t usage, bool on) { return writeOutputRecord(usage, on ? 1 : 0, false); }

DMResult OrvelCommand::setOutputValue(uint16_t usage, uint32_t value)
{
    return writeOutputRecord(usage, value, true);
}

// Sends a button press as two reports, on and then off. The other records travel along: with 0x8D
// signed on, a pulse of 0xF2 carries 0x8D as 1 in both reports. The lock is taken for each report
// and not for the pair, so another thread's report can come in between.
DMResult OrvelCommand::pulse(uint16_t usage)
{
    const DMResult on = setOutputUsage(usage, true);
    if (on != DM_RESULT_SUCCESS)
        return on;
    return setOutputUsage(usage, false);
}

DMResult OrvelCommand::WriteOutput(const uint8_t* buffer, uint32_t length, bool secret)
{
    if (!attributes_)
        return DM_RESULT_ERROR;
    // A raw report gets an object of its own and leaves the records of the shared output object
    // alone.
    UsageHandle object(attributes_->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    // Marked before the write, since the mark has to be on the object when the report's bytes pass
    // through it. The object ends with this call, so the mark does not carry over to later writes.
    if (secret)
        markSecret(object.get());
    return object->WriteReport(buffer, length);
}

DMResult OrvelCommand::ReadInputCT(uint8_t* buffer, uint32_t length)
{
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->ReadInput(buffer, length);
}

int32_t OrvelCommand::GetOutputReportSize()
{
    // Answers 0 when the capabilities cannot be had. setI2CEnabled relies on this and gives up on
    // any length below 2.
    if (!attributes_ || !attributes_->GetDeviceCaps())
        return 0;
    return attributes_->GetDeviceCaps()->outputReportByteLength;
}

DMResult OrvelCommand::SendOCMuteSwitch()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("SendOCMuteSwitch"), kLoggerPlain);
    // The pause lies between the mute state its callers have just written and the pulse that
    // follows it.
    waits_.sleep(kMuteSwitchPause);
    return pulse(kOCMuteSwitch);
}

// Drops the read's result: a flag that is unsupported or could not be read answers false. Use
// readFeatureUsage where the difference matters.
bool OrvelCommand::flagOf(uint16_t usage)
{
    bool on = false;
    readFeatureUsage(usage, &on);
    return on;
}

// --- sign-on ---

DMResult OrvelCommand::registerCommand(int32_t kind)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("registerCommand"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        registerKind_ = static_cast<uint32_t>(kind);
        // Kind 1 signs on, kinds 4, 5 and 13 sign on exclusively, and kind 2 takes the exclusive
        // flag back. Any other kind is an error and sends nothing.
        switch (kind) {
        case 1:
            return SetSignOn(true);
        case 2: {
            // The result is kept across ReleaseDeviceUsage, which leaves a trace and has no answer
            // of its own.
            const DMResult result = SetSignOnExclusive(false);
            ReleaseDeviceUsage();
            return result;
        }
        case 4:
        case 5:
        case 13:
            return SetSignOnExclusive(true);
        default:
            return DM_RESULT_ERROR;
        }
    });
}

DMResult OrvelCommand::SetSignOn(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("SetSignOn"), kLoggerPlain);
    // After setDFUMode(true) no sign-on or sign-off reaches the device through here.
    if (dfuMode_)
        return DM_RESULT_ERROR;
    // The ready flag is cleared before the wait, so that a flag left from an earlier sign-on
    // cannot end the loop below at once.
    DMResult result = writeFeatureUsage(kReady, false);
    if (result != DM_RESULT_SUCCESS || !on)
        return result;
    // The ready timer: the device has 5000 ms to report itself ready.
    const auto deadline = waits_.now() + kReadyTimeout;
    for (;;) {
        // The loop ends on a ready device, on a failed read or at the deadline. Time is checked
        // before each read, so at 5000 ms the flag is not read again and the sign-on fails without
        // having sent 0x8D.
        if (waits_.now() >= deadline)
            return DM_RESULT_ERROR;
        bool ready = false;
        result = readFeatureUsage(kReady, &ready);
        if (result != DM_RESULT_SUCCESS)
            return result;
        if (ready)
            break;
    }
    result = setOutputUsage(kSignOn, on);
    if (result != DM_RESULT_SUCCESS)
        return result;
    // The version request follows the sign-on, and its failure becomes the result of the whole
    // call even though the sign-on has been written.
    return sendDevVerReq();
}

DMResult OrvelCommand::SetSignOnExclusive(bool on)
{
    // The exclusive flag is written after a successful SetSignOn and not otherwise, so a timeout
    // of the ready wait leaves 0x8F as it was.
    const DMResult signOn = SetSignOn(on);
    if (signOn != DM_RESULT_SUCCESS)
        return signOn;
    return setOutputUsage(kSignOnExclusive, on);
}

// The short form used from inside writeOutputRecord: the two usages alone, with neither the ready
// wait nor the version request of SetSignOn.
DMResult OrvelCommand::InitSignOnExclusive(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("InitSignOnExclusive"), kLoggerPlain);
    const DMResult signOn = setOutputUsage(kSignOn, on);
    if (signOn != DM_RESULT_SUCCESS)
        return signOn;
    return setOutputUsage(kSignOnExclusive, on);
}

DMResult OrvelCommand::sendDevVerReq() { return pulse(kVersionRequest); }

bool OrvelCommand::getIsExclusive()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getIsExclusive"), kLoggerPlain);
    return (registerKind_ & 8u) != 0;
}

// --- IHostCommand ---

DMResult OrvelCommand::setRing(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setRing"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        // Off goes out before on, so that the device sees a change from 0 to 1 even when the ring
        // record was already on. The result of this first write is ignored; the second one
        // decides.
        if (on)
            setOutputUsage(kRing, false);
        return setOutputUsage(kRing, on);
    });
}

DMResult OrvelCommand::getAudioState(int32_t* state)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getAudioState"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (state)
            *state = 0;
        uint32_t value = 0;
        const DMResult read = readFeatureValue(kAudioOn, &value);
        // 1 means audio on and 2 audio off. A read that fails leaves value at 0, so the state
        // becomes 2 and is stored as such while the error is returned. SetRFLinkState writes the
        // same field.
        audioState_ = value == 1 ? 1 : 2;
        if (state)
            *state = static_cast<int32_t>(audioState_.load());
        return read; // a failed read is reported, not hidden
    });
}

DMResult OrvelCommand::setAudioEnable(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setAudioEnable"), kLoggerPlain);
    // Shared with Hook and ForceHook, so the feature write and the link pulse of one operation are
    // not interleaved with theirs. The output mutex is taken inside this one, and that order has
    // to stay the same everywhere.
    std::lock_guard<std::mutex> lock(mutex_);
    const DMResult written = writeFeatureUsage(kAudioOn, on);
    if (written != DM_RESULT_SUCCESS)
        return written;
    return pulse(on ? kAudioLinkOn : kAudioLinkOff);
}

DMResult OrvelCommand::setAudioState(int32_t state)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setAudioState"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        // The mapping is narrow: 1 switches on, 2 switches off, and 0 or 3 is refused before the
        // device is touched.
        if (state != 1 && state != 2)
            return DM_RESULT_NOT_SUPPORTED;
        return setAudioEnable(state == 1);
    });
}

DMResult OrvelCommand::getMute(bool* muted)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getMute"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        bool on = false;
        const DMResult read = readFeatureUsage(kMute, &on);
        // Written whether or not the read succeeded. After a failure the caller finds false here
        // and has to look at the result.
        if (muted)
            *muted = on;
        return read;
    });
}

DMResult OrvelCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t length)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getVersion"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        std::wstring text;
        if (kind == 1) {
            if (!device_)
                return DM_RESULT_ERROR;
            // Lower-case hexadecimal without leading zeros.
            wchar_t digits[16] = {};
            // 0x01A2 becomes "1a2". A 32-bit number needs at most eight digits and a terminator,
            // so 16 characters suffice.
            if (std::swprintf(digits, 16, L"%x", static_cast<unsigned>(device_->getVersionNumber())) < 0)
                return DM_RESULT_ERROR;
            text = digits;
        } else if (kind == 2 || kind == 3) {
            // The text is copied under the lock, so a setter on another thread cannot change it
            // during the copy. Handing it to the caller's buffer then needs no lock.
            std::lock_guard<std::mutex> lock(stateMutex_);
            text = kind == 2 ? baseVersion_ : headsetVersion_;
        } else {
            return DM_RESULT_NOT_SUPPORTED;
        }
        // The sign is checked before the cast, because a negative length would turn into a huge
        // size_t and pass for a large buffer.
        if (length <= 0 || !copyTextWhole(text, buffer, static_cast<size_t>(length)))
            return DM_RESULT_BUFFER_TOO_SMALL;
        return DM_RESULT_SUCCESS;
    });
}

bool OrvelCommand::isSupported(int32_t feature)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("isSupported"), kLoggerPlain);
    // Answered from the fixed table with no device access: 5 is supported, while 6, 9, 10 and 11
    // are not.
    return std::find(std::begin(kSupportedFeatures), std::end(kSupportedFeatures), feature) !=
           std::end(kSupportedFeatures);
}

// --- IExtendedVersion ---

uint32_t OrvelCommand::getProductId()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getProductId"), kLoggerPlain);
    return productId_;
}
uint32_t OrvelCommand::getVersionNumber()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getVersionNumber"), kLoggerPlain);
    return versionNumber_;
}

// --- IHostCommandExt ---

DMResult OrvelCommand::getBatteryLevel(uint32_t* level)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getBatteryLevel"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (!level)
            return DM_RESULT_INVALID_ARGUMENT;
        *level = 0;
        uint32_t value = 0;
        const DMResult read = readFeatureValue(kBatteryLevel, &value);
        // Levels run from 0 to 4. A reading of 5 is an error, and the caller's level stays at the
        // 0 set on entry.
        if (value > 4)
            return DM_RESULT_ERROR;
        *level = value;
        return read;
    });
}

DMResult OrvelCommand::getHeadsetsInConference(uint32_t* count)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getHeadsetsInConference"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] { return readFeatureValue(kHeadsetsInConference, count); });
}

DMResult OrvelCommand::getHeadsetType(uint32_t* type)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getHeadsetType"), kLoggerPlain);
    // The type is whatever setHeadsetType stored last; the device is not asked.
    if (!type)
        return DM_RESULT_INVALID_ARGUMENT;
    *type = headsetType_;
    return DM_RESULT_SUCCESS;
}

DMResult OrvelCommand::sendVersionRequest()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("sendVersionRequest"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] { return sendDevVerReq(); });
}

DMResult OrvelCommand::isLineActive(uint32_t line, bool* active)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("isLineActive"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (line == 2)
            return DM_RESULT_NOT_SUPPORTED;
        if (line > 2)
            return DM_RESULT_INVALID_ARGUMENT;
        uint32_t value = 0;
        const DMResult read = readFeatureValue(line == 0 ? kLine0Active : kLine1Active, &value);
        if (read == DM_RESULT_SUCCESS && active)
            *active = value != 0;
        return read;
    });
}

DMResult OrvelCommand::isHeadsetDocked(bool* docked)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("isHeadsetDocked"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (!attributes_)
            return DM_RESULT_ERROR;
        UsageHandle object(attributes_->GetDeviceUsage(kInput));
        if (!object)
            return DM_RESULT_ERROR;
        object->AddUsage(kPage, kDockingState);
        uint8_t* report = nullptr;
        uint32_t length = 0;
        // GetReport supplies the buffer and its length, and ReadInput then fills that same buffer,
        // so GetData has a current report to look in. Nothing here frees the buffer.
        const DMResult got = object->GetReport(&report, &length);
        // The failures stay distinct: 8 is an unsupported usage, any other refusal of the buffer
        // is a plain error, and a failed read of the report is DM_RESULT_NO_RESPONSE.
        if (got != DM_RESULT_SUCCESS)
            return got == 8 ? DM_RESULT_NOT_SUPPORTED : DM_RESULT_ERROR;
        if (object->ReadInput(report, length) != DM_RESULT_SUCCESS)
            return DM_RESULT_NO_RESPONSE;
        uint32_t value = 0;
        if (object->GetData(kPage, kDockingState, &value) != DM_RESULT_SUCCESS)
            return DM_RESULT_NOT_SUPPORTED;
        if (docked)
            *docked = value != 1;
        return DM_RESULT_SUCCESS;
    });
}

bool OrvelCommand::isConstant(uint16_t usage)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("isConstant"), kLoggerPlain);
    return attributes_ && attributes_->IsConstant(usage);
}

// Defines an operation that leaves its trace and answers "not supported", with output parameters
// untouched. isLineConnected is written out among the uses because it leaves no trace.
#define ORVEL_EXT_UNSUPPORTED(op, params)                                                                          \
    DMResult OrvelCommand::op params                                                                               \
    {                                                                                                              \
        KRV_TRACE_SCOPE(ORVEL_NAME(#op), kLoggerPlain);                                                            \
        return DM_RESULT_NOT_SUPPORTED;                                                                            \
    }
ORVEL_EXT_UNSUPPORTED(setActiveLink, (uint32_t, bool))
DMResult OrvelCommand::isLineConnected(uint32_t, bool*) { return DM_RESULT_NOT_SUPPORTED; }
ORVEL_EXT_UNSUPPORTED(hold, (uint32_t, bool))
ORVEL_EXT_UNSUPPORTED(getHoldState, (uint32_t, bool*))
ORVEL_EXT_UNSUPPORTED(getAudioLinkState, (uint32_t*))
ORVEL_EXT_UNSUPPORTED(getHeadsetProductName, (wchar_t*, uint32_t))
ORVEL_EXT_UNSUPPORTED(getAudioLocation, (uint32_t*))
ORVEL_EXT_UNSUPPORTED(getBatteryInfo, (uint32_t*, uint32_t*, uint32_t*))
ORVEL_EXT_UNSUPPORTED(sendSerialNumberReq, (int32_t))
ORVEL_EXT_UNSUPPORTED(getSerialNumber, (uint32_t, uint8_t*, uint32_t*))
ORVEL_EXT_UNSUPPORTED(getProximity, ())
ORVEL_EXT_UNSUPPORTED(enableProximity, (bool))
ORVEL_EXT_UNSUPPORTED(getHeadsetState, (uint32_t*))
ORVEL_EXT_UNSUPPORTED(HeadsetPairing, (bool))
#undef ORVEL_EXT_UNSUPPORTED

// --- IAudioSense ---

bool OrvelCommand::getWindowsMicrophone()
{
    // Reads the same usage as getMOCWindowsMicrophone, but under the trace name of this interface
    // and inside the exception barrier.
    return mocFlagGetter(ORVEL_NAME("getWindowsMicrophone"), kWindowsMicrophone);
}
bool OrvelCommand::getWindowsSpeaker() { return mocFlagGetter(ORVEL_NAME("getWindowsSpeaker"), kWindowsSpeaker); }

// --- IOrvelCommand ---

uint32_t OrvelCommand::getAudioSource()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getAudioSource"), kLoggerPlain);
    return audioSource_;
}

DMResult OrvelCommand::setAudioSource(uint32_t source)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setAudioSource"), kLoggerPlain);
    // getAudioSource answers from this field and not from the device. It is set before the write,
    // whatever the write then answers.
    audioSource_ = source;
    return setOutputValue(kAudioSource, source);
}

uint32_t OrvelCommand::getCallMuteState()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getCallMuteState"), kLoggerPlain);
    uint32_t value = 0;
    // A failed read gives 0, the same as a state with no bits set, since the signature has no room
    // for an error.
    if (readFeatureValue(kCallMuteState, &value) != DM_RESULT_SUCCESS)
        return 0;
    return value;
}

DMResult OrvelCommand::setCallMuteState(uint32_t value)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setCallMuteState"), kLoggerPlain);
    return writeFeatureValue(kCallMuteState, value);
}

bool OrvelCommand::getMuteState(uint32_t mask)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getMuteState"), kLoggerPlain);
    // All bits of the mask must be set. With state 5, mask 4 gives true and mask 6 gives false,
    // because 5 & 6 is 4.
    return (getCallMuteState() & mask) == mask;
}

bool OrvelCommand::setMuteState(uint32_t mask, bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setMuteState"), kLoggerPlain);
    // Changes the masked bits and writes the others back as read. From state 1, mask 4 on writes
    // 5; from 5, mask 4 off writes 1. The switch pulse follows a successful write, so the device
    // is not told of a state it did not get.
    const uint32_t state = getCallMuteState();
    if (setCallMuteState(on ? (state | mask) : (state & ~mask)) != DM_RESULT_SUCCESS)
        return false;
    return SendOCMuteSwitch() == DM_RESULT_SUCCESS;
}

void OrvelCommand::getDeviceState()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getDeviceState"), kLoggerPlain);
    // The request stays on after this call. ResetDeviceStateRequest is what switches it off again.
    setOutputUsage(kDeviceStateRequest, true);
}

bool OrvelCommand::VOIPLink(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("VOIPLink"), kLoggerPlain);
    // Pulses the link usage alone. setAudioEnable sends the same pulse but writes the audio
    // feature flag first.
    return pulse(on ? kAudioLinkOn : kAudioLinkOff) == DM_RESULT_SUCCESS;
}

DMResult OrvelCommand::GetInputReport(uint8_t* buffer, int32_t length)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("GetInputReport"), kLoggerPlain);
    // The check also protects the cast below, where a negative length would become a very large
    // unsigned one.
    if (length < 1 || !buffer)
        return DM_RESULT_INVALID_ARGUMENT;
    return ReadInputCT(buffer, static_cast<uint32_t>(length));
}

DMResult OrvelCommand::SetOutputReport(const uint8_t* buffer, int32_t length)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("SetOutputReport"), kLoggerPlain);
    // A second scope inside the first, so this call leaves two nested traces, the inner one under
    // the name WriteOutputCT.
    KRV_TRACE_SCOPE(ORVEL_NAME("WriteOutputCT"), kLoggerPlain);
    if (length < 1 || !buffer)
        return DM_RESULT_INVALID_ARGUMENT;
    if (!attributes_)
        return DM_RESULT_ERROR;
    UsageHandle object(attributes_->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->WriteOutputControlTransfer(buffer, static_cast<uint32_t>(length));
}

// --- call control ---

DMResult OrvelCommand::setHeadsetMute(bool mute)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setHeadsetMute"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        uint32_t state = 0;
        const DMResult read = readFeatureValue(kCallMuteState, &state);
        if (read != DM_RESULT_SUCCESS)
            return read;
        if (state == 0x3F)
            return mute ? setMOCMute(false) : DM_RESULT_SUCCESS;
        // The low four bits form two pairs, 0 with 1 and 2 with 3. This method writes bits 0 and
        // 2; bits 1 and 3 are only looked at, and a set one makes it leave its pair alone.
        const bool b0 = state & 1, b1 = state & 2, b2 = state & 4, b3 = state & 8;
        bool ok = true;
        if (mute) {
            // From state 0, muting writes 1 and then 5, because setMuteState reads the state
            // afresh each time. From state 2 the first pair is skipped and 6 is written. From 0x0A
            // both are skipped, and the call succeeds without a write.
            if (!b0 && !b1)
                ok = setMuteState(1, true) && ok;
            if (!b2 && !b3)
                ok = setMuteState(4, true) && ok;
        } else {
            // The way back: 5 becomes 4 and then 0. The call stands to the left of "&& ok" in each
            // of these lines, so a failure in the first pair does not keep the second from being
            // tried.
            if (b0 && !b1)
                ok = setMuteState(1, false) && ok;
            if (b2 && !b3)
                ok = setMuteState(4, false) && ok;
        }
        return ok ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
    });
}

DMResult OrvelCommand::SetHeadsetMute(bool mute)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("SetHeadsetMute"), kLoggerPlain);
    return setHeadsetMute(mute);
}

bool OrvelCommand::isMOCDeviceHookEnabled()
{
    // The descriptor is asked first, so a device without this usage costs no feature read and
    // counts as not enabled.
    return attributes_ && attributes_->HasBtnUsage(kPage, kMOCDeviceHookEnabled, kFeature) &&
           flagOf(kMOCDeviceHookEnabled);
}

DMResult OrvelCommand::Hook(bool offHook)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("Hook"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        std::lock_guard<std::mutex> lock(mutex_);
        const DMResult written = writeFeatureUsage(kMOCHook, offHook);
        // The pause comes before the result is looked at, so a failed write waits 100 ms too. The
        // mutex is held meanwhile, and setAudioEnable or ForceHook on another thread waits along.
        waits_.sleep(kHookPause);
        if (written != DM_RESULT_SUCCESS)
            return written;
        // With this flag on, no pulse is sent and the answer is "not supported", although the hook
        // flag itself has been written by then.
        if (isMOCDeviceHookEnabled())
            return DM_RESULT_NOT_SUPPORTED;
        return pulse(kHookPulse);
    });
}

DMResult OrvelCommand::ForceHook(bool offHook)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("ForceHook"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        std::lock_guard<std::mutex> lock(mutex_);
        // Hook without its pause and without the question about the device hook flag: a successful
        // write is followed by the pulse at once.
        const DMResult written = writeFeatureUsage(kMOCHook, offHook);
        if (written != DM_RESULT_SUCCESS)
            return written;
        return pulse(kHookPulse);
    });
}

DMResult OrvelCommand::Flash()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("Flash"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] { return pulse(kFlash); });
}

DMResult OrvelCommand::Reject()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("Reject"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (!attributes_)
            return DM_RESULT_ERROR;
        // Checked before the pulse, because setOutputUsage would leave a record for the usage in
        // the shared output object, and that record would go along with later reports.
        if (!attributes_->HasBtnUsage(kPage, kReject, kOutput))
            return DM_RESULT_NOT_SUPPORTED;
        return pulse(kReject);
    });
}

DMResult OrvelCommand::SendDTMFKey(uint32_t)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("SendDTMFKey"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult OrvelCommand::CallRedial()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("CallRedial"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult OrvelCommand::setMOCMute(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setMOCMute"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        bool current = false;
        const DMResult read = readFeatureUsage(kMOCMute, &current);
        // A failed read changes nothing, so it does not open the window that
        // would drop a retry.
        if (read != DM_RESULT_SUCCESS)
            return read;
        {
            // A mutex of its own, held for the time check and not for the device access. Test and
            // stamp belong under one lock, or two callers could both pass the same window.
            std::lock_guard<std::mutex> lock(mocMuteMutex_);
            const auto now = waits_.now();
            // A change inside the window is dropped, and that is no failure.
            if (now - lastMocMuteChange_ < kMocMuteWindow)
                return DM_RESULT_SUCCESS;
            // Stamped before the comparison below, so a call that finds the wanted state already
            // there opens a new window as well.
            lastMocMuteChange_ = now;
        }
        if (current == on)
            return DM_RESULT_SUCCESS;
        const DMResult written = writeFeatureUsage(kMOCMute, current);
        if (written != DM_RESULT_SUCCESS)
            return written;
        return SendOCMuteSwitch();
    });
}

bool OrvelCommand::mocFlagGetter(const char* name, uint16_t usage)
{
    // The name comes from the caller, so the trace shows the public method and not this helper.
    // The barrier's result is dropped: an exception or a failed read leaves the flag at false.
    KRV_TRACE_SCOPE(name, kLoggerPlain);
    bool on = false;
    DM_xcptnet(kLoggerPlain, [&] { return readFeatureUsage(usage, &on); });
    return on;
}

DMResult OrvelCommand::mocFlagSetter(const char* name, uint16_t usage, bool on)
{
    KRV_TRACE_SCOPE(name, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] { return writeFeatureUsage(usage, on); });
}

bool OrvelCommand::getMOCHook() { return mocFlagGetter(ORVEL_NAME("getMOCHook"), kMOCHook); }
DMResult OrvelCommand::setMOCHook(bool on) { return mocFlagSetter(ORVEL_NAME("setMOCHook"), kMOCHook, on); }
bool OrvelCommand::getMOCMute() { return mocFlagGetter(ORVEL_NAME("getMOCMute"), kMOCMute); }
bool OrvelCommand::getMOCRing() { return mocFlagGetter(ORVEL_NAME("getMOCRing"), kMOCRing); }
DMResult OrvelCommand::setMOCRing(bool on) { return mocFlagSetter(ORVEL_NAME("setMOCRing"), kMOCRing, on); }
bool OrvelCommand::getMOCSpeaker() { return mocFlagGetter(ORVEL_NAME("getMOCSpeaker"), kMOCSpeaker); }
DMResult OrvelCommand::setMOCSpeaker(bool on) { return mocFlagSetter(ORVEL_NAME("setMOCSpeaker"), kMOCSpeaker, on); }
bool OrvelCommand::getMOCOnLine() { return mocFlagGetter(ORVEL_NAME("getMOCOnLine"), kMOCOnLine); }
DMResult OrvelCommand::setMOCOnLine(bool on) { return mocFlagSetter(ORVEL_NAME("setMOCOnLine"), kMOCOnLine, on); }
bool OrvelCommand::getMOCHookDropped() { return mocFlagGetter(ORVEL_NAME("getMOCHookDropped"), kMOCHookDropped); }
DMResult OrvelCommand::setMOCHookDropped(bool on)
{
    return mocFlagSetter(ORVEL_NAME("setMOCHookDropped"), kMOCHookDropped, on);
}
bool OrvelCommand::getMOCHookPending() { return mocFlagGetter(ORVEL_NAME("getMOCHookPending"), kMOCHookPending); }
DMResult OrvelCommand::setMOCHookPending(bool on)
{
    return mocFlagSetter(ORVEL_NAME("setMOCHookPending"), kMOCHookPending, on);
}

// --- IOrvelCommandInternal ---

void OrvelCommand::SetPasswordState(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("SetPasswordState"), kLoggerPlain);
    // The interface returns nothing here, so a failed write goes unreported.
    writeFeatureUsage(kPasswordProtected, on);
}
void OrvelCommand::ResetDeviceStateRequest()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("ResetDeviceStateRequest"), kLoggerPlain);
    setOutputUsage(kDeviceStateRequest, false);
}

void OrvelCommand::setBaseVersion(const std::wstring& text)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setBaseVersion"), kLoggerPlain);
    // stateMutex_ guards the three version texts against a setter and a getter running at once.
    // The getters copy the text out, so no reference to the guarded string leaves the class.
    std::lock_guard<std::mutex> lock(stateMutex_);
    baseVersion_ = text;
}
void OrvelCommand::setHeadsetVersion(const std::wstring& text)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setHeadsetVersion"), kLoggerPlain);
    std::lock_guard<std::mutex> lock(stateMutex_);
    headsetVersion_ = text;
}
void OrvelCommand::setProcessorVersion(const std::wstring& text)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setProcessorVersion"), kLoggerPlain);
    std::lock_guard<std::mutex> lock(stateMutex_);
    processorVersion_ = text;
}
void OrvelCommand::getBaseVersion(std::wstring& text)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getBaseVersion"), kLoggerPlain);
    std::lock_guard<std::mutex> lock(stateMutex_);
    text = baseVersion_;
}
void OrvelCommand::getHeadsetVersion(std::wstring& text)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getHeadsetVersion"), kLoggerPlain);
    std::lock_guard<std::mutex> lock(stateMutex_);
    text = headsetVersion_;
}
void OrvelCommand::getProcessorVersion(std::wstring& text)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getProcessorVersion"), kLoggerPlain);
    std::lock_guard<std::mutex> lock(stateMutex_);
    text = processorVersion_;
}
void OrvelCommand::setHeadsetType(uint32_t type)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setHeadsetType"), kLoggerPlain);
    headsetType_ = type;
}
void OrvelCommand::setDSPFeatures(uint32_t features)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setDSPFeatures"), kLoggerPlain);
    dspFeatures_ = features;
}
uint32_t OrvelCommand::getMuteState()
{
    // This overload gives the whole state as a number; the one that takes a mask tests bits of it.
    KRV_TRACE_SCOPE(ORVEL_NAME("getMuteState"), kLoggerPlain);
    return getCallMuteState();
}

bool OrvelCommand::getDECTMode()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getDECTMode"), kLoggerPlain);
    return flagOf(kDECTMode);
}

uint32_t OrvelCommand::getMOCStates()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getMOCStates"), kLoggerPlain);
    uint32_t mask = 0;
    // Each row costs a feature read of its own, so the mask is not a snapshot of a single moment.
    // Online and hook together give 0x10 | 0x02 = 0x12, and a flag that cannot be read adds
    // nothing.
    for (const MocStateBit& row : kMocStateBits)
        if (flagOf(row.usage))
            mask |= row.bit;
    return mask;
}

bool OrvelCommand::getMOCWindowsSpeaker()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getMOCWindowsSpeaker"), kLoggerPlain);
    return flagOf(kWindowsSpeaker);
}

bool OrvelCommand::getMOCWindowsMicrophone()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getMOCWindowsMicrophone"), kLoggerPlain);
    return flagOf(kWindowsMicrophone);
}
void OrvelCommand::SetRFLinkState(bool linked)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("SetRFLinkState"), kLoggerPlain);
    // Uses the numbers of getAudioState, 1 for on and 2 for off. The next getAudioState overwrites
    // the field with what it reads from the device.
    audioState_ = linked ? 1 : 2;
}
void OrvelCommand::setDFUMode(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setDFUMode"), kLoggerPlain);
    // While this is set, SetSignOn refuses, and registerCommand fails with it.
    dfuMode_ = on;
}

DMResult OrvelCommand::setI2CEnabled(bool on)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setI2CEnabled"), kLoggerPlain);
    const int32_t length = GetOutputReportSize();
    // Two bytes are written below, so a shorter report, or the 0 that stands for missing
    // capabilities, has to be turned away first.
    if (length < 2)
        return DM_RESULT_ERROR;
    // Sized to the device's full output report and zero filled, so the bytes behind the first two
    // are defined.
    std::vector<uint8_t> report(static_cast<size_t>(length), 0);
    report[0] = 0x0A;
    report[1] = on ? 0 : 1;
    return WriteOutput(report.data(), static_cast<uint32_t>(report.size()));
}

bool OrvelCommand::CheckCallActive()
{
    KRV_TRACE_SCOPE(ORVEL_NAME("CheckCallActive"), kLoggerPlain);
    return callActive_;
}
void OrvelCommand::setProductId(uint32_t productId)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setProductId"), kLoggerPlain);
    productId_ = productId;
}
void OrvelCommand::setVersionNumber(uint32_t versionNumber)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setVersionNumber"), kLoggerPlain);
    versionNumber_ = versionNumber;
}

DMResult OrvelCommand::setVOIPCallActive(bool active)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setVOIPCallActive"), kLoggerPlain);
    // Kept in memory for CheckCallActive. Nothing is sent to the device, so the call cannot fail.
    callActive_ = active;
    return DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
