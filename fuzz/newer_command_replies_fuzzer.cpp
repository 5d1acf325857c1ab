// Fuzz target of what the newer host command reads back from a device: every
// read operation of BaseHostCommand2, on a simulated newer headset (with and
// without its opt-in switch report) whose every get-feature and get-input
// request is answered with fuzzed bytes. The Wirepath engine's waits run on a
// clock that takes no time; its answers have a target of their own
// (wirepath_answers). Checks, beside what the sanitizers see (every caller
// buffer is exactly as long as the caller says):
//  - every operation answers one of the device manager's result codes (a
//    tone control read over HID its own 9, with the default 3 kept);
//  - a field read through getFeatureValue, getFeatureUsage, getInputUsage or
//    getInputValue is the field of the report the device gave, as the
//    headset's report layout places it (bits past a short report read 0, a
//    value above the field's logical maximum is not checked);
//  - the boot-loader version text (getVersion kind 8) is that field in
//    upper-case hexadecimal without leading zeros (0 the empty text),
//    handed out only when it and its end fit;
//  - a text handed out ends inside the caller's buffer, a length or count
//    handed back is within the caller's room, and what readRawData copies
//    stays within the length the caller gave;
//  - a value with a stated set of values (audio state 1 or 2) is one of them;
//  - a setting read from a field of a feature report is what that field of
//    the report the device gave says, as the settings' reading promises
//    (written here from the settings' rules, apart from the command): the
//    ring, ring volume, tone and line settings one less than the field, the
//    bandwidths the field itself; the packed switches of usage 0xAA their
//    bits (a TWA period of 5 to 7 is refused); the other switches their
//    button, or the value's 0 and 1 (the Bluetooth interface) or its being
//    non-zero (Docksense); the headset queries as read within their ranges
//    (battery above 4 reads 5, a conference above 4 reads 0, an audio link
//    state above 5 fails), the dock button inverted, the audio location the
//    button. A setting on the switch report is compared only when the
//    command read that report.
//
// Input: byte 0 picks the headset, bytes 1-2 the operation (little-endian),
// byte 3 the room of the caller's buffer (and the kind or line asked for);
// then the replies, in the order the command asks, each a length byte and
// the bytes after the report id (which is the one asked for). With no reply
// left, the simulated headset answers.

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "fuzz/length_prefixed.h"
#include "fuzz/virtual_wait_clock.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/sim_device.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using KRVDeviceCore::BaseHostCommand2;

[[noreturn]] void fail(const char* what, const std::string& operation)
{
    std::fprintf(stderr, "newer command replies: %s: %s\n", operation.c_str(), what);
    std::abort();
}

constexpr uint16_t kPage = 0xFFA2;

// The headset: every get is answered with the next scripted reply under the
// report id asked for; with none left, the simulated headset answers. The
// last answer of each report id is kept for the model.
class ScriptedReplies final : public sim::Responder {
public:
    explicit ScriptedReplies(std::shared_ptr<sim::headset::NewerHeadset> headset) : headset_(std::move(headset)) {}

    void load(std::deque<Bytes> replies)
    {
        std::lock_guard lock(mutex_);
        replies_ = std::move(replies);
        answered_.clear();
    }
    std::optional<Bytes> answered(uint8_t reportId)
    {
        std::lock_guard lock(mutex_);
        const auto it = answered_.find(reportId);
        return it == answered_.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }
    void onReport(sim::DeviceModel& model, const sim::WriteRecord& report) override
    {
        headset_->onReport(model, report);
    }
    std::optional<Bytes> onGetFeature(sim::DeviceModel& model, uint8_t reportId) override
    {
        return next(reportId, [&] { return headset_->onGetFeature(model, reportId); });
    }
    std::optional<Bytes> onGetInputReport(sim::DeviceModel& model, uint8_t reportId) override
    {
        return next(reportId, [&] { return headset_->onGetInputReport(model, reportId); });
    }

private:
    std::optional<Bytes> next(uint8_t reportId, const std::function<std::optional<Bytes>()>& headset)
    {
        std::optional<Bytes> reply;
        {
            std::lock_guard lock(mutex_);
            if (!replies_.empty()) {
                reply = Bytes{reportId};
                reply->insert(reply->end(), replies_.front().begin(), replies_.front().end());
                replies_.pop_front();
            }
        }
        if (!reply)
            reply = headset();
        std::lock_guard lock(mutex_);
        if (reply)
            answered_[reportId] = *reply;
        else
            answered_.erase(reportId);
        return reply;
    }

    std::shared_ptr<sim::headset::NewerHeadset> headset_;
    std::mutex mutex_;
    std::deque<Bytes> replies_;
    std::map<uint8_t, Bytes> answered_;
};

