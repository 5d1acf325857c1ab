/*
 * Holds one HID report buffer of one report type, with a list of usages to apply to it, and moves
 * the bytes between callers, the report parser and the device. The buffer gets its size at
 * construction and is prepared for a report id later, when a call first needs it, normally from
 * the first listed usage. Setters change the buffer and a write call then sends it; a read call
 * fills it and the getters take it apart. The parser supplies both the report layout and the
 * device handle, so without it these calls fail or answer 0.
 */
#include "devicecore/hid/device_usage.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_parsing.h"
#include "devicecore/hid/to_dm_result.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/sleep_seam.h"
#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice_attributes.h"

#include <algorithm>

namespace KRVDeviceCore {
namespace {

// Page assumed by the GetReportID overload that is given a usage and no page.
constexpr uint16_t kDefaultPage = 0xFFA0;

// Joins adjacent string literals at compile time, so op has to be a literal, not a variable.
#define USAGE_NAME(op) "KRVDeviceCore::DeviceUsage::" op

// One seam serves every DeviceUsage object, so a sleep function set through setUsageDelaySleep
// changes the pause for all of them. As a function-local static it is built on first use and does
// not depend on the order in which globals are initialised.
krv::SleepSeam& delaySleep()
{
    static krv::SleepSeam seam;
    return seam;
}

KRVHID::ReportSecrecy secrecyOf(bool secret)
{
    return secret ? KRVHID::ReportSecrecy::Secret : KRVHID::ReportSecrecy::Plain;
}

void pause(std::chrono::milliseconds delay) { delaySleep().pause(delay); }

// A null owner, missing caps or an unknown report type gives 0. The object is then built with an
// empty buffer, and reportReady turns it down later instead of the constructor failing.
uint16_t reportLengthOf(IDeviceAttributes* owner, int reportType)
{
    return xcptnet<uint16_t>(0, [&]() -> uint16_t {
        const KRVHID::HIDAL_DeviceCaps* caps = owner ? owner->GetDeviceCaps() : nullptr;
        if (!caps)
            return 0;
        switch (reportType) {
        case KRVHID::HIDAL_REPORT_INPUT: return caps->inputReportByteLength;
        case KRVHID::HIDAL_REPORT_OUTPUT: return caps->outputReportByteLength;
        case KRVHID::HIDAL_REPORT_FEATURE: return caps->featureReportByteLength;
        default: return 0;
        }
    });
}

// Sends the layer's general error through the same conversion as real results, so a missing parser
// looks to the caller like a failed layer call.
DMResult layerError() { return toDMResult(KRVHID::HIDAL_ERROR); }

} // namespace

namespace testing {
void setUsageDelaySleep(std::function<void(std::chrono::milliseconds)> sleep) { delaySleep().set(std::move(sleep)); }
} // namespace testing

// The buffer length is taken from the owner's caps once, here; later calls change the bytes in
// place. The owner is used again after construction, when capabilityList asks it for the caps.
DeviceUsage::DeviceUsage(IDeviceAttributes* owner, int reportType, std::wstring devicePath,
                         std::shared_ptr<KRVHID::HIDAL_Parser> parser, uint32_t delayMs)
    : owner_(owner),
      buffer_(reportLengthOf(owner, reportType), 0),
      devicePath_(std::move(devicePath)),
      parser_(std::move(parser)),
      reportType_(reportType),
      delayMs_(delayMs)
{
}

DeviceUsage::~DeviceUsage() = default;

// The object deletes itself, so it has to come from new, and neither it nor a pointer got from
// GetReport or FindUsage may be used afterwards.
void DeviceUsage::Release() { delete this; }

KRVHID::HIDAL_Device* DeviceUsage::device() const { return parser_ ? parser_->device : nullptr; }

// Asks the owner anew on each call and picks the list that fits this object's report type. Null
// means no owner, no list or an unknown type; GetReportID answers that with "not found" and
// GetData with the layer error.
ICapabilities* DeviceUsage::capabilityList() const
{
    return xcptnet<ICapabilities*>(nullptr, [&]() -> ICapabilities* {
        if (!owner_)
            return nullptr;
        switch (reportType_) {
        case KRVHID::HIDAL_REPORT_INPUT: return owner_->getInputCaps();
        case KRVHID::HIDAL_REPORT_OUTPUT: return owner_->getOutputCaps();
        case KRVHID::HIDAL_REPORT_FEATURE: return owner_->getFeatureCaps();
        default: return nullptr;
        }
    });
}

// ---- the usage list -------------------------------------------------------

void DeviceUsage::AddUsage(uint16_t usagePage, uint16_t usage, uint32_t value)
{
    AddUsage(UsageEntry{usagePage, usage, 0, value});
}

// The value 0 matters later: SetUsage clears a listed usage whose value is 0 and sets it for any
// other value.
void DeviceUsage::AddUsage(uint16_t usagePage, uint16_t usage) { AddUsage(usagePage, usage, 0); }

// Duplicates are kept and the order counts. The first entry decides which report the buffer is
// prepared for, and it is the one the calls without a usage argument work on.
void DeviceUsage::AddUsage(const UsageEntry& entry)
{
    KRV_TRACE_SCOPE(USAGE_NAME("AddUsage"), kLoggerDeviceManager);
    usages_.push_back(entry);
}

// Compares the usage number and ignores the page, so the first of several entries with the same
// number is found. The pointer leads into the vector: a change through it alters the listed entry,
// and a later AddUsage can move the storage and leave it dangling.
UsageEntry* DeviceUsage::FindUsage(uint16_t usage)
{
    KRV_TRACE_SCOPE(USAGE_NAME("FindUsage"), kLoggerDeviceManager);
    auto it = std::find_if(usages_.begin(), usages_.end(), [&](const UsageEntry& e) { return e.usage == usage; });
    return it == usages_.end() ? nullptr : &*it;
}

// ---- preparing the own buffer ---------------------------------------------

DMResult DeviceUsage::initialize()
{
    // With nothing listed there is no usage to derive a report id from. That counts as success and
    // leaves initialized_ unset, so the first call after an AddUsage still prepares the buffer.
    if (usages_.empty())
        return DM_RESULT_SUCCESS;
    return initializeFor(usages_.front());
}

// Looks up the report id of the entry and lays out the buffer for it, once per object. Entries
// added later do not change the id, so usages listed together should belong to the same report.
DMResult DeviceUsage::initializeFor(const UsageEntry& entry)
{
    return DM_xcptnet([&] {
        if (initialized_)
            return DM_RESULT_SUCCESS;
        if (!parser_)
            return DM_RESULT_ERROR;
        uint8_t reportId = 0;
        const DMResult found = GetReportID(entry.usagePage, entry.usage, &reportId);
        // A usage the descriptor does not have is answered with the literal code 8. ReadFeature,
        // ReadInput and GetReport hand that code on, while reportReady and the write calls fold it
        // into DM_RESULT_ERROR.
        if (found == DM_RESULT_NOT_FOUND)
            return static_cast<DMResult>(8);
        if (found != DM_RESULT_SUCCESS)
            return DM_RESULT_ERROR;
        KRVHID::hidal_init_report_buffer_for_id(*parser_, type(), reportId, buffer_.data(), bufferLength());
        // Set last, so an attempt that failed on a missing parser or an unknown usage is tried
        // again by the next call.
        initialized_ = true;
        return DM_RESULT_SUCCESS;
    });
}

// Hands out a pointer into the object's own buffer, not a copy: the caller must not free it, and
// writing through it changes what WriteReport sends. Both outputs stay untouched on failure.
DMResult DeviceUsage::GetReport(uint8_t** buffer, uint32_t* length)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetReport"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!buffer || !length)
            return DM_RESULT_INVALID_ARGUMENT;
        const DMResult result = initialize();
        if (result != DM_RESULT_SUCCESS)
            return result;
        *buffer = buffer_.data();
        *length = bufferLength();
        return DM_RESULT_SUCCESS;
    });
}

