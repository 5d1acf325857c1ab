// The Brisk family's host command.

#include "devicecore/legacyhandlers/brisk_command.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/legacyhandlers/protection_settings.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/idisposable.h"

#include <algorithm>
#include <cwctype>
#include <memory>

// Implements a host command for one device family by turning each call into a vendor-page usage
// read or write, a protection-field access, or a raw output report, and passing the rest to
// BaseHostCommand. Most entry points that return a DMResult run their body through briskResult,
// which opens a log scope and then an exception barrier; simple forwarders open only the scope.
// Some calls choose their path at run time from the device's attributes, so the same method may
// use this family's usage on one device and the base layout on another. Version queries go through
// a component-to-usage table, an input report read and a text formatter before the result is
// copied to the caller.
#define BRISK_NAME(op) "KRVDeviceCore::BriskCommand::" op

namespace KRVDeviceCore {

namespace {

namespace usage {
constexpr uint16_t kAudioEnable = 0xA1;    // output button
constexpr uint16_t kDocksense = 0xA3;      // feature button
constexpr uint16_t kAudioLinkState = 0xA5; // feature value
constexpr uint16_t kVOIPRing = 0xC7;       // feature value, without 0xC8
constexpr uint16_t kBaseRingLayout = 0xC8;
} // namespace usage

constexpr int kInputReport = 0, kFeatureReport = 2;
constexpr uint16_t kVendorPage = 0xFFA0;
constexpr uint8_t kPasswordReportId = 0x03, kPasswordCode = 0x10;
constexpr size_t kPasswordHeader = 3; // id, code and at least one zero

// Runs body inside the exception barrier with the log scope opened first, so the scope is still
// open while an exception is being handled. Helpers such as SetPassword that allocate but have no
// barrier of their own rely on their caller having come through here.
template <typename Body>
DMResult briskResult(const char* function, Body&& body)
{
    LogWriterScope scope(function, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, std::forward<Body>(body));
}

DMResult notSupported(const char* function)
{
    LogWriterScope scope(function, kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

// Maps a version component to the input usage that carries its firmware number. Zero doubles as
// "no such component": getVersion tests it to refuse a request and getFirmwareVersion to return
// empty text, so a real usage must never be zero.
uint16_t firmwareUsage(int32_t component)
{
    switch (component) {
    case 2: return 0x84;
    case 3: return 0x85;
    case 5: return 0x8D;
    default: return 0;
    }
}

// The text up to its first white space, leading white space skipped.
std::wstring firstWord(const std::wstring& text)
{
    // For example "  1.20 beta" gives "1.20". Text that is empty or all white space leaves both
    // iterators at the end and gives an empty string.
    const auto begin = std::find_if(text.begin(), text.end(), [](wchar_t c) { return !std::iswspace(c); });
    // A null character also ends the word, so padding left inside the string is not carried into
    // the version text.
    const auto end = std::find_if(begin, text.end(), [](wchar_t c) { return c == L'\0' || std::iswspace(c); });
    return {begin, end};
}

} // namespace

BriskCommand::BriskCommand(IDevice* device) : BaseHostCommand(device)
{
    LogWriterScope scope(BRISK_NAME("BriskCommand"), kLoggerPlain);
}

BriskCommand::~BriskCommand() = default;

void* BriskCommand::operator new(std::size_t size)
{
    // Uses the global allocator, matching the global delete in the class's operator delete; the
    // two must be changed together.
    return ::operator new(size);
}

void BriskCommand::operator delete(void* memory)
{
    // By the time this runs the destructor has finished, so only the raw memory may be handled
    // here.
    KRV_TRACE_SCOPE(BRISK_NAME("operator delete"), kLoggerPlain);
    ::operator delete(memory);
}

void BriskCommand::Release()
{
    // The scope is a local built from a literal, so closing it after the delete below does not
    // touch the destroyed object. Nothing after that delete may use a member.
    LogWriterScope scope(BRISK_NAME("Release"), kLoggerPlain);
    // Straight to the destructor and the class's operator delete: the older
    // command's Release would add its own trace.
    delete this;
}

// ---- IHostCommand -------------------------------------------------------------------------

DMResult BriskCommand::GetAudioLinkState(int32_t* state)
{
    // Reads the link value from the feature report and reduces it to two states: 2 becomes 1,
    // while 0, 1, 3, 4 and 5 become 2. These are the same two numbers that SetAudioState accepts.
    return briskResult(BRISK_NAME("GetAudioLinkState"), [&] {
        uint32_t link = 0;
        if (const DMResult got = getFeatureValue(usage::kAudioLinkState, &link); got != DM_RESULT_SUCCESS)
            return got;
        // Values from 6 up are refused before the output is written, so the caller's variable
        // keeps its old content on this path and on a failed read.
        if (link > 5)
            return DM_RESULT_ERROR;
        // A null pointer is allowed; the call then only reports whether the link value could be
        // read and was in range.
        if (state)
            *state = link == 2 ? 1 : 2;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BriskCommand::getAudioState(int32_t* state)
{
    LogWriterScope scope(BRISK_NAME("getAudioState"), kLoggerPlain);
    // The call opens its own scope and barrier inside this one, so the trace shows both names.
    return GetAudioLinkState(state);
}

DMResult BriskCommand::setAudioEnable(bool on)
{
    LogWriterScope scope(BRISK_NAME("setAudioEnable"), kLoggerPlain);
    return setOutputUsage(usage::kAudioEnable, on ? 1 : 0);
}

DMResult BriskCommand::SetAudioState(int32_t state)
{
    return briskResult(BRISK_NAME("SetAudioState"), [&] {
        // State 1 switches audio on and 2 switches it off. Anything else is refused before a
        // report is sent, so that a stray value is not taken for "off".
        if (state != 1 && state != 2)
            return DM_RESULT_NOT_SUPPORTED;
        return setAudioEnable(state == 1);
    });
}

DMResult BriskCommand::setAudioState(int32_t state)
{
    LogWriterScope scope(BRISK_NAME("setAudioState"), kLoggerPlain);
    return SetAudioState(state);
}

DMResult BriskCommand::registerCommand(int32_t mode)
{
    // The steps are shared with the inherited code; this family supplies only its own settle
    // value.
    return briskResult(BRISK_NAME("registerCommand"),
                       [&] { return registerSteps(mode, kBriskRegistrationSettle); });
}

DMResult BriskCommand::getVersion(int32_t component, wchar_t* buffer, int32_t size)
{
    // Component 1 is formatted in hexadecimal from the device's version number, while 2, 3 and 5
    // are read from the device as firmware numbers. Either text is cut to its first word before it
    // is copied out.
    return briskResult(BRISK_NAME("getVersion"), [&] {
        std::wstring text;
        if (component == 1) {
            if (!device())
                return DM_RESULT_ERROR;
            text = versiontext::hexNumber(device()->getVersionNumber());
        } else if (firmwareUsage(component) != 0) {
            text = getFirmwareVersion(component);
        } else {
            return DM_RESULT_NOT_SUPPORTED;
        }
        // Checked after the component, so an unknown component reports "not supported" even when
        // the buffer size is zero.
        if (size == 0)
            return DM_RESULT_ERROR;
        return versiontext::copyVersionText(firstWord(text), buffer, size);
    });
}

bool BriskCommand::isSupported(int32_t feature)
{
    // How a feature is answered: by a bit of the supported-feature mask, by a fixed yes, or by
    // looking for the docksense button in the device's attributes.
    enum class Answer { MaskBit, Yes, Docksense };
    struct Row {
        int32_t feature;
        Answer answer;
        uint32_t bit;
    };
    // The bit column matters only for MaskBit rows and does not follow the feature number: feature
    // 3 uses 0x4 and feature 12 uses 0x8. A mask of 0x9 therefore means features 1 and 12 are
    // supported, but 2 and 3 are not.
    static constexpr Row kRows[] = {
        {1, Answer::MaskBit, 0x1}, {2, Answer::MaskBit, 0x2}, {3, Answer::MaskBit, 0x4}, {12, Answer::MaskBit, 0x8},
        {4, Answer::Yes, 0},       {7, Answer::Yes, 0},       {8, Answer::Yes, 0},       {9, Answer::Yes, 0},
        {5, Answer::Docksense, 0},
    };
    LogWriterScope scope(BRISK_NAME("isSupported"), kLoggerPlain);
    return xcptnet<bool>(kLoggerPlain, false, [&] {
        const auto row =
            std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& r) { return r.feature == feature; });
        // Features without a row are left to the base class, so adding a row here overrides the
        // base answer for that number.
        if (row == std::end(kRows))
            return BaseHostCommand::isSupported(feature);
        switch (row->answer) {
        case Answer::MaskBit: return (getFeatureSupported() & row->bit) != 0;
        case Answer::Yes: return true;
        case Answer::Docksense: return isDocksenceSupported();
        }
        return false;
    });
}

bool BriskCommand::isDocksenceSupported()
{
    LogWriterScope scope(BRISK_NAME("isDocksenceSupported"), kLoggerPlain);
    // Support is judged by the button being declared in the feature report, not by its current
    // value. A device without attributes counts as unsupported.
    return attributes() && attributes()->HasBtnUsage(0xFFA0, usage::kDocksense, kFeatureReport);
}

std::wstring BriskCommand::getFirmwareVersion(int32_t component)
{
    LogWriterScope scope(BRISK_NAME("getFirmwareVersion"), kLoggerPlain);
    // Read here rather than through the base's input-value read, which
    // writes a trace of its own.
    const uint16_t usageId = firmwareUsage(component);
    // Each failure in this method returns empty text instead of an error code, so getVersion goes
    // on to hand an empty string to the copy step.
    if (usageId == 0 || !attributes())
        return {};
    // The smart pointer disposes of the usage object on every return path, including the early
    // ones below.
    const std::unique_ptr<IDeviceUsage, IDisposableDeleter> object(attributes()->GetDeviceUsage(kInputReport));
    if (!object)
        return {};
    // The order matters: the usage is added before the report is requested, and the report is
    // filled by ReadInput before GetData extracts the value from it.
    object->AddUsage(kVendorPage, usageId);
    uint8_t* report = nullptr;
    uint32_t length = 0;
    if (object->GetReport(&report, &length) != DM_RESULT_SUCCESS || object->ReadInput(report, length) != DM_RESULT_SUCCESS)
        return {};
    uint32_t value = 0;
    if (object->GetData(kVendorPage, usageId, report, length, &value) != DM_RESULT_SUCCESS)
        return {};
    // The component goes along with the raw number because the formatter needs both to produce the
    // text.
    return versiontext::briskFirmware(component, value);
}

// ---- IHostCommandExt ----------------------------------------------------------------------

DMResult BriskCommand::sendSerialNumberReq(int32_t kind)
{
    LogWriterScope scope(BRISK_NAME("sendSerialNumberReq"), kLoggerPlain);
    return BaseHostCommand::sendSerialNumberReq(kind);
}

DMResult BriskCommand::getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size)
{
    LogWriterScope scope(BRISK_NAME("getSerialNumber"), kLoggerPlain);
    return BaseHostCommand::getSerialNumber(kind, buffer, size);
}

// ---- IDeviceSettings ----------------------------------------------------------------------

DMResult BriskCommand::getVOIPRing(uint32_t* value)
{
    return briskResult(BRISK_NAME("getVOIPRing"), [&] {
        if (!attributes())
            return DM_RESULT_NOT_SUPPORTED;
        // The presence of this usage selects the layout. The setter makes the same test, so that
        // reading and writing a ring value go to the same place; keep the two in step.
        if (attributes()->hasOwnPageUsage(usage::kBaseRingLayout)) {
            if (value)
                *value = 0;
            // The output was set to zero first, so the caller does not keep a stale value if the
            // base read fails without writing one.
            return BaseHostCommand::getVOIPRing(value);
        }
        uint32_t ring = 0;
        if (const DMResult got = getFeatureValue(usage::kVOIPRing, &ring); got != DM_RESULT_SUCCESS)
            return got;
        // Only 0 to 3 are accepted from the device; a larger value gives an error and leaves the
        // caller's variable unchanged.
        if (ring > 3)
            return DM_RESULT_ERROR;
        if (value)
            *value = ring;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BriskCommand::setVOIPRing(uint32_t value)
{
    return briskResult(BRISK_NAME("setVOIPRing"), [&] {
        if (!attributes())
            return DM_RESULT_NOT_SUPPORTED;
        if (attributes()->hasOwnPageUsage(usage::kBaseRingLayout))
            return BaseHostCommand::setVOIPRing(value);
        return setFeatureValue(usage::kVOIPRing, value);
    });
}

// The family has no PSTN or mobile line settings.
DMResult BriskCommand::getPSTNRing(uint32_t*) { return notSupported(BRISK_NAME("getPSTNRing")); }
// These overrides answer without touching the device or the output pointer, so a getter's caller
// must check the result before using its variable.
DMResult BriskCommand::setPSTNRing(uint32_t) { return notSupported(BRISK_NAME("setPSTNRing")); }
DMResult BriskCommand::getPSTNBandwidth(uint32_t*) { return notSupported(BRISK_NAME("getPSTNBandwidth")); }
DMResult BriskCommand::setPSTNBandwidth(uint32_t) { return notSupported(BRISK_NAME("setPSTNBandwidth")); }
DMResult BriskCommand::getPSTNRingVolume(uint32_t*) { return notSupported(BRISK_NAME("getPSTNRingVolume")); }
DMResult BriskCommand::setPSTNRingVolume(uint32_t) { return notSupported(BRISK_NAME("setPSTNRingVolume")); }
DMResult BriskCommand::getMobileRing(uint32_t*) { return notSupported(BRISK_NAME("getMobileRing")); }
DMResult BriskCommand::setMobileRing(uint32_t) { return notSupported(BRISK_NAME("setMobileRing")); }
DMResult BriskCommand::getMobileBandwidth(uint32_t*) { return notSupported(BRISK_NAME("getMobileBandwidth")); }
DMResult BriskCommand::setMobileBandwidth(uint32_t) { return notSupported(BRISK_NAME("setMobileBandwidth")); }
DMResult BriskCommand::getMobileRingVolume(uint32_t*) { return notSupported(BRISK_NAME("getMobileRingVolume")); }
DMResult BriskCommand::setMobileRingVolume(uint32_t) { return notSupported(BRISK_NAME("setMobileRingVolume")); }

DMResult BriskCommand::getAntiStartleEnabled(bool* enabled)
{
    // The switch getters deliver a bool, while the matching setters write the same protection
    // field as 1 or 0. Reading needs the device's attributes; writing goes through the command
    // alone.
    return briskResult(BRISK_NAME("getAntiStartleEnabled"),
                       [&] { return getProtectionSwitch(*this, attributes(), ProtectionField::AntiStartle, enabled); });
}

DMResult BriskCommand::setAntiStartleEnabled(bool enabled)
{
    return briskResult(BRISK_NAME("setAntiStartleEnabled"),
                       [&] { return setProtectionField(*this, ProtectionField::AntiStartle, enabled ? 1 : 0); });
}

DMResult BriskCommand::getG616Enabled(bool* enabled)
{
    return briskResult(BRISK_NAME("getG616Enabled"),
                       [&] { return getProtectionSwitch(*this, attributes(), ProtectionField::G616, enabled); });
}

DMResult BriskCommand::setG616Enabled(bool enabled)
{
    return briskResult(BRISK_NAME("setG616Enabled"),
                       [&] { return setProtectionField(*this, ProtectionField::G616, enabled ? 1 : 0); });
}

DMResult BriskCommand::getAudioLimit(uint32_t* value)
{
    // Audio limit and TWA period are passed as plain numbers in both directions, with no range
    // check at this level.
    return briskResult(BRISK_NAME("getAudioLimit"),
                       [&] { return getProtectionField(*this, attributes(), ProtectionField::AudioLimit, value); });
}

DMResult BriskCommand::setAudioLimit(uint32_t value)
{
    return briskResult(BRISK_NAME("setAudioLimit"),
                       [&] { return setProtectionField(*this, ProtectionField::AudioLimit, value); });
}

DMResult BriskCommand::getTWAPeriod(uint32_t* value)
{
    return briskResult(BRISK_NAME("getTWAPeriod"),
                       [&] { return getProtectionField(*this, attributes(), ProtectionField::TWAPeriod, value); });
}

DMResult BriskCommand::setTWAPeriod(uint32_t value)
{
    return briskResult(BRISK_NAME("setTWAPeriod"),
                       [&] { return setProtectionField(*this, ProtectionField::TWAPeriod, value); });
}

DMResult BriskCommand::setData(int32_t kind, const uint8_t* data, int32_t size)
{
    return briskResult(BRISK_NAME("setData"), [&] {
        // Kind 1 is taken over by this family's password report; other kinds keep the base
        // handling. The barrier opened here also covers the report allocation further down.
        if (kind == 1)
            return HandleBriskPassword(data, size);
        return BaseHostCommand::setData(kind, data, size);
    });
}

DMResult BriskCommand::HandleBriskPassword(const uint8_t* data, int32_t size)
{
    LogWriterScope scope(BRISK_NAME("HandleBriskPassword"), kLoggerPlain);
    return SetPassword(data, size);
}

// HandleBriskPassword's step that builds and sends the report.
DMResult BriskCommand::SetPassword(const uint8_t* data, int32_t size)
{
    LogWriterScope scope(BRISK_NAME("SetPassword"), kLoggerPlain);
    const int32_t length = getOutputReportSize();
    // The length is checked against the header before the subtraction, so the limit cannot go
    // negative. With a 16-byte report the password may have up to 13 bytes; with a 3-byte report
    // only an empty one fits. Null data is accepted only when the size is zero.
    if (size < 0 || length < static_cast<int32_t>(kPasswordHeader) ||
        size > length - static_cast<int32_t>(kPasswordHeader) || (size > 0 && !data))
        return DM_RESULT_ERROR;
    // The buffer has the full report length and starts as zeros, which supplies both the
    // terminator and the padding after the password.
    std::vector<uint8_t> report(static_cast<size_t>(length), 0);
    report[0] = kPasswordReportId;
    report[1] = kPasswordCode;
    // The password starts at offset 2, although three bytes are reserved. In a 16-byte report 13
    // bytes fill offsets 2 to 14, and offset 15 stays zero as the terminator.
    std::copy_n(data, size, report.begin() + 2);
    // The report is moved, not copied, so no second buffer with the password stays behind here,
    // and it is marked secret for the write path.
    return writeOutput(std::move(report), KRVHID::ReportSecrecy::Secret);
}

} // namespace KRVDeviceCore
