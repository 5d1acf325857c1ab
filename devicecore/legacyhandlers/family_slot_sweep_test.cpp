// Every slot of every interface the older host command, the family commands,
// the family event decoders and the Orvel listener implement, called on each
// object against a simulated device of its family: each writes its trace pair
// under its class's name and logger (the family's own operations under "<>",
// those of the older command and the base decoder under "DeviceManager"), or
// stands in its interface's or its class's list of operations that write none.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/base_host_command_test_rig.h"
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
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "krvdevicecore/iorvel_command.h"
#include "krvdevicecore/iorvel_events.h"
#include "krvdevicecore/isettings_ext.h"
#include "krvdevicecore/iupdate_configuration.h"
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

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace krvtest::sweep;

// One interface's table: its operations and those that write no trace.
template <class I>
struct Rows {
    std::vector<Operation<I>> operations;
    std::vector<Untraced<I>> untraced;
};

template <class I>
Rows<I> rowsOf();

template <>
Rows<IDisposable> rowsOf<IDisposable>()
{
    return {{
    operation<IDisposable>("Release", &IDisposable::Release),
    }, {}};
}
template <>
Rows<IHostCommand> rowsOf<IHostCommand>()
{
    return {{
    operation<IHostCommand>("setRing", &IHostCommand::setRing),
    operation<IHostCommand>("getAudioState", &IHostCommand::getAudioState),
    operation<IHostCommand>("setAudioState", &IHostCommand::setAudioState),
    operation<IHostCommand>("getMute", &IHostCommand::getMute),
    operation<IHostCommand>("registerCommand", &IHostCommand::registerCommand),
    operation<IHostCommand>("getVersion", &IHostCommand::getVersion),
    operation<IHostCommand>("isSupported", &IHostCommand::isSupported),
    }, {
    // It hands out the query object the command embeds, in every class.
    untraced<IHostCommand>("getInterfaceQuery", &IHostCommand::getInterfaceQuery, "hands out the embedded query object"),
    }};
}
template <>
Rows<IHostCommandInit> rowsOf<IHostCommandInit>()
{
    return {{
    operation<IHostCommandInit>("init", &IHostCommandInit::init),
    }, {}};
}
template <>
Rows<IExtendedVersion> rowsOf<IExtendedVersion>()
{
    return {{
    operation<IExtendedVersion>("getProductId", &IExtendedVersion::getProductId),
    operation<IExtendedVersion>("getVersionNumber", &IExtendedVersion::getVersionNumber),
    }, {}};
}
template <>
Rows<IHostCommandExt> rowsOf<IHostCommandExt>()
{
    return {{
    operation<IHostCommandExt>("getBatteryLevel", &IHostCommandExt::getBatteryLevel),
    operation<IHostCommandExt>("getHeadsetsInConference", &IHostCommandExt::getHeadsetsInConference),
    operation<IHostCommandExt>("setHeadsetMute", &IHostCommandExt::setHeadsetMute),
    operation<IHostCommandExt>("getHeadsetType", &IHostCommandExt::getHeadsetType),
    operation<IHostCommandExt>("sendVersionRequest", &IHostCommandExt::sendVersionRequest),
    operation<IHostCommandExt>("setActiveLink", &IHostCommandExt::setActiveLink),
    operation<IHostCommandExt>("isLineActive", &IHostCommandExt::isLineActive),
    operation<IHostCommandExt>("isLineConnected", &IHostCommandExt::isLineConnected),
    operation<IHostCommandExt>("hold", &IHostCommandExt::hold),
    operation<IHostCommandExt>("getHoldState", &IHostCommandExt::getHoldState),
    operation<IHostCommandExt>("getAudioLinkState", &IHostCommandExt::getAudioLinkState),
    operation<IHostCommandExt>("isHeadsetDocked", &IHostCommandExt::isHeadsetDocked),
    operation<IHostCommandExt>("getHeadsetProductName", &IHostCommandExt::getHeadsetProductName),
    operation<IHostCommandExt>("getAudioLocation", &IHostCommandExt::getAudioLocation),
    operation<IHostCommandExt>("getBatteryInfo", &IHostCommandExt::getBatteryInfo),
    operation<IHostCommandExt>("sendSerialNumberReq", &IHostCommandExt::sendSerialNumberReq),
    operation<IHostCommandExt>("getSerialNumber", &IHostCommandExt::getSerialNumber),
    operation<IHostCommandExt>("isConstant", &IHostCommandExt::isConstant),
    operation<IHostCommandExt>("getProximity", &IHostCommandExt::getProximity),
    operation<IHostCommandExt>("enableProximity", &IHostCommandExt::enableProximity),
    operation<IHostCommandExt>("getHeadsetState", &IHostCommandExt::getHeadsetState),
    operation<IHostCommandExt>("HeadsetPairing", &IHostCommandExt::HeadsetPairing),
    }, {}};
}
template <>
Rows<IDeviceSettings> rowsOf<IDeviceSettings>()
{
    return {{
    operation<IDeviceSettings>("getVOIPRing", &IDeviceSettings::getVOIPRing),
    operation<IDeviceSettings>("setVOIPRing", &IDeviceSettings::setVOIPRing),
    operation<IDeviceSettings>("getVOIPBandwidth", &IDeviceSettings::getVOIPBandwidth),
    operation<IDeviceSettings>("setVOIPBandwidth", &IDeviceSettings::setVOIPBandwidth),
    operation<IDeviceSettings>("getVOIPRingVolume", &IDeviceSettings::getVOIPRingVolume),
    operation<IDeviceSettings>("setVOIPRingVolume", &IDeviceSettings::setVOIPRingVolume),
    operation<IDeviceSettings>("getVOIPToneControl", &IDeviceSettings::getVOIPToneControl),
    operation<IDeviceSettings>("setVOIPToneControl", &IDeviceSettings::setVOIPToneControl),
    operation<IDeviceSettings>("getPSTNRing", &IDeviceSettings::getPSTNRing),
    operation<IDeviceSettings>("setPSTNRing", &IDeviceSettings::setPSTNRing),
    operation<IDeviceSettings>("getPSTNBandwidth", &IDeviceSettings::getPSTNBandwidth),
    operation<IDeviceSettings>("setPSTNBandwidth", &IDeviceSettings::setPSTNBandwidth),
    operation<IDeviceSettings>("getPSTNRingVolume", &IDeviceSettings::getPSTNRingVolume),
    operation<IDeviceSettings>("setPSTNRingVolume", &IDeviceSettings::setPSTNRingVolume),
    operation<IDeviceSettings>("getPSTNToneControl", &IDeviceSettings::getPSTNToneControl),
    operation<IDeviceSettings>("setPSTNToneControl", &IDeviceSettings::setPSTNToneControl),
    operation<IDeviceSettings>("getMobileRing", &IDeviceSettings::getMobileRing),
    operation<IDeviceSettings>("setMobileRing", &IDeviceSettings::setMobileRing),
    operation<IDeviceSettings>("getMobileBandwidth", &IDeviceSettings::getMobileBandwidth),
    operation<IDeviceSettings>("setMobileBandwidth", &IDeviceSettings::setMobileBandwidth),
    operation<IDeviceSettings>("getMobileRingVolume", &IDeviceSettings::getMobileRingVolume),
    operation<IDeviceSettings>("setMobileRingVolume", &IDeviceSettings::setMobileRingVolume),
    operation<IDeviceSettings>("getMuteTone", &IDeviceSettings::getMuteTone),
    operation<IDeviceSettings>("setMuteTone", &IDeviceSettings::setMuteTone),
    operation<IDeviceSettings>("getToneVolume", &IDeviceSettings::getToneVolume),
    operation<IDeviceSettings>("setToneVolume", &IDeviceSettings::setToneVolume),
    operation<IDeviceSettings>("getMuteToneVolume", &IDeviceSettings::getMuteToneVolume),
    operation<IDeviceSettings>("setMuteToneVolume", &IDeviceSettings::setMuteToneVolume),
    operation<IDeviceSettings>("getActiveCallRing", &IDeviceSettings::getActiveCallRing),
    operation<IDeviceSettings>("setActiveCallRing", &IDeviceSettings::setActiveCallRing),
    operation<IDeviceSettings>("getAntiStartleEnabled", &IDeviceSettings::getAntiStartleEnabled),
    operation<IDeviceSettings>("setAntiStartleEnabled", &IDeviceSettings::setAntiStartleEnabled),
    operation<IDeviceSettings>("getAudioLimit", &IDeviceSettings::getAudioLimit),
    operation<IDeviceSettings>("setAudioLimit", &IDeviceSettings::setAudioLimit),
    operation<IDeviceSettings>("getG616Enabled", &IDeviceSettings::getG616Enabled),
    operation<IDeviceSettings>("setG616Enabled", &IDeviceSettings::setG616Enabled),
    operation<IDeviceSettings>("getOTAEnabled", &IDeviceSettings::getOTAEnabled),
    operation<IDeviceSettings>("setOTAEnabled", &IDeviceSettings::setOTAEnabled),
    operation<IDeviceSettings>("getDocksenseEnabled", &IDeviceSettings::getDocksenseEnabled),
    operation<IDeviceSettings>("setDocksenseEnabled", &IDeviceSettings::setDocksenseEnabled),
    operation<IDeviceSettings>("getPowerMode", &IDeviceSettings::getPowerMode),
    operation<IDeviceSettings>("setPowerMode", &IDeviceSettings::setPowerMode),
    operation<IDeviceSettings>("getData", &IDeviceSettings::getData),
    operation<IDeviceSettings>("setData", &IDeviceSettings::setData),
    operation<IDeviceSettings>("isPasswordProtected", &IDeviceSettings::isPasswordProtected),
    operation<IDeviceSettings>("getDECTMode", &IDeviceSettings::getDECTMode),
    operation<IDeviceSettings>("getTWAPeriod", &IDeviceSettings::getTWAPeriod),
    operation<IDeviceSettings>("setTWAPeriod", &IDeviceSettings::setTWAPeriod),
    operation<IDeviceSettings>("getPhoneLine", &IDeviceSettings::getPhoneLine),
    operation<IDeviceSettings>("setPhoneLine", &IDeviceSettings::setPhoneLine),
    operation<IDeviceSettings>("getBTInterfaceEnabled", &IDeviceSettings::getBTInterfaceEnabled),
    operation<IDeviceSettings>("setBTInterfaceEnabled", &IDeviceSettings::setBTInterfaceEnabled),
    operation<IDeviceSettings>("getBTAutoConnectEnabled", &IDeviceSettings::getBTAutoConnectEnabled),
    operation<IDeviceSettings>("setBTAutoConnectEnabled", &IDeviceSettings::setBTAutoConnectEnabled),
    operation<IDeviceSettings>("restoreDefaultSettings", &IDeviceSettings::restoreDefaultSettings),
    operation<IDeviceSettings>("getACLPollingEnabled", &IDeviceSettings::getACLPollingEnabled),
    operation<IDeviceSettings>("setACLPollingEnabled", &IDeviceSettings::setACLPollingEnabled),
    operation<IDeviceSettings>("getBTVoiceCommandEnabled", &IDeviceSettings::getBTVoiceCommandEnabled),
    operation<IDeviceSettings>("setBTVoiceCommandEnabled", &IDeviceSettings::setBTVoiceCommandEnabled),
    operation<IDeviceSettings>("getVolumeControlOrientation", &IDeviceSettings::getVolumeControlOrientation),
    operation<IDeviceSettings>("setVolumeControlOrientation", &IDeviceSettings::setVolumeControlOrientation),
    operation<IDeviceSettings>("getA2DPEnabled", &IDeviceSettings::getA2DPEnabled),
    operation<IDeviceSettings>("setA2DPEnabled", &IDeviceSettings::setA2DPEnabled),
    }, {}};
}
template <>
Rows<IAdvanceSettings> rowsOf<IAdvanceSettings>()
{
    return {{
    operation<IAdvanceSettings>("getDialTone", &IAdvanceSettings::getDialTone),
    operation<IAdvanceSettings>("setDialTone", &IAdvanceSettings::setDialTone),
    operation<IAdvanceSettings>("getAudioSensing", &IAdvanceSettings::getAudioSensing),
    operation<IAdvanceSettings>("setAudioSensing", &IAdvanceSettings::setAudioSensing),
    operation<IAdvanceSettings>("getDialToneActive", &IAdvanceSettings::getDialToneActive),
    operation<IAdvanceSettings>("getAnswerOnDon", &IAdvanceSettings::getAnswerOnDon),
    operation<IAdvanceSettings>("setAnswerOnDon", &IAdvanceSettings::setAnswerOnDon),
    operation<IAdvanceSettings>("getAutoTransfer", &IAdvanceSettings::getAutoTransfer),
    operation<IAdvanceSettings>("setAutoTransfer", &IAdvanceSettings::setAutoTransfer),
    operation<IAdvanceSettings>("getAutoDisconnect", &IAdvanceSettings::getAutoDisconnect),
    operation<IAdvanceSettings>("setAutoDisconnect", &IAdvanceSettings::setAutoDisconnect),
    operation<IAdvanceSettings>("getAutoReject", &IAdvanceSettings::getAutoReject),
    operation<IAdvanceSettings>("setAutoReject", &IAdvanceSettings::setAutoReject),
    operation<IAdvanceSettings>("getLockHookswitch", &IAdvanceSettings::getLockHookswitch),
    operation<IAdvanceSettings>("setLockHookswitch", &IAdvanceSettings::setLockHookswitch),
    operation<IAdvanceSettings>("getAutoPause", &IAdvanceSettings::getAutoPause),
    operation<IAdvanceSettings>("setAutoPause", &IAdvanceSettings::setAutoPause),
    operation<IAdvanceSettings>("getVoicePrompt", &IAdvanceSettings::getVoicePrompt),
    operation<IAdvanceSettings>("setVoicePrompt", &IAdvanceSettings::setVoicePrompt),
    }, {}};
}
template <>
Rows<IVOIPCall> rowsOf<IVOIPCall>()
{
    return {{
    operation<IVOIPCall>("setVOIPCallActive", &IVOIPCall::setVOIPCallActive),
    }, {}};
}
template <>
Rows<IHostCommandInternal> rowsOf<IHostCommandInternal>()
{
    return {{
    operation<IHostCommandInternal>("isExclusive", &IHostCommandInternal::isExclusive),
    operation<IHostCommandInternal>("checkCallActive", &IHostCommandInternal::checkCallActive),
    operation<IHostCommandInternal>("getMuteState", &IHostCommandInternal::getMuteState),
    operation<IHostCommandInternal>("setMuteState", &IHostCommandInternal::setMuteState),
    operation<IHostCommandInternal>("getBaseVersion", &IHostCommandInternal::getBaseVersion),
    operation<IHostCommandInternal>("setBaseVersion", &IHostCommandInternal::setBaseVersion),
    operation<IHostCommandInternal>("getRemoteVersion", &IHostCommandInternal::getRemoteVersion),
    operation<IHostCommandInternal>("setRemoteVersion", &IHostCommandInternal::setRemoteVersion),
    operation<IHostCommandInternal>("getPICVersion", &IHostCommandInternal::getPICVersion),
    operation<IHostCommandInternal>("setPICVersion", &IHostCommandInternal::setPICVersion),
    operation<IHostCommandInternal>("getBTFWVersion", &IHostCommandInternal::getBTFWVersion),
    operation<IHostCommandInternal>("setBTFWVersion", &IHostCommandInternal::setBTFWVersion),
    operation<IHostCommandInternal>("setTuningFileVersion", &IHostCommandInternal::setTuningFileVersion),
    operation<IHostCommandInternal>("setHeadsetID", &IHostCommandInternal::setHeadsetID),
    operation<IHostCommandInternal>("getFeatureSupported", &IHostCommandInternal::getFeatureSupported),
    operation<IHostCommandInternal>("setFeatureSupported", &IHostCommandInternal::setFeatureSupported),
    operation<IHostCommandInternal>("setCallerId", &IHostCommandInternal::setCallerId),
    operation<IHostCommandInternal>("setProductId", &IHostCommandInternal::setProductId),
    operation<IHostCommandInternal>("setVersionNumber", &IHostCommandInternal::setVersionNumber),
    operation<IHostCommandInternal>("isPeripheralDevice", &IHostCommandInternal::isPeripheralDevice),
    operation<IHostCommandInternal>("retrieveDialedKey", &IHostCommandInternal::retrieveDialedKey),
    }, {}};
}
template <>
Rows<IMOCCommand> rowsOf<IMOCCommand>()
{
    return {{
    operation<IMOCCommand>("Hook", &IMOCCommand::Hook),
    operation<IMOCCommand>("Flash", &IMOCCommand::Flash),
    operation<IMOCCommand>("SetHeadsetMute", &IMOCCommand::SetHeadsetMute),
    operation<IMOCCommand>("getMOCHook", &IMOCCommand::getMOCHook),
    operation<IMOCCommand>("setMOCHook", &IMOCCommand::setMOCHook),
    operation<IMOCCommand>("getMOCMute", &IMOCCommand::getMOCMute),
    operation<IMOCCommand>("setMOCMute", &IMOCCommand::setMOCMute),
    operation<IMOCCommand>("getMOCRing", &IMOCCommand::getMOCRing),
    operation<IMOCCommand>("setMOCRing", &IMOCCommand::setMOCRing),
    operation<IMOCCommand>("getMOCSpeaker", &IMOCCommand::getMOCSpeaker),
    operation<IMOCCommand>("setMOCSpeaker", &IMOCCommand::setMOCSpeaker),
    operation<IMOCCommand>("getMOCOnLine", &IMOCCommand::getMOCOnLine),
    operation<IMOCCommand>("setMOCOnLine", &IMOCCommand::setMOCOnLine),
    operation<IMOCCommand>("getMOCHookDropped", &IMOCCommand::getMOCHookDropped),
    operation<IMOCCommand>("setMOCHookDropped", &IMOCCommand::setMOCHookDropped),
    operation<IMOCCommand>("getMOCHookPending", &IMOCCommand::getMOCHookPending),
    operation<IMOCCommand>("setMOCHookPending", &IMOCCommand::setMOCHookPending),
    operation<IMOCCommand>("ForceHook", &IMOCCommand::ForceHook),
    operation<IMOCCommand>("SendDTMFKey", &IMOCCommand::SendDTMFKey),
    operation<IMOCCommand>("Reject", &IMOCCommand::Reject),
    operation<IMOCCommand>("CallRedial", &IMOCCommand::CallRedial),
    }, {}};
}
template <>
Rows<IMOCCommandExt> rowsOf<IMOCCommandExt>()
{
    return {{
    operation<IMOCCommandExt>("getMOCState3F", &IMOCCommandExt::getMOCState3F),
    operation<IMOCCommandExt>("getMOCHold", &IMOCCommandExt::getMOCHold),
    operation<IMOCCommandExt>("setMOCHold", &IMOCCommandExt::setMOCHold),
    operation<IMOCCommandExt>("getMOCStateF6", &IMOCCommandExt::getMOCStateF6),
    operation<IMOCCommandExt>("getMOCStateF2", &IMOCCommandExt::getMOCStateF2),
    operation<IMOCCommandExt>("getMOCStateF5", &IMOCCommandExt::getMOCStateF5),
    }, {}};
}
template <>
Rows<IPeripheralDevice> rowsOf<IPeripheralDevice>()
{
    return {{
    operation<IPeripheralDevice>("isPeripheralDevice", &IPeripheralDevice::isPeripheralDevice),
    operation<IPeripheralDevice>("getHostDeviceProductId", &IPeripheralDevice::getHostDeviceProductId),
    operation<IPeripheralDevice>("getHostDeviceVersion", &IPeripheralDevice::getHostDeviceVersion),
    operation<IPeripheralDevice>("setHostDeviceDFUMode", &IPeripheralDevice::setHostDeviceDFUMode),
    }, {}};
}
template <>
Rows<IAdvanceSettingsExt> rowsOf<IAdvanceSettingsExt>()
{
    return {{
    operation<IAdvanceSettingsExt>("getMuteTone", &IAdvanceSettingsExt::getMuteTone),
    operation<IAdvanceSettingsExt>("setMuteTone", &IAdvanceSettingsExt::setMuteTone),
    operation<IAdvanceSettingsExt>("getVolumeTone", &IAdvanceSettingsExt::getVolumeTone),
    operation<IAdvanceSettingsExt>("setVolumeTone", &IAdvanceSettingsExt::setVolumeTone),
    operation<IAdvanceSettingsExt>("getMuteReminder", &IAdvanceSettingsExt::getMuteReminder),
    operation<IAdvanceSettingsExt>("setMuteReminder", &IAdvanceSettingsExt::setMuteReminder),
    operation<IAdvanceSettingsExt>("getVoiceMuteReminder", &IAdvanceSettingsExt::getVoiceMuteReminder),
    operation<IAdvanceSettingsExt>("setVoiceMuteReminder", &IAdvanceSettingsExt::setVoiceMuteReminder),
    operation<IAdvanceSettingsExt>("getMuteReminderInterval", &IAdvanceSettingsExt::getMuteReminderInterval),
    operation<IAdvanceSettingsExt>("setMuteReminderInterval", &IAdvanceSettingsExt::setMuteReminderInterval),
    operation<IAdvanceSettingsExt>("getMuteToneType", &IAdvanceSettingsExt::getMuteToneType),
    operation<IAdvanceSettingsExt>("setMuteToneType", &IAdvanceSettingsExt::setMuteToneType),
    operation<IAdvanceSettingsExt>("getMultiBandExpander", &IAdvanceSettingsExt::getMultiBandExpander),
    operation<IAdvanceSettingsExt>("setMultiBandExpander", &IAdvanceSettingsExt::setMultiBandExpander),
    operation<IAdvanceSettingsExt>("getDECTDensity", &IAdvanceSettingsExt::getDECTDensity),
    operation<IAdvanceSettingsExt>("setDECTDensity", &IAdvanceSettingsExt::setDECTDensity),
    operation<IAdvanceSettingsExt>("getActiveCallAudioOnDoff", &IAdvanceSettingsExt::getActiveCallAudioOnDoff),
    operation<IAdvanceSettingsExt>("setActiveCallAudioOnDoff", &IAdvanceSettingsExt::setActiveCallAudioOnDoff),
    operation<IAdvanceSettingsExt>("getSidetoneVolume", &IAdvanceSettingsExt::getSidetoneVolume),
    operation<IAdvanceSettingsExt>("setSidetoneVolume", &IAdvanceSettingsExt::setSidetoneVolume),
    operation<IAdvanceSettingsExt>("reserved20", &IAdvanceSettingsExt::reserved20),
    operation<IAdvanceSettingsExt>("reserved21", &IAdvanceSettingsExt::reserved21),
    operation<IAdvanceSettingsExt>("getNoiseBlock", &IAdvanceSettingsExt::getNoiseBlock),
    operation<IAdvanceSettingsExt>("setNoiseBlock", &IAdvanceSettingsExt::setNoiseBlock),
    operation<IAdvanceSettingsExt>("setVOIPRxToPSTNMix", &IAdvanceSettingsExt::setVOIPRxToPSTNMix),
    operation<IAdvanceSettingsExt>("getVOIPRxToPSTNMix", &IAdvanceSettingsExt::getVOIPRxToPSTNMix),
    operation<IAdvanceSettingsExt>("setVOIPSoftMute", &IAdvanceSettingsExt::setVOIPSoftMute),
    operation<IAdvanceSettingsExt>("getVOIPSoftMute", &IAdvanceSettingsExt::getVOIPSoftMute),
    operation<IAdvanceSettingsExt>("setVOIPAudioToPSTNMix", &IAdvanceSettingsExt::setVOIPAudioToPSTNMix),
    operation<IAdvanceSettingsExt>("getVOIPAudioToPSTNMix", &IAdvanceSettingsExt::getVOIPAudioToPSTNMix),
    }, {}};
}
template <>
Rows<IDisplayDeviceCommand> rowsOf<IDisplayDeviceCommand>()
{
    return {{
    operation<IDisplayDeviceCommand>("setHIDPipeMode", &IDisplayDeviceCommand::setHIDPipeMode),
    operation<IDisplayDeviceCommand>("setEnableHIDPipeAck", &IDisplayDeviceCommand::setEnableHIDPipeAck),
    operation<IDisplayDeviceCommand>("getEnableHIDPipeAck", &IDisplayDeviceCommand::getEnableHIDPipeAck),
    operation<IDisplayDeviceCommand>("setEnableDisplay", &IDisplayDeviceCommand::setEnableDisplay),
    operation<IDisplayDeviceCommand>("getEnableDisplay", &IDisplayDeviceCommand::getEnableDisplay),
    }, {}};
}
template <>
Rows<IATDCommand> rowsOf<IATDCommand>()
{
    return {{
    operation<IATDCommand>("AnswerMobileCall", &IATDCommand::AnswerMobileCall),
    operation<IATDCommand>("EndMobileCall", &IATDCommand::EndMobileCall),
    operation<IATDCommand>("Redial", &IATDCommand::Redial),
    operation<IATDCommand>("MakeMobileCall", &IATDCommand::MakeMobileCall),
    operation<IATDCommand>("GetMobileCallStatus", &IATDCommand::GetMobileCallStatus),
    operation<IATDCommand>("getCallerId", &IATDCommand::getCallerId),
    operation<IATDCommand>("reservedMobileCall", &IATDCommand::reservedMobileCall),
    }, {}};
}
template <>
Rows<IRavikCommand> rowsOf<IRavikCommand>()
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
template <>
Rows<IUpdateConfiguration> rowsOf<IUpdateConfiguration>()
{
    return {{
    operation<IUpdateConfiguration>("UpdateDeviceConfiguration", &IUpdateConfiguration::UpdateDeviceConfiguration),
    }, {}};
}
template <>
Rows<IDeviceSettingsExt> rowsOf<IDeviceSettingsExt>()
{
    return {{
    operation<IDeviceSettingsExt>("reserved0", &IDeviceSettingsExt::reserved0),
    operation<IDeviceSettingsExt>("reserved1", &IDeviceSettingsExt::reserved1),
    operation<IDeviceSettingsExt>("reserved2", &IDeviceSettingsExt::reserved2),
    operation<IDeviceSettingsExt>("reserved3", &IDeviceSettingsExt::reserved3),
    operation<IDeviceSettingsExt>("reserved4", &IDeviceSettingsExt::reserved4),
    operation<IDeviceSettingsExt>("reserved5", &IDeviceSettingsExt::reserved5),
    operation<IDeviceSettingsExt>("reserved6", &IDeviceSettingsExt::reserved6),
    operation<IDeviceSettingsExt>("reserved7", &IDeviceSettingsExt::reserved7),
    operation<IDeviceSettingsExt>("setLanguage", &IDeviceSettingsExt::setLanguage),
    operation<IDeviceSettingsExt>("getLanguage", &IDeviceSettingsExt::getLanguage),
    operation<IDeviceSettingsExt>("reserved10", &IDeviceSettingsExt::reserved10),
    operation<IDeviceSettingsExt>("reserved11", &IDeviceSettingsExt::reserved11),
    operation<IDeviceSettingsExt>("getCallerNameAnnouncement", &IDeviceSettingsExt::getCallerNameAnnouncement),
    operation<IDeviceSettingsExt>("setCallerNameAnnouncement", &IDeviceSettingsExt::setCallerNameAnnouncement),
    operation<IDeviceSettingsExt>("getMuteOffVoicePrompt", &IDeviceSettingsExt::getMuteOffVoicePrompt),
    operation<IDeviceSettingsExt>("setMuteOffVoicePrompt", &IDeviceSettingsExt::setMuteOffVoicePrompt),
    operation<IDeviceSettingsExt>("getMutePromptInterval", &IDeviceSettingsExt::getMutePromptInterval),
    operation<IDeviceSettingsExt>("setMutePromptInterval", &IDeviceSettingsExt::setMutePromptInterval),
    operation<IDeviceSettingsExt>("getSupportedLanguages", &IDeviceSettingsExt::getSupportedLanguages),
    operation<IDeviceSettingsExt>("reserved19", &IDeviceSettingsExt::reserved19),
    operation<IDeviceSettingsExt>("reserved20", &IDeviceSettingsExt::reserved20),
    operation<IDeviceSettingsExt>("getSCOTone", &IDeviceSettingsExt::getSCOTone),
    operation<IDeviceSettingsExt>("setSCOTone", &IDeviceSettingsExt::setSCOTone),
    operation<IDeviceSettingsExt>("getWearingSensorEnabled", &IDeviceSettingsExt::getWearingSensorEnabled),
    operation<IDeviceSettingsExt>("setWearingSensorEnabled", &IDeviceSettingsExt::setWearingSensorEnabled),
    operation<IDeviceSettingsExt>("getHeadsetConnectedState", &IDeviceSettingsExt::getHeadsetConnectedState),
    operation<IDeviceSettingsExt>("getHTopSelector", &IDeviceSettingsExt::getHTopSelector),
    operation<IDeviceSettingsExt>("setHTopSelector", &IDeviceSettingsExt::setHTopSelector),
    operation<IDeviceSettingsExt>("setAutoMuteCall", &IDeviceSettingsExt::setAutoMuteCall),
    operation<IDeviceSettingsExt>("getAutoMuteCall", &IDeviceSettingsExt::getAutoMuteCall),
    operation<IDeviceSettingsExt>("reserved30", &IDeviceSettingsExt::reserved30),
    operation<IDeviceSettingsExt>("reserved31", &IDeviceSettingsExt::reserved31),
    operation<IDeviceSettingsExt>("reserved32", &IDeviceSettingsExt::reserved32),
    operation<IDeviceSettingsExt>("reserved33", &IDeviceSettingsExt::reserved33),
    operation<IDeviceSettingsExt>("getExtendedRangeModeEnabled", &IDeviceSettingsExt::getExtendedRangeModeEnabled),
    operation<IDeviceSettingsExt>("setExtendedRangeModeEnabled", &IDeviceSettingsExt::setExtendedRangeModeEnabled),
    operation<IDeviceSettingsExt>("reserved36", &IDeviceSettingsExt::reserved36),
    operation<IDeviceSettingsExt>("reserved37", &IDeviceSettingsExt::reserved37),
    operation<IDeviceSettingsExt>("reserved38", &IDeviceSettingsExt::reserved38),
    operation<IDeviceSettingsExt>("reserved39", &IDeviceSettingsExt::reserved39),
    operation<IDeviceSettingsExt>("setVibrateOnRing", &IDeviceSettingsExt::setVibrateOnRing),
    operation<IDeviceSettingsExt>("getVibrateOnRing", &IDeviceSettingsExt::getVibrateOnRing),
    operation<IDeviceSettingsExt>("setVibrateOnCharge", &IDeviceSettingsExt::setVibrateOnCharge),
    operation<IDeviceSettingsExt>("getVibrateOnCharge", &IDeviceSettingsExt::getVibrateOnCharge),
    operation<IDeviceSettingsExt>("setANCTimeout", &IDeviceSettingsExt::setANCTimeout),
    operation<IDeviceSettingsExt>("getANCTimeout", &IDeviceSettingsExt::getANCTimeout),
    }, {}};
}
template <>
Rows<IOrvelCommand> rowsOf<IOrvelCommand>()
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
template <>
Rows<IDeviceFeatureAccess> rowsOf<IDeviceFeatureAccess>()
{
    return {{
    operation<IDeviceFeatureAccess>("getFeatureUsage", &IDeviceFeatureAccess::getFeatureUsage),
    operation<IDeviceFeatureAccess>("setFeatureUsage", &IDeviceFeatureAccess::setFeatureUsage),
    operation<IDeviceFeatureAccess>("getFeatureValue", &IDeviceFeatureAccess::getFeatureValue),
    operation<IDeviceFeatureAccess>("setFeatureValue", &IDeviceFeatureAccess::setFeatureValue),
    }, {}};
}
template <>
Rows<IOrvelCommandInternal> rowsOf<IOrvelCommandInternal>()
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
template <>
Rows<IAudioSense> rowsOf<IAudioSense>()
{
    return {{
    operation<IAudioSense>("getWindowsMicrophone", &IAudioSense::getWindowsMicrophone),
    operation<IAudioSense>("getWindowsSpeaker", &IAudioSense::getWindowsSpeaker),
    }, {}};
}

