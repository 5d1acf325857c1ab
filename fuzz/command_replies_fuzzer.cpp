// Fuzz target of what the host commands read back from a device: the older
// host command and the family commands that read feature and input reports
// (Brisk, Corvo, Corvo5, Ferrow, Halcyon, KA70, Lisk, Olind, Orvel, Q7, Ravik,
// Tamber, Vardel, Zephan), each on a simulated device of its family's
// descriptor whose every get-feature and get-input request is answered with
// fuzzed bytes. Waits run on clocks that take no time. Checks, beside what
// the sanitizers see (every caller buffer is exactly as long as the caller
// says):
//  - every operation answers one of the device manager's result codes;
//  - a text that was handed out ends inside the caller's buffer, and a
//    serial number never reports more bytes than the caller's room.
//
// Input: byte 0 picks the device and its command, byte 1 the operation, byte
// 2 the room of the caller's buffer (and the kind or line asked for); then
// the replies, in the order the command asks, each a length byte and the
// bytes after the report id (which is the one asked for).

#include "devicecore/commands/base_host_command.h"
#include "devicecore/legacyhandlers/brisk_command.h"
#include "devicecore/legacyhandlers/corvo5_command.h"
#include "devicecore/legacyhandlers/corvo_command.h"
#include "devicecore/legacyhandlers/ferrow_host_command.h"
#include "devicecore/legacyhandlers/halcyon_command.h"
#include "devicecore/legacyhandlers/ka70_command.h"
#include "devicecore/legacyhandlers/olind_command.h"
#include "devicecore/legacyhandlers/orvel_command.h"
#include "devicecore/legacyhandlers/q7_lisk_host_command.h"
#include "devicecore/legacyhandlers/ravik_command.h"
#include "devicecore/legacyhandlers/tamber_command.h"
#include "devicecore/legacyhandlers/vardel_command.h"
#include "devicecore/legacyhandlers/zephan_command.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "fuzz/length_prefixed.h"
#include "fuzz/virtual_wait_clock.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/brisk_model.h"
#include "sim/families/corvo5_model.h"
#include "sim/families/corvo_model.h"
#include "sim/families/ferrow_model.h"
#include "sim/families/halcyon_model.h"
#include "sim/families/host_families_model.h"
#include "sim/families/ka70_model.h"
#include "sim/families/olind_model.h"
#include "sim/families/orvel_model.h"
#include "sim/families/ravik_model.h"
#include "sim/families/vardel_model.h"
#include "sim/headset/older_headset.h"
#include "sim/headset/usage_table_headset.h"
#include "testsupport/sim_device.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what, const char* operation)
{
    std::fprintf(stderr, "command replies: %s: %s\n", operation, what);
    std::abort();
}

// The device: every get is answered with the next scripted reply under the
// report id asked for; with none left, the model's stored reports answer.
class ScriptedReplies final : public sim::Responder {
public:
    void load(std::deque<Bytes> replies)
    {
        std::lock_guard lock(mutex_);
        replies_ = std::move(replies);
    }
    std::optional<Bytes> onGetFeature(sim::DeviceModel&, uint8_t reportId) override { return next(reportId); }
    std::optional<Bytes> onGetInputReport(sim::DeviceModel&, uint8_t reportId) override { return next(reportId); }

private:
    std::optional<Bytes> next(uint8_t reportId)
    {
        std::lock_guard lock(mutex_);
        if (replies_.empty())
            return std::nullopt;
        Bytes reply = {reportId};
        reply.insert(reply.end(), replies_.front().begin(), replies_.front().end());
        replies_.pop_front();
        return reply;
    }

    std::mutex mutex_;
    std::deque<Bytes> replies_;
};

struct Family {
    const char* name;
    std::function<sim::DeviceConfig()> config;
    std::function<IHostCommandDisposable*(IDevice*)> command;
};

// A device of a family's usage table.
sim::DeviceConfig rowsConfig(const char* id, uint16_t productId, const std::vector<sim::headset::UsageRow>& rows)
{
    sim::DeviceConfig config;
    config.id = id;
    config.productId = productId;
    config.version = 0x0100;
    config.descriptor = sim::headset::UsageTable(rows).descriptor();
    return config;
}

// Orvel's waits: no sleep takes time, and every look at the clock moves it
// on a millisecond, so that every ready timer ends.
KRVDeviceCore::OrvelWaits instantWaits()
{
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    KRVDeviceCore::OrvelWaits waits;
    waits.sleep = [now](std::chrono::milliseconds d) { *now += d; };
    waits.now = [now] { return *now += std::chrono::milliseconds(1); };
    return waits;
}

