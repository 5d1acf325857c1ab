// Every slot of every interface the older host command, the family commands,
// the family event decoders and the Orvel listener implement, called on each
// object against a simulated device of its family: each writes its trace pair
// under its class's name and logger (the family's own operations under "<>",
// those of the older command and the base decoder under "DeviceManager"), or
// stands in its interface's or its class's list of operations that write none.
// The tables of the interfaces the newer objects share are in
// devicecore/interface_slot_tables.h; those of the family-only ones are here.
// Beside the sweep, on the same devices: the barrier of the families'
// isSupported around the older command's.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/base_host_command2.h"
#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/interface_slot_tables.h"
#include "devicecore/legacyhandlers/brisk_command.h"
#include "devicecore/legacyhandlers/brisk_event.h"
#include "devicecore/legacyhandlers/corvo5_command.h"
#include "devicecore/legacyhandlers/corvo5_event.h"
#include "devicecore/legacyhandlers/corvo_command.h"
#include "devicecore/legacyhandlers/corvo_event.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/ferrow_host_command.h"
#include "devicecore/legacyhandlers/halcyon_command.h"
#include "devicecore/legacyhandlers/halcyon_event.h"
#include "devicecore/legacyhandlers/ka70_command.h"
#include "devicecore/legacyhandlers/ka70_event.h"
#include "devicecore/legacyhandlers/olind_command.h"
#include "devicecore/legacyhandlers/orvel_command.h"
#include "devicecore/legacyhandlers/orvel_device_listener.h"
#include "devicecore/legacyhandlers/orvel_event.h"
#include "devicecore/legacyhandlers/q7_lisk_host_command.h"
#include "devicecore/legacyhandlers/ravik_command.h"
#include "devicecore/legacyhandlers/ravik_event.h"
#include "devicecore/legacyhandlers/tamber_command.h"
#include "devicecore/legacyhandlers/vardel_command.h"
#include "devicecore/legacyhandlers/vardel_event.h"
#include "devicecore/legacyhandlers/zephan_command.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/factory_sweep_lists.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "krvdevicecore/iorvel_command.h"
#include "krvdevicecore/iorvel_events.h"
#include "krvdevicecore/isettings_ext.h"
#include "krvdevicecore/iupdate_configuration.h"
#include "platform/sysinfo/sysinfo.h"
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
#include "sim/hidpipe/display_phone.h"
#include "testsupport/log_capture.h"
#include "testsupport/sim_device.h"
#include "testsupport/slot_sweep.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using namespace krvtest::sweep;
using namespace krvtest::slots;

Table<IExtendedVersion> table(Face<IExtendedVersion>)
{
    return {{
    operation<IExtendedVersion>("getProductId", &IExtendedVersion::getProductId),
    operation<IExtendedVersion>("getVersionNumber", &IExtendedVersion::getVersionNumber),
    }, {}};
}
Table<IRavikCommand> table(Face<IRavikCommand>)
{
    return {{
    operation<IRavikCommand>("setOutput91", &IRavikCommand::setOutput91),
    operation<IRavikCommand>("getFeatureA9", &IRavikCommand::getFeatureA9),
    operation<IRavikCommand>("setFeatureA9", &IRavikCommand::setFeatureA9),
    operation<IRavikCommand>("setOutput94", &IRavikCommand::setOutput94),
    operation<IRavikCommand>("setOutput93", &IRavikCommand::setOutput93),
    operation<IRavikCommand>("getFeature87", &IRavikCommand::getFeature87),
    operation<IRavikCommand>("setFeature87", &IRavikCommand::setFeature87),
    operation<IRavikCommand>("setHIDPipeMode", &IRavikCommand::setHIDPipeMode),
    operation<IRavikCommand>("sendHidPipeData", &IRavikCommand::sendHidPipeData),
    operation<IRavikCommand>("getFeature99", &IRavikCommand::getFeature99),
    operation<IRavikCommand>("setFeature99", &IRavikCommand::setFeature99),
    operation<IRavikCommand>("isMuted", &IRavikCommand::isMuted),
    operation<IRavikCommand>("setHeadsetMute", &IRavikCommand::setHeadsetMute),
    operation<IRavikCommand>("getFeature9A", &IRavikCommand::getFeature9A),
    operation<IRavikCommand>("setFeature9A", &IRavikCommand::setFeature9A),
    operation<IRavikCommand>("setOutput9B", &IRavikCommand::setOutput9B),
    operation<IRavikCommand>("setOutputValue83", &IRavikCommand::setOutputValue83),
    }, {}};
}
Table<IUpdateConfiguration> table(Face<IUpdateConfiguration>)
{
    return {{
    operation<IUpdateConfiguration>("UpdateDeviceConfiguration", &IUpdateConfiguration::UpdateDeviceConfiguration),
    }, {}};
}
Table<IOrvelCommand> table(Face<IOrvelCommand>)
{
    return {{
    operation<IOrvelCommand>("getAudioSource", &IOrvelCommand::getAudioSource),
    operation<IOrvelCommand>("setAudioSource", &IOrvelCommand::setAudioSource),
    operation<IOrvelCommand>("getMuteState", &IOrvelCommand::getMuteState),
    operation<IOrvelCommand>("setMuteState", &IOrvelCommand::setMuteState),
    operation<IOrvelCommand>("getCallMuteState", &IOrvelCommand::getCallMuteState),
    operation<IOrvelCommand>("setCallMuteState", &IOrvelCommand::setCallMuteState),
    operation<IOrvelCommand>("getDeviceState", &IOrvelCommand::getDeviceState),
    operation<IOrvelCommand>("VOIPLink", &IOrvelCommand::VOIPLink),
    operation<IOrvelCommand>("GetInputReport", &IOrvelCommand::GetInputReport),
    operation<IOrvelCommand>("SetOutputReport", &IOrvelCommand::SetOutputReport),
    }, {}};
}
Table<IDeviceFeatureAccess> table(Face<IDeviceFeatureAccess>)
{
    return {{
    operation<IDeviceFeatureAccess>("getFeatureUsage", &IDeviceFeatureAccess::getFeatureUsage),
    operation<IDeviceFeatureAccess>("setFeatureUsage", &IDeviceFeatureAccess::setFeatureUsage),
    operation<IDeviceFeatureAccess>("getFeatureValue", &IDeviceFeatureAccess::getFeatureValue),
    operation<IDeviceFeatureAccess>("setFeatureValue", &IDeviceFeatureAccess::setFeatureValue),
    }, {}};
}
Table<IOrvelCommandInternal> table(Face<IOrvelCommandInternal>)
{
    return {{
    operation<IOrvelCommandInternal>("SetPasswordState", &IOrvelCommandInternal::SetPasswordState),
    operation<IOrvelCommandInternal>("ResetDeviceStateRequest", &IOrvelCommandInternal::ResetDeviceStateRequest),
    operation<IOrvelCommandInternal>("InitSignOnExclusive", &IOrvelCommandInternal::InitSignOnExclusive),
    operation<IOrvelCommandInternal>("setBaseVersion", &IOrvelCommandInternal::setBaseVersion),
    operation<IOrvelCommandInternal>("setHeadsetVersion", &IOrvelCommandInternal::setHeadsetVersion),
    operation<IOrvelCommandInternal>("setProcessorVersion", &IOrvelCommandInternal::setProcessorVersion),
    operation<IOrvelCommandInternal>("setHeadsetType", &IOrvelCommandInternal::setHeadsetType),
    operation<IOrvelCommandInternal>("setDSPFeatures", &IOrvelCommandInternal::setDSPFeatures),
    operation<IOrvelCommandInternal>("getBaseVersion", &IOrvelCommandInternal::getBaseVersion),
    operation<IOrvelCommandInternal>("getHeadsetVersion", &IOrvelCommandInternal::getHeadsetVersion),
    operation<IOrvelCommandInternal>("getProcessorVersion", &IOrvelCommandInternal::getProcessorVersion),
    operation<IOrvelCommandInternal>("getMuteState", &IOrvelCommandInternal::getMuteState),
    operation<IOrvelCommandInternal>("getDECTMode", &IOrvelCommandInternal::getDECTMode),
    operation<IOrvelCommandInternal>("getMOCStates", &IOrvelCommandInternal::getMOCStates),
    operation<IOrvelCommandInternal>("getMOCWindowsSpeaker", &IOrvelCommandInternal::getMOCWindowsSpeaker),
    operation<IOrvelCommandInternal>("getMOCWindowsMicrophone", &IOrvelCommandInternal::getMOCWindowsMicrophone),
    operation<IOrvelCommandInternal>("getIsExclusive", &IOrvelCommandInternal::getIsExclusive),
    operation<IOrvelCommandInternal>("SetRFLinkState", &IOrvelCommandInternal::SetRFLinkState),
    operation<IOrvelCommandInternal>("setDFUMode", &IOrvelCommandInternal::setDFUMode),
    operation<IOrvelCommandInternal>("setI2CEnabled", &IOrvelCommandInternal::setI2CEnabled),
    operation<IOrvelCommandInternal>("CheckCallActive", &IOrvelCommandInternal::CheckCallActive),
    operation<IOrvelCommandInternal>("setProductId", &IOrvelCommandInternal::setProductId),
    operation<IOrvelCommandInternal>("setVersionNumber", &IOrvelCommandInternal::setVersionNumber),
    }, {}};
}
Table<IAudioSense> table(Face<IAudioSense>)
{
    return {{
    operation<IAudioSense>("getWindowsMicrophone", &IAudioSense::getWindowsMicrophone),
    operation<IAudioSense>("getWindowsSpeaker", &IAudioSense::getWindowsSpeaker),
    }, {}};
}

