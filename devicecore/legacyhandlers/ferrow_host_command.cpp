// The Ferrow family's host command.

#include "devicecore/legacyhandlers/ferrow_host_command.h"

#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/legacyhandlers/protection_settings.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"

#include <algorithm>
#include <cstring>

// Joins adjacent string literals at compile time, so op must itself be a literal.
#define FERROW_NAME(op) "KRVDeviceCore::FerrowHostCommand::" op

namespace KRVDeviceCore {

namespace {

// Handed to the device through the HID pipe after a good registration.
constexpr char kRegistrationText[] = "ODP,01,0000,002,1";
// Feature 2 (G616) needs a release above this one.
constexpr uint16_t kLastReleaseWithoutG616 = 44;

// Runs the body of a command through DM_xcptnet inside a log scope. The scope is declared first,
// so it is still open while the body runs and closes only after the result has been produced.
template <typename Body>
DMResult ferrowResult(const char* function, Body&& body)
{
    LogWriterScope scope(function, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, std::forward<Body>(body));
}

// The shared answer of the operations this family lacks: it opens a log scope under the caller's
// function name and touches neither the device nor any argument.
DMResult notSupported(const char* function)
{
    LogWriterScope scope(function, kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

} // namespace

FerrowHostCommand::FerrowHostCommand(IDevice* device) : RavikCommandBase(device)
{
    LogWriter_info("Creating Ferrow host command entity", FERROW_NAME("FerrowHostCommand"), kLoggerPlain);
}

FerrowHostCommand::~FerrowHostCommand() = default;

// Ends the object's life, so the command must have been created with new and the caller must not
// use the pointer afterwards. The log scope is a local that outlives the object, being closed
// after the delete; code added below the delete must not touch members.
void FerrowHostCommand::Release()
{
    LogWriterScope scope(FERROW_NAME("Release"), kLoggerPlain);
    LogWriter_info("Releasing Ferrow host command", FERROW_NAME("Release"), kLoggerPlain);
    // Straight to the destructor: the older command's Release would add its
    // own trace.
    delete this;
}

DMResult FerrowHostCommand::registerCommand(int32_t mode)
{
    // The base registration comes first, because the text may go down the pipe only once it has
    // succeeded. Any other result is returned unchanged and nothing is sent.
    const DMResult registered = RavikCommandBase::registerCommand(mode);
    if (registered == DM_RESULT_SUCCESS) {
        // The pipe's own answer does not change the registration's.
        sendHidPipeData(reinterpret_cast<const uint8_t*>(kRegistrationText),
                        static_cast<int32_t>(std::strlen(kRegistrationText)));
    }
    return registered;
}

DMResult FerrowHostCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    return ferrowResult(FERROW_NAME("getVersion"), [&] {
        // The kind is checked before the device, so an unknown kind gives "not supported" even
        // when there is no device.
        if (kind != 1)
            return DM_RESULT_NOT_SUPPORTED;
        if (!device())
            return DM_RESULT_ERROR;
        // The release number is written in hexadecimal: release 45 reads "2d" and needs a buffer
        // of at least 3 characters. A buffer that is null or too small gives
        // DM_RESULT_BUFFER_TOO_SMALL.
        return versiontext::copyVersionZeroFilled(versiontext::hexNumber(device()->getVersionNumber()), buffer,
                                                  size);
    });
}

bool FerrowHostCommand::isSupported(int32_t feature)
{
    enum class Answer { Yes, No, FromRelease45 };
    struct Row {
        int32_t feature;
        Answer answer;
    };
    // The search takes the first row with a matching number, so each feature should appear once;
    // the order of the rows has no other effect.
    static constexpr Row kRows[] = {
        {1, Answer::Yes},  {3, Answer::Yes},  {4, Answer::Yes},  {5, Answer::Yes},  {6, Answer::Yes},
        {7, Answer::Yes},  {11, Answer::Yes}, {12, Answer::Yes}, {14, Answer::Yes}, {2, Answer::FromRelease45},
        {8, Answer::No},   {9, Answer::No},   {10, Answer::No},  {13, Answer::No},
    };
    LogWriterScope scope(FERROW_NAME("isSupported"), kLoggerPlain);
    return xcptnet<bool>(kLoggerPlain, false, [&] {
        const auto row =
            std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& r) { return r.feature == feature; });
        // A feature without a row gets the same answer as one marked No, so the No rows only
        // record that the feature is known to be absent.
        if (row == std::end(kRows))
            return false;
        switch (row->answer) {
        case Answer::Yes: return true;
        case Answer::No: return false;
        // Without a device the answer is false. With one, the comparison is strict: 44 gives false
        // and 45 gives true.
        case Answer::FromRelease45: return device() && device()->getVersionNumber() > kLastReleaseWithoutG616;
        }
        return false;
    });
}