// The headset's report layout, written from its report list: per report, its
// fields in order from byte 1, each `bits` wide (1: a button).
struct Field {
    uint16_t usage;
    uint8_t bits;
};
struct Layout {
    uint8_t reportId;
    bool feature; // else input
    bool optIn;   // only on the headset with the switch report
    std::vector<Field> fields;
};
const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> kLayouts = {
        {4, true, false, {{0xA5, 8}, {0xB5, 8}, {0xA1, 8}, {0x80, 8}, {0xC0, 16}}},
        {5, true, false, {{0xEF, 1}, {0x78, 1}, {0x34, 1}}},
        {6, false, false, {{0xA0, 1}}},
        {7, true, false, {{0xE4, 8}, {0x59, 8}, {0x93, 8}, {0xA8, 8}, {0xE3, 8}, {0x58, 8}}},
        {8, true, false, {{0x92, 8}, {0xA7, 8}, {0xE5, 8}, {0x5A, 8}, {0x99, 8}, {0xE6, 8}}},
        {9, true, false, {{0x91, 8}, {0x94, 8}, {0x9F, 8}, {0xA6, 8}, {0xC3, 8}, {0x81, 8}}},
        {13, true, false, {{0xC1, 8}, {0x52, 8}, {0x54, 8}, {0x24, 8}, {0x22, 8}, {0x26, 8}}},
        {14,
         true,
         false,
         {{0xD0, 1}, {0xC7, 1}, {0x17, 1}, {0x09, 1}, {0x18, 1}, {0x1E, 1}, {0x2A, 1}, {0x20, 1}, {0x3F, 1}}},
        {0x20,
         true,
         true,
         {{0xAA, 8},
          {0xA2, 8},
          {0xCB, 8},
          {0xA4, 1},
          {0xD6, 1},
          {0xCC, 1},
          {0xC8, 1},
          {0xCD, 1},
          {0x56, 1},
          {0x41, 1},
          {0xC9, 1},
          {0xCE, 1}}},
        {0x40, true, false, {{0x3C, 16}, {0x3D, 16}, {0x7D, 16}}},
        {0x41,
         true,
         false,
         {{0xE2, 8},
          {0xE0, 8},
          {0x4E, 8},
          {0x53, 8},
          {0x5E, 8},
          {0x13, 1},
          {0x69, 1},
          {0x87, 1},
          {0x55, 1},
          {0x38, 1},
          {0x51, 1}}},
        {0x42, true, false, {{0x4F, 32}}},
    };
    return kLayouts;
}

// One field where it lies.
struct Placed {
    uint8_t reportId;
    bool feature;
    bool optIn;
    uint16_t usage;
    uint8_t bits;
    size_t offset; // in bits from byte 1
    uint64_t logicalMax() const { return bits == 1 ? 1 : bits == 32 ? 0x7FFFFFFF : (uint64_t{1} << bits) - 1; }
};
const std::vector<Placed>& placedFields()
{
    static const std::vector<Placed> kPlaced = [] {
        std::vector<Placed> placed;
        for (const Layout& layout : layouts()) {
            size_t offset = 0;
            for (const Field& field : layout.fields) {
                placed.push_back({layout.reportId, layout.feature, layout.optIn, field.usage, field.bits, offset});
                offset += field.bits;
            }
        }
        return placed;
    }();
    return kPlaced;
}

// The field's bits in the report (id in byte 0), little-endian; past its end 0.
uint64_t fieldOf(const Bytes& report, const Placed& field)
{
    uint64_t value = 0;
    for (size_t i = 0; i < field.bits; ++i) {
        const size_t bit = field.offset + i;
        const size_t byte = 1 + bit / 8;
        if (byte < report.size() && ((report[byte] >> (bit % 8)) & 1))
            value |= uint64_t{1} << i;
    }
    return value;
}

sim::headset::NewerHeadsetOptions headsetOptions(bool withSwitches)
{
    sim::headset::NewerHeadsetOptions options;
    if (withSwitches)
        for (const Layout& layout : layouts())
            if (layout.optIn)
                for (const Field& field : layout.fields)
                    options.usages[field.usage] = sim::headset::UsageVariant::Present;
    return options;
}

struct Opened {
    std::shared_ptr<ScriptedReplies> replies;
    BaseHostCommand2* command = nullptr;
    bool withSwitches = false;
};

