/*
 * Turns one input report into the events that listeners get. setInputReport takes the raw bytes,
 * decode picks a handler by the report id in byte 0, and an exception thrown on the way becomes a
 * log line and an error result. Usage reports are compared with the usage list kept from the
 * report before, so keys act on their press and release edges. Pipe reports are split at commas
 * and matched with a table of record names; a match can fill the command's cache and fire an
 * event. The usage list has no lock here, so reports must come one at a time.
 */
#include "devicecore/legacyhandlers/ravik_event.h"

#include "devicecore/events/event_args_builders.h"
#include "devicecore/legacyhandlers/ravik_command.h"
#include "devicecore/legacyhandlers/usage_list.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/device_event_args.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_internal.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

// Works by joining adjacent literals, so the argument must itself be a string literal.
#define RAVIK_NAME(op) "KRVDeviceCore::RavikEvent::" op

namespace KRVDeviceCore {

namespace {

constexpr const char* kLog = kLoggerPlain;
constexpr const char* kReportFn = RAVIK_NAME("setInputReport");
constexpr const char* kPipeFn = RAVIK_NAME("HandlePipeData");
constexpr uint16_t kVendorPage = 0xFFA0;
constexpr int kInput = 0;
constexpr uint8_t kPipeReport = 16, kWearingReport = 15;
constexpr const char* kNotHandled = "  ODP report case not handled ";

// Products whose mute key also frees the desktop microphone.
constexpr uint16_t kMixerProducts[] = {0x0417, 0x0418, 0x010A, 0x010B, 0x010C, 0x010D, 0x0124,
                                       0x0125, 0x0129, 0x012A, 0x0139, 0x013A, 0x013B, 0x013C};
// Pressed usages the older decoder handles.
constexpr USAGE kMakeUsages[] = {0x32, 0x81, 0x82, 0x8A, 0x8B, 0xA1, 0xB1, 0xB2, 0xB3, 0xB4, 0xB6, 0xB7, 0xB9,
                                 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xDD, 0xF8, 0xF9};
// Released usages the older decoder handles. 0x82 is left out because released() handles it
// itself; a make usage such as 0xB7 that is in neither place has no effect on release.
constexpr USAGE kBreakUsages[] = {0x32, 0x81, 0x8A, 0x8B, 0xA1, 0xF9};

// T is deduced from the list and from the value, so both must have exactly the same type.
template <class T, size_t N>
bool oneOf(const T (&list)[N], T value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// An optional sign, then digits only; anything else, or a value outside the
// int range, throws (not a runtime error: it is logged as " Exception").
int strictInt(const std::string& text)
{
    // Skips the sign. An empty text, or a sign alone, leaves no digits and throws just below.
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size())
        throw std::invalid_argument("not a number: " + text);
    long long value = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k])))
            throw std::invalid_argument("not a number: " + text);
        value = value * 10 + (text[k] - '0');
        // One more than INT_MAX is let through because the sign is not applied yet: 2147483648 is
        // valid as -2147483648. Checking at each digit also keeps the long long from overflowing
        // on a long text.
        if (value > static_cast<long long>(INT_MAX) + 1)
            throw std::out_of_range("out of range: " + text);
    }
    if (text[0] == '-')
        value = -value;
    // Catches the value the loop let through when it had no minus sign.
    if (value > INT_MAX || value < INT_MIN)
        throw std::out_of_range("out of range: " + text);
    return static_cast<int>(value);
}

// The record text: from byte 1 to the first NUL or the end of the report.
std::string pipeText(const uint8_t* report, int32_t length)
{
    // Needs length >= 1. A report of one byte gives an empty range and so an empty text.
    const char* begin = reinterpret_cast<const char*>(report + 1);
    const char* end = begin + (length - 1);
    return std::string(begin, std::find(begin, end, '\0'));
}

// A caller-number record keeps the number out of the log.
std::string loggable(const std::string& text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The mark is searched in the whole text, not just in the fourth field, so another ODP record
    // that holds ",031," is masked as well.
    const size_t at = upper.find(",031,");
    if (!startsWithNoCase(text, "ODP") || at == std::string::npos)
        return text;
    // Keeps the five characters of ",031," and drops the rest: "ODP,01,1100,031,R555" becomes
    // "ODP,01,1100,031,****".
    return text.substr(0, at + 5) + "****";
}

} // namespace

