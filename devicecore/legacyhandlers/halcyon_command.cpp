// The Halcyon family's host command.

#include "devicecore/legacyhandlers/halcyon_command.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/legacyhandlers/brisk_command.h"
#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/legacyhandlers/protection_settings.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/idisposable.h"

#include <algorithm>
#include <cwchar>
#include <memory>

// Translates host calls into reads and writes of HID usages on the headset. Public methods open a
// trace scope and run their body behind an exception barrier, most of them through one shared
// helper, so a call made from another method shows up nested in the log. Lines are looked up in a
// small table that says which usages link, show and hold each of them. Protection settings go to
// shared field helpers, and mobile calls are built as raw output reports. Most methods depend on
// the device's attributes or usages being present and answer with a result code when they are not.
#define HALCYON_NAME(op) "KRVDeviceCore::HalcyonCommand::" op

namespace KRVDeviceCore {

namespace {

// The usage page that goes with the usage ids below wherever this code names a page itself.
constexpr uint16_t kPage = 0xFFA0;
constexpr int kInputReport = 0, kOutputReport = 1;

namespace usage {
constexpr uint16_t kAudioEnable = 0xA1;    // output button
constexpr uint16_t kAudioLinkState = 0xA5; // feature value
constexpr uint16_t kHeadsetMute = 0xB5;    // output button
constexpr uint16_t kAudioLocation = 0xC6;  // input button
constexpr uint16_t kDECTMode = 0xD6;       // input button
constexpr uint16_t kMobileCall = 0x30;     // its input report's id is the command report's
} // namespace usage

// The three lines: how each is linked, and its active, connected and hold usages.
struct Line {
    uint16_t link;        // output usage
    // Decides in setActiveLink between setOutputValue and setOutputUsage; only the mobile line
    // uses the value form.
    bool linkIsValue;     // an output value written as 0 or 1, else a button
    uint16_t active;      // input button
    // Zero works as a marker here, so isLineConnected answers not supported instead of reading
    // usage 0.
    uint16_t connected;   // input button; 0: the line has none
    uint16_t hold;        // feature button
};
constexpr Line kLines[] = {
    {0xAC, false, 0xD3, 0, 0x23},    // PSTN
    {0xA1, false, 0xD4, 0, 0x22},    // VOIP
    {0xAD, true, 0xD2, 0x34, 0x24},  // mobile
};

const Line* lineOf(uint32_t line) { return line < std::size(kLines) ? &kLines[line] : nullptr; }

// Mobile-call commands (byte 2 of the command report) and the status request's code.
constexpr uint8_t kCommandCode = 0x61, kStatusCode = 0x5F;
// kDial serves two purposes: followed by digits it dials them, and sent alone it is the redial
// command.
constexpr uint8_t kAnswer = 0x00, kEnd = 0x02, kDial = 0x03;

// The scope is opened before the body runs and closed after it, so whatever the body calls is
// traced inside it. A return in the body leaves only the lambda, and its value becomes the
// method's result.
template <typename Body>
DMResult halcyonResult(const char* function, Body&& body)
{
    LogWriterScope scope(function, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, std::forward<Body>(body));
}

// Zero means that the component has no firmware usage, and both version methods test for it.
// Component 1 is deliberately not in this list of usages: getVersion takes it from the device's
// version number.
uint16_t firmwareUsage(int32_t component)
{
    switch (component) {
    case 2: return 0x84;
    case 3: return 0x85;
    case 4: return 0x91;
    case 5: return 0x8D;
    case 6: return 0x86;
    default: return 0;
    }
}

} // namespace

// The base constructor has finished before this scope opens, so its trace comes before this one
// and not inside it.
HalcyonCommand::HalcyonCommand(IDevice* device) : BaseHostCommand(device)
{
    LogWriterScope scope(HALCYON_NAME("HalcyonCommand"), kLoggerPlain);
}

HalcyonCommand::~HalcyonCommand()
{
    LogWriterScope scope(HALCYON_NAME("~HalcyonCommand"), kLoggerPlain);
}

// ---- IHostCommand -------------------------------------------------------------------------

bool HalcyonCommand::isSupported(int32_t feature)
{
    enum class Answer { MaskBit, Yes, No };
    struct Row {
        int32_t feature;
        Answer answer;
        uint32_t bit;
    };
    // The bit can't be computed from the feature number, as feature 12 uses 0x8. With a mask of
    // 0x5, features 1 and 3 are supported while 2 and 12 are not.
    static constexpr Row kRows[] = {
        {1, Answer::MaskBit, 0x1}, {2, Answer::MaskBit, 0x2}, {3, Answer::MaskBit, 0x4}, {12, Answer::MaskBit, 0x8},
        {4, Answer::Yes, 0},       {5, Answer::Yes, 0},       {7, Answer::Yes, 0},       {8, Answer::Yes, 0},
        {9, Answer::No, 0},
    };
    LogWriterScope scope(HALCYON_NAME("isSupported"), kLoggerPlain);
    return xcptnet<bool>(kLoggerPlain, false, [&] {
        const auto row =
            std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& r) { return r.feature == feature; });
        // Only features without a row reach the base class. Feature 9 has a row saying no, so the
        // base is not asked about it.
        if (row == std::end(kRows))
            return BaseHostCommand::isSupported(feature);
        switch (row->answer) {
        case Answer::MaskBit: return (getFeatureSupported() & row->bit) != 0;
        case Answer::Yes: return true;
        case Answer::No: return false;
        }
        // Keeps a defined answer after a switch that has no default branch; the three listed
        // answers all return earlier.
        return false;
    });
}