// A subscriber of the Orvel list that does nothing with what it receives.
class OrvelSubscriber final : public IOrvelEventsCallback {
public:
    void onBaseButtonPressed(const OrvelBaseEventArgs&) override {}
    void onCallMuteChanged(const uint32_t&) override {}
    void onDeviceConfigReceived(const DeviceConfigEventArgs&) override {}
    void onDeviceVersionReceived(const DeviceVersionEventArgs&) override {}
};

// One for the whole run: the list may still hold it, cancelled, after a test.
OrvelSubscriber& orvelSubscriber()
{
    static OrvelSubscriber* const one = new OrvelSubscriber;
    return *one;
}

Table<IOrvelEvents> table(Face<IOrvelEvents>)
{
    return {{
    operation<IOrvelEvents>("regCbOrvelEvents", &IOrvelEvents::regCbOrvelEvents, [](IOrvelEvents& x) { x.regCbOrvelEvents(&orvelSubscriber()); }),
    operation<IOrvelEvents>("unregCbOrvelEvents", &IOrvelEvents::unregCbOrvelEvents, [](IOrvelEvents& x) { x.unregCbOrvelEvents(&orvelSubscriber()); }),
    }, {}};
}
Table<IOrvelEventsCallback> table(Face<IOrvelEventsCallback>)
{
    // The record has no default; it is made before the calls, which log nothing of it.
    const auto args = std::make_shared<const OrvelBaseEventArgs>(OrvelBaseEvent{});
    return {{
    operation<IOrvelEventsCallback>("onBaseButtonPressed", &IOrvelEventsCallback::onBaseButtonPressed, [args](IOrvelEventsCallback& x) { x.onBaseButtonPressed(*args); }),
    operation<IOrvelEventsCallback>("onCallMuteChanged", &IOrvelEventsCallback::onCallMuteChanged),
    operation<IOrvelEventsCallback>("onDeviceConfigReceived", &IOrvelEventsCallback::onDeviceConfigReceived),
    operation<IOrvelEventsCallback>("onDeviceVersionReceived", &IOrvelEventsCallback::onDeviceVersionReceived),
    }, {}};
}

using KRVDeviceCore::Device;
using krvtest::older::RecordingClock;
using sim::headset::UsageRow;

// An operation of one class that writes no trace pair of its own, or writes
// it under another name, as its class is specified: "IFace::op", the name it
// is traced under (empty: none), and why; for one that writes no trace pair,
// the functions whose lines it writes (none when empty).
struct Exception {
    std::string op;
    std::string tracedAs;
    std::string reason;
    std::vector<std::string> writes = {};
    std::string logger = {}; // of tracedAs; empty: the class's first
};
using Exceptions = std::vector<Exception>;