namespace ravik_records {

enum class Kind { ProductName, Battery, CallerId, Range062, Range066 };

// One ODP record: the name its text begins with (any case) and what its
// fifth field means. Records that fill the command need a RavikCommandBase.
struct Record {
    // Ends with a comma, so the fourth field must match whole and the value starts right after it.
    const char* name;
    Kind kind;
    bool needsCommand;
};

// No name is a prefix of another, so the order of the rows does not matter.
const Record kRecords[] = {
    {"ODP,01,1000,006,", Kind::ProductName, true},
    {"ODP,01,1000,022,", Kind::Battery, true},
    {"ODP,01,1100,031,", Kind::CallerId, true},
    {"ODP,01,1000,062,", Kind::Range062, false},
    {"ODP,01,1000,066,", Kind::Range066, false},
};

} // namespace ravik_records

using ravik_records::Kind;

// Construction writes no line of its own: the base constructor's are all.
RavikEvent::RavikEvent(IDevice* device) : BaseDeviceEvents(device)
{
    assert(device != nullptr && "pDevice != nullptr");
    // The ids are looked up once. If there is no usage object the flags stay false and the ids of
    // 0 are not compared with a report.
    if (IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr) {
        auxReportPresent_ = usage->GetReportID(kVendorPage, 0x31, &auxReportId_) == DM_RESULT_SUCCESS;
        wearingReportPresent_ = usage->GetReportID(kVendorPage, 0x71, &wearingReportId_) == DM_RESULT_SUCCESS;
        usage->Release();
    }
}

RavikEvent::~RavikEvent() = default;

bool RavikEvent::isSecretInputReport(const uint8_t* report, int32_t length) const
{
    if (BaseDeviceEvents::isSecretInputReport(report, length))
        return true;
    // A report counts as secret when masking would change its text, so this answer and the log
    // follow the same rule.
    return report && length >= 2 && report[0] == kPipeReport && loggable(pipeText(report, length)) != pipeText(report, length);
}

// Result is an error for a null or empty report and for an exception from a handler; exceptions do
// not reach the caller.
DMResult RavikEvent::setInputReport(const uint8_t* report, int32_t length)
{
    KRV_TRACE_SCOPE(kReportFn, kLog);
    if (!report || length < 1)
        return DM_RESULT_ERROR; // "reportBuffer != nullptr && reportBufferSize > 0"
    try {
        return decode(report, length);
    } catch (const std::runtime_error& e) {
        // Here the message is logged. The errors of strictInt are logic errors, which go to the
        // handler below, so the field text they quote stays out of the log.
        LogWriter_error((std::string(kReportFn) + " Exception: " + e.what()).c_str(), kReportFn, kLog);
    } catch (...) {
        LogWriter_error((std::string(kReportFn) + " Exception").c_str(), kReportFn, kLog);
    }
    return DM_RESULT_ERROR;
}

// The fixed ids and the looked-up ones are tested in order and the first match wins; an id that
// matches none is read as a usage report. Handlers return nothing, so failure is signalled by
// throwing.
DMResult RavikEvent::decode(const uint8_t* report, int32_t length)
{
    const uint8_t id = report[0];
    // The id is compared only if the entry was found in the table.
    auto is = [&](Entry e) { return reports_[e].found && reports_[e].id == id; };
    if (id == 7)
        HandleMOCReport(report, length);
    else if (id == kWearingReport || (wearingReportPresent_ && id == wearingReportId_))
        wearingRead(report, length);
    else if (id == kPipeReport)
        HandlePipeData(report, length);
    else if (is(kLiskVersion))
        GetLiskVersion(report, length);
    else if ((auxReportPresent_ && id == auxReportId_) || is(kSecond30))
        ; // consumed without effect
    else
        usageReport(report, length);
    return DM_RESULT_SUCCESS;
}