template <>
Rows<IDeviceEvents> rowsOf<IDeviceEvents>()
{
    return {{
    operation<IDeviceEvents>("setInputReport", &IDeviceEvents::setInputReport),
    }, {
    untraced<IDeviceEvents>("getInterfaceQuery", &IDeviceEvents::getInterfaceQuery, "hands out the embedded query object"),
    untraced<IDeviceEvents>("regCbDeviceEvents", &IDeviceEvents::regCbDeviceEvents, "forwards to the observer list, whose own operations trace"),
    untraced<IDeviceEvents>("unregCbDeviceEvents", &IDeviceEvents::unregCbDeviceEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IDeviceEventsExt> rowsOf<IDeviceEventsExt>()
{
    return {{
    }, {
    untraced<IDeviceEventsExt>("regCbDeviceEventsExt", &IDeviceEventsExt::regCbDeviceEventsExt, "forwards to the observer list, whose own operations trace"),
    untraced<IDeviceEventsExt>("unregCbDeviceEventsExt", &IDeviceEventsExt::unregCbDeviceEventsExt, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IBaseEvents> rowsOf<IBaseEvents>()
{
    return {{
    }, {
    untraced<IBaseEvents>("regCbBaseEvents", &IBaseEvents::regCbBaseEvents, "forwards to the observer list, whose own operations trace"),
    untraced<IBaseEvents>("unregCbBaseEvents", &IBaseEvents::unregCbBaseEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IMobilePresenceEvents> rowsOf<IMobilePresenceEvents>()
{
    return {{
    }, {
    untraced<IMobilePresenceEvents>("regCbMobilePresenceEvents", &IMobilePresenceEvents::regCbMobilePresenceEvents, "forwards to the observer list, whose own operations trace"),
    untraced<IMobilePresenceEvents>("unregCbMobilePresenceEvents", &IMobilePresenceEvents::unregCbMobilePresenceEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IMOCEvents> rowsOf<IMOCEvents>()
{
    return {{
    }, {
    untraced<IMOCEvents>("regCbMOCEvents", &IMOCEvents::regCbMOCEvents, "forwards to the observer list, whose own operations trace"),
    untraced<IMOCEvents>("unregCbMOCEvents", &IMOCEvents::unregCbMOCEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IMOCEventsExt> rowsOf<IMOCEventsExt>()
{
    return {{
    }, {
    untraced<IMOCEventsExt>("regCbMOCEventsExt", &IMOCEventsExt::regCbMOCEventsExt, "forwards to the observer list, whose own operations trace"),
    untraced<IMOCEventsExt>("unregCbMOCEventsExt", &IMOCEventsExt::unregCbMOCEventsExt, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IHIDPipeEvents> rowsOf<IHIDPipeEvents>()
{
    return {{
    }, {
    untraced<IHIDPipeEvents>("regCbHIDPipeEvents", &IHIDPipeEvents::regCbHIDPipeEvents, "forwards to the observer list, whose own operations trace"),
    untraced<IHIDPipeEvents>("unregCbHIDPipeEvents", &IHIDPipeEvents::unregCbHIDPipeEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IAudioSenseEvents> rowsOf<IAudioSenseEvents>()
{
    return {{
    }, {
    untraced<IAudioSenseEvents>("regCbAudioSenseEvents", &IAudioSenseEvents::regCbAudioSenseEvents, "forwards to the observer list, whose own operations trace"),
    untraced<IAudioSenseEvents>("unregCbAudioSenseEvents", &IAudioSenseEvents::unregCbAudioSenseEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<KRVDeviceCore::IDFUEvents> rowsOf<KRVDeviceCore::IDFUEvents>()
{
    return {{
    }, {
    untraced<KRVDeviceCore::IDFUEvents>("regCbDFUEvents", &KRVDeviceCore::IDFUEvents::regCbDFUEvents, "forwards to the observer list, whose own operations trace"),
    untraced<KRVDeviceCore::IDFUEvents>("unregCbDFUEvents", &KRVDeviceCore::IDFUEvents::unregCbDFUEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IOrvelEvents> rowsOf<IOrvelEvents>()
{
    return {{
    }, {
    untraced<IOrvelEvents>("regCbOrvelEvents", &IOrvelEvents::regCbOrvelEvents, "forwards to the observer list, whose own operations trace"),
    untraced<IOrvelEvents>("unregCbOrvelEvents", &IOrvelEvents::unregCbOrvelEvents, "forwards to the observer list, whose own operations trace"),
    }};
}
template <>
Rows<IDeviceListener> rowsOf<IDeviceListener>()
{
    return {{
    operation<IDeviceListener>("ring", &IDeviceListener::ring),
    operation<IDeviceListener>("getAudioState", &IDeviceListener::getAudioState),
    operation<IDeviceListener>("setAudioState", &IDeviceListener::setAudioState),
    operation<IDeviceListener>("getMute", &IDeviceListener::getMute),
    operation<IDeviceListener>("setMute", &IDeviceListener::setMute),
    operation<IDeviceListener>("getDocksense", &IDeviceListener::getDocksense),
    operation<IDeviceListener>("setDocksense", &IDeviceListener::setDocksense),
    operation<IDeviceListener>("getAudioMixerState", &IDeviceListener::getAudioMixerState),
    operation<IDeviceListener>("setAudioMixerState", &IDeviceListener::setAudioMixerState),
    operation<IDeviceListener>("getDefaultLine", &IDeviceListener::getDefaultLine),
    operation<IDeviceListener>("setDefaultLine", &IDeviceListener::setDefaultLine),
    operation<IDeviceListener>("inCall", &IDeviceListener::inCall),
    operation<IDeviceListener>("setActiveLink", &IDeviceListener::setActiveLink),
    operation<IDeviceListener>("isLineActive", &IDeviceListener::isLineActive),
    operation<IDeviceListener>("hold", &IDeviceListener::hold),
    operation<IDeviceListener>("getHoldState", &IDeviceListener::getHoldState),
    operation<IDeviceListener>("getAudioLinkState", &IDeviceListener::getAudioLinkState),
    operation<IDeviceListener>("getAudioLocation", &IDeviceListener::getAudioLocation),
    operation<IDeviceListener>("registerCallback", &IDeviceListener::registerCallback),
    operation<IDeviceListener>("unregisterCallback", &IDeviceListener::unregisterCallback),
    operation<IDeviceListener>("unregisterAllCallbacks", &IDeviceListener::unregisterAllCallbacks),
    }, {
    untraced<IDeviceListener>("getInterfaceQuery", &IDeviceListener::getInterfaceQuery, "hands out the embedded query object"),
    }};
}
template <>
Rows<IDeviceEventsCallback> rowsOf<IDeviceEventsCallback>()
{
    return {{
    operation<IDeviceEventsCallback>("onTalkButtonPressed", &IDeviceEventsCallback::onTalkButtonPressed),
    operation<IDeviceEventsCallback>("onButtonPressed", &IDeviceEventsCallback::onButtonPressed),
    operation<IDeviceEventsCallback>("onMuteStateChanged", &IDeviceEventsCallback::onMuteStateChanged),
    operation<IDeviceEventsCallback>("onAudioStateChanged", &IDeviceEventsCallback::onAudioStateChanged),
    operation<IDeviceEventsCallback>("onFlashButtonPressed", &IDeviceEventsCallback::onFlashButtonPressed),
    operation<IDeviceEventsCallback>("onSmartButtonPressed", &IDeviceEventsCallback::onSmartButtonPressed),
    }, {}};
}
template <>
Rows<IDeviceEventsExtCallback> rowsOf<IDeviceEventsExtCallback>()
{
    return {{
    operation<IDeviceEventsExtCallback>("onBatteryLevelChanged", &IDeviceEventsExtCallback::onBatteryLevelChanged),
    operation<IDeviceEventsExtCallback>("onHeadsetStateChanged", &IDeviceEventsExtCallback::onHeadsetStateChanged),
    }, {}};
}
template <>
Rows<IOrvelEventsCallback> rowsOf<IOrvelEventsCallback>()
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
// is traced under (empty: none), and why.
struct Exception {
    std::string op;
    std::string tracedAs;
    std::string reason;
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
    return list;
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
    return olderUntraced() + list;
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
        {"BaseHostCommand", device<sim::headset::OlderHeadset>(sim::headset::olderHeadsetConfig("older", 0xAD99), sim::headset::OlderHeadsetOptions{}), older<BaseHostCommand>, {kOlder}, olderUntraced()},
        {"BriskCommand", usageTable(0xAD60, f::briskUsageRows({})), older<BriskCommand>, family({"BriskCommand"}), without(olderUntraced(), kProtectionSettings)},
        {"HalcyonCommand", device<f::HalcyonModel>(withDescriptor(f::familyConfig("halcyon", 0xAD41, 0x0210, f::halcyonUsageRows()), f::halcyonUsageRows())), older<HalcyonCommand>, family({"HalcyonCommand"}), without(olderUntraced(), kProtectionSettings)},
        {"Corvo5Command", usageTable(0xAD80, f::corvo5UsageRows()), older<Corvo5Command>, family({"Corvo5Command"}), olderUntraced()},
        {"TamberCommand", device<f::TamberModel>(f::familyConfig("tamber", 0xAD30, 0x01A2, f::tamberUsageRows()), f::tamberUsageRows()), older<TamberCommand>, family({"TamberCommand"}), olderUntraced()},
        {"OlindCommand", device<sim::hidpipe::DisplayPhone>(f::olindConfig("olind")), older<OlindCommand>, family({"OlindCommand"}), olderUntraced()},
        {"ZephanCommand", usageTable(0xAD30, f::zephanUsageRows()), older<ZephanCommand>, family({"ZephanCommand"}), without(olderUntraced(), {"IAdvanceSettingsExt::reserved20"})},
        {"Q7HostCommand", device<f::Q7HostModel>(f::familyConfig("q7", 0xAD30, 0x01A2, f::q7HostUsageRows())), older<Q7HostCommand>, family({"Q7HostCommand"}), olderUntraced()},
        {"LiskHostCommand", usageTable(0xAD30, f::liskUsageRows()), older<LiskHostCommand>, family({"LiskHostCommand"}), olderUntraced() + Exceptions{none("IHostCommand::registerCommand", notTraced), none("IHostCommand::isSupported", notTraced)}},
        {"RavikCommand", device<f::RavikModel>(f::ravikConfig("ravik", 0x0414)), older<RavikCommand>, family({"RavikCommand", "RavikCommandBase"}), ravikUntraced() + Exceptions{none("IUpdateConfiguration::UpdateDeviceConfiguration", "writes one debug line, no trace")}},
        {"Q7DongleCommand", device<f::RavikModel>(f::ravikConfig("q7dongle", 0x0414)), older<Q7DongleCommand>, family({"Q7DongleCommand", "RavikCommandBase"}), ravikUntraced()},
        {"FerrowHostCommand", device<f::FerrowModel>(f::ferrowConfig("ferrow", 0xAD70, 0x0123)), older<FerrowHostCommand>, family({"FerrowHostCommand", "RavikCommandBase"}), without(without(ravikUntraced(), kProtectionSettings), {"IHostCommand::isSupported", "IDeviceSettings::getPSTNRingVolume", "IDeviceSettings::setPSTNRingVolume", "IDeviceSettings::getAudioLimit", "IDeviceSettings::setAudioLimit"})},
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

struct Counts {
    size_t rows = 0;
    size_t calls = 0;
    std::set<std::string> exceptionsMet;
};

// Each entry of a class's list names an operation the sweep met.
void expectEveryExceptionMet(const Exceptions& exceptions, const Counts& counts)
{
    for (const auto& e : exceptions)
        EXPECT_TRUE(counts.exceptionsMet.count(e.op)) << e.op << " is no operation of the object";
}

// The interface's table applied to the object when it implements it: the rows
// cover every slot, and each call's first and last lines are its trace pair
// under one of the object's tracings (or the name its class gives); an
// operation its class leaves untraced is called all the same.
template <class I, class Object>
void sweepFace(const char* face, Object& object, const std::vector<Tracing>& tracing, const Exceptions& exceptions,
               krvtest::LogCapture& log, Counts& counts)
{
    I* implementation = dynamic_cast<I*>(&object);
    if (!implementation)
        return;
    const Rows<I> rows = rowsOf<I>();
    SCOPED_TRACE(face);
    EXPECT_EQ(unsweptSlots(rows.operations, rows.untraced), "");
    counts.rows += rows.operations.size() + rows.untraced.size();
    for (const auto& op : rows.operations) {
        SCOPED_TRACE(op.name);
        const std::string key = std::string(face) + "::" + op.name;
        const auto exception =
            std::find_if(exceptions.begin(), exceptions.end(), [&](const Exception& e) { return e.op == key; });
        if (exception != exceptions.end())
            counts.exceptionsMet.insert(key);
        log.clear();
        Arguments arguments;
        op.call(*implementation, arguments);
        ++counts.calls;
        const krvtest::CapturedLines lines = linesOfCall(log);
        if (exception != exceptions.end() && exception->tracedAs.empty())
            continue;
        if (exception != exceptions.end()) {
            const auto at = exception->tracedAs.rfind("::");
            const Tracing as{tracing.front().logger, {exception->tracedAs.substr(0, at)}};
            EXPECT_EQ(tracePairProblem(lines, as, exception->tracedAs.substr(at + 2)), "");
            continue;
        }
        std::string problem = tracePairProblem(lines, tracing.front(), op.name);
        for (const auto& t : tracing)
            if (tracePairProblem(lines, t, op.name).empty())
                problem.clear();
        EXPECT_EQ(problem, "");
    }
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
    Counts counts;
    IHostCommandDisposable& command = *rig.command;
    const auto& t = implementation.tracing;
    const auto& e = implementation.exceptions;
    sweepFace<IHostCommand>("IHostCommand", command, t, e, log, counts);
    sweepFace<IHostCommandInit>("IHostCommandInit", command, t, e, log, counts);
    sweepFace<IExtendedVersion>("IExtendedVersion", command, t, e, log, counts);
    sweepFace<IHostCommandExt>("IHostCommandExt", command, t, e, log, counts);
    sweepFace<IDeviceSettings>("IDeviceSettings", command, t, e, log, counts);
    sweepFace<IAdvanceSettings>("IAdvanceSettings", command, t, e, log, counts);
    sweepFace<IVOIPCall>("IVOIPCall", command, t, e, log, counts);
    sweepFace<IHostCommandInternal>("IHostCommandInternal", command, t, e, log, counts);
    sweepFace<IMOCCommand>("IMOCCommand", command, t, e, log, counts);
    sweepFace<IMOCCommandExt>("IMOCCommandExt", command, t, e, log, counts);
    sweepFace<IPeripheralDevice>("IPeripheralDevice", command, t, e, log, counts);
    sweepFace<IAdvanceSettingsExt>("IAdvanceSettingsExt", command, t, e, log, counts);
    sweepFace<IDisplayDeviceCommand>("IDisplayDeviceCommand", command, t, e, log, counts);
    sweepFace<IATDCommand>("IATDCommand", command, t, e, log, counts);
    sweepFace<IRavikCommand>("IRavikCommand", command, t, e, log, counts);
    sweepFace<IUpdateConfiguration>("IUpdateConfiguration", command, t, e, log, counts);
    sweepFace<IDeviceSettingsExt>("IDeviceSettingsExt", command, t, e, log, counts);
    sweepFace<IOrvelCommand>("IOrvelCommand", command, t, e, log, counts);
    sweepFace<IDeviceFeatureAccess>("IDeviceFeatureAccess", command, t, e, log, counts);
    sweepFace<IOrvelCommandInternal>("IOrvelCommandInternal", command, t, e, log, counts);
    sweepFace<IAudioSense>("IAudioSense", command, t, e, log, counts);
    // Release ends the object: a second command of the same family takes it.
    sweepFace<IDisposable>("IDisposable", *implementation.make(rig.device), t, e, log, counts);
    expectEveryExceptionMet(e, counts);
    std::printf("%s: %zu rows, %zu calls\n", implementation.name.c_str(), counts.rows, counts.calls);
#endif
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyCommandSlots, testing::ValuesIn(implementations()),
                         [](const testing::TestParamInfo<Implementation>& info) { return info.param.name; });

// A family's event decoder on a device that carries the family's command.
struct EventsImplementation {
    std::string name;
    std::string command; // the implementation whose device and command it decodes for
    std::function<IDeviceEventsDisposable*(Device*)> make;
    std::vector<Tracing> tracing;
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

const Tracing kOlderEvents{"DeviceManager", {"KRVDeviceCore::BaseDeviceEvents"}};

std::vector<EventsImplementation> eventImplementations()
{
    using namespace KRVDeviceCore;
    const auto own = [](const char* name) { return std::vector<Tracing>{{"<>", {std::string("KRVDeviceCore::") + name}}, kOlderEvents}; };
    // Release only deletes the object; its destructors trace under their own names.
    const Exceptions release = {none("IDisposable::Release", "deletes the object; the destructors trace")};
    return {
        {"BriskEvent", "BriskCommand", events<BriskEvent>, own("BriskEvent"), release},
        {"Corvo5Event", "Corvo5Command", events<Corvo5Event>, own("Corvo5Event"), release + Exceptions{none("IDeviceEvents::setInputReport", "its decoding runs in the barrier without a trace")}},
        {"HalcyonEvent", "HalcyonCommand", events<HalcyonEvent>, own("HalcyonEvent"), release},
        {"RavikEvent", "RavikCommand", events<RavikEvent>, own("RavikEvent"), release},
        {"CorvoEvent", "CorvoCommand", events<CorvoEvent>, own("CorvoEvent"), release},
        {"KA70Event", "KA70Command", events<KA70Event>, own("KA70Event"), release},
        {"VardelEvent", "VardelCommand", events<VardelEvent>, own("VardelEvent"), release},
        {"OrvelEvent", "OrvelCommand", events<OrvelEvent>, own("OrvelEvent"), release},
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
    Counts counts;
    const auto& t = implementation.tracing;
    const auto& e = implementation.exceptions;
    sweepFace<IDeviceEvents>("IDeviceEvents", *decoder, t, e, log, counts);
    sweepFace<IDeviceEventsExt>("IDeviceEventsExt", *decoder, t, e, log, counts);
    sweepFace<IBaseEvents>("IBaseEvents", *decoder, t, e, log, counts);
    sweepFace<IMobilePresenceEvents>("IMobilePresenceEvents", *decoder, t, e, log, counts);
    sweepFace<IMOCEvents>("IMOCEvents", *decoder, t, e, log, counts);
    sweepFace<IMOCEventsExt>("IMOCEventsExt", *decoder, t, e, log, counts);
    sweepFace<IHIDPipeEvents>("IHIDPipeEvents", *decoder, t, e, log, counts);
    sweepFace<IAudioSenseEvents>("IAudioSenseEvents", *decoder, t, e, log, counts);
    sweepFace<KRVDeviceCore::IDFUEvents>("IDFUEvents", *decoder, t, e, log, counts);
    sweepFace<IOrvelEvents>("IOrvelEvents", *decoder, t, e, log, counts);
    // Release ends the object: it takes the decoder.
    sweepFace<IDisposable>("IDisposable", *decoder, t, e, log, counts);
    expectEveryExceptionMet(e, counts);
    std::printf("%s: %zu rows, %zu calls\n", implementation.name.c_str(), counts.rows, counts.calls);
#endif
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyEventSlots, testing::ValuesIn(eventImplementations()),
                         [](const testing::TestParamInfo<EventsImplementation>& info) { return info.param.name; });

// The Orvel listener, the one family listener, on an Orvel device.
TEST(FamilyListenerSlots, EverySlotOfTheOrvelListenerWritesItsTracePair)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    CommandRig rig(commandNamed("OrvelCommand"));
    auto* listener = new KRVDeviceCore::OrvelDeviceListener(rig.device);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    Counts counts;
    const std::vector<Tracing> tracing = {{"<>", {"KRVDeviceCore::OrvelDeviceListener"}}};
    const Exceptions exceptions = {};
    sweepFace<IDeviceListener>("IDeviceListener", *listener, tracing, exceptions, log, counts);
    sweepFace<IDeviceEventsCallback>("IDeviceEventsCallback", *listener, tracing, exceptions, log, counts);
    sweepFace<IDeviceEventsExtCallback>("IDeviceEventsExtCallback", *listener, tracing, exceptions, log, counts);
    sweepFace<IOrvelEventsCallback>("IOrvelEventsCallback", *listener, tracing, exceptions, log, counts);
    sweepFace<IDisposable>("IDisposable", *static_cast<IDeviceListenerDisposable*>(listener), tracing, exceptions, log, counts);
    std::printf("OrvelDeviceListener: %zu rows, %zu calls\n", counts.rows, counts.calls);
#endif
}

} // namespace