// One device of each kind, made at its first input and kept for the process.
Opened& opened(size_t index)
{
    static platform::hid::testhooks::ScopedSimBus bus;
    static Opened devices[2];
    Opened& entry = devices[index];
    if (entry.command)
        return entry;
    entry.withSwitches = index == 1;
    const sim::headset::NewerHeadsetOptions options = headsetOptions(entry.withSwitches);
    auto model = bus->plug(sim::headset::newerHeadsetConfig(index == 0 ? "newer" : "newer-switches", 0xAC40, options));
    entry.replies = std::make_shared<ScriptedReplies>(std::make_shared<sim::headset::NewerHeadset>(model, options));
    model->setResponder(entry.replies);
    const krvtest::SimDevice sim = krvtest::openSimDevice(*model);
    sim.device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(sim.hid));
    entry.command = new BaseHostCommand2(sim.device, nullptr);
    entry.command->setWirepathWaitClock(std::make_shared<krvfuzz::VirtualClock>());
    sim.device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(entry.command, IDisposableDeleter()));
    return entry;
}

struct Call {
    Opened& device;
    BaseHostCommand2* command;
    uint32_t room;
};

struct Operation {
    std::string name;
    std::function<DMResult(const Call&)> run;
    // A code of its own beside the device manager's (0: none).
    int32_t ownCode = 0;
};

// A getter of one value; `check` sees the value when the read succeeded.
template <typename T, typename... Args>
Operation value(const char* name, DMResult (BaseHostCommand2::*getter)(Args...),
                std::function<bool(T)> check = nullptr)
{
    return {name, [getter, check, name](const Call& call) {
                T out{};
                DMResult result;
                if constexpr (sizeof...(Args) == 1)
                    result = (call.command->*getter)(&out);
                else
                    result = (call.command->*getter)(call.room % 4, &out);
                if (result == DM_RESULT_SUCCESS && check && !check(out))
                    fail("a value outside its stated values", name);
                return result;
            }};
}

// A tone control read over HID answers 9 and keeps the default 3, whatever
// the device holds.
Operation toneControl(const char* name, DMResult (BaseHostCommand2::*getter)(uint32_t*))
{
    return {name,
            [getter, name](const Call& call) {
                uint32_t out = 0;
                const DMResult result = (call.command->*getter)(&out);
                if (result == 9 && out != 3)
                    fail("a tone control read over HID does not keep the default 3", name);
                return result;
            },
            9};
}

void checkText(DMResult result, const std::vector<wchar_t>& buffer, const std::string& name)
{
    if (result == DM_RESULT_SUCCESS && std::wmemchr(buffer.data(), L'\0', buffer.size()) == nullptr)
        fail("a text handed out does not end inside the buffer", name);
}

void checkRoom(DMResult result, uint32_t size, uint32_t room, const std::string& name)
{
    if (result == DM_RESULT_SUCCESS && size > room)
        fail("more handed back than the caller's room", name);
}

// A byte buffer with its size in and out.
Operation sized(const char* name, std::function<DMResult(BaseHostCommand2&, uint8_t*, uint32_t*, uint32_t)> get)
{
    return {name, [get, name](const Call& call) {
                std::vector<uint8_t> buffer(call.room);
                uint32_t size = call.room;
                const DMResult result = get(*call.command, buffer.data(), &size, call.room);
                checkRoom(result, size, call.room, name);
                return result;
            }};
}

// A wide text with its length in and out.
Operation sizedText(const char* name, DMResult (BaseHostCommand2::*get)(wchar_t*, uint32_t*))
{
    return {name, [get, name](const Call& call) {
                std::vector<wchar_t> buffer(call.room);
                uint32_t size = call.room;
                const DMResult result = (call.command->*get)(buffer.data(), &size);
                checkRoom(result, size, call.room, name);
                return result;
            }};
}

// A field read through the command's own field operations, against the model.
Operation fieldRead(const Placed& field)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s 0x%02X of report 0x%02X", field.feature ? "feature" : "input", field.usage,
                  field.reportId);
    return {name, [field, operation = std::string(name)](const Call& call) {
                if (field.optIn && !call.device.withSwitches)
                    return DM_RESULT_SUCCESS;
                int32_t value = 0;
                bool on = false;
                DMResult result;
                if (field.bits == 1)
                    result = field.feature ? call.command->getFeatureUsage(kPage, field.usage, &on)
                                           : call.command->getInputUsage(kPage, field.usage, &on);
                else
                    result = field.feature ? call.command->getFeatureValue(kPage, field.usage, &value)
                                           : call.command->getInputValue(kPage, field.usage, &value);
                if (result != DM_RESULT_SUCCESS)
                    return result;
                const std::optional<Bytes> report = call.device.replies->answered(field.reportId);
                if (!report)
                    fail("a field is read from a report the device did not give", operation);
                const uint64_t expected = fieldOf(*report, field);
                if (field.bits == 1 ? on != (expected != 0)
                                    : expected <= field.logicalMax() && static_cast<uint32_t>(value) != expected)
                    fail("a field is not what the device's report holds there", operation);
                return result;
            }};
}