DMResult HalcyonCommand::getAudioState(int32_t* state)
{
    return halcyonResult(HALCYON_NAME("getAudioState"), [&] {
        uint32_t link = 0;
        if (const DMResult got = getFeatureValue(usage::kAudioLinkState, &link); got != DM_RESULT_SUCCESS)
            return got;
        // Only two link values are understood. Anything else is an error, and the caller's state
        // is left as it was.
        if (link != 0 && link != 2)
            return DM_RESULT_ERROR;
        // Link value 2 becomes state 1 and link value 0 becomes state 2, the same numbers
        // setAudioState accepts. A null pointer is allowed and still yields the result code.
        if (state)
            *state = link == 2 ? 1 : 2;
        return DM_RESULT_SUCCESS;
    });
}

DMResult HalcyonCommand::setAudioState(int32_t state)
{
    return halcyonResult(HALCYON_NAME("setAudioState"), [&] {
        // State 1 presses the audio button and state 2 releases it. Other states are refused
        // before anything is written.
        if (state != 1 && state != 2)
            return DM_RESULT_NOT_SUPPORTED;
        return setOutputUsage(usage::kAudioEnable, state == 1 ? 1 : 0);
    });
}

DMResult HalcyonCommand::registerCommand(int32_t mode)
{
    // The settle constant comes from the Brisk command's header, so changing it there changes
    // Halcyon's registration too.
    return halcyonResult(HALCYON_NAME("registerCommand"),
                         [&] { return registerSteps(mode, kBriskRegistrationSettle); });
}

// Chooses the source of the text by component: 1 is the device's own version number, 2 to 6 are
// read from the headset, and others are not supported. The buffer is handled only at the end, by
// copyVersionText, so a failed read leaves it alone.
DMResult HalcyonCommand::getVersion(int32_t component, wchar_t* buffer, int32_t size)
{
    return halcyonResult(HALCYON_NAME("getVersion"), [&] {
        std::wstring text;
        if (component == 1) {
            if (!device())
                return DM_RESULT_ERROR;
            text = versiontext::hexNumber(device()->getVersionNumber());
        } else if (firmwareUsage(component) != 0) {
            if (const DMResult got = GetFirmwareVersion(component, text); got != DM_RESULT_SUCCESS)
                return got;
        } else {
            return DM_RESULT_NOT_SUPPORTED;
        }
        return versiontext::copyVersionText(text, buffer, size);
    });
}

