/*
 * Replaces a headset's device, attribute and usage layers with in-memory tables, so a test can
 * declare usages, run a command and compare a text log of what it did. The device hands out the
 * attribute table, which creates usage objects that keep a reference to it, read their values from
 * it and append to its log. The table must therefore outlive each usage object, and its
 * open-object count falls back to zero once all of them are released. Nothing here takes a lock,
 * so a test with several threads has to order the calls itself.
 */
#pragma once

// Test fakes for the host-command tests: a device whose attributes are a
// table of usages and whose usage objects read values from that table and
// note every write. Only page 0xFFA2 (and the 0xFFA0 button test) matter here.

#include "devicecore/hid/hidal_types.h"
#include "devicecore/hid/secret_report_writes.h"
#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/idisposable.h"
#include "krvdevicecore/ihost_command.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace krvtest::hostcommand {

// A host command of no family and none of the base commands' interfaces:
// every operation answers 5 (not supported).
class BareCommand : public IHostCommandDisposable {
public:
    // Deletes the object, so it must come from new and must not be used after this call.
    void Release() override { delete this; }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCommand(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }
};

using Key = std::pair<uint16_t, int>; // usage, report type

// The output buttons of the table as capability records, all in report 7.
class FakeButtonCaps : public ICapabilities {
public:
    std::vector<KRVHID::HIDAL_ButtonCaps> records;

    // Does nothing, because FakeAttributes holds this object as a plain member and ends its life
    // itself.
    void Release() override {}
    void AddButtonCaps(const KRVHID::HIDAL_ButtonCaps& caps) override { records.push_back(caps); }
    void AddValueCaps(const KRVHID::HIDAL_ValueCaps&) override {}
    const KRVHID::HIDAL_ButtonCaps* FindButtonCaps(uint16_t page, uint16_t usage) override
    {
        // Page and usage must both match, and the first match wins. The result points into the
        // vector, so adding a record or calling getOutputCaps again can invalidate it.
        for (const auto& r : records)
            if (r.usagePage == page && r.usage == usage)
                return &r;
        return nullptr;
    }
    const KRVHID::HIDAL_ValueCaps* FindValueCaps(uint16_t, uint16_t) override { return nullptr; }
    // An empty table is still a success, with a null pointer and a count of 0, so a caller has to
    // test the pointer as well as the result.
    DMResult GetButtonCaps(const KRVHID::HIDAL_ButtonCaps** out, uint32_t* count) override
    {
        *out = records.empty() ? nullptr : records.data();
        *count = static_cast<uint32_t>(records.size());
        return DM_RESULT_SUCCESS;
    }
    DMResult GetValueCaps(const KRVHID::HIDAL_ValueCaps** out, uint32_t* count) override
    {
        *out = nullptr;
        *count = 0;
        return DM_RESULT_SUCCESS;
    }
    uint32_t GetButtonCapsCount() override { return static_cast<uint32_t>(records.size()); }
    uint32_t GetValueCapsCount() override { return 0; }
};

class FakeAttributes : public IDeviceAttributes {
public:
    KRVHID::HIDAL_DeviceCaps caps{};
    std::set<Key> buttons;          // page 0xFFA2
    std::set<Key> values;           // page 0xFFA2
    std::set<Key> olderButtons;     // page 0xFFA0
    // Buttons and values share this map: a usage declared as both for one report type has a single
    // entry, and the later call sets it. Whether a usage exists is decided by the sets above, not
    // by this map.
    std::map<Key, uint32_t> data;   // what reads of the device give (buttons: non-zero on)
    std::map<Key, std::vector<uint8_t>> arrays; // the value arrays that reads give
    DMResult readResult = DM_RESULT_SUCCESS;
    bool reportFails = false;       // GetReport of the usage objects fails
    std::vector<std::string> log;   // "read feature A1", "write output 54=2", ...
    // Raised and lowered by the constructor and destructor of FakeUsage; a value above zero after
    // a command has finished means a usage object was not released.
    int openObjects = 0;
    std::function<void()> onGetDeviceUsage; // may throw, to reach a barrier
    // A report write whose last usage set is listed fails with the code
    // (after its "write" line).
    std::map<uint16_t, DMResult> failingWrites;
    // Storage behind the pointer that getOutputCaps returns.
    FakeButtonCaps outputButtonCaps;