// What a setting read from a field must give: the result and the value.
template <typename T>
struct Expected {
    DMResult result;
    T value;
};

// A getter whose answer the model derives from one feature field.
template <typename T>
Operation fromField(const char* name, DMResult (BaseHostCommand2::*getter)(T*), uint16_t usage,
                    std::function<Expected<T>(uint64_t)> expect)
{
    const auto placed = std::find_if(placedFields().begin(), placedFields().end(),
                                     [usage](const Placed& p) { return p.feature && p.usage == usage; });
    if (placed == placedFields().end())
        std::abort();
    const Placed field = *placed;
    return {name, [getter, field, expect, operation = std::string(name)](const Call& call) {
                T out{};
                const DMResult result = (call.command->*getter)(&out);
                if (field.optIn && !call.device.withSwitches)
                    return result;
                const std::optional<Bytes> report = call.device.replies->answered(field.reportId);
                if (!report) {
                    // Only the switch report's settings may be asked elsewhere.
                    if (result == DM_RESULT_SUCCESS && !field.optIn)
                        fail("a setting answered without the device's report", operation);
                    return result;
                }
                const Expected<T> want = expect(fieldOf(*report, field));
                if (result == DM_RESULT_SUCCESS && (want.result != DM_RESULT_SUCCESS || !(out == want.value))) {
                    std::fprintf(stderr, "field 0x%llX: expected %lld (result %d), handed out %lld\n",
                                 static_cast<unsigned long long>(fieldOf(*report, field)),
                                 static_cast<long long>(want.value), want.result, static_cast<long long>(out));
                    fail("a setting is not what the device's report holds", operation);
                }
                if (want.result != DM_RESULT_SUCCESS && result == DM_RESULT_SUCCESS)
                    fail("a value the setting does not take is accepted", operation);
                return result;
            }};
}

// A setting held as the field, or one less than the field.
Operation plainSetting(const char* name, DMResult (BaseHostCommand2::*getter)(uint32_t*), uint16_t usage, int32_t shift)
{
    return fromField<uint32_t>(name, getter, usage, [shift](uint64_t field) {
        return Expected<uint32_t>{DM_RESULT_SUCCESS, static_cast<uint32_t>(static_cast<int32_t>(field) + shift)};
    });
}

// A switch read from a field by a rule of its own.
Operation switchSetting(const char* name, DMResult (BaseHostCommand2::*getter)(bool*), uint16_t usage,
                        std::function<bool(uint64_t)> on)
{
    return fromField<bool>(name, getter, usage,
                           [on](uint64_t field) { return Expected<bool>{DM_RESULT_SUCCESS, on(field)}; });
}

bool buttonSet(uint64_t field) { return field != 0; }

std::wstring upperHex(uint64_t value)
{
    wchar_t text[24];
    std::swprintf(text, std::size(text), L"%llX", static_cast<unsigned long long>(value));
    return text;
}