// Reads one firmware value through a usage object made for this call: add the usage, get the
// report, read it from the device, then take the value out and format it for the component.
DMResult HalcyonCommand::GetFirmwareVersion(int32_t component, std::wstring& text)
{
    return halcyonResult(HALCYON_NAME("GetFirmwareVersion"), [&] {
        // Cleared first, so no failure path can leave an older version in the caller's string.
        text.clear();
        const uint16_t usageId = firmwareUsage(component);
        if (usageId == 0)
            return DM_RESULT_INVALID_ARGUMENT;
        if (!attributes())
            return DM_RESULT_ERROR;
        // The smart pointer disposes of the usage object on every return below, including the
        // early ones.
        const std::unique_ptr<IDeviceUsage, IDisposableDeleter> object(attributes()->GetDeviceUsage(kInputReport));
        if (!object)
            return DM_RESULT_ERROR;
        object->AddUsage(kPage, usageId);
        // The report's own errors are the answer, as the layer gives them.
        uint8_t* report = nullptr;
        // The report pointer and its length are needed only to make the call; the value is later
        // taken through GetData.
        uint32_t length = 0;
        if (const DMResult got = object->GetReport(&report, &length); got != DM_RESULT_SUCCESS)
            return got;
        if (const DMResult read = object->ReadInput(); read != DM_RESULT_SUCCESS)
            return read;
        // A report without the value gives the empty text.
        uint32_t value = 0;
        if (object->GetData(kPage, usageId, &value) != DM_RESULT_SUCCESS)
            return DM_RESULT_SUCCESS;
        text = versiontext::halcyonFirmware(component, value);
        return DM_RESULT_SUCCESS;
    });
}

// ---- IHostCommandExt: lines and links -----------------------------------------------------

DMResult HalcyonCommand::setHeadsetMute(bool mute)
{
    return halcyonResult(HALCYON_NAME("setHeadsetMute"), [&] {
        // Asks for the button first, so a headset without it gets an error and no write is tried.
        // getAudioLocation makes the same kind of test but answers not supported.
        if (!attributes() || !attributes()->HasBtnUsage(kPage, usage::kHeadsetMute, kOutputReport))
            return DM_RESULT_ERROR;
        return setOutputUsage(usage::kHeadsetMute, mute ? 1 : 0);
    });
}

DMResult HalcyonCommand::setActiveLink(uint32_t line, bool active)
{
    return halcyonResult(HALCYON_NAME("setActiveLink"), [&] {
        const Line* row = lineOf(line);
        if (!row)
            return DM_RESULT_ERROR;
        if (row->linkIsValue)
            return setOutputValue(row->link, active ? 1 : 0);
        return setOutputUsage(row->link, active ? 1 : 0);
    });
}

DMResult HalcyonCommand::isLineActive(uint32_t line, bool* active)
{
    return halcyonResult(HALCYON_NAME("isLineActive"), [&] {
        const Line* row = lineOf(line);
        return row ? getInputUsage(row->active, active) : DM_RESULT_INVALID_ARGUMENT;
    });
}