bool DeviceUsage::reportReady(const char* function)
{
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (GetReport(&buffer, &length) != DM_RESULT_SUCCESS) {
        LogWriter_error("GetReport failed", function, kLoggerDeviceManager);
        return false;
    }
    // Success from GetReport is not enough, because an empty usage list succeeds even when the
    // buffer has no bytes.
    if (length == 0) {
        LogWriter_error("Invalid Report Buffer", function, kLoggerDeviceManager);
        return false;
    }
    return true;
}

// ---- setting usages and values in the own buffer --------------------------

DMResult DeviceUsage::setOrClear(const UsageEntry& entry)
{
    if (!parser_)
        return DM_RESULT_ERROR;
    return DM_xcptnet([&] {
        const uint16_t usage = entry.usage;
        uint32_t count = 1;
        const KRVHID::HIDAL_res result =
            entry.value != 0
                ? KRVHID::hidal_set_usages(*parser_, type(), entry.usagePage, &usage, &count, buffer_.data(),
                                           bufferLength())
                : KRVHID::hidal_unset_usages(*parser_, type(), entry.usagePage, &usage, &count, buffer_.data(),
                                             bufferLength());
        return toDMResult(result);
    });
}

// Applies the whole list to the own buffer without sending it; a write call has to follow. An
// empty list is an error here, although preparing the buffer accepts one.
DMResult DeviceUsage::SetUsage()
{
    KRV_TRACE_SCOPE(USAGE_NAME("SetUsage"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!reportReady(USAGE_NAME("SetUsage")))
            return DM_RESULT_ERROR;
        // Every record is applied; the first failure is the answer, so a
        // later record that succeeds cannot hide it.
        DMResult result = usages_.empty() ? DM_RESULT_ERROR : DM_RESULT_SUCCESS;
        for (const auto& entry : usages_) {
            const DMResult applied = setOrClear(entry);
            if (result == DM_RESULT_SUCCESS)
                result = applied;
        }
        return result;
    });
}