    FakeAttributes() { caps.usagePage = 0xFFA2; }

    // Declares the button and its state in one step; with the default it exists but reads as off.
    // Returning the object lets a test chain declarations, and repeating one just overwrites the
    // state.
    FakeAttributes& button(uint16_t usage, int type, uint32_t on = 0)
    {
        buttons.insert({usage, type});
        data[{usage, type}] = on;
        return *this;
    }
    FakeAttributes& value(uint16_t usage, int type, uint32_t v = 0)
    {
        values.insert({usage, type});
        data[{usage, type}] = v;
        return *this;
    }

    const KRVHID::HIDAL_DeviceCaps* GetDeviceCaps() override { return &caps; }
    ICapabilities* getInputCaps() override { return nullptr; }
    // Rebuilds the records from the button table on each call, so buttons added since the last
    // call appear, while record pointers from an earlier call become invalid. Values and the
    // 0xFFA0 buttons are left out.
    ICapabilities* getOutputCaps() override
    {
        outputButtonCaps.records.clear();
        for (const auto& [usage, type] : buttons) {
            // Type 1 is the output report; 0 is input and 2 is feature, the same order as the
            // names in FakeUsage::note.
            if (type != 1)
                continue;
            KRVHID::HIDAL_ButtonCaps record;
            record.usagePage = 0xFFA2;
            record.usage = usage;
            // The same id that FakeUsage::GetReportID answers, so both ways of looking up a report
            // agree.
            record.reportId = 7;
            outputButtonCaps.records.push_back(record);
        }
        return &outputButtonCaps;
    }
    ICapabilities* getFeatureCaps() override { return nullptr; }
    uint32_t getDelayTime() override { return 0; }
    void SetDelayTime(uint32_t) override {}
    bool hasUsage(uint16_t page, uint16_t usage) override
    {
        // Tries input, output and feature in turn. For page 0xFFA0 just the button table can
        // match, since hasValueUsage accepts no page but 0xFFA2.
        for (int type = 0; type < 3; ++type)
            if (HasBtnUsage(page, usage, type) || hasValueUsage(page, usage, type))
                return true;
        return false;
    }
    bool hasOwnPageUsage(uint16_t usage) override { return hasUsage(0xFFA2, usage); }
    bool HasBtnUsage(uint16_t page, uint16_t usage, int type) override
    {
        // The page selects the table, so one usage number can exist on 0xFFA0 and be absent from
        // 0xFFA2. Other pages have no buttons.
        if (page == 0xFFA0)
            return olderButtons.count({usage, type}) != 0;
        return page == 0xFFA2 && buttons.count({usage, type}) != 0;
    }
    bool HasFFA0BtnUsage(uint16_t usage, int type) override { return HasBtnUsage(0xFFA0, usage, type); }
    bool hasValueUsage(uint16_t page, uint16_t usage, int type) override
    {
        return page == 0xFFA2 && values.count({usage, type}) != 0;
    }
    bool hasFFA0ValueUsage(uint16_t, int) override { return false; }
    IDeviceUsage* GetDeviceUsage(int type) override;
    bool IsConstant(uint16_t) override { return false; }
};

// One usage object over the table: reads give the table's values, writes are
// logged ("write secret" once the object is marked secret).
class FakeUsage : public IDeviceUsage, public KRVDeviceCore::SecretReportWrites {
public:
    // Keeps a reference to the table rather than a copy, so changes a test makes later are seen by
    // the next read.
    FakeUsage(FakeAttributes& owner, int type) : owner_(owner), type_(type) { ++owner_.openObjects; }
    ~FakeUsage() override { --owner_.openObjects; }