std::vector<Operation> operations()
{
    std::vector<Operation> ops = {
        {"getVersion", [](const Call& call) {
             std::vector<wchar_t> buffer(call.room);
             const int32_t kind = static_cast<int32_t>(call.room % 10);
             const DMResult result = call.command->getVersion(kind, buffer.data(), static_cast<int32_t>(call.room));
             checkText(result, buffer, "getVersion");
             if (kind == 8) {
                 // The boot-loader version: feature value 0xC0 of report 4.
                 const std::optional<Bytes> report = call.device.replies->answered(4);
                 if (result == DM_RESULT_SUCCESS && !report)
                     fail("a boot-loader version without the device's report", "getVersion 8");
                 if (report) {
                     const Placed& field = *std::find_if(placedFields().begin(), placedFields().end(),
                                                         [](const Placed& p) { return p.usage == 0xC0; });
                     // A version of 0 has no digits: the empty text.
                     const uint64_t version = fieldOf(*report, field);
                     const std::wstring text = version == 0 ? std::wstring() : upperHex(version);
                     const bool fits = text.size() < call.room;
                     if (result == DM_RESULT_SUCCESS && (!fits || text != buffer.data())) {
                         std::fprintf(stderr, "expected \"%ls\", handed out \"%ls\"\n", text.c_str(), buffer.data());
                         fail("the boot-loader version is not the report's value in hexadecimal", "getVersion 8");
                     }
                 }
             }
             return result;
         }},
        {"getAudioState", [](const Call& call) {
             int32_t state = 0;
             const DMResult result = call.command->getAudioState(&state);
             if (result == DM_RESULT_SUCCESS && state != 1 && state != 2)
                 fail("an audio state other than 1 and 2", "getAudioState");
             return result;
         }},
        {"getMute", [](const Call& call) {
             bool muted = false;
             return call.command->getMute(&muted);
         }},
        {"isSupported", [](const Call& call) {
             call.command->isSupported(static_cast<int32_t>(call.room % 22));
             return DM_RESULT_SUCCESS;
         }},
        {"device classes", [](const Call& call) {
             call.command->isWireless();
             call.command->isCorded();
             call.command->isHeadsetWithNoCallControl();
             call.command->isPeripheralDevice();
             call.command->getAudioEnabled();
             return DM_RESULT_SUCCESS;
         }},
        {"MOC states", [](const Call& call) {
             auto* c = call.command;
             c->getMOCHook(), c->getMOCMute(), c->getMOCRing(), c->getMOCSpeaker(), c->getMOCOnLine();
             c->getMOCHookDropped(), c->getMOCHookPending(), c->getMOCState3F(), c->getMOCHold();
             c->getMOCStateF6(), c->getMOCStateF2(), c->getMOCStateF5();
             return DM_RESULT_SUCCESS;
         }},
        {"getHeadsetProductName", [](const Call& call) {
             std::vector<wchar_t> buffer(call.room);
             const DMResult result = call.command->getHeadsetProductName(buffer.data(), call.room);
             checkText(result, buffer, "getHeadsetProductName");
             return result;
         }},
        {"getSetting0A36", [](const Call& call) {
             std::vector<wchar_t> buffer(call.room);
             const DMResult result = call.command->getSetting0A36(buffer.data(), call.room);
             checkText(result, buffer, "getSetting0A36");
             return result;
         }},
        sizedText("getVoicePromptLanguage", &BaseHostCommand2::getVoicePromptLanguage),
        sizedText("getVoicePromptVersion", &BaseHostCommand2::getVoicePromptVersion),
        sized("getSerialNumber",
              [](BaseHostCommand2& c, uint8_t* b, uint32_t* n, uint32_t room) {
                  return c.getSerialNumber(room % 3, b, n);
              }),
        sized("getGorselGUID", [](BaseHostCommand2& c, uint8_t* b, uint32_t* n, uint32_t) { return c.getGorselGUID(b, n); }),
        sized("getHeadsetGorselSerialNumber",
              [](BaseHostCommand2& c, uint8_t* b, uint32_t* n, uint32_t) { return c.getHeadsetGorselSerialNumber(b, n); }),
        sized("getProductSerialNumber",
              [](BaseHostCommand2& c, uint8_t* b, uint32_t* n, uint32_t room) {
                  return c.getProductSerialNumber(room % 3, b, n);
              }),
        sized("getProductBuildCode",
              [](BaseHostCommand2& c, uint8_t* b, uint32_t* n, uint32_t room) {
                  return c.getProductBuildCode(room % 3, b, n);
              }),
        sized("setDspTuningCommand",
              [](BaseHostCommand2& c, uint8_t* b, uint32_t* n, uint32_t room) {
                  const uint8_t payload[] = {static_cast<uint8_t>(room), 0x01, 0x02};
                  return c.setDspTuningCommand(payload, sizeof payload, b, n, 400);
              }),
        {"getSupportedLanguages", [](const Call& call) {
             std::vector<uint16_t> languages(call.room);
             uint32_t count = call.room;
             const DMResult result = call.command->getSupportedLanguages(languages.data(), &count);
             checkRoom(result, count, call.room, "getSupportedLanguages");
             return result;
         }},
        {"getConnectionStatus", [](const Call& call) {
             std::vector<uint8_t> data;
             return call.command->getConnectionStatus(data);
         }},
        {"getLedStatus", [](const Call& call) {
             std::vector<uint16_t> status;
             return call.command->getLedStatus(status);
         }},
        {"getTuningFileVersion", [](const Call& call) {
             std::wstring version;
             return call.command->getTuningFileVersion(version);
         }},
        {"readRawData", [](const Call& call) {
             // Byte 0 the input report id, byte 1 the length asked for;
             // the caller's buffer is `room` long and marked past it.
             const uint32_t length = std::max<uint32_t>(call.room % 32, 2);
             std::vector<uint8_t> buffer(length + 8, 0xA5);
             static const uint8_t kIds[] = {1, 6, 12, 0x10};
             buffer[0] = kIds[call.room % 4];
             buffer[1] = static_cast<uint8_t>(call.room / 4 % 24);
             const DMResult result = call.command->readRawData(buffer.data(), static_cast<int32_t>(length));
             if (std::any_of(buffer.begin() + length, buffer.end(), [](uint8_t b) { return b != 0xA5; }))
                 fail("bytes written past the length the caller gave", "readRawData");
             return result;
         }},
        {"getCallStatus", [](const Call& call) {
             uint8_t status = 0;
             return call.command->getCallStatus(&status);
         }},
        {"getUSBPID", [](const Call& call) {
             uint16_t id = 0;
             return call.command->getUSBPID(&id);
         }},
        {"getHostDeviceVersion", [](const Call& call) {
             uint32_t version = 0;
             return call.command->getHostDeviceVersion(call.room % 4, &version);
         }},
        {"getModelID", [](const Call& call) {
             uint32_t id = 0;
             return call.command->getModelID(call.room % 3, &id);
         }},
        {"getSetID", [](const Call& call) {
             uint16_t a = 0, b = 0, c = 0, d = 0;
             return call.command->getSetID(&a, &b, &c, &d);
         }},
        {"getBootloaderVersion", [](const Call& call) {
             uint16_t major = 0, minor = 0;
             return call.command->getBootloaderVersion(&major, &minor);
         }},
        {"getLanguageVersion", [](const Call& call) {
             uint16_t major = 0, minor = 0;
             return call.command->getLanguageVersion(&major, &minor);
         }},
        {"getComponentVersion", [](const Call& call) {
             uint8_t component = static_cast<uint8_t>(call.room);
             uint16_t major = 0, minor = 0;
             return call.command->getComponentVersion(component, &major, &minor);
         }},
        {"getBatteryInfo", [](const Call& call) {
             uint32_t level = 0, life = 0, charging = 0;
             return call.command->getBatteryInfo(&level, &life, &charging);
         }},
        fromField<uint32_t>("getAudioLocation", &BaseHostCommand2::getAudioLocation, 0xC7,
                            [](uint64_t v) { return Expected<uint32_t>{DM_RESULT_SUCCESS, v != 0 ? 1u : 0u}; }),
        {"isLineActive", [](const Call& call) {
             bool on = false;
             return call.command->isLineActive(call.room % 4, &on);
         }},
        {"isLineConnected", [](const Call& call) {
             bool on = false;
             return call.command->isLineConnected(call.room % 4, &on);
         }},
        {"getHoldState", [](const Call& call) {
             bool on = false;
             return call.command->getHoldState(call.room % 4, &on);
         }},
        {"getData", [](const Call& call) { return call.command->getData(static_cast<int32_t>(call.room % 8)); }},
        plainSetting("getVOIPRing", &BaseHostCommand2::getVOIPRing, 0xE4, -1),
        plainSetting("getVOIPBandwidth", &BaseHostCommand2::getVOIPBandwidth, 0x59, 0),
        plainSetting("getVOIPRingVolume", &BaseHostCommand2::getVOIPRingVolume, 0x93, -1),
        toneControl("getVOIPToneControl", &BaseHostCommand2::getVOIPToneControl),
        plainSetting("getPSTNRing", &BaseHostCommand2::getPSTNRing, 0xE3, -1),
        plainSetting("getPSTNBandwidth", &BaseHostCommand2::getPSTNBandwidth, 0x58, 0),
        plainSetting("getPSTNRingVolume", &BaseHostCommand2::getPSTNRingVolume, 0x92, -1),
        toneControl("getPSTNToneControl", &BaseHostCommand2::getPSTNToneControl),
        plainSetting("getMobileRing", &BaseHostCommand2::getMobileRing, 0xE5, -1),
        plainSetting("getMobileBandwidth", &BaseHostCommand2::getMobileBandwidth, 0x5A, 0),
        plainSetting("getMobileRingVolume", &BaseHostCommand2::getMobileRingVolume, 0x99, -1),
        plainSetting("getMuteTone",
                     static_cast<DMResult (BaseHostCommand2::*)(uint32_t*)>(&BaseHostCommand2::getMuteTone), 0xE6, -1),
        plainSetting("getToneVolume", &BaseHostCommand2::getToneVolume, 0x91, -1),
        plainSetting("getMuteToneVolume", &BaseHostCommand2::getMuteToneVolume, 0x94, -1),
        plainSetting("getActiveCallRing", &BaseHostCommand2::getActiveCallRing, 0x9F, -1),
        switchSetting("getAntiStartleEnabled", &BaseHostCommand2::getAntiStartleEnabled, 0xAA,
                      [](uint64_t v) { return (v & 1) != 0; }),
        fromField<uint32_t>("getAudioLimit", &BaseHostCommand2::getAudioLimit, 0xAA,
                            [](uint64_t v) {
                                return Expected<uint32_t>{DM_RESULT_SUCCESS, static_cast<uint32_t>(v >> 2 & 3)};
                            }),
        switchSetting("getG616Enabled", &BaseHostCommand2::getG616Enabled, 0xAA,
                      [](uint64_t v) { return (v & 2) != 0; }),
        switchSetting("getOTAEnabled", &BaseHostCommand2::getOTAEnabled, 0xA4, buttonSet),
        switchSetting("getDocksenseEnabled", &BaseHostCommand2::getDocksenseEnabled, 0xA2, buttonSet),
        plainSetting("getPowerMode", &BaseHostCommand2::getPowerMode, 0xA6, -1),
        value<bool>("isPasswordProtected", &BaseHostCommand2::isPasswordProtected),
        switchSetting("getDECTMode", &BaseHostCommand2::getDECTMode, 0xD6, buttonSet),
        fromField<uint32_t>("getTWAPeriod", &BaseHostCommand2::getTWAPeriod, 0xAA,
                            [](uint64_t v) {
                                const auto period = static_cast<uint32_t>(v >> 4 & 7);
                                return period <= 4 ? Expected<uint32_t>{DM_RESULT_SUCCESS, period}
                                                   : Expected<uint32_t>{DM_RESULT_ERROR, 4};
                            }),
        plainSetting("getPhoneLine", &BaseHostCommand2::getPhoneLine, 0xC3, -1),
        switchSetting("getBTInterfaceEnabled", &BaseHostCommand2::getBTInterfaceEnabled, 0xCB,
                      [](uint64_t v) { return v == 1; }),
        switchSetting("getBTAutoConnectEnabled", &BaseHostCommand2::getBTAutoConnectEnabled, 0xCC, buttonSet),
        switchSetting("getACLPollingEnabled", &BaseHostCommand2::getACLPollingEnabled, 0xC8, buttonSet),
        switchSetting("getBTVoiceCommandEnabled", &BaseHostCommand2::getBTVoiceCommandEnabled, 0xCD, buttonSet),
        value<uint32_t>("getVolumeControlOrientation", &BaseHostCommand2::getVolumeControlOrientation),
        switchSetting("getA2DPEnabled", &BaseHostCommand2::getA2DPEnabled, 0x41, buttonSet),
        fromField<uint32_t>("getBatteryLevel", &BaseHostCommand2::getBatteryLevel, 0x80,
                            [](uint64_t v) {
                                return Expected<uint32_t>{DM_RESULT_SUCCESS, v <= 4 ? static_cast<uint32_t>(v) : 5};
                            }),
        fromField<uint32_t>("getHeadsetsInConference", &BaseHostCommand2::getHeadsetsInConference, 0x81,
                            [](uint64_t v) {
                                return Expected<uint32_t>{DM_RESULT_SUCCESS, v <= 4 ? static_cast<uint32_t>(v) : 0};
                            }),
        plainSetting("getHeadsetType", &BaseHostCommand2::getHeadsetType, 0xC1, 0),
        fromField<uint32_t>("getAudioLinkState", &BaseHostCommand2::getAudioLinkState, 0xA5, [](uint64_t v) {
            return v <= 5 ? Expected<uint32_t>{DM_RESULT_SUCCESS, static_cast<uint32_t>(v)}
                          : Expected<uint32_t>{DM_RESULT_ERROR, 0};
        }),
        switchSetting("isHeadsetDocked", &BaseHostCommand2::isHeadsetDocked, 0xD0, [](uint64_t v) { return v == 0; }),
        value<uint32_t>("getHeadsetState", &BaseHostCommand2::getHeadsetState),
        value<bool>("getDialTone", &BaseHostCommand2::getDialTone),
        value<bool>("getAudioSensing", &BaseHostCommand2::getAudioSensing),
        value<bool>("getDialToneActive", &BaseHostCommand2::getDialToneActive),
        value<bool>("getAnswerOnDon", &BaseHostCommand2::getAnswerOnDon),
        value<uint32_t>("getAutoTransfer", &BaseHostCommand2::getAutoTransfer),
        value<uint32_t>("getAutoDisconnect", &BaseHostCommand2::getAutoDisconnect),
        value<uint32_t>("getAutoReject", &BaseHostCommand2::getAutoReject),
        value<uint32_t>("getLockHookswitch", &BaseHostCommand2::getLockHookswitch),
        value<uint32_t>("getAutoPause", &BaseHostCommand2::getAutoPause),
        value<uint32_t>("getVoicePrompt", &BaseHostCommand2::getVoicePrompt),
        value<bool>("isVolumeSyncNeeded", &BaseHostCommand2::isVolumeSyncNeeded),
        value<bool>("getHeadsetPlugged", &BaseHostCommand2::getHeadsetPlugged),
        value<bool>("getBTConnection", &BaseHostCommand2::getBTConnection),
        value<uint32_t>("getMobileCallState", &BaseHostCommand2::getMobileCallState),
        value<uint32_t>("getDeviceType", &BaseHostCommand2::getDeviceType),
        value<uint32_t>("getHostDeviceProductId", &BaseHostCommand2::getHostDeviceProductId),
        value<uint32_t>("retrieveDialedKey", &BaseHostCommand2::retrieveDialedKey),
        value<bool>("isVOIPSupported", &BaseHostCommand2::isVOIPSupported),
        value<bool>("isPSTNSupported", &BaseHostCommand2::isPSTNSupported),
        value<bool>("isMobileSupported", &BaseHostCommand2::isMobileSupported),
        value<uint16_t>("getLanguage", &BaseHostCommand2::getLanguage),
        value<bool>("getCallerNameAnnouncement", &BaseHostCommand2::getCallerNameAnnouncement),
        value<bool>("getMuteOffVoicePrompt", &BaseHostCommand2::getMuteOffVoicePrompt),
        value<uint16_t>("getMutePromptInterval", &BaseHostCommand2::getMutePromptInterval),
        value<bool>("getSCOTone", &BaseHostCommand2::getSCOTone),
        value<bool>("getWearingSensorEnabled", &BaseHostCommand2::getWearingSensorEnabled),
        value<bool>("getHeadsetConnectedState", &BaseHostCommand2::getHeadsetConnectedState),
        value<uint32_t>("getHTopSelector", &BaseHostCommand2::getHTopSelector),
        value<bool>("getAutoMuteCall", &BaseHostCommand2::getAutoMuteCall),
        value<bool>("getExtendedRangeModeEnabled", &BaseHostCommand2::getExtendedRangeModeEnabled),
        value<bool>("getVibrateOnRing", &BaseHostCommand2::getVibrateOnRing),
        value<bool>("getVibrateOnCharge", &BaseHostCommand2::getVibrateOnCharge),
        value<uint32_t>("getANCTimeout", &BaseHostCommand2::getANCTimeout),
        value<bool>("getSetIDWriteMode", &BaseHostCommand2::getSetIDWriteMode),
        value<int32_t>("getMuteTone (advanced)", static_cast<DMResult (BaseHostCommand2::*)(int32_t*)>(
                                                     &BaseHostCommand2::getMuteTone)),
        value<int32_t>("getVolumeTone", &BaseHostCommand2::getVolumeTone),
        value<uint32_t>("getMuteReminder", &BaseHostCommand2::getMuteReminder),
        value<uint32_t>("getVoiceMuteReminder", &BaseHostCommand2::getVoiceMuteReminder),
        value<uint16_t>("getMuteReminderInterval", &BaseHostCommand2::getMuteReminderInterval),
        value<uint32_t>("getMuteToneType", &BaseHostCommand2::getMuteToneType),
        value<int32_t>("getMultiBandExpander", &BaseHostCommand2::getMultiBandExpander),
        value<int32_t>("getDECTDensity", &BaseHostCommand2::getDECTDensity),
        value<uint32_t>("getActiveCallAudioOnDoff", &BaseHostCommand2::getActiveCallAudioOnDoff),
        value<uint32_t>("getSidetoneVolume", &BaseHostCommand2::getSidetoneVolume),
        value<bool>("getNoiseBlock", &BaseHostCommand2::getNoiseBlock),
        value<bool>("getVOIPRxToPSTNMix", &BaseHostCommand2::getVOIPRxToPSTNMix),
        value<bool>("getVOIPSoftMute", &BaseHostCommand2::getVOIPSoftMute),
        value<bool>("getVOIPAudioToPSTNMix", &BaseHostCommand2::getVOIPAudioToPSTNMix),
        value<bool>("getEnableHIDPipeAck", &BaseHostCommand2::getEnableHIDPipeAck),
        value<bool>("getEnableDisplay", &BaseHostCommand2::getEnableDisplay),
    };
    for (const Placed& field : placedFields())
        ops.push_back(fieldRead(field));
    return ops;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<Operation> kOperations = operations();
    if (size < 4)
        return 0;
    Opened& entry = opened(data[0] % 2);
    const Operation& operation = kOperations[(data[1] | data[2] << 8) % kOperations.size()];
    std::deque<Bytes> replies;
    krvfuzz::forEachPiece(data, size, 4, 255, [&](const Bytes& reply) { replies.push_back(reply); });
    entry.replies->load(std::move(replies));
    const DMResult result = operation.run(Call{entry, entry.command, data[3]});
    entry.replies->load({});
    if ((result < DM_RESULT_SUCCESS || result > DM_RESULT_NO_RESPONSE) &&
        (operation.ownCode == 0 || result != operation.ownCode))
        fail("a result outside the device manager's codes", operation.name);
    return 0;
}