DMResult DeviceUsage::SetOutputUsage(uint8_t reportId, uint16_t usagePage, uint16_t usage, uint32_t value)
{
    return DM_xcptnet([&] {
        // The emptiness test comes first because a buffer of length 0 has no byte to look at. A
        // first byte that is not zero means an id is already in place, and the bytes written so
        // far are then kept.
        if (!buffer_.empty() && buffer_[0] == 0 && parser_)
            KRVHID::hidal_init_report_buffer_for_id(*parser_, type(), reportId, buffer_.data(), bufferLength());
        return SetOutputUsage(usagePage, usage, value);
    });
}

DMResult DeviceUsage::SetOutputUsage(uint16_t usagePage, uint16_t usage, uint32_t value)
{
    return SetOutputUsage(UsageEntry{usagePage, usage, 0, value});
}

// With value 0 this overload clears the usage.
DMResult DeviceUsage::SetOutputUsage(uint16_t usagePage, uint16_t usage) { return SetOutputUsage(usagePage, usage, 0); }

// Works on the given entry alone and does not add it to the list, so a later SetUsage knows
// nothing of it.
DMResult DeviceUsage::SetOutputUsage(const UsageEntry& entry)
{
    KRV_TRACE_SCOPE(USAGE_NAME("SetOutputUsage"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!reportReady(USAGE_NAME("SetOutputUsage")))
            return DM_RESULT_ERROR;
        return setOrClear(entry);
    });
}

// Writes into the buffer as it stands, without preparing it. SetOutputValue is the call that
// prepares first and then comes here.
DMResult DeviceUsage::SetValue(const UsageEntry& entry)
{
    KRV_TRACE_SCOPE(USAGE_NAME("SetValue"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!parser_)
            return layerError();
        return toDMResult(KRVHID::hidal_set_value(*parser_, type(), entry.usagePage, entry.usage, entry.value,
                                                  buffer_.data(), bufferLength()));
    });
}