DMResult HalcyonCommand::isLineConnected(uint32_t line, bool* connected)
{
    return halcyonResult(HALCYON_NAME("isLineConnected"), [&] {
        const Line* row = lineOf(line);
        if (!row)
            return DM_RESULT_INVALID_ARGUMENT;
        // Only the mobile line has a connected usage, 0x34; PSTN and VOIP answer not supported.
        return row->connected ? getInputUsage(row->connected, connected) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult HalcyonCommand::hold(uint32_t line, bool on)
{
    return halcyonResult(HALCYON_NAME("hold"), [&] {
        const Line* row = lineOf(line);
        if (!row)
            return DM_RESULT_INVALID_ARGUMENT;
        // The value read is never compared. The read serves as a test that the hold button can be
        // reached: if it fails, its error is returned and nothing is written. Asking for the state
        // already in force still writes.
        bool current = false;
        if (const DMResult got = getFeatureUsage(row->hold, &current); got != DM_RESULT_SUCCESS)
            return got;
        return setFeatureUsage(row->hold, on);
    });
}

DMResult HalcyonCommand::getHoldState(uint32_t line, bool* held)
{
    return halcyonResult(HALCYON_NAME("getHoldState"), [&] {
        const Line* row = lineOf(line);
        return row ? getFeatureUsage(row->hold, held) : DM_RESULT_INVALID_ARGUMENT;
    });
}

DMResult HalcyonCommand::getAudioLocation(uint32_t* location)
{
    return halcyonResult(HALCYON_NAME("getAudioLocation"), [&] {
        if (!attributes() || !attributes()->HasBtnUsage(kPage, usage::kAudioLocation, kInputReport))
            return DM_RESULT_NOT_SUPPORTED;
        bool set = false;
        const DMResult got = getInputUsage(usage::kAudioLocation, &set);
        // The caller's value changes only after a successful read, and a null pointer is
        // tolerated.
        if (got == DM_RESULT_SUCCESS && location)
            *location = set ? 1 : 0;
        return got;
    });
}

DMResult HalcyonCommand::getDECTMode(bool* enabled)
{
    return halcyonResult(HALCYON_NAME("getDECTMode"), [&] { return getInputUsage(usage::kDECTMode, enabled); });
}

// ---- IDeviceSettings: the protection settings ---------------------------------------------

DMResult HalcyonCommand::getAntiStartleEnabled(bool* enabled)
{
    // The protection getters pass the attributes along with the command, while the setters pass
    // only the command and the field.
    return halcyonResult(HALCYON_NAME("getAntiStartleEnabled"),
                         [&] { return getProtectionSwitch(*this, attributes(), ProtectionField::AntiStartle, enabled); });
}

DMResult HalcyonCommand::setAntiStartleEnabled(bool enabled)
{
    // The field setter takes a number, so the switch is turned into 1 or 0 here.
    return halcyonResult(HALCYON_NAME("setAntiStartleEnabled"),
                         [&] { return setProtectionField(*this, ProtectionField::AntiStartle, enabled ? 1 : 0); });
}

DMResult HalcyonCommand::getG616Enabled(bool* enabled)
{
    return halcyonResult(HALCYON_NAME("getG616Enabled"),
                         [&] { return getProtectionSwitch(*this, attributes(), ProtectionField::G616, enabled); });
}

DMResult HalcyonCommand::setG616Enabled(bool enabled)
{
    return halcyonResult(HALCYON_NAME("setG616Enabled"),
                         [&] { return setProtectionField(*this, ProtectionField::G616, enabled ? 1 : 0); });
}

DMResult HalcyonCommand::getAudioLimit(uint32_t* value)
{
    return halcyonResult(HALCYON_NAME("getAudioLimit"),
                         [&] { return getProtectionField(*this, attributes(), ProtectionField::AudioLimit, value); });
}

DMResult HalcyonCommand::setAudioLimit(uint32_t value)
{
    // The number goes on unchanged; no range is tested at this level.
    return halcyonResult(HALCYON_NAME("setAudioLimit"),
                         [&] { return setProtectionField(*this, ProtectionField::AudioLimit, value); });
}

DMResult HalcyonCommand::getTWAPeriod(uint32_t* value)
{
    return halcyonResult(HALCYON_NAME("getTWAPeriod"),
                         [&] { return getProtectionField(*this, attributes(), ProtectionField::TWAPeriod, value); });
}

DMResult HalcyonCommand::setTWAPeriod(uint32_t value)
{
    return halcyonResult(HALCYON_NAME("setTWAPeriod"),
                         [&] { return setProtectionField(*this, ProtectionField::TWAPeriod, value); });
}

// ---- IATDCommand --------------------------------------------------------------------------

DMResult HalcyonCommand::sendMobileReport(uint8_t code, const std::vector<uint8_t>& bytes,
                                          KRVHID::ReportSecrecy secrecy, bool lengthFirst)
{
    // A dial builds its bytes behind the report id and then fits them to the
    // report's length; the other commands start from a report of that length.
    int32_t length = lengthFirst ? getOutputReportSize() : 0;
    // The flag also settles which failure is met first: with the length asked first, the size call
    // comes before the id lookup, otherwise after it.
    uint8_t reportId = 0;
    if (const DMResult got = getInputReportIDForUsage(usage::kMobileCall, &reportId); got != DM_RESULT_SUCCESS)
        return got;
    if (!lengthFirst)
        length = getOutputReportSize();
    // The report needs room for at least its id and the code.
    if (length < 2)
        return DM_RESULT_ERROR;
    std::vector<uint8_t> report{reportId, code};
    report.insert(report.end(), bytes.begin(), bytes.end());
    // Pads with zeros or cuts to the exact report length. With a length of 6, ending a call gives
    // the id, 0x61, 0x02 and three zeros.
    report.resize(static_cast<size_t>(length), 0);
    return writeOutput(std::move(report), secrecy);
}

// Sends a command that is a single byte. The call methods below go through it, so the log shows
// its trace inside theirs.
DMResult HalcyonCommand::sendHidPipeData(uint8_t command)
{
    return halcyonResult(HALCYON_NAME("sendHidPipeData"),
                         [&] { return sendMobileReport(kCommandCode, {command}, KRVHID::ReportSecrecy::Plain, true); });
}

DMResult HalcyonCommand::AnswerMobileCall()
{
    return halcyonResult(HALCYON_NAME("AnswerMobileCall"), [&] { return sendHidPipeData(kAnswer); });
}

DMResult HalcyonCommand::EndMobileCall()
{
    return halcyonResult(HALCYON_NAME("EndMobileCall"), [&] { return sendHidPipeData(kEnd); });
}

DMResult HalcyonCommand::Redial()
{
    // Uses the dial command without digits; MakeMobileCall sends the same command followed by the
    // number.
    return halcyonResult(HALCYON_NAME("Redial"), [&] { return sendHidPipeData(kDial); });
}

DMResult HalcyonCommand::MakeMobileCall(const wchar_t* number, uint32_t length)
{
    return halcyonResult(HALCYON_NAME("MakeMobileCall"), [&] {
        // Must come before the string is built, because constructing a std::wstring from a null
        // pointer is undefined. The number also has to end in a terminator, since the given length
        // is not used when reading it.
        if (!number)
            return DM_RESULT_INVALID_ARGUMENT;
        const std::wstring text(number);
        // The whole text must be valid, even if only its beginning is dialled. The length test
        // keeps the loop below inside the string: for 5551234 a length of 3 dials 555 and a length
        // of 8 is refused.
        if (!isMobileNumberValid(text) || length > text.size())
            return DM_RESULT_INVALID_ARGUMENT;
        std::vector<uint8_t> bytes{kDial};
        // Each character is reduced to its low byte, so the digit 5 goes out as 0x35.
        for (uint32_t i = 0; i < length; ++i)
            bytes.push_back(static_cast<uint8_t>(text[i] & 0xFF));
        // The dialled digits stay out of the log's dump of the report.
        return sendMobileReport(kCommandCode, bytes, KRVHID::ReportSecrecy::Secret, false);
    });
}

DMResult HalcyonCommand::GetMobileCallStatus()
{
    // Only sends the request, with its own code and no further bytes. The result tells whether
    // sending worked, not what state the call is in.
    return halcyonResult(HALCYON_NAME("GetMobileCallStatus"),
                         [&] { return sendMobileReport(kStatusCode, {}, KRVHID::ReportSecrecy::Plain, true); });
}

// Returns a pointer into a member copy, so it stays valid after the method ends, but only until
// the next call replaces that copy. The lock covers the copying and not the caller's later
// reading, so callers should take their own copy promptly.
const wchar_t* HalcyonCommand::getCallerId()
{
    LogWriterScope scope(HALCYON_NAME("getCallerId"), kLoggerPlain);
    std::lock_guard<std::mutex> hold(callerIdMutex_);
    callerIdCopy_ = callerId();
    return callerIdCopy_.c_str();
}

DMResult HalcyonCommand::reservedMobileCall(void*)
{
    return halcyonResult(HALCYON_NAME("reservedMobileCall"), [] { return DM_RESULT_NOT_SUPPORTED; });
}

} // namespace KRVDeviceCore