const Family kFamilies[] = {
    {"older", [] { return sim::headset::olderHeadsetConfig("older", 0xAD99); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::BaseHostCommand(device); }},
    {"corvo", [] { return sim::families::corvoConfig("corvo", 0xAD78, 0x0100); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::CorvoCommand(device); }},
    {"ka70", [] { return sim::families::ka70Config("ka70"); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::KA70Command(device); }},
    {"orvel", [] { return rowsConfig("orvel", 0xAE30, sim::families::orvelUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* {
         return new KRVDeviceCore::OrvelCommand(device, instantWaits());
     }},
    {"brisk", [] { return rowsConfig("brisk", 0xAD60, sim::families::briskUsageRows({})); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::BriskCommand(device); }},
    {"ravik", [] { return rowsConfig("ravik", 0x0414, sim::families::ravikUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::RavikCommand(device); }},
    {"corvo5", [] { return rowsConfig("corvo5", 0xAD80, sim::families::corvo5UsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::Corvo5Command(device); }},
    {"halcyon", [] { return rowsConfig("halcyon", 0xAD40, sim::families::halcyonUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::HalcyonCommand(device); }},
    {"vardel", [] { return rowsConfig("vardel", 0xAD12, sim::families::vardelUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::VardelCommand(device); }},
    {"tamber", [] { return rowsConfig("tamber", 0xAD30, sim::families::tamberUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::TamberCommand(device); }},
    {"zephan", [] { return rowsConfig("zephan", 0xAD55, sim::families::zephanUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::ZephanCommand(device); }},
    {"q7", [] { return rowsConfig("q7", 0xAD60, sim::families::q7HostUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::Q7HostCommand(device); }},
    {"lisk", [] { return rowsConfig("lisk", 0xAD65, sim::families::liskUsageRows()); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::LiskHostCommand(device); }},
    {"olind", [] { return sim::families::olindConfig("olind"); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::OlindCommand(device); }},
    {"ferrow", [] { return sim::families::ferrowConfig("ferrow", 0xAD70, 0x0100); },
     [](IDevice* device) -> IHostCommandDisposable* { return new KRVDeviceCore::FerrowHostCommand(device); }},
};
constexpr size_t kFamilyCount = std::size(kFamilies);

struct Opened {
    std::shared_ptr<ScriptedReplies> replies;
    IHostCommandDisposable* command = nullptr;
};

// One device a family, made at its first input and kept for the process.
Opened& opened(size_t index)
{
    static platform::hid::testhooks::ScopedSimBus bus;
    static Opened devices[kFamilyCount];
    Opened& entry = devices[index];
    if (entry.command)
        return entry;
    auto model = bus->plug(kFamilies[index].config());
    entry.replies = std::make_shared<ScriptedReplies>();
    model->setResponder(entry.replies);
    const krvtest::SimDevice sim = krvtest::openSimDevice(*model);
    sim.device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(sim.hid));
    entry.command = kFamilies[index].command(sim.device);
    // The commands built on the older one wait through its clock.
    if (auto* older = dynamic_cast<KRVDeviceCore::BaseHostCommand*>(entry.command))
        older->setWaitClock(std::make_shared<krvfuzz::VirtualClock>());
    sim.device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(entry.command, IDisposableDeleter()));
    return entry;
}

struct Call {
    IHostCommand* command;
    uint32_t room;
};

struct Operation {
    const char* name;
    std::function<DMResult(const Call&)> run;
};

template <typename Interface>
Interface* as(const Call& call)
{
    return dynamic_cast<Interface*>(call.command);
}

// A getter of one value of an interface the command may lack (then 5).
template <typename Interface, typename T>
Operation value(const char* name, DMResult (Interface::*getter)(T*))
{
    return {name, [getter](const Call& call) {
                Interface* target = as<Interface>(call);
                T out{};
                return target ? (target->*getter)(&out) : DM_RESULT_NOT_SUPPORTED;
            }};
}

void checkText(DMResult result, const std::vector<wchar_t>& buffer, const char* name)
{
    if (result == DM_RESULT_SUCCESS && std::wmemchr(buffer.data(), L'\0', buffer.size()) == nullptr)
        fail("a text handed out does not end inside the buffer", name);
}

const Operation kOperations[] = {
    {"getVersion", [](const Call& call) {
         std::vector<wchar_t> buffer(call.room);
         const DMResult result = call.command->getVersion(static_cast<int32_t>(call.room % 8), buffer.data(),
                                                          static_cast<int32_t>(buffer.size()));
         checkText(result, buffer, "getVersion");
         return result;
     }},
    {"getAudioState", [](const Call& call) {
         int32_t state = 0;
         return call.command->getAudioState(&state);
     }},
    {"getMute", [](const Call& call) {
         bool muted = false;
         return call.command->getMute(&muted);
     }},
    {"getHeadsetProductName", [](const Call& call) {
         auto* ext = as<IHostCommandExt>(call);
         if (!ext)
             return DM_RESULT_NOT_SUPPORTED;
         std::vector<wchar_t> buffer(call.room);
         const DMResult result = ext->getHeadsetProductName(buffer.data(), call.room);
         checkText(result, buffer, "getHeadsetProductName");
         return result;
     }},
    {"getSerialNumber", [](const Call& call) {
         auto* ext = as<IHostCommandExt>(call);
         if (!ext)
             return DM_RESULT_NOT_SUPPORTED;
         std::vector<uint8_t> buffer(call.room);
         uint32_t size = call.room;
         ext->sendSerialNumberReq(static_cast<int32_t>(call.room & 1));
         const DMResult result = ext->getSerialNumber(call.room & 1, buffer.data(), &size);
         if (result == DM_RESULT_SUCCESS && size > call.room)
             fail("more bytes than the caller's room", "getSerialNumber");
         return result;
     }},
    {"getBatteryInfo", [](const Call& call) {
         auto* ext = as<IHostCommandExt>(call);
         uint32_t level = 0, life = 0, charging = 0;
         return ext ? ext->getBatteryInfo(&level, &life, &charging) : DM_RESULT_NOT_SUPPORTED;
     }},
    {"isLineActive", [](const Call& call) {
         auto* ext = as<IHostCommandExt>(call);
         bool active = false;
         return ext ? ext->isLineActive(call.room % 4, &active) : DM_RESULT_NOT_SUPPORTED;
     }},
    {"getHoldState", [](const Call& call) {
         auto* ext = as<IHostCommandExt>(call);
         bool held = false;
         return ext ? ext->getHoldState(call.room % 4, &held) : DM_RESULT_NOT_SUPPORTED;
     }},
    value("getBatteryLevel", &IHostCommandExt::getBatteryLevel),
    value("getHeadsetsInConference", &IHostCommandExt::getHeadsetsInConference),
    value("getHeadsetType", &IHostCommandExt::getHeadsetType),
    value("getAudioLinkState", &IHostCommandExt::getAudioLinkState),
    value("isHeadsetDocked", &IHostCommandExt::isHeadsetDocked),
    value("getAudioLocation", &IHostCommandExt::getAudioLocation),
    value("getHeadsetState", &IHostCommandExt::getHeadsetState),
    value("getVOIPRing", &IDeviceSettings::getVOIPRing),
    value("getPSTNBandwidth", &IDeviceSettings::getPSTNBandwidth),
    value("getMobileRingVolume", &IDeviceSettings::getMobileRingVolume),
    value("getMuteTone", &IDeviceSettings::getMuteTone),
    value("getToneVolume", &IDeviceSettings::getToneVolume),
    value("getAntiStartleEnabled", &IDeviceSettings::getAntiStartleEnabled),
    value("getAudioLimit", &IDeviceSettings::getAudioLimit),
    value("getPowerMode", &IDeviceSettings::getPowerMode),
    value("isPasswordProtected", &IDeviceSettings::isPasswordProtected),
    value("getTWAPeriod", &IDeviceSettings::getTWAPeriod),
    value("getPhoneLine", &IDeviceSettings::getPhoneLine),
    value("getVolumeControlOrientation", &IDeviceSettings::getVolumeControlOrientation),
    value("getAnswerOnDon", &IAdvanceSettings::getAnswerOnDon),
    value("getAutoTransfer", &IAdvanceSettings::getAutoTransfer),
    value("getVoicePrompt", &IAdvanceSettings::getVoicePrompt),
};
constexpr size_t kOperationCount = std::size(kOperations);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    Opened& entry = opened(data[0] % kFamilyCount);
    const Operation& operation = kOperations[data[1] % kOperationCount];
    std::deque<Bytes> replies;
    krvfuzz::forEachPiece(data, size, 3, 255, [&](const Bytes& reply) { replies.push_back(reply); });
    entry.replies->load(std::move(replies));
    const DMResult result = operation.run(Call{entry.command, data[2]});
    entry.replies->load({});
    if (result < DM_RESULT_SUCCESS || result > DM_RESULT_NO_RESPONSE)
        fail("a result outside the device manager's codes", operation.name);
    return 0;
}