// Takes page and usage from the first listed entry but not its stored value, which is neither used
// nor updated.
DMResult DeviceUsage::SetValue(uint32_t value)
{
    KRV_TRACE_SCOPE(USAGE_NAME("SetValue"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (usages_.empty() || !parser_)
            return DM_RESULT_ERROR;
        return toDMResult(KRVHID::hidal_set_value(*parser_, type(), usages_.front().usagePage,
                                                  usages_.front().usage, value, buffer_.data(), bufferLength()));
    });
}

DMResult DeviceUsage::SetOutputValue(uint16_t usagePage, uint16_t usage, uint32_t value)
{
    return SetOutputValue(UsageEntry{usagePage, usage, 0, value});
}

DMResult DeviceUsage::SetOutputValue(uint16_t usagePage, uint16_t usage) { return SetOutputValue(usagePage, usage, 0); }

DMResult DeviceUsage::SetOutputValue(const UsageEntry& entry)
{
    KRV_TRACE_SCOPE(USAGE_NAME("SetOutputValue"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        // A value written into a blank report before any usage is listed
        // prepares that report; a report already written to keeps its bytes.
        const bool blank = std::all_of(buffer_.begin(), buffer_.end(), [](uint8_t b) { return b == 0; });
        // An empty list would let reportReady succeed on a buffer without a report id, so the
        // entry itself supplies the id here. On a second call with the buffer still blank,
        // initializeFor sees that it has already run and returns at once.
        if (usages_.empty() && blank && initializeFor(entry) != DM_RESULT_SUCCESS) {
            LogWriter_error("GetReport failed", USAGE_NAME("SetOutputValue"), kLoggerDeviceManager);
            return DM_RESULT_ERROR;
        }
        if (!reportReady(USAGE_NAME("SetOutputValue")))
            return DM_RESULT_ERROR;
        return SetValue(entry);
    });
}

// ---- descriptor questions -------------------------------------------------

DMResult DeviceUsage::GetReportID(uint16_t usage, uint8_t* reportId) { return GetReportID(kDefaultPage, usage, reportId); }

// Searches the buttons first and then the values, so a usage present in both gets the button's
// report id. Any button result other than success leads on to the value search, and when both
// miss, *reportId keeps its old content.
DMResult DeviceUsage::GetReportID(uint16_t usagePage, uint16_t usage, uint8_t* reportId)
{
    if (!reportId)
        return DM_RESULT_INVALID_ARGUMENT;
    ICapabilities* list = capabilityList();
    if (!list)
        return DM_RESULT_NOT_FOUND;
    const DMResult button = DM_xcptnet([&] {
        const auto* caps = list->FindButtonCaps(usagePage, usage);
        if (!caps)
            return DM_RESULT_NOT_FOUND;
        *reportId = caps->reportId;
        return DM_RESULT_SUCCESS;
    });
    if (button == DM_RESULT_SUCCESS)
        return DM_RESULT_SUCCESS;
    const DMResult value = DM_xcptnet([&] {
        const auto* caps = list->FindValueCaps(usagePage, usage);
        if (!caps)
            return DM_RESULT_NOT_FOUND;
        *reportId = caps->reportId;
        return DM_RESULT_SUCCESS;
    });
    return value == DM_RESULT_SUCCESS ? DM_RESULT_SUCCESS : DM_RESULT_NOT_FOUND;
}

uint32_t DeviceUsage::GetMaxUsageListLength(uint16_t usagePage)
{
    return parser_ ? KRVHID::hidal_get_max_usage_list_len(*parser_, type(), usagePage) : 0;
}

// ---- reading usages, values and data --------------------------------------

DMResult DeviceUsage::GetUsages(uint16_t usagePage, USAGE* usageList, uint32_t* usageLength, const uint8_t* report,
                                uint32_t reportLength)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetUsages"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!parser_)
            return layerError();
        return toDMResult(
            KRVHID::hidal_get_usages(*parser_, type(), usagePage, usageList, usageLength, report, reportLength));
    });
}