    void Release() override { delete this; }
    // The mark stays until markWritesPlain and is looked at when WriteReport() without arguments
    // logs its line, so it has to be set before that call.
    void markWritesSecret() override { secret_ = true; }
    void markWritesPlain() override { secret_ = false; }
    void AddUsage(uint16_t page, uint16_t usage, uint32_t value) override { list_.push_back({page, usage, 0, value}); }
    void AddUsage(uint16_t page, uint16_t usage) override { AddUsage(page, usage, 0); }
    void AddUsage(const UsageEntry& entry) override { list_.push_back(entry); }
    // Compares the usage alone, not the page, and returns the first of any duplicates. The pointer
    // leads into the list, so a later AddUsage can invalidate it.
    UsageEntry* FindUsage(uint16_t usage) override
    {
        for (auto& e : list_)
            if (e.usage == usage)
                return &e;
        return nullptr;
    }
    // Logs one line per listed usage, in the order they were added. It leaves lastSet_ alone, so
    // failingWrites does not react to usages set this way.
    DMResult SetUsage() override
    {
        for (auto& e : list_)
            note("set " + hex(e.usage) + "=" + std::to_string(e.value));
        return DM_RESULT_SUCCESS;
    }
    DMResult SetOutputUsage(uint8_t, uint16_t, uint16_t usage, uint32_t value) override
    {
        // Remembered so that the following WriteReport() can look this usage up in failingWrites.
        lastSet_ = usage;
        note("set " + hex(usage) + "=" + std::to_string(value));
        return DM_RESULT_SUCCESS;
    }
    DMResult SetOutputUsage(uint16_t, uint16_t, uint32_t) override { return DM_RESULT_ERROR; }
    DMResult SetOutputUsage(uint16_t, uint16_t) override { return DM_RESULT_ERROR; }
    DMResult SetOutputUsage(const UsageEntry&) override { return DM_RESULT_ERROR; }
    DMResult SetValue(const UsageEntry&) override { return DM_RESULT_ERROR; }
    DMResult SetValue(uint32_t value) override
    {
        // The value is logged against the first listed usage, or against 0 when the list is empty.
        note("set " + hex(list_.empty() ? 0 : list_.front().usage) + "=" + std::to_string(value));
        return DM_RESULT_SUCCESS;
    }
    DMResult SetOutputValue(uint16_t, uint16_t usage, uint32_t value) override
    {
        lastSet_ = usage;
        // Logged as a signed number so that negative commands stay readable: usage 0x8F with
        // 0xFFFFFFFF on an output object gives "output: set 8F=-1".
        note("set " + hex(usage) + "=" + std::to_string(static_cast<int32_t>(value)));
        return DM_RESULT_SUCCESS;
    }
    DMResult SetOutputValue(uint16_t, uint16_t) override { return DM_RESULT_ERROR; }
    DMResult SetOutputValue(const UsageEntry&) override { return DM_RESULT_ERROR; }
    DMResult GetReportID(uint16_t, uint8_t*) override { return DM_RESULT_ERROR; }
    DMResult GetReportID(uint16_t, uint16_t usage, uint8_t* id) override
    {
        // Looks on page 0xFFA2 whatever page is passed, and for this object's report type alone:
        // an output button is not found through a feature object. The id is left untouched when
        // nothing matches.
        if (!owner_.hasValueUsage(0xFFA2, usage, type_) && !owner_.HasBtnUsage(0xFFA2, usage, type_))
            return DM_RESULT_NOT_FOUND;
        *id = 7;
        return DM_RESULT_SUCCESS;
    }
    uint32_t GetMaxUsageListLength(uint16_t) override { return 0; }
    DMResult GetUsages(uint16_t, USAGE*, uint32_t*, const uint8_t*, uint32_t) override { return DM_RESULT_ERROR; }
    DMResult GetUsages(uint16_t, USAGE*, uint32_t*) override { return DM_RESULT_ERROR; }
    DMResult GetUsage() override
    {
        // Reduces table values to 0 or 1, so a button stored as 5 reads as 1. The table is
        // consulted here, not in ReadFeature or ReadInput, so the values arrive even without a
        // read before.
        for (auto& e : list_)
            e.value = owner_.data[{e.usage, type_}] != 0 ? 1 : 0;
        return DM_RESULT_SUCCESS;
    }
    DMResult GetValue(uint16_t, uint16_t, uint32_t*, const uint8_t*, uint32_t) override { return DM_RESULT_ERROR; }
    // A usage missing from the table succeeds with 0, since the map lookup inserts a zero entry. A
    // test that needs a failed read sets readResult instead.
    DMResult GetValue(uint16_t, uint16_t usage, uint32_t* value) override
    {
        *value = owner_.data[{usage, type_}];
        return DM_RESULT_SUCCESS;
    }
    uint32_t GetValue() override { return 0; }
    DMResult GetValueArray(uint16_t, uint16_t usage, uint8_t* buffer, uint16_t length) override
    {
        const auto array = owner_.arrays.find({usage, type_});
        // A buffer that is too short gets nothing rather than a part: an array of 4 bytes fails
        // with length 3. With length 8 the 4 bytes are copied and the rest of the buffer keeps its
        // content.
        if (array == owner_.arrays.end() || length < array->second.size())
            return DM_RESULT_ERROR;
        std::copy(array->second.begin(), array->second.end(), buffer);
        return DM_RESULT_SUCCESS;
    }
    DMResult GetValueArray(uint8_t*, uint16_t) override { return DM_RESULT_ERROR; }
    uint32_t GetValueArraySize(uint16_t, uint16_t usage) override
    {
        const auto array = owner_.arrays.find({usage, type_});
        // A missing array and an empty one both give 0.
        return array == owner_.arrays.end() ? 0 : static_cast<uint32_t>(array->second.size());
    }
    uint32_t GetValueArraySize() override { return 0; }
    // Ignores the report bytes and answers from the table, as GetValue does.
    DMResult GetData(uint16_t, uint16_t usage, const uint8_t*, uint32_t, uint32_t* value) override
    {
        *value = owner_.data[{usage, type_}];
        return DM_RESULT_SUCCESS;
    }
    DMResult GetData(uint16_t page, uint16_t usage, uint32_t* value) override
    {
        return GetData(page, usage, nullptr, 0, value);
    }
    DMResult GetMakeList(USAGE*, USAGE*, USAGE*, uint32_t) override { return DM_RESULT_ERROR; }
    DMResult GetBreakList(USAGE*, USAGE*, USAGE*, uint32_t) override { return DM_RESULT_ERROR; }
    DMResult GetMakeBreakList(USAGE*, USAGE*, USAGE*, USAGE*, uint32_t) override { return DM_RESULT_ERROR; }
    DMResult WriteReport(const uint8_t*, uint32_t length) override
    {
        // Logs the length but not the bytes, and succeeds whatever failingWrites holds.
        note("write " + std::to_string(length) + " bytes");
        return DM_RESULT_SUCCESS;
    }
    DMResult WriteReport() override
    {
        note(secret_ ? "write secret" : "write");
        // lastSet_ is not cleared by a write, so a second write without a new set fails with the
        // same code.
        const auto failing = owner_.failingWrites.find(lastSet_);
        return failing == owner_.failingWrites.end() ? DM_RESULT_SUCCESS : failing->second;
    }
    DMResult WriteRawOutput(const uint8_t*, uint32_t) override { return DM_RESULT_ERROR; }
    DMResult WriteOutputControlTransfer(const uint8_t*, uint32_t) override { return DM_RESULT_ERROR; }
    // Does not wait, and looks at neither the secret mark nor failingWrites.
    DMResult WriteReportWithDelay() override
    {
        note("write");
        return DM_RESULT_SUCCESS;
    }
    // Lends out the object's own 8-byte buffer, which the caller must not free and which is gone
    // after Release. On failure both outputs stay untouched.
    DMResult GetReport(uint8_t** buffer, uint32_t* length) override
    {
        if (owner_.reportFails)
            return DM_RESULT_ERROR;
        *buffer = buffer_;
        *length = sizeof(buffer_);
        return DM_RESULT_SUCCESS;
    }
    DMResult ReadFeature() override { return read("read feature"); }
    DMResult ReadFeature(uint8_t*, uint32_t) override { return read("read feature"); }
    DMResult ReadInput() override { return read("read input"); }
    DMResult ReadInput(uint8_t*, uint32_t) override { return read("read input"); }

private:
    static std::string hex(uint16_t usage)
    {
        static const char* digits = "0123456789ABCDEF";
        std::string text;
        // Walks the four hex digits from the top and skips leading zeros: 0x00A1 becomes "A1",
        // 0x0050 keeps its last zero because text is no longer empty, and 0 becomes "0" through
        // the shift == 0 test.
        for (int shift = 12; shift >= 0; shift -= 4)
            if ((usage >> shift) != 0 || shift == 0 || !text.empty())
                text += digits[(usage >> shift) & 0xF];
        return text;
    }
    void note(const std::string& what)
    {
        // Indexed by the report type without a check, so type_ must be 0, 1 or 2. A full line
        // reads "feature: read feature A1".
        static const char* kTypes[] = {"input", "output", "feature"};
        owner_.log.push_back(std::string(kTypes[type_]) + ": " + what);
    }
    DMResult read(const std::string& what)
    {
        // Names just the first listed usage, and logs before returning the result so that failed
        // reads show up too.
        note(what + (list_.empty() ? "" : " " + hex(list_.front().usage)));
        return owner_.readResult;
    }