void RavikEvent::headsetState(HeadsetStateEventArgs args)
{
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

void RavikEvent::wearingRead(const uint8_t* report, int32_t length)
{
    uint32_t value = 0;
    if (!readValue(0x71, report, length, value))
        return;
    HeadsetStateEventArgs args;
    // Values 2 and 5 give kind 7, all others kind 6.
    args.kind = (value == 2 || value == 5) ? 7 : 6;
    headsetState(args);
}

void RavikEvent::dockStateRead(const uint8_t* report, int32_t length)
{
    uint32_t value = 0;
    if (!readValue(0xD0, report, length, value))
        return;
    HeadsetStateEventArgs args;
    // A dock value other than 0, 1 or 2 still fires an event, with kind 0.
    args.kind = value == 0 ? 3 : value == 1 ? 4 : value == 2 ? 9 : 0;
    headsetState(args);
}

// Works on differences: a usage held through two reports is in neither change list. With A9 down
// before and A9 and B7 down now, just B7 is handled.
void RavikEvent::usageReport(const uint8_t* report, int32_t length)
{
    // The deleter releases the usage object on every way out, also when reading the list or a
    // handler throws.
    std::unique_ptr<IDeviceUsage, void (*)(IDeviceUsage*)> usage(
        attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr, [](IDeviceUsage* u) {
            if (u)
                u->Release();
        });
    if (!usage)
        throw std::runtime_error("GetUsages failed");
    UsageList current = usageListOfReport(usage.get(), report, static_cast<uint32_t>(length));
    const UsageListChange change = usageListDifference(previousUsages_, current);
    // Presses are handled before releases when one report has both.
    for (USAGE added : change.added)
        pressed(added, report, length);
    for (USAGE removed : change.removed)
        released(removed, report, length);
    // Stored last. If a handler throws, the old list stays and the next report is compared with
    // that one.
    previousUsages_ = std::move(current);
}

void RavikEvent::pressed(USAGE usage, const uint8_t* report, int32_t length)
{
    // Tested first, so a usage in this list does not reach the branches below.
    if (oneOf(kMakeUsages, usage)) {
        ProcessMakeUsage(usage, report, length);
    } else if (usage == 0x9C || usage == 0xB5) {
        // A state that cannot be read is not a change: nothing fires.
        bool muted = false;
        if (!hostCommand_ || hostCommand_->getMute(&muted) != DM_RESULT_SUCCESS) {
            LogWriter_warn("Unable to read the mute state; mute change not reported", kReportFn, kLog);
            return;
        }
        // The second argument is true for the mixer products, whose desktop microphone follows the
        // mute key.
        MuteChanged(muted, device_ && oneOf(kMixerProducts, device_->getProductID()));
    } else if (usage == 0x80) {
        // The same report carries the battery change and the dock value, so two steps follow;
        // released() does the same.
        BatteryPowerChanged();
        dockStateRead(report, length);
    } else if (usage == 0xA9) {
        HeadsetStateEventArgs args;
        args.kind = 8;
        headsetState(args);
    } else if (usage == 0x89) {
        MobilePresenceChanged(report, length);
    } else if (usage != 0) {
        // Any other usage is a plain button press with default arguments. Usage 0 is ignored.
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, ButtonEventArgs{});
    }
}

void RavikEvent::released(USAGE usage, const uint8_t* report, int32_t length)
{
    if (oneOf(kBreakUsages, usage)) {
        ProcessBreakUsage(usage, report, length);
    } else if (usage == 0x80) {
        BatteryPowerChanged();
        dockStateRead(report, length);
    } else if (usage == 0x82) {
        // The kind 2 event goes out whatever the command is; the reset of name and battery needs a
        // Ravik command.
        headsetState(makeHeadsetTextEventArgs(2, deviceId().c_str(), ""));
        auto* command = dynamic_cast<RavikCommandBase*>(hostCommand_);
        if (!command)
            return;
        // The cache is cleared before the kind 11 event, so a listener that asks the command finds
        // the reset values.
        command->storeProductName(L"");
        command->storeBatteryInfo(0, 0, 0);
        HeadsetStateEventArgs args;
        args.kind = 11;
        headsetState(args);
    } else if (usage == 0x89) {
        MobilePresenceChanged(report, length);
    }
}

// Texts with fewer than five fields cannot hold a record value. Those that do not begin with ODP
// are read as the older binary codes instead.
void RavikEvent::HandlePipeData(const uint8_t* report, int32_t length)
{
    if (!report || length < 1)
        return;
    const std::string text = pipeText(report, length);
    // Logged before any matching, so dropped and unhandled records leave this line too, with a
    // caller number masked.
    LogWriter_debug((std::string(kPipeFn) + " ODP received: " + loggable(text)).c_str(), kPipeFn, kLog);
    const std::vector<std::string> fields = SplitString(text, ",");
    if (fields.size() < 5) {
        if (startsWithNoCase(text, "ODP"))
            LogWriter_debug((std::string(kPipeFn) + kNotHandled).c_str(), kPipeFn, kLog);
        else if (length >= 2)
            baseEventCode(report, length);
        return;
    }
    for (const auto& candidate : ravik_records::kRecords) {
        if (!startsWithNoCase(text, candidate.name))
            continue;
        // The name covers fields 0 to 3, so the value is field 4, up to the next comma.
        record(candidate, fields[4]);
        return;
    }
    if (startsWithNoCase(text, "ODP"))
        LogWriter_debug((std::string(kPipeFn) + kNotHandled).c_str(), kPipeFn, kLog);
}