// Reads the own buffer as it stands, so a ReadInput or ReadFeature has to fill it first when the
// device's state is wanted.
DMResult DeviceUsage::GetUsages(uint16_t usagePage, USAGE* usageList, uint32_t* usageLength)
{
    return GetUsages(usagePage, usageList, usageLength, buffer_.data(), bufferLength());
}

// Refreshes the value of each listed entry to 1 or 0, according to whether its usage is set in the
// own buffer. The page of the first entry alone is read and the others are matched by number, so
// the list should keep to one page. Values are rewritten even when the read fails, so look at the
// result before using them.
DMResult DeviceUsage::GetUsage()
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetUsage"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (usages_.empty() || !parser_)
            return DM_RESULT_ERROR;
        const uint32_t capacity = KRVHID::hidal_get_max_data_index(*parser_, type());
        std::vector<USAGE> set(capacity);
        uint32_t count = capacity;
        const DMResult result = GetUsages(usages_.front().usagePage, set.data(), &count);
        // Cuts off the slots that were not filled: with room for 8 and a count of 2, six zeros
        // would remain and match an entry whose usage is 0. The minimum keeps a count above the
        // capacity from growing the list.
        set.resize(std::min(count, capacity));
        for (auto& entry : usages_)
            entry.value = std::find(set.begin(), set.end(), entry.usage) != set.end() ? 1 : 0;
        return result;
    });
}

DMResult DeviceUsage::GetValue(uint16_t usagePage, uint16_t usage, uint32_t* value, const uint8_t* report,
                               uint32_t reportLength)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetValue"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!parser_)
            return layerError();
        return toDMResult(KRVHID::hidal_get_value(*parser_, type(), usagePage, usage, value, report, reportLength));
    });
}

DMResult DeviceUsage::GetValue(uint16_t usagePage, uint16_t usage, uint32_t* value)
{
    return GetValue(usagePage, usage, value, buffer_.data(), bufferLength());
}

// An answer of 0 can be a real zero, a failed read, an empty list or a missing parser; the
// overload that returns a status tells them apart.
uint32_t DeviceUsage::GetValue()
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetValue"), kLoggerDeviceManager);
    if (!parser_ || usages_.empty())
        return 0;
    uint32_t value = 0;
    // A failed read answers 0: the status is not reported.
    if (KRVHID::hidal_get_value(*parser_, type(), usages_.front().usagePage, usages_.front().usage, &value,
                                buffer_.data(), bufferLength()) != KRVHID::HIDAL_OK)
        return 0;
    return value;
}

DMResult DeviceUsage::GetValueArray(uint16_t usagePage, uint16_t usage, uint8_t* bytes, uint16_t byteCount)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetValueArray"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!parser_)
            return layerError();
        return toDMResult(KRVHID::hidal_get_value_array(*parser_, type(), usagePage, usage, bytes, byteCount,
                                                        buffer_.data(), bufferLength()));
    });
}

// Reads the array of the first listed usage. GetValueArraySize without arguments asks about the
// same entry, so the two can be used as a pair to size the byte buffer.
DMResult DeviceUsage::GetValueArray(uint8_t* bytes, uint16_t byteCount)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetValueArray"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (usages_.empty() || !parser_)
            return DM_RESULT_ERROR;
        return GetValueArray(usages_.front().usagePage, usages_.front().usage, bytes, byteCount);
    });
}

uint32_t DeviceUsage::GetValueArraySize(uint16_t usagePage, uint16_t usage)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetValueArraySize"), kLoggerDeviceManager);
    return parser_ ? KRVHID::hidal_get_value_array_size(*parser_, type(), usagePage, usage) : 0;
}

uint32_t DeviceUsage::GetValueArraySize()
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetValueArraySize"), kLoggerDeviceManager);
    return xcptnet<uint32_t>(0, [&]() -> uint32_t {
        if (usages_.empty() || !parser_)
            return 0;
        return GetValueArraySize(usages_.front().usagePage, usages_.front().usage);
    });
}