Exceptions operator+(Exceptions first, const Exceptions& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The list without the operations a subclass overrides with a traced body.
Exceptions without(Exceptions list, const std::vector<std::string>& overridden)
{
    std::erase_if(list, [&](const Exception& e) { return std::find(overridden.begin(), overridden.end(), e.op) != overridden.end(); });
    return list;
}

Exception none(std::string op, std::string reason) { return {std::move(op), {}, std::move(reason)}; }

// The list with what its untraced operations write: for each "IFace::op",
// the older command's operations it runs (their names without the class;
// "::" starts a name of another class), in the order they first come.
Exceptions writing(Exceptions list, const std::map<std::string, std::vector<std::string>>& writes)
{
    for (auto& e : list) {
        const auto found = writes.find(e.op);
        if (found == writes.end() || !e.tracedAs.empty())
            continue;
        e.writes.clear();
        for (const auto& name : found->second)
            e.writes.push_back(name.rfind("::", 0) == 0 ? "KRVDeviceCore" + name : "KRVDeviceCore::BaseHostCommand::" + name);
    }
    return list;
}

// The older command's operations that read or write a usage, as the older
// command's own untraced operations and the families' untraced overrides run
// them with neutral arguments.
const std::map<std::string, std::vector<std::string>> kUsageWrites = {
    {"IMOCCommand::setMOCHook", {"setFeatureUsage"}},
    {"IMOCCommand::getMOCMute", {"getFeatureUsage"}},
    {"IMOCCommand::getMOCRing", {"getFeatureUsage"}},
    {"IMOCCommand::getMOCSpeaker", {"getFeatureUsage"}},
    {"IMOCCommand::getMOCOnLine", {"getFeatureUsage"}},
};

// The older command's extended call-control reads on the older headset,
// whose descriptor has their usages (on the families' devices, which lack
// them, they read nothing and write nothing).
const std::map<std::string, std::vector<std::string>> kOlderHeadsetWrites = {
    {"IMOCCommandExt::getMOCState3F", {"getInputUsage"}},
    {"IMOCCommandExt::getMOCHold", {"getFeatureUsage"}},
    {"IMOCCommandExt::getMOCStateF6", {"getInputUsage"}},
    {"IMOCCommandExt::getMOCStateF2", {"getInputUsage"}},
    {"IMOCCommandExt::getMOCStateF5", {"getInputUsage"}},
};

// The Ravik family's untraced overrides: each runs the older command's
// operation of its usage (the family's table of usages).
const std::map<std::string, std::vector<std::string>> kRavikWrites = {
    {"IHostCommand::setRing", {"getAudioLinkState", "setOutputUsage"}},
    {"IHostCommandExt::getProximity", {"getFeatureUsage"}},
    {"IHostCommandExt::enableProximity", {"getFeatureUsage"}},
    {"IHostCommandExt::HeadsetPairing", {"setOutputUsage"}},
    {"IAdvanceSettings::getAnswerOnDon", {"getFeatureUsage"}},
    {"IAdvanceSettings::setAnswerOnDon", {"setFeatureUsage"}},
    {"IAdvanceSettings::getAutoTransfer", {"getFeatureValue"}},
    {"IAdvanceSettings::getAutoDisconnect", {"getFeatureValue"}},
    {"IAdvanceSettings::getAutoReject", {"getFeatureValue"}},
    {"IAdvanceSettings::getLockHookswitch", {"getFeatureValue"}},
    {"IAdvanceSettings::getAutoPause", {"getFeatureValue"}},
    {"IAdvanceSettings::getVoicePrompt", {"getFeatureValue"}},
    {"IATDCommand::AnswerMobileCall", {"setHIDPipeModeBase", "setData"}},
    {"IATDCommand::EndMobileCall", {"setHIDPipeModeBase", "setData"}},
    {"IATDCommand::Redial", {"setHIDPipeModeBase", "setData"}},
    {"IATDCommand::GetMobileCallStatus", {"setHIDPipeModeBase", "setData"}},
    {"IATDCommand::MakeMobileCall", {"isMobileNumberValid"}},
    {"IRavikCommand::setOutput91", {"setOutputUsage"}},
    {"IRavikCommand::getFeatureA9", {"getFeatureValue"}},
    {"IRavikCommand::setFeatureA9", {"setFeatureValue"}},
    {"IRavikCommand::setOutput94", {"setOutputUsage"}},
    {"IRavikCommand::setOutput93", {"setOutputUsage"}},
    {"IRavikCommand::getFeature87", {"getFeatureValue"}},
    {"IRavikCommand::setFeature87", {"setFeatureValue"}},
    {"IRavikCommand::setHIDPipeMode", {"setHIDPipeModeBase"}},
    {"IRavikCommand::sendHidPipeData", {"setData"}},
    {"IRavikCommand::getFeature99", {"getFeatureUsage"}},
    {"IRavikCommand::setFeature99", {"setFeatureUsage"}},
    {"IRavikCommand::isMuted", {"getMute"}},
    {"IRavikCommand::getFeature9A", {"getFeatureValue"}},
    {"IRavikCommand::setFeature9A", {"setFeatureValue"}},
    {"IRavikCommand::setOutput9B", {"setOutputUsage"}},
    {"IRavikCommand::setOutputValue83", {"setOutputValue"}},
    // Its own debug line, then the settings in the record's order.
    {"IUpdateConfiguration::UpdateDeviceConfiguration",
     {"::RavikCommand::UpdateDeviceConfiguration", "::RavikCommandBase::setAudioBandwidth", "setMuteToneVolume",
      "setActiveCallRing", "setFeatureUsage", "getFeatureValue", "setFeatureValue", "setDialTone", "setAudioSensing"}},
};

// An override that traces under the older command's name of the operation,
// as its class is specified.
Exception asOlder(const std::string& op, std::string reason)
{
    const size_t face = op.rfind("::");
    const std::string name = face == std::string::npos ? op : op.substr(face + 2);
    return {op, "KRVDeviceCore::BaseHostCommand::" + name, std::move(reason), {}, "DeviceManager"};
}

// The older command's operations that write no trace pair (the family
// commands built on it inherit them unless they override them).
Exceptions olderUntraced()
{
    const std::string moc = "runs in the barrier only, without a trace";
    const std::string nothing = "answers at once, without a trace or barrier";
    const std::string shared = "one shared body that answers 5, without a trace or barrier";
    Exceptions list = {
        none("IHostCommandInit::init", "does nothing"),
        none("IHostCommandExt::HeadsetPairing", nothing),
        none("IDeviceSettings::getAntiStartleEnabled", nothing),
        none("IDeviceSettings::setAntiStartleEnabled", nothing),
        none("IDeviceSettings::getG616Enabled", nothing),
        none("IDeviceSettings::setG616Enabled", nothing),
        none("IHostCommandInternal::setTuningFileVersion", "does nothing in this class"),
        none("IMOCCommand::setMOCHook", moc),
        none("IMOCCommand::getMOCMute", moc),
        none("IMOCCommand::getMOCRing", moc),
        none("IMOCCommand::getMOCSpeaker", moc),
        none("IMOCCommand::getMOCOnLine", moc),
        none("IMOCCommand::getMOCHookDropped", nothing),
        none("IMOCCommand::setMOCHookDropped", nothing),
        none("IMOCCommand::getMOCHookPending", nothing),
        none("IMOCCommand::setMOCHookPending", nothing),
        none("IMOCCommandExt::getMOCState3F", moc),
        none("IMOCCommandExt::getMOCHold", moc),
        none("IMOCCommandExt::getMOCStateF6", moc),
        none("IMOCCommandExt::getMOCStateF2", moc),
        none("IMOCCommandExt::getMOCStateF5", nothing),
        none("IPeripheralDevice::getHostDeviceProductId", nothing),
        none("IPeripheralDevice::getHostDeviceVersion", nothing),
        none("IPeripheralDevice::setHostDeviceDFUMode", nothing),
    };
    for (const char* op : {"getVOIPSoftMute", "setVOIPSoftMute", "getDECTDensity", "setDECTDensity", "getMuteToneType",
                           "setMuteToneType", "getSidetoneVolume", "setSidetoneVolume", "getVOIPAudioToPSTNMix",
                           "setVOIPAudioToPSTNMix", "getVOIPRxToPSTNMix", "setVOIPRxToPSTNMix", "getMultiBandExpander",
                           "setMultiBandExpander", "getActiveCallAudioOnDoff", "setActiveCallAudioOnDoff",
                           "getNoiseBlock", "setNoiseBlock", "reserved20", "reserved21"})
        list.push_back(none(std::string("IAdvanceSettingsExt::") + op, shared));
    return writing(list, kUsageWrites);
}

const std::vector<std::string> kProtectionSettings = {
    "IDeviceSettings::getAntiStartleEnabled", "IDeviceSettings::setAntiStartleEnabled",
    "IDeviceSettings::getG616Enabled", "IDeviceSettings::setG616Enabled"};

// The Ravik family's overrides: only a few trace; the rest run in the
// barrier, or answer 5, without a trace of their own.
Exceptions ravikUntraced()
{
    Exceptions list = {
        {"IDeviceSettings::getVOIPBandwidth", "KRVDeviceCore::RavikCommandBase::getAudioBandwidth", "traced by its inner read"},
        {"IDeviceSettings::setVOIPBandwidth", "KRVDeviceCore::RavikCommandBase::setAudioBandwidth", "traced by its inner write"},
    };
    for (const char* op : {"IHostCommand::setRing", "IHostCommand::setAudioState", "IHostCommand::isSupported",
                           "IHostCommandExt::isHeadsetDocked", "IHostCommandExt::getProximity",
                           "IHostCommandExt::enableProximity", "IHostCommandExt::HeadsetPairing",
                           "IDeviceSettings::getPSTNRing", "IDeviceSettings::setPSTNRing",
                           "IDeviceSettings::getPSTNBandwidth", "IDeviceSettings::setPSTNBandwidth",
                           "IDeviceSettings::getPSTNRingVolume", "IDeviceSettings::setPSTNRingVolume",
                           "IDeviceSettings::getMobileBandwidth", "IDeviceSettings::setMobileBandwidth",
                           "IDeviceSettings::getAudioLimit", "IDeviceSettings::setAudioLimit",
                           "IAdvanceSettings::getAnswerOnDon", "IAdvanceSettings::setAnswerOnDon",
                           "IAdvanceSettings::getAutoTransfer", "IAdvanceSettings::setAutoTransfer",
                           "IAdvanceSettings::getAutoDisconnect", "IAdvanceSettings::setAutoDisconnect",
                           "IAdvanceSettings::getAutoReject", "IAdvanceSettings::setAutoReject",
                           "IAdvanceSettings::getLockHookswitch", "IAdvanceSettings::setLockHookswitch",
                           "IAdvanceSettings::getAutoPause", "IAdvanceSettings::setAutoPause",
                           "IAdvanceSettings::getVoicePrompt", "IAdvanceSettings::setVoicePrompt",
                           "IRavikCommand::setOutput91", "IRavikCommand::getFeatureA9", "IRavikCommand::setFeatureA9",
                           "IRavikCommand::setOutput94", "IRavikCommand::setOutput93", "IRavikCommand::getFeature87",
                           "IRavikCommand::setFeature87", "IRavikCommand::setHIDPipeMode",
                           "IRavikCommand::sendHidPipeData", "IRavikCommand::getFeature99",
                           "IRavikCommand::setFeature99", "IRavikCommand::isMuted", "IRavikCommand::getFeature9A",
                           "IRavikCommand::setFeature9A", "IRavikCommand::setOutput9B",
                           "IRavikCommand::setOutputValue83", "IATDCommand::AnswerMobileCall",
                           "IATDCommand::EndMobileCall", "IATDCommand::Redial", "IATDCommand::GetMobileCallStatus",
                           "IATDCommand::MakeMobileCall", "IATDCommand::getCallerId",
                           "IATDCommand::reservedMobileCall"})
        list.push_back(none(op, "the family's override has no trace of its own"));
    // The volume overrides and the mute log under the older command's names;
    // registration and the mute tone's write run the older command's.
    for (const char* op : {"IDeviceSettings::getVOIPRingVolume", "IDeviceSettings::setVOIPRingVolume",
                           "IDeviceSettings::getMobileRingVolume", "IDeviceSettings::setMobileRingVolume",
                           "IDeviceSettings::getMuteToneVolume", "setHeadsetMute"})
        list.push_back(asOlder(op, "logs under the older command's name of the operation"));
    for (const char* op : {"IHostCommand::registerCommand", "IDeviceSettings::setMuteToneVolume"})
        list.push_back(asOlder(op, "no trace of its own: the older command's operation it runs traces"));
    return olderUntraced() + writing(list, kRavikWrites);
}

// A command of one family on a simulated device of that family.
struct Implementation {
    std::string name;
    // Plugs the family's device on the bus.
    std::function<std::shared_ptr<sim::DeviceModel>(platform::hid::testhooks::ScopedSimBus&)> plug;
    // Makes the command on the device, its waits on a clock that takes no time.
    std::function<IHostCommandDisposable*(Device*)> make;
    // Where its operations trace: the family's own under "<>", most derived
    // first, the older command's under "DeviceManager".
    std::vector<Tracing> tracing;
    Exceptions exceptions;
};

void PrintTo(const Implementation& implementation, std::ostream* os) { *os << implementation.name; }

// A device whose responder is made on its model.
template <class Model, class... Arguments>
auto device(sim::DeviceConfig config, Arguments... arguments)
{
    return [config, arguments...](platform::hid::testhooks::ScopedSimBus& bus) {
        auto model = bus->plug(config);
        model->setResponder(std::make_shared<Model>(*model, arguments...));
        return model;
    };
}

auto usageTable(uint16_t productId, const std::vector<UsageRow>& rows)
{
    return device<sim::headset::UsageTableHeadset>(sim::families::familyConfig("family", productId, 0x0123, rows), rows);
}

sim::DeviceConfig withDescriptor(sim::DeviceConfig config, const std::vector<UsageRow>& rows)
{
    config.descriptor = sim::headset::UsageTable(rows).descriptor();
    return config;
}

// A command built on the older command: its pauses go through its clock.
template <class Command>
IHostCommandDisposable* older(Device* device)
{
    auto* command = new Command(device);
    command->setWaitClock(std::make_shared<RecordingClock>());
    return command;
}

template <class Command>
IHostCommandDisposable* sleepless(Device* device)
{
    auto* command = new Command(device);
    command->setSleepForTests([](std::chrono::milliseconds) {});
    return command;
}

IHostCommandDisposable* orvel(Device* device)
{
    // Each look at the clock moves it on, so the ready timer ends.
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    KRVDeviceCore::OrvelWaits waits;
    waits.sleep = [now](std::chrono::milliseconds d) { *now += std::chrono::microseconds(d).count(); };
    waits.now = [now] { return std::chrono::steady_clock::time_point(std::chrono::microseconds(*now += 1000)); };
    return new KRVDeviceCore::OrvelCommand(device, waits);
}

const Tracing kOlder{"DeviceManager", {"KRVDeviceCore::BaseHostCommand"}};

std::vector<Tracing> family(std::vector<std::string> scopes)
{
    for (auto& scope : scopes)
        scope = "KRVDeviceCore::" + scope;
    return {{"<>", scopes}, kOlder};
}

std::vector<Implementation> implementations()
{
    using namespace KRVDeviceCore;
    namespace f = sim::families;
    const std::string notTraced = "not traced in its class";
    return {
        {"BaseHostCommand", device<sim::headset::OlderHeadset>(sim::headset::olderHeadsetConfig("older", 0xAD99), sim::headset::OlderHeadsetOptions{}), older<BaseHostCommand>, {kOlder}, writing(olderUntraced(), kOlderHeadsetWrites)},
        {"BriskCommand", usageTable(0xAD60, f::briskUsageRows({})), older<BriskCommand>, family({"BriskCommand"}), without(olderUntraced(), kProtectionSettings)},
        {"HalcyonCommand", device<f::HalcyonModel>(withDescriptor(f::familyConfig("halcyon", 0xAD41, 0x0210, f::halcyonUsageRows()), f::halcyonUsageRows())), older<HalcyonCommand>, family({"HalcyonCommand"}), without(olderUntraced(), kProtectionSettings)},
        {"Corvo5Command", usageTable(0xAD80, f::corvo5UsageRows()), older<Corvo5Command>, family({"Corvo5Command"}), olderUntraced()},
        {"TamberCommand", device<f::TamberModel>(f::familyConfig("tamber", 0xAD30, 0x01A2, f::tamberUsageRows()), f::tamberUsageRows()), older<TamberCommand>, family({"TamberCommand"}), olderUntraced()},
        {"OlindCommand", device<sim::hidpipe::DisplayPhone>(f::olindConfig("olind")), older<OlindCommand>, family({"OlindCommand"}), olderUntraced()},
        {"ZephanCommand", usageTable(0xAD30, f::zephanUsageRows()), older<ZephanCommand>, family({"ZephanCommand"}), without(olderUntraced(), {"IAdvanceSettingsExt::reserved20"})},
        {"Q7HostCommand", device<f::Q7HostModel>(f::familyConfig("q7", 0xAD30, 0x01A2, f::q7HostUsageRows())), older<Q7HostCommand>, family({"Q7HostCommand"}), olderUntraced()},
        {"LiskHostCommand", usageTable(0xAD30, f::liskUsageRows()), older<LiskHostCommand>, family({"LiskHostCommand"}), olderUntraced() + Exceptions{none("IHostCommand::registerCommand", notTraced), none("IHostCommand::isSupported", notTraced)}},
        {"RavikCommand", device<f::RavikModel>(f::ravikConfig("ravik", 0x0414)), older<RavikCommand>, family({"RavikCommand", "RavikCommandBase"}), ravikUntraced() + writing({none("IUpdateConfiguration::UpdateDeviceConfiguration", "writes one debug line, no trace")}, kRavikWrites)},
        {"Q7DongleCommand", device<f::RavikModel>(f::ravikConfig("q7dongle", 0x0414)), older<Q7DongleCommand>, family({"Q7DongleCommand", "RavikCommandBase"}), without(ravikUntraced(), {"IAdvanceSettings::getVoicePrompt"}) + Exceptions{none("IAdvanceSettings::getVoicePrompt", "answers 5 at once")}},
        {"FerrowHostCommand", device<f::FerrowModel>(f::ferrowConfig("ferrow", 0xAD70, 0x0123)), older<FerrowHostCommand>, family({"FerrowHostCommand", "RavikCommandBase"}), without(without(ravikUntraced(), kProtectionSettings), {"IHostCommand::isSupported", "IDeviceSettings::getPSTNRingVolume", "IDeviceSettings::setPSTNRingVolume", "IDeviceSettings::getAudioLimit", "IDeviceSettings::setAudioLimit", "IHostCommand::registerCommand", "IDeviceSettings::getVOIPRingVolume", "IDeviceSettings::setVOIPRingVolume", "IDeviceSettings::getMobileRingVolume", "IDeviceSettings::setMobileRingVolume", "IDeviceSettings::setMuteToneVolume"}) + Exceptions{asOlder("IDeviceSettings::getAudioLimit", "exactly the older command's operation"), asOlder("IDeviceSettings::setAudioLimit", "exactly the older command's operation"), {"IHostCommand::registerCommand", {}, "does not trace: the older command's registration it runs traces", {"KRVDeviceCore::BaseHostCommand::registerCommand"}}}},
        {"CorvoCommand", device<f::CorvoModel>(f::corvoConfig("corvo", 0xAD78, 0x0100)), [](Device* d) -> IHostCommandDisposable* { return new CorvoCommand(d); }, family({"CorvoCommand"}), {{"IDisposable::Release", "KRVDeviceCore::CorvoCommand::~CorvoCommand", "its destructor traces, not Release"}, none("IHostCommand::isSupported", notTraced)}},
        {"KA70Command", device<f::Ka70Model>(f::ka70Config("ka70", 0xAB70, true), true), sleepless<KA70Command>, family({"KA70Command"}), {none("IDisposable::Release", notTraced), none("IPeripheralDevice::getHostDeviceProductId", notTraced), none("IPeripheralDevice::getHostDeviceVersion", notTraced), none("IPeripheralDevice::setHostDeviceDFUMode", notTraced)}},
        {"VardelCommand", usageTable(0xAD12, f::vardelUsageRows()), sleepless<VardelCommand>, family({"VardelCommand"}), {none("IDisposable::Release", notTraced), none("IHostCommand::setAudioState", notTraced), none("IHostCommand::isSupported", notTraced)}},
        {"OrvelCommand", device<f::OrvelModel>(withDescriptor(f::familyConfig("orvel", 0xAE30, 0x0123, f::orvelUsageRows()), f::orvelUsageRows()), f::orvelUsageRows()), orvel, family({"OrvelCommand"}), {{"IDisposable::Release", "KRVDeviceCore::OrvelCommand::ReleaseDeviceUsage", "its destructor's step traces, not Release"}, none("IHostCommandExt::isLineConnected", notTraced)}},
    };
}

// The command on its device, opened as a library device.
class CommandRig {
public:
    explicit CommandRig(const Implementation& implementation)
    {
        model = implementation.plug(bus);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = implementation.make(device);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    ~CommandRig() { device->Release(); }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    Device* device = nullptr;
    IHostCommandDisposable* command = nullptr;
};

// The lines this thread wrote under the two loggers, without the HID access
// layer's.
krvtest::CapturedLines linesOfCall(const krvtest::LogCapture& log)
{
    krvtest::CapturedLines lines = log.componentLines({{"<>", "DeviceManager"}, {}, std::this_thread::get_id()});
    std::erase_if(lines, [](const krvtest::CapturedRecord& line) { return krvtest::families::isHidLayerLine(line.text); });
    return lines;
}

// A class's list: its tracings (as the sweep of its base gives them, or its
// own first) with its entries, keyed "IFace::op".
Traces withEntries(Traces traces, const Exceptions& exceptions)
{
    for (const auto& e : exceptions)
    {
        if (!e.tracedAs.empty()) {
            traces.tracedAs[e.op] = TracedAs(e.tracedAs, e.logger);
            continue;
        }
        traces.untraced[e.op] = e.reason;
        if (!e.writes.empty())
            traces.writes[e.op] = e.writes;
    }
    return traces;
}

Traces traced(const std::vector<Tracing>& tracing, const Exceptions& exceptions)
{
    return withEntries(Traces{tracing.front().logger, tracing.front().scopes, {}, {}, {tracing.begin() + 1, tracing.end()}},
                       exceptions);
}

// The interface's table applied to the object when it implements it; an
// operation its class leaves untraced is called all the same.
template <class I, class Object>
void sweepFace(const char* face, Object& object, const Traces& traces, krvtest::LogCapture& log)
{
    if (I* implementation = dynamic_cast<I*>(&object))
        sweepTable<I>(face, *implementation, table(Face<I>{}), traces, log, linesOfCall);
}

class FamilyCommandSlots : public testing::TestWithParam<Implementation> {};

TEST_P(FamilyCommandSlots, EverySlotWritesItsTracePair)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    const Implementation& implementation = GetParam();
    CommandRig rig(implementation);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    IHostCommandDisposable& command = *rig.command;
    Traces traces = traced(implementation.tracing, implementation.exceptions);
    // The display families' shared body traces under each family's name.
    traces.sharedBodies = {"KRVDeviceCore::DisplayDeviceCommand"};
    sweepFace<IHostCommand>("IHostCommand", command, traces, log);
    sweepFace<IHostCommandInit>("IHostCommandInit", command, traces, log);
    sweepFace<IExtendedVersion>("IExtendedVersion", command, traces, log);
    sweepFace<IHostCommandExt>("IHostCommandExt", command, traces, log);
    sweepFace<IDeviceSettings>("IDeviceSettings", command, traces, log);
    sweepFace<IAdvanceSettings>("IAdvanceSettings", command, traces, log);
    sweepFace<IVOIPCall>("IVOIPCall", command, traces, log);
    sweepFace<IHostCommandInternal>("IHostCommandInternal", command, traces, log);
    sweepFace<IMOCCommand>("IMOCCommand", command, traces, log);
    sweepFace<IMOCCommandExt>("IMOCCommandExt", command, traces, log);
    sweepFace<IPeripheralDevice>("IPeripheralDevice", command, traces, log);
    sweepFace<IAdvanceSettingsExt>("IAdvanceSettingsExt", command, traces, log);
    sweepFace<IDisplayDeviceCommand>("IDisplayDeviceCommand", command, traces, log);
    sweepFace<IATDCommand>("IATDCommand", command, traces, log);
    sweepFace<IRavikCommand>("IRavikCommand", command, traces, log);
    sweepFace<IUpdateConfiguration>("IUpdateConfiguration", command, traces, log);
    sweepFace<IDeviceSettingsExt>("IDeviceSettingsExt", command, traces, log);
    sweepFace<IOrvelCommand>("IOrvelCommand", command, traces, log);
    sweepFace<IDeviceFeatureAccess>("IDeviceFeatureAccess", command, traces, log);
    sweepFace<IOrvelCommandInternal>("IOrvelCommandInternal", command, traces, log);
    sweepFace<IAudioSense>("IAudioSense", command, traces, log);
    // Release ends the object: a second command of the same family takes it.
    sweepFace<IDisposable>("IDisposable", *implementation.make(rig.device), traces, log);
    expectEveryEntryMet(traces);
#endif
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyCommandSlots, testing::ValuesIn(implementations()),
                         [](const testing::TestParamInfo<Implementation>& info) { return info.param.name; });

// A family's event decoder on a device that carries the family's command.
struct EventsImplementation {
    std::string name;
    std::string command; // the implementation whose device and command it decodes for
    std::function<IDeviceEventsDisposable*(Device*)> make;
    Traces tracing;
    Exceptions exceptions;
};

void PrintTo(const EventsImplementation& implementation, std::ostream* os) { *os << implementation.name; }

Implementation commandNamed(const std::string& name)
{
    for (const auto& implementation : implementations())
        if (implementation.name == name)
            return implementation;
    ADD_FAILURE() << "no command " << name;
    return implementations().front();
}

template <class Events>
IDeviceEventsDisposable* events(Device* device)
{ return new Events(device); }

std::vector<EventsImplementation> eventImplementations()
{
    using namespace KRVDeviceCore;
    const auto scope = [](const char* name) { return Tracing{"<>", {std::string("KRVDeviceCore::") + name}}; };
    // Built on the older decoder: its own operations trace under its name,
    // the older decoder's as that decoder's list says.
    const auto older = [&](const char* name) {
        Traces tracing = olderEventsTracing();
        tracing.also = {scope(name)};
        return tracing;
    };
    // A decoder of its own: its operations trace under its name, its
    // registrations through the observer lists of the faces it has.
    const auto own = [&](const char* name, std::initializer_list<std::pair<const char*, const char*>> lists) {
        Traces tracing{"DeviceManager", {}};
        tracing.also = {scope(name)};
        registrationsTraced(tracing, lists);
        tracing.untraced["getInterfaceQuery"] = "hands out the embedded query object, without a trace";
        return tracing;
    };
    const std::pair<const char*, const char*> deviceEvents = {"DeviceEvents", "IDeviceEventsCallback"};
    // The Orvel list traces its registrations under "<>", where the other
    // lists use "DeviceManager".
    const auto withOrvelList = [](Traces tracing) {
        tracing.tracedAs["regCbOrvelEvents"] = TracedAs(observerList("IOrvelEventsCallback", "subscribe"), "<>");
        tracing.tracedAs["unregCbOrvelEvents"] = TracedAs(observerList("IOrvelEventsCallback", "cancel_subscription"), "<>");
        return tracing;
    };
    // Release only deletes the object; the destructors that trace write
    // their pairs, most derived first.
    const auto release = [](std::vector<std::string> destructors) {
        for (auto& d : destructors)
            d = "KRVDeviceCore::" + d;
        return Exceptions{{"IDisposable::Release", {}, "deletes the object; the destructors trace", destructors}};
    };
    const std::vector<std::string> base = {"BaseDeviceEvents::~BaseDeviceEvents"};
    return {
        {"BriskEvent", "BriskCommand", events<BriskEvent>, older("BriskEvent"), release(base)},
        {"Corvo5Event", "Corvo5Command", events<Corvo5Event>, older("Corvo5Event"), release(base) + Exceptions{none("IDeviceEvents::setInputReport", "its decoding runs in the barrier without a trace")}},
        {"HalcyonEvent", "HalcyonCommand", events<HalcyonEvent>, older("HalcyonEvent"), release({"HalcyonEvent::~HalcyonEvent", base[0]})},
        {"RavikEvent", "RavikCommand", events<RavikEvent>, older("RavikEvent"), release(base)},
        {"CorvoEvent", "CorvoCommand", events<CorvoEvent>, own("CorvoEvent", {deviceEvents}), release({"CorvoEvent::~CorvoEvent"})},
        {"KA70Event", "KA70Command", events<KA70Event>, own("KA70Event", {deviceEvents}), release({})},
        {"VardelEvent", "VardelCommand", events<VardelEvent>, own("VardelEvent", {deviceEvents}), release({})},
        {"OrvelEvent", "OrvelCommand", events<OrvelEvent>, withOrvelList(own("OrvelEvent", {deviceEvents, {"DeviceEventsExt", "IDeviceEventsExtCallback"}, {"MOCEvents", "IMOCEventsCallback"}, {"AudioSenseEvents", "IAudioSenseEventsCallback"}})), release({"OrvelEvent::~OrvelEvent"})},
    };
}

class FamilyEventSlots : public testing::TestWithParam<EventsImplementation> {};

TEST_P(FamilyEventSlots, EverySlotWritesItsTracePair)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    const EventsImplementation& implementation = GetParam();
    CommandRig rig(commandNamed(implementation.command));
    IDeviceEventsDisposable* decoder = implementation.make(rig.device);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    const Traces traces = withEntries(implementation.tracing, implementation.exceptions);
    sweepFace<IDeviceEvents>("IDeviceEvents", *decoder, traces, log);
    sweepFace<IDeviceEventsExt>("IDeviceEventsExt", *decoder, traces, log);
    sweepFace<IBaseEvents>("IBaseEvents", *decoder, traces, log);
    sweepFace<IMobilePresenceEvents>("IMobilePresenceEvents", *decoder, traces, log);
    sweepFace<IMOCEvents>("IMOCEvents", *decoder, traces, log);
    sweepFace<IMOCEventsExt>("IMOCEventsExt", *decoder, traces, log);
    sweepFace<IHIDPipeEvents>("IHIDPipeEvents", *decoder, traces, log);
    sweepFace<IAudioSenseEvents>("IAudioSenseEvents", *decoder, traces, log);
    sweepFace<KRVDeviceCore::IDFUEvents>("IDFUEvents", *decoder, traces, log);
    sweepFace<IOrvelEvents>("IOrvelEvents", *decoder, traces, log);
    // Release ends the object: it takes the decoder.
    sweepFace<IDisposable>("IDisposable", *decoder, traces, log);
    expectEveryEntryMet(traces);
#endif
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyEventSlots, testing::ValuesIn(eventImplementations()),
                         [](const testing::TestParamInfo<EventsImplementation>& info) { return info.param.name; });