// What the family does not have.
DMResult FerrowHostCommand::hold(uint32_t, bool) { return notSupported(FERROW_NAME("hold")); }
// The pointer parameter is unnamed and never written, so the caller's variable keeps its earlier
// value. The same holds for the other unsupported getters below; callers must look at the result
// before using the output.
DMResult FerrowHostCommand::getHoldState(uint32_t, bool*) { return notSupported(FERROW_NAME("getHoldState")); }
DMResult FerrowHostCommand::getHeadsetProductName(wchar_t*, uint32_t)
{
    return notSupported(FERROW_NAME("getHeadsetProductName"));
}
DMResult FerrowHostCommand::getBatteryInfo(uint32_t*, uint32_t*, uint32_t*)
{
    return notSupported(FERROW_NAME("getBatteryInfo"));
}
DMResult FerrowHostCommand::getVOIPRingVolume(uint32_t*) { return notSupported(FERROW_NAME("getVOIPRingVolume")); }
DMResult FerrowHostCommand::setVOIPRingVolume(uint32_t) { return notSupported(FERROW_NAME("setVOIPRingVolume")); }
DMResult FerrowHostCommand::getPSTNRingVolume(uint32_t*) { return notSupported(FERROW_NAME("getPSTNRingVolume")); }
DMResult FerrowHostCommand::setPSTNRingVolume(uint32_t) { return notSupported(FERROW_NAME("setPSTNRingVolume")); }
DMResult FerrowHostCommand::getMobileRingVolume(uint32_t*)
{
    return notSupported(FERROW_NAME("getMobileRingVolume"));
}
DMResult FerrowHostCommand::setMobileRingVolume(uint32_t)
{
    return notSupported(FERROW_NAME("setMobileRingVolume"));
}
DMResult FerrowHostCommand::getToneVolume(uint32_t*) { return notSupported(FERROW_NAME("getToneVolume")); }
DMResult FerrowHostCommand::setToneVolume(uint32_t) { return notSupported(FERROW_NAME("setToneVolume")); }
DMResult FerrowHostCommand::getActiveCallRing(uint32_t*) { return notSupported(FERROW_NAME("getActiveCallRing")); }
DMResult FerrowHostCommand::setActiveCallRing(uint32_t) { return notSupported(FERROW_NAME("setActiveCallRing")); }

// Maps the value 2 to 1 and passes 0, 1 and anything above 2 on unchanged, so judging other values
// is left to the older command, whose result is returned as it is.
DMResult FerrowHostCommand::setMuteToneVolume(uint32_t value)
{
    LogWriterScope scope(FERROW_NAME("setMuteToneVolume"), kLoggerPlain);
    // The family has two steps.
    return BaseHostCommand::setMuteToneVolume(value == 2 ? 1 : value);
}

// Without attributes the switches answer 5 before the feature table is asked.
DMResult FerrowHostCommand::getSwitch(ProtectionField field, bool* enabled)
{
    // On this path the output is set to false if the caller gave a pointer, so a switch never
    // keeps a stale true, and a null pointer is accepted.
    if (!attributes()) {
        if (enabled)
            *enabled = false;
        return DM_RESULT_NOT_SUPPORTED;
    }
    // The command passes itself along with its attributes, which are known to be non-null at this
    // point.
    return getProtectionSwitch(*this, attributes(), field, enabled);
}

DMResult FerrowHostCommand::getAntiStartleEnabled(bool* enabled)
{
    return ferrowResult(FERROW_NAME("getAntiStartleEnabled"),
                        [&] { return getSwitch(ProtectionField::AntiStartle, enabled); });
}

// Unlike the getter, this does not go through getSwitch, so the attributes are not tested here;
// the flag is handed to setProtectionField as 1 or 0.
DMResult FerrowHostCommand::setAntiStartleEnabled(bool enabled)
{
    return ferrowResult(FERROW_NAME("setAntiStartleEnabled"),
                        [&] { return setProtectionField(*this, ProtectionField::AntiStartle, enabled ? 1 : 0); });
}

DMResult FerrowHostCommand::getG616Enabled(bool* enabled)
{
    // Shares getSwitch with the anti-startle getter, so missing attributes give the same false and
    // "not supported" here; only the field differs.
    return ferrowResult(FERROW_NAME("getG616Enabled"),
                        [&] { return getSwitch(ProtectionField::G616, enabled); });
}

DMResult FerrowHostCommand::setG616Enabled(bool enabled)
{
    return ferrowResult(FERROW_NAME("setG616Enabled"),
                        [&] { return setProtectionField(*this, ProtectionField::G616, enabled ? 1 : 0); });
}

// The audio limit is the older command's own, checks and traces included.
DMResult FerrowHostCommand::getAudioLimit(uint32_t* value) { return BaseHostCommand::getAudioLimit(value); }

// The class name in the call is essential: without it the function would call itself endlessly. No
// log scope is opened here, as the older command writes its own traces.
DMResult FerrowHostCommand::setAudioLimit(uint32_t value) { return BaseHostCommand::setAudioLimit(value); }

} // namespace KRVDeviceCore