// Reads by data index instead of by usage: the index is looked up in the caps, buttons before
// values, and then passed to the layer. A usage in neither list gives the layer error, not the
// "not found" of GetReportID.
DMResult DeviceUsage::GetData(uint16_t usagePage, uint16_t usage, const uint8_t* report, uint32_t reportLength,
                              uint32_t* value)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetData"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!parser_)
            return layerError();
        ICapabilities* list = capabilityList();
        // Kept as an int so that -1 can mean "no such usage" beside the 16-bit indexes; the cast
        // below is reached with values from 0 up.
        const int dataIndex = xcptnet<int>(-1, [&]() -> int {
            if (!list)
                return -1;
            if (const auto* button = list->FindButtonCaps(usagePage, usage))
                return button->dataIndex;
            if (const auto* valueCaps = list->FindValueCaps(usagePage, usage))
                return valueCaps->notRange.dataIndex;
            return -1;
        });
        if (dataIndex < 0)
            return layerError();
        return toDMResult(KRVHID::hidal_get_data(*parser_, type(), static_cast<uint16_t>(dataIndex), value, report,
                                                 reportLength));
    });
}

DMResult DeviceUsage::GetData(uint16_t usagePage, uint16_t usage, uint32_t* value)
{
    return GetData(usagePage, usage, buffer_.data(), bufferLength(), value);
}

// ---- usage list differences -----------------------------------------------

DMResult DeviceUsage::GetMakeList(USAGE* previous, USAGE* current, USAGE* makeList, uint32_t length)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetMakeList"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        // The layer call fills both lists at once, so the unwanted one goes to a scratch list. It
        // has the caller's length, which therefore has to be right for all four lists.
        std::vector<USAGE> breakList(length);
        return toDMResult(
            KRVHID::hidal_get_usage_list_difference(previous, current, breakList.data(), makeList, length));
    });
}

DMResult DeviceUsage::GetBreakList(USAGE* previous, USAGE* current, USAGE* breakList, uint32_t length)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetBreakList"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        std::vector<USAGE> makeList(length);
        return toDMResult(
            KRVHID::hidal_get_usage_list_difference(previous, current, breakList, makeList.data(), length));
    });
}

DMResult DeviceUsage::GetMakeBreakList(USAGE* previous, USAGE* current, USAGE* makeList, USAGE* breakList,
                                       uint32_t length)
{
    KRV_TRACE_SCOPE(USAGE_NAME("GetMakeBreakList"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        // The layer takes the break list before the make list, the reverse of this method's
        // parameters. Both have the same type, so the compiler would not notice a swap.
        return toDMResult(KRVHID::hidal_get_usage_list_difference(previous, current, breakList, makeList, length));
    });
}

// ---- writes and reads -----------------------------------------------------

DMResult DeviceUsage::WriteReport(const uint8_t* data, uint32_t length)
{
    KRV_TRACE_SCOPE(USAGE_NAME("WriteReport"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (initialize() != DM_RESULT_SUCCESS || !device())
            return DM_RESULT_ERROR;
        switch (reportType_) {
        case KRVHID::HIDAL_REPORT_OUTPUT:
            return toDMResult(KRVHID::hidal_write_output(device(), data, length, secrecyOf(secret_)));
        case KRVHID::HIDAL_REPORT_FEATURE:
            return toDMResult(KRVHID::hidal_write_feature(device(), data, length, secrecyOf(secret_)));
        default: return DM_RESULT_ERROR;
        }
    });
}

DMResult DeviceUsage::WriteReport()
{
    KRV_TRACE_SCOPE(USAGE_NAME("WriteReport"), kLoggerDeviceManager);
    return WriteReport(buffer_.data(), bufferLength());
}

// Does not prepare the own buffer or look at the usage list: the caller's bytes go out as given.
// Null data is accepted with length 0 alone.
DMResult DeviceUsage::WriteRawOutput(const uint8_t* data, uint32_t length)
{
    return DM_xcptnet([&] {
        if (!data && length != 0)
            return DM_RESULT_INVALID_ARGUMENT;
        if (!device())
            return DM_RESULT_ERROR;
        switch (reportType_) {
        case KRVHID::HIDAL_REPORT_OUTPUT:
            return toDMResult(KRVHID::hidal_write_raw_output(device(), data, length, secrecyOf(secret_)));
        case KRVHID::HIDAL_REPORT_FEATURE: return toDMResult(KRVHID::hidal_set_feature(device(), data, length));
        default: return DM_RESULT_ERROR;
        }
    });
}