// While it lives, writing a record of exactly this text on this thread fails
// in the log sink with a std::runtime_error: the one way for the older
// command's isSupported to throw, as its body has a barrier of its own and
// only its entry line lies outside it.
class FailingLogLine {
public:
    FailingLogLine(std::string text, std::string what)
        : appender_(new Appender(std::move(text), std::move(what)))
    {
        log4cplus::Logger::getRoot().addAppender(appender_);
    }
    ~FailingLogLine() { log4cplus::Logger::getRoot().removeAppender(appender_); }
    FailingLogLine(const FailingLogLine&) = delete;
    FailingLogLine& operator=(const FailingLogLine&) = delete;

private:
    class Appender : public log4cplus::Appender {
    public:
        Appender(std::string text, std::string what) : text_(std::move(text)), what_(std::move(what)) {}
        ~Appender() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override
        {
            if (std::this_thread::get_id() == thread_ && event.getMessage() == text_)
                throw std::runtime_error(what_);
        }

    private:
        const std::string text_;
        const std::string what_;
        const std::thread::id thread_ = std::this_thread::get_id();
    };
    log4cplus::SharedAppenderPtr appender_;
};

// Corvo5 and Olind hand some features to the older command's isSupported
// inside a value barrier of their own: whatever that call throws gives false
// and one debug line under the barrier's logger, inside the family's trace
// pair, and never leaves the library.
TEST(FamilyCommandBarriers, AThrowFromTheOlderCommandsIsSupportedGivesFalse)
{
    const struct {
        const char* command;
        int32_t feature; // one the family hands to the older command
        const char* barrierLogger;
    } cases[] = {
        {"Corvo5Command", 16, "DeviceManager"},
        {"OlindCommand", 1, "<>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CommandRig rig(commandNamed(c.command));
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        FailingLogLine failing("KRVDeviceCore::BaseHostCommand::isSupported - entry", "log sink failed");
        bool supported = true;
        EXPECT_NO_THROW(supported = rig.command->isSupported(c.feature));
        EXPECT_FALSE(supported);
        EXPECT_EQ(linesOfCall(log),
                  krvtest::scopeLines("<>", std::string("KRVDeviceCore::") + c.command + "::isSupported",
                                      {{log4cplus::DEBUG_LOG_LEVEL, c.barrierLogger,
                                        "xcptnet - std:: exception: log sink failed"}}));
    }
}

IDeviceListenerDisposable* orvelListener(Device* device)
{
    return new KRVDeviceCore::OrvelDeviceListener(device);
}

// The Orvel listener on an Orvel device. The other family listeners are built
// on the older and the display listener, and swept with them (the factory's
// list below says where).
TEST(FamilyListenerSlots, EverySlotOfTheOrvelListenerWritesItsTracePair)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    CommandRig rig(commandNamed("OrvelCommand"));
    IDeviceListenerDisposable* listener = orvelListener(rig.device);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    Traces traces{"<>", {"KRVDeviceCore::OrvelDeviceListener"}};
    traces.untraced["getInterfaceQuery"] = "hands out the embedded query object";
    sweepFace<IDeviceListener>("IDeviceListener", *listener, traces, log);
    sweepFace<IDeviceEventsCallback>("IDeviceEventsCallback", *listener, traces, log);
    sweepFace<IDeviceEventsExtCallback>("IDeviceEventsExtCallback", *listener, traces, log);
    sweepFace<IOrvelEventsCallback>("IOrvelEventsCallback", *listener, traces, log);
    sweepFace<IDisposable>("IDisposable", *listener, traces, log);
    expectEveryEntryMet(traces);
#endif
}