    FakeAttributes& owner_;
    int type_;
    std::vector<UsageEntry> list_;
    uint8_t buffer_[8] = {};
    // Stays 0 until the first SetOutputUsage or SetOutputValue that succeeds, so a write before
    // that is looked up in failingWrites under 0.
    uint16_t lastSet_ = 0;
    bool secret_ = false;
};

// Defined down here because it needs the complete FakeUsage. The caller owns the new object and
// ends it with Release.
inline IDeviceUsage* FakeAttributes::GetDeviceUsage(int type)
{
    // Runs before the object is created, so a hook that throws leaks nothing and leaves
    // openObjects unchanged.
    if (onGetDeviceUsage)
        onGetDeviceUsage();
    return new FakeUsage(*this, type);
}

// A device with the fake attributes (null for none) and a release number.
class FakeDevice : public IDevice {
public:
    explicit FakeDevice(IDeviceAttributes* attributes, uint16_t releaseNumber = 0x0123)
        : attributes_(attributes), release_(releaseNumber)
    {
    }
    ~FakeDevice() override = default;

    // Does nothing, and neither does addRef, so a test can keep the device as a local variable;
    // its scope sets its lifetime, not a reference count.
    void Release() override {}
    void addRef() override {}
    void dispose() override {}
    IDevice* getParent() override { return nullptr; }
    uint16_t getProductID() override { return 0xAF0A; }
    uint16_t getVendorID() override { return 0x047F; }
    uint16_t getVersionNumber() override { return release_; }
    DMResult getDevicePath(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceID(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceName(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getProductName(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getManufacturerName(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getSerialNumber(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    // The attached state is fixed: attach and detach succeed without changing it.
    bool isAttached() override { return true; }
    bool attach() override { return true; }
    bool detach() override { return true; }
    bool isSupported(uint16_t) override { return false; }
    // Succeeds even when the device was built with null attributes, so the caller must check the
    // pointer too. The attributes stay owned by the test.
    DMResult getDeviceAttributes(IDeviceAttributes** out) override
    {
        if (!out)
            return DM_RESULT_INVALID_ARGUMENT;
        *out = attributes_;
        return DM_RESULT_SUCCESS;
    }
    DMResult getHostCommand(IHostCommand**) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceEvents(IDeviceEvents**) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceListener(IDeviceListener**) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reservedQuery(void*, void*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reservedRequest(void*, void*, void*, void*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregisterCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getFeatureKinds(const uint32_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getWirepathAddress(void*, int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    IDeviceManager* getManager() override { return nullptr; }

private:
    IDeviceAttributes* attributes_;
    uint16_t release_;
};


} // namespace krvtest::hostcommand