// Byte 1 is read as a number although it is also the first character of the text: 80 is 'P' in
// ASCII. The caller has checked that the report holds at least two bytes.
void RavikEvent::baseEventCode(const uint8_t* report, int32_t length)
{
    switch (report[1]) {
    case 17: PasswordReceived(report, length); break;
    case 22: FeatureMaskReceived(report, length); break;
    case 80: BaseSerialNumberReceived(report, length); break;
    case 82: HeadsetSerialNumberReceived(report, length); break;
    default: LogWriter_debug((std::string(kPipeFn) + " OP case not handled ").c_str(), kPipeFn, kLog); break;
    }
}

void RavikEvent::record(const ravik_records::Record& kind, const std::string& value)
{
    // Null when no command is attached or when it belongs to another family. The range records do
    // not use it.
    auto* command = dynamic_cast<RavikCommandBase*>(hostCommand_);
    if (kind.needsCommand && !command)
        return; // another family's command: the record is dropped
    switch (kind.kind) {
    case Kind::ProductName: {
        // The cache gets the whole name, while the event carries at most its first 63 characters.
        command->storeProductName(NarrowToWide(value));
        headsetState(makeHeadsetTextEventArgs(10, deviceId().c_str(), value.substr(0, 63).c_str()));
        break;
    }
    case Kind::Battery: {
        if (value.size() < 5)
            return;
        // For "31202" the level is 3 + 1 = 4, the life 120 and the charging state 2 + 1 = 3. All
        // three are converted before anything is stored, so a bad digit leaves the cache as it
        // was.
        const int level = strictInt(value.substr(0, 1)) + 1;
        const int life = strictInt(value.substr(1, 3));
        const int charging = strictInt(value.substr(4, 1)) + 1;
        command->storeBatteryInfo(level, life, charging);
        HeadsetStateEventArgs args;
        args.kind = 11;
        // The event order is level, charging, life, unlike the level, life, charging order of
        // storeBatteryInfo.
        args.extra1 = static_cast<uint32_t>(level);
        args.extra2 = static_cast<uint32_t>(charging);
        args.extra3 = static_cast<uint32_t>(life);
        headsetState(args);
        break;
    }
    case Kind::CallerId: {
        // The first character is not part of the number: "R5551234" gives "5551234". With nothing
        // after it there is no event.
        const std::string number = value.size() > 1 ? value.substr(1) : std::string();
        if (number.empty())
            return;
        if (auto* internal = dynamic_cast<IHostCommandInternal*>(hostCommand_))
            internal->setCallerId(NarrowToWide(number).c_str());
        MobilePresenceEventArgs args;
        args.callState = 4;
        // Copied with its terminating NUL, and only if it fits. A longer number still fires the
        // event, but without the number.
        if (number.size() < sizeof args.callerId)
            std::memcpy(args.callerId, number.c_str(), number.size() + 1);
        presenceEvents_.stable_fire(&IMobilePresenceEventsCallback::onPresenceChanged, args);
        break;
    }
    case Kind::Range062:
    case Kind::Range066: {
        if (startsWithNoCase(value, "CMD NOT SUPPORTED"))
            return;
        // The second character decides. A value of one character gives an empty text, so strictInt
        // throws and the whole report fails.
        const int digit = strictInt(value.size() > 1 ? value.substr(1, 1) : std::string());
        HeadsetStateEventArgs args;
        args.kind = 13;
        // The same digit means different things: 0 and 1 give 2 and 1 for record 062, but 3 and 4
        // for record 066. Other digits give 0.
        if (kind.kind == Kind::Range062)
            args.subKind = digit == 0 ? 2 : digit == 1 ? 1 : 0;
        else
            args.subKind = digit == 0 ? 3 : digit == 1 ? 4 : 0;
        headsetState(args);
        break;
    }
    }
}

} // namespace KRVDeviceCore