// The installed device table of the sweep: the shipped one, and two rows
// whose handler names the factory does not register, which take the
// fallback to the generic handlers.
std::string sweptDeviceTable()
{
    std::ifstream shipped(std::filesystem::path(KRV_TESTDATA_DIR) / "Devices.config", std::ios::binary);
    nlohmann::json table = nlohmann::json::parse(shipped);
    for (const char* row : {R"({"Name": "unknown older", "ProductID": "0F10", "usagePage": "FFA0",
                                "HostCommandHandler": "NoSuchCommand", "DeviceEventHandler": "NoSuchEvent",
                                "DeviceListenerHandler": "NoSuchListener"})",
                            R"({"Name": "unknown newer", "ProductID": "0F11", "usagePage": "FFA2",
                                "HostCommandHandler": "NoSuchCommand", "DeviceEventHandler": "NoSuchEvent",
                                "DeviceListenerHandler": "NoSuchListener"})"})
        table.at("devices").push_back(nlohmann::json::parse(row));
    return table.dump();
}

// Every class the device manager can give a device (on every row of its
// table and every generic path, however the handler is built, and every
// registered creator) is swept: by a row of the lists above, which makes the
// very class the factory makes under the row's name, or by the device
// objects' sweep, which the factory's list names for it.
TEST(FamilySweepList, EveryClassTheHandlerFactoryMakesIsSwept)
{
    CommandRig rig(commandNamed("BaseHostCommand"));
    // The newer decoder is made only on a device with the newer command.
    rig.device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(
        new KRVDeviceCore::BaseHostCommand2(rig.device, nullptr), IDisposableDeleter()));
    krvtest::TempDir folder;
    platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
    krvtest::writeFile(folder / "Korvane/Calder/Config/Devices.config", sweptDeviceTable());
    IDeviceManager* manager = nullptr;
    std::vector<Made> made;
    if (getDeviceManager(&manager) == 0) {
        made = krvtest::factory::madeByTheFactory(*static_cast<KRVDeviceCore::DeviceManager*>(manager), rig.bus.bus(),
                                                  rig.device);
        manager->Release();
    }
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    ASSERT_FALSE(made.empty()) << "no device manager";

    std::vector<Listed> listed = krvtest::factory::sweptWithTheDeviceObjects();
    const auto row = [&](const std::string& name, auto* object) {
        listed.push_back({name, className(typeid(*object)), {}});
        object->Release();
    };
    for (const auto& implementation : implementations())
        row(implementation.name, implementation.make(rig.device));
    for (const auto& implementation : eventImplementations())
        row(implementation.name, implementation.make(rig.device));
    row("OrvelDeviceListener", orvelListener(rig.device));
    EXPECT_EQ(unsweptClasses(made, listed), "");
}

} // namespace