// Differs from WriteRawOutput for output reports, which take the control transfer call; feature
// reports go the same way in both.
DMResult DeviceUsage::WriteOutputControlTransfer(const uint8_t* data, uint32_t length)
{
    return DM_xcptnet([&] {
        if (!data && length != 0)
            return DM_RESULT_INVALID_ARGUMENT;
        if (!device())
            return DM_RESULT_ERROR;
        switch (reportType_) {
        case KRVHID::HIDAL_REPORT_OUTPUT:
            return toDMResult(
                KRVHID::hidal_write_output_control_transfer(device(), data, length, secrecyOf(secret_)));
        case KRVHID::HIDAL_REPORT_FEATURE: return toDMResult(KRVHID::hidal_set_feature(device(), data, length));
        default: return DM_RESULT_ERROR;
        }
    });
}

// Sends the own buffer and then waits before returning. Failed preparation or a type that cannot
// be written returns without the pause, whereas a missing device still goes through it.
DMResult DeviceUsage::WriteReportWithDelay()
{
    KRV_TRACE_SCOPE(USAGE_NAME("WriteReportWithDelay"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (initialize() != DM_RESULT_SUCCESS)
            return DM_RESULT_ERROR;
        DMResult result = DM_RESULT_ERROR;
        switch (reportType_) {
        case KRVHID::HIDAL_REPORT_OUTPUT:
            result = device() ? toDMResult(KRVHID::hidal_write_output(device(), buffer_.data(), bufferLength(),
                                                                      secrecyOf(secret_)))
                              : DM_RESULT_ERROR;
            break;
        case KRVHID::HIDAL_REPORT_FEATURE:
            result = device() ? toDMResult(KRVHID::hidal_write_feature(device(), buffer_.data(), bufferLength(),
                                                                       secrecyOf(secret_)))
                              : DM_RESULT_ERROR;
            break;
        default: return DM_RESULT_ERROR;
        }
        // The device needs the pause after a failed write as well.
        if (static_cast<int32_t>(delayMs_) > 0)
            pause(std::chrono::milliseconds(static_cast<int32_t>(delayMs_)));
        return result;
    });
}

DMResult DeviceUsage::ReadFeature() { return ReadFeature(buffer_.data(), bufferLength()); }

// Passes a preparation failure on unchanged, unlike the write calls. Preparing touches the own
// buffer alone; a buffer supplied by the caller reaches the layer with the content it came with.
DMResult DeviceUsage::ReadFeature(uint8_t* buffer, uint32_t length)
{
    KRV_TRACE_SCOPE(USAGE_NAME("ReadFeature"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        const DMResult ready = initialize();
        if (ready != DM_RESULT_SUCCESS)
            return ready;
        if (!device())
            return DM_RESULT_ERROR;
        return toDMResult(KRVHID::hidal_get_feature(device(), buffer, length));
    });
}

// The buffer pointer is taken before the overload prepares the report, which works because
// preparing never resizes the buffer.
DMResult DeviceUsage::ReadInput() { return ReadInput(buffer_.data(), bufferLength()); }

DMResult DeviceUsage::ReadInput(uint8_t* buffer, uint32_t length)
{
    KRV_TRACE_SCOPE(USAGE_NAME("ReadInput"), kLoggerDeviceManager);
    return DM_xcptnet([&] {
        const DMResult ready = initialize();
        if (ready != DM_RESULT_SUCCESS)
            return ready;
        if (!device())
            return DM_RESULT_ERROR;
        return toDMResult(KRVHID::hidal_get_input_report(device(), buffer, length));
    });
}

} // namespace KRVDeviceCore
