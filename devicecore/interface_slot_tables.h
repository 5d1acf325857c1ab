/*
 * Calls the operations of the device core's interfaces on a live object and compares the log lines
 * each call writes with those its class should write. A sweep gets a Table through a Face tag and
 * hands it to sweepTable with the object, a LogCapture and the class's Traces; callProblem judges
 * the lines, and entryFinder finds the class's exceptions and notes them in the set that copies of
 * a Traces share. expectEveryEntryMet belongs after the last sweep, since it fails for entries not
 * met by then. The operations really run, setters included, so the object must be one the test can
 * spare.
 */
#pragma once

// The slot tables of the interfaces that more than one implementation family
// of the device core implements, written once for every sweep that applies
// them: each names every slot of its interface's virtual table. How one class
// traces (its logger and names, the operations it leaves untraced and why,
// those that trace under another operation's name) is that class's own list,
// a Traces, in the sweep of its library; the one body below applies a table
// to an object and checks each call against its class's list.

#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "krvdevicecore/iquillon_listener.h"
#include "krvdevicecore/isettings_ext.h"
#include "testsupport/log_capture.h"
#include "testsupport/slot_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace krvtest::slots {

using sweep::Arguments;
using sweep::operation;
using sweep::Tracing;
using sweep::untraced;

// The interface a table is for.
template <class I>
struct Face {
};

// The two lists are filled in this order by the nested braces of a table's return statement.
// sweepTable calls the rows of the first list only, but hands both lists to unsweptSlots, so a
// slot that is deliberately not called still needs its row in the second.
template <class I>
struct Table {
    // Rows are called in this order, and a row may rely on the ones above it: a regCb row stands
    // before its unregCb row, so the cancelling call meets the subscription just made and the
    // subscriber is not left active.
    std::vector<sweep::Operation<I>> operations;
    // These rows hold for all classes swept with the table, because sweepTable never calls them.
    // An operation that is silent only in some classes belongs in the list above and in the
    // Traces::untraced of those classes, as olderEventsTracing does for getInterfaceQuery of
    // IDeviceEvents; there it is still called, and its silence is checked.
    std::vector<sweep::Untraced<I>> untraced;
};

// A subscriber of every list that does nothing with what it receives: the
// registering operations take it, to reach their lists.
class Subscriber final : public IDeviceEventsCallback,
                         public IDeviceEventsExtCallback,
                         public IBaseEventsCallback,
                         public IMobilePresenceEventsCallback,
                         public IMOCEventsCallback,
                         public IMOCEventsExtCallback,
                         public IHIDPipeEventsCallback,
                         public IAudioSenseEventsCallback,
                         public IDFUEventsCallback,
                         public IQuillonEventsCallback,
                         public IAudioIntelligenceEventsCallback,
                         public ILinkQualityEventsCallback,
                         public IDeviceListenerCallback,
                         public IQuillonListenerCallback {
public:
    // The empty bodies keep no state, so one object can stand in several lists at once. Because
    // they are marked override, a changed callback signature stops the build here, and a new pure
    // virtual callback would make the class abstract and break the new in subscriber().
    void onTalkButtonPressed(const ButtonEventArgs&) override {}
    void onButtonPressed(const ButtonEventArgs&) override {}
    void onMuteStateChanged(const ButtonEventArgs&) override {}
    void onAudioStateChanged(const ButtonEventArgs&) override {}
    void onFlashButtonPressed(const ButtonEventArgs&) override {}
    void onSmartButtonPressed(const ButtonEventArgs&) override {}
    void onBatteryLevelChanged(const uint32_t&) override {}
    void onHeadsetStateChanged(const HeadsetStateEventArgs&) override {}
    void onBaseEventReceived(const BaseEventArgs&) override {}
    void onPresenceChanged(const MobilePresenceEventArgs&) override {}
    void onMOCStateChanged(const MOCEventArgs&) override {}
    void onMOCHookChanged(const MOCEventArgs&) override {}
    void onMOCReportReceived(const MOCEventArgs&) override {}
    void onCallInfoReceived(const CallInfoEventArgs&) override {}
    void onHIDPipeDataReceived(const HidPipeEventArgs&) override {}
    void onAudioSenseChanged(const AudioSenseEventArgs&) override {}
    void onDFUEventReceived(const DFUEventArgs&) override {}
    void onQuillonReceived(const QuillonEventArgs&) override {}
    // The spelling of this name and of the two below is the interface's: override ties them to it,
    // so it can only be changed here together with the interface.
    void onAALAcousticIncidentReportRecieved(const AALAcousticIncidentReport&) override {}
    void onAALTWAReportRecieved(const AALTWAReport&) override {}
    void onAALReservedReportRecieved(const AALTWAReport&) override {}
    void onHeadsetButtonEvent(const DeviceListenerEventArgs&) override {}
    void onHeadsetStateEvent(const DeviceListenerEventArgs&) override {}
    void onBaseEvent(const DeviceListenerEventArgs&) override {}
    void onBaseStateEvent(const DeviceListenerEventArgs&) override {}
    void onMobileStateEvent(const DeviceListenerEventArgs&) override {}
};

// One for the whole run: a list may still hold it, cancelled, after a test.
inline Subscriber& subscriber()
{
    // Allocated once and never deleted: a static object would be destroyed at exit, when a list
    // that lives longer could still hold a pointer to it. As the function is inline, the sources
    // of one program that include it share this single object.
    static Subscriber* const one = new Subscriber;
    return *one;
}

// clang-format off
inline Table<IHostCommand> table(Face<IHostCommand>)
{
    // The string of a row must be the operation's name exactly as the trace lines spell it,
    // because callProblem uses it both as the key into the class's lists and as the name to look
    // for in the lines. Seven rows are called here; getInterfaceQuery only accounts for its slot
    // and carries its reason with it.
    return {{
                operation<IHostCommand>("setRing", &IHostCommand::setRing),
                operation<IHostCommand>("getAudioState", &IHostCommand::getAudioState),
                operation<IHostCommand>("setAudioState", &IHostCommand::setAudioState),
                operation<IHostCommand>("getMute", &IHostCommand::getMute),
                operation<IHostCommand>("registerCommand", &IHostCommand::registerCommand),
                operation<IHostCommand>("getVersion", &IHostCommand::getVersion),
                operation<IHostCommand>("isSupported", &IHostCommand::isSupported),
            },
            {
             untraced<IHostCommand>("getInterfaceQuery", &IHostCommand::getInterfaceQuery, "hands out the query object it embeds, or null: no frame of its own"),
            }};
}

// The sweep calls init like any other row, so an object swept through this interface must stand
// being initialised by that call, whatever the test did with it before.
inline Table<IHostCommandInit> table(Face<IHostCommandInit>)
{
    return {{
                operation<IHostCommandInit>("init", &IHostCommandInit::init),
            },
            {
            }};
}

// setActiveLink, isLineActive, hold, getHoldState, getAudioLinkState and getAudioLocation are also
// rows of IDeviceListener. For a class swept through both, an entry with the plain key "hold"
// applies to both faces; "IHostCommandExt::hold" sets this one apart.
inline Table<IHostCommandExt> table(Face<IHostCommandExt>)
{
    // Names are compared with their case, so HeadsetPairing keeps its capital in the string as
    // well as in the pointer.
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
            },
            {
            }};
}

// Each setter here follows its getter, so the getter meets the value the sweep found and not one
// the sweep wrote. Nothing is put back afterwards: restoreDefaultSettings is not the last row, and
// setters such as setACLPollingEnabled come after it, so don't count on the object being at its
// defaults when the sweep ends.
inline Table<IDeviceSettings> table(Face<IDeviceSettings>)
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
            },
            {
            }};
}

// getDialToneActive stands without a setter. That needs no special care, because no code here
// pairs getters with setters: each row is called and judged alone.
inline Table<IAdvanceSettings> table(Face<IAdvanceSettings>)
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
            },
            {
            }};
}

// Even a single row is worth a table: if IVOIPCall gains a slot and no row is added here, the
// coverage check at the start of sweepTable reports it for the classes swept through this
// interface.
inline Table<IVOIPCall> table(Face<IVOIPCall>)
{
    return {{
                operation<IVOIPCall>("setVOIPCallActive", &IVOIPCall::setVOIPCallActive),
            },
            {
            }};
}

// isPeripheralDevice is also a row of IPeripheralDevice. A class that traces the two differently
// needs the keys "IHostCommandInternal::isPeripheralDevice" and
// "IPeripheralDevice::isPeripheralDevice" in its lists, as the plain name would match both.
inline Table<IHostCommandInternal> table(Face<IHostCommandInternal>)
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
            },
            {
            }};
}

// SetHeadsetMute here and setHeadsetMute of IHostCommandExt differ only in case. They are
// different keys, so an entry for one is never found for the other.
inline Table<IMOCCommand> table(Face<IMOCCommand>)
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
            },
            {
            }};
}

// A row gives the name and the member pointer separately, and the compiler does not compare them.
// With names as close as getMOCHold and getMOCHook of IMOCCommand, a mixed-up row would call one
// operation and look for the trace of the other.
inline Table<IMOCCommandExt> table(Face<IMOCCommandExt>)
{
    return {{
                operation<IMOCCommandExt>("getMOCState3F", &IMOCCommandExt::getMOCState3F),
                operation<IMOCCommandExt>("getMOCHold", &IMOCCommandExt::getMOCHold),
                operation<IMOCCommandExt>("setMOCHold", &IMOCCommandExt::setMOCHold),
                operation<IMOCCommandExt>("getMOCStateF6", &IMOCCommandExt::getMOCStateF6),
                operation<IMOCCommandExt>("getMOCStateF2", &IMOCCommandExt::getMOCStateF2),
                operation<IMOCCommandExt>("getMOCStateF5", &IMOCCommandExt::getMOCStateF5),
            },
            {
            }};
}

// setHostDeviceDFUMode is called for real like the other rows, so sweep this interface on an
// object whose device may be put in any state.
inline Table<IPeripheralDevice> table(Face<IPeripheralDevice>)
{
    return {{
                operation<IPeripheralDevice>("isPeripheralDevice", &IPeripheralDevice::isPeripheralDevice),
                operation<IPeripheralDevice>("getHostDeviceProductId", &IPeripheralDevice::getHostDeviceProductId),
                operation<IPeripheralDevice>("getHostDeviceVersion", &IPeripheralDevice::getHostDeviceVersion),
                operation<IPeripheralDevice>("setHostDeviceDFUMode", &IPeripheralDevice::setHostDeviceDFUMode),
            },
            {
            }};
}

// A reservedN row stands at position N, counted from 0: ten getter and setter pairs fill 0 to 19,
// then come reserved20 and reserved21, and getNoiseBlock is 22. A row added or lost above them
// shows as a number that no longer fits. getMuteTone and setMuteTone are also rows of
// IDeviceSettings, so their plain keys cover both interfaces.
inline Table<IAdvanceSettingsExt> table(Face<IAdvanceSettingsExt>)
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
            },
            {
            }};
}

// Here the setters stand before their getters, so a getter runs after the sweep has already called
// its setter. The result does not matter to the sweep, which drops returned values and judges the
// log lines alone.
inline Table<IDisplayDeviceCommand> table(Face<IDisplayDeviceCommand>)
{
    return {{
                operation<IDisplayDeviceCommand>("setHIDPipeMode", &IDisplayDeviceCommand::setHIDPipeMode),
                operation<IDisplayDeviceCommand>("setEnableHIDPipeAck", &IDisplayDeviceCommand::setEnableHIDPipeAck),
                operation<IDisplayDeviceCommand>("getEnableHIDPipeAck", &IDisplayDeviceCommand::getEnableHIDPipeAck),
                operation<IDisplayDeviceCommand>("setEnableDisplay", &IDisplayDeviceCommand::setEnableDisplay),
                operation<IDisplayDeviceCommand>("getEnableDisplay", &IDisplayDeviceCommand::getEnableDisplay),
            },
            {
            }};
}

// reservedMobileCall gets no special treatment for its name: it is called, and it must write its
// own trace pair unless the class's lists say otherwise.
inline Table<IATDCommand> table(Face<IATDCommand>)
{
    return {{
                operation<IATDCommand>("AnswerMobileCall", &IATDCommand::AnswerMobileCall),
                operation<IATDCommand>("EndMobileCall", &IATDCommand::EndMobileCall),
                operation<IATDCommand>("Redial", &IATDCommand::Redial),
                operation<IATDCommand>("MakeMobileCall", &IATDCommand::MakeMobileCall),
                operation<IATDCommand>("GetMobileCallStatus", &IATDCommand::GetMobileCallStatus),
                operation<IATDCommand>("getCallerId", &IATDCommand::getCallerId),
                operation<IATDCommand>("reservedMobileCall", &IATDCommand::reservedMobileCall),
            },
            {
            }};
}

// The numbers of the reserved rows are positions counted from 0 and help to check the order:
// setLanguage and getLanguage are 8 and 9, before reserved10; getSupportedLanguages is 18, before
// reserved19; setVibrateOnRing is 40, after reserved39. These rows are called too, so a class that
// writes nothing in them has to list them as untraced.
inline Table<IDeviceSettingsExt> table(Face<IDeviceSettingsExt>)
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
            },
            {
            }};
}

// Release ends the object, so sweep this table last: a table applied to the same object afterwards
// would call through a dangling reference.
inline Table<IDisposable> table(Face<IDisposable>)
{
    return {{
                operation<IDisposable>("Release", &IDisposable::Release),
            },
            {
            }};
}

// getInterfaceQuery is a called row here, unlike in the IHostCommand table, so each class's Traces
// decides whether it should be silent. setInputReport has no entry in olderEventsTracing and must
// therefore write a pair under its own name.
inline Table<IDeviceEvents> table(Face<IDeviceEvents>)
{
    // The registering rows bring their own call, because they need a real subscriber to reach the
    // observer list, whose trace pair is the one expected. The cancelling row passes the same
    // pointer, so that it finds the subscription of the row above.
    return {{
                operation<IDeviceEvents>("getInterfaceQuery", &IDeviceEvents::getInterfaceQuery),
                operation<IDeviceEvents>("regCbDeviceEvents", &IDeviceEvents::regCbDeviceEvents, [](auto& x) { x.regCbDeviceEvents(&subscriber()); }),
                operation<IDeviceEvents>("unregCbDeviceEvents", &IDeviceEvents::unregCbDeviceEvents, [](auto& x) { x.unregCbDeviceEvents(&subscriber()); }),
                operation<IDeviceEvents>("setInputReport", &IDeviceEvents::setInputReport),
            },
            {
            }};
}

// The names end in Ext in both the interface and the operations, so a class needs
// "DeviceEventsExt" in registrationsTraced beside "DeviceEvents"; one does not cover the other.
inline Table<IDeviceEventsExt> table(Face<IDeviceEventsExt>)
{
    return {{
                operation<IDeviceEventsExt>("regCbDeviceEventsExt", &IDeviceEventsExt::regCbDeviceEventsExt, [](auto& x) { x.regCbDeviceEventsExt(&subscriber()); }),
                operation<IDeviceEventsExt>("unregCbDeviceEventsExt", &IDeviceEventsExt::unregCbDeviceEventsExt, [](auto& x) { x.unregCbDeviceEventsExt(&subscriber()); }),
            },
            {
            }};
}

// The subscriber's pointer is converted to the callback base that the operation takes. Subscriber
// has many such bases, so the address differs from one table to another, but it is the same for
// the two rows here, which lets the second undo the first.
inline Table<IBaseEvents> table(Face<IBaseEvents>)
{
    return {{
                operation<IBaseEvents>("regCbBaseEvents", &IBaseEvents::regCbBaseEvents, [](auto& x) { x.regCbBaseEvents(&subscriber()); }),
                operation<IBaseEvents>("unregCbBaseEvents", &IBaseEvents::unregCbBaseEvents, [](auto& x) { x.unregCbBaseEvents(&subscriber()); }),
            },
            {
            }};
}

inline Table<IMobilePresenceEvents> table(Face<IMobilePresenceEvents>)
{
    return {{
                operation<IMobilePresenceEvents>("regCbMobilePresenceEvents", &IMobilePresenceEvents::regCbMobilePresenceEvents, [](auto& x) { x.regCbMobilePresenceEvents(&subscriber()); }),
                operation<IMobilePresenceEvents>("unregCbMobilePresenceEvents", &IMobilePresenceEvents::unregCbMobilePresenceEvents, [](auto& x) { x.unregCbMobilePresenceEvents(&subscriber()); }),
            },
            {
            }};
}

inline Table<IMOCEvents> table(Face<IMOCEvents>)
{
    return {{
                operation<IMOCEvents>("regCbMOCEvents", &IMOCEvents::regCbMOCEvents, [](auto& x) { x.regCbMOCEvents(&subscriber()); }),
                operation<IMOCEvents>("unregCbMOCEvents", &IMOCEvents::unregCbMOCEvents, [](auto& x) { x.unregCbMOCEvents(&subscriber()); }),
            },
            {
            }};
}

// The subscription made here is separate from the one of IMOCEvents, though one Subscriber serves
// both. Each pair of rows leaves its own list without an active subscriber.
inline Table<IMOCEventsExt> table(Face<IMOCEventsExt>)
{
    return {{
                operation<IMOCEventsExt>("regCbMOCEventsExt", &IMOCEventsExt::regCbMOCEventsExt, [](auto& x) { x.regCbMOCEventsExt(&subscriber()); }),
                operation<IMOCEventsExt>("unregCbMOCEventsExt", &IMOCEventsExt::unregCbMOCEventsExt, [](auto& x) { x.unregCbMOCEventsExt(&subscriber()); }),
            },
            {
            }};
}

inline Table<IHIDPipeEvents> table(Face<IHIDPipeEvents>)
{
    return {{
                operation<IHIDPipeEvents>("regCbHIDPipeEvents", &IHIDPipeEvents::regCbHIDPipeEvents, [](auto& x) { x.regCbHIDPipeEvents(&subscriber()); }),
                operation<IHIDPipeEvents>("unregCbHIDPipeEvents", &IHIDPipeEvents::unregCbHIDPipeEvents, [](auto& x) { x.unregCbHIDPipeEvents(&subscriber()); }),
            },
            {
            }};
}

inline Table<IAudioSenseEvents> table(Face<IAudioSenseEvents>)
{
    return {{
                operation<IAudioSenseEvents>("regCbAudioSenseEvents", &IAudioSenseEvents::regCbAudioSenseEvents, [](auto& x) { x.regCbAudioSenseEvents(&subscriber()); }),
                operation<IAudioSenseEvents>("unregCbAudioSenseEvents", &IAudioSenseEvents::unregCbAudioSenseEvents, [](auto& x) { x.unregCbAudioSenseEvents(&subscriber()); }),
            },
            {
            }};
}

// This interface lives in the KRVDeviceCore namespace, hence the qualified type. The row names
// stay unqualified, so registrationsTraced builds the matching keys from plain "DFUEvents".
inline Table<KRVDeviceCore::IDFUEvents> table(Face<KRVDeviceCore::IDFUEvents>)
{
    return {{
                operation<KRVDeviceCore::IDFUEvents>("regCbDFUEvents", &KRVDeviceCore::IDFUEvents::regCbDFUEvents, [](auto& x) { x.regCbDFUEvents(&subscriber()); }),
                operation<KRVDeviceCore::IDFUEvents>("unregCbDFUEvents", &KRVDeviceCore::IDFUEvents::unregCbDFUEvents, [](auto& x) { x.unregCbDFUEvents(&subscriber()); }),
            },
            {
            }};
}

// unregisterAllCallbacks comes last, when the row above has already cancelled the subscriber. It
// is therefore called with no subscription left from this table, and must trace even so.
inline Table<IDeviceListener> table(Face<IDeviceListener>)
{
    // registerCallback and unregisterCallback do not follow the regCb and unregCb pattern, so
    // registrationsTraced cannot make entries for them. A class in which the observer list writes
    // their pair has to name them in tracedAs itself.
    return {{
                operation<IDeviceListener>("getInterfaceQuery", &IDeviceListener::getInterfaceQuery),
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
                operation<IDeviceListener>("registerCallback", &IDeviceListener::registerCallback, [](auto& x) { x.registerCallback(&subscriber()); }),
                operation<IDeviceListener>("unregisterCallback", &IDeviceListener::unregisterCallback, [](auto& x) { x.unregisterCallback(&subscriber()); }),
                operation<IDeviceListener>("unregisterAllCallbacks", &IDeviceListener::unregisterAllCallbacks),
            },
            {
            }};
}

// The object swept here is on the receiving side: the sweep plays the event source and calls the
// callbacks directly, with no registration involved.
inline Table<IDeviceEventsCallback> table(Face<IDeviceEventsCallback>)
{
    return {{
                operation<IDeviceEventsCallback>("onTalkButtonPressed", &IDeviceEventsCallback::onTalkButtonPressed),
                operation<IDeviceEventsCallback>("onButtonPressed", &IDeviceEventsCallback::onButtonPressed),
                operation<IDeviceEventsCallback>("onMuteStateChanged", &IDeviceEventsCallback::onMuteStateChanged),
                operation<IDeviceEventsCallback>("onAudioStateChanged", &IDeviceEventsCallback::onAudioStateChanged),
                operation<IDeviceEventsCallback>("onFlashButtonPressed", &IDeviceEventsCallback::onFlashButtonPressed),
                operation<IDeviceEventsCallback>("onSmartButtonPressed", &IDeviceEventsCallback::onSmartButtonPressed),
            },
            {
            }};
}

// Another face for the sweep of a receiving class. Give its sweepTable call the same Traces as the
// class's other faces, or a copy of it, so that the entries met through all of them add up in one
// set.
inline Table<IDeviceEventsExtCallback> table(Face<IDeviceEventsExtCallback>)
{
    return {{
                operation<IDeviceEventsExtCallback>("onBatteryLevelChanged", &IDeviceEventsExtCallback::onBatteryLevelChanged),
                operation<IDeviceEventsExtCallback>("onHeadsetStateChanged", &IDeviceEventsExtCallback::onHeadsetStateChanged),
            },
            {
            }};
}
// clang-format on

// How one implementation traces: its logger and class names (and, where its
// base class traces under another logger, those tracings too), the operations
// it traces under another operation's qualified name (a slot that only calls
// that operation writes its trace pair, none of its own; under the first
// logger unless the entry names one), the operations that write no trace pair
// in it, each with why, and what those write (`writes`: the functions whose
// lines an untraced operation writes, in the order they first come, as the
// operations it runs trace them; none when it has no entry).
// An entry's key is the operation's name, or "IFace::op" where the class
// treats one face's operation apart. Every entry must name an operation the
// sweep meets.
//
// A traced operation traces under the name of the class whose function its
// slot runs: an override under its own class's name, an operation the class
// inherits under the base's (a base's name for an override only where its
// class's list says so: `tracedAs`). So an override that lost its trace and
// calls the base's traced operation fails, though the base's pair is written.
struct TracedAs {
    // A qualified name with at least one "::", since callProblem splits it at the last one into
    // the scope and the operation that tracePairProblem looks for.
    std::string function;
    // The entries of registrationsTraced leave this empty, so in olderEventsTracing the observer
    // lists' pairs are expected under DeviceManager.
    std::string logger; // empty: the class's first logger
    // Needed by operator[] of the tracedAs map, which first creates an empty entry and then
    // assigns to it.
    TracedAs() = default;
    // Not explicit, so that a std::string can be assigned straight into the map, as
    // registrationsTraced does with the result of observerList. Such an assignment also resets the
    // logger to empty.
    TracedAs(std::string f, std::string l = {}) : function(std::move(f)), logger(std::move(l)) {}
    // Lets a string literal be assigned to an entry, as for "Release" in olderEventsTracing. The
    // constructor above does not serve there: the literal would need two user-defined conversions,
    // to std::string and then to TracedAs, and the language applies only one implicitly.
    TracedAs(const char* f) : function(f) {}
};

// An aggregate that is filled by position, as in olderEventsTracing, which gives the first two
// members and leaves the others at their defaults. A new member therefore goes at the end, or the
// lists that fill more than two by position change their meaning.
struct Traces {
    std::string logger;
    // The qualified class names whose pairs are accepted for operations without an entry. With an
    // own class and its base both listed, either name passes the pair check; the later comparison
    // with the function in the slot then decides which of them it had to be.
    std::vector<std::string> scopes;
    std::map<std::string, TracedAs> tracedAs = {};
    // The value is the reason, for the reader; the checks look only at whether the key is there.
    // This list is consulted before tracedAs, so an operation found in both is judged as untraced.
    std::map<std::string, std::string> untraced = {};
    // Complete alternatives to the logger and scopes above: it is enough that one of them accepts
    // the lines. The comparison with the function in the slot still follows.
    std::vector<Tracing> also = {};
    // Each key needs the same spelling in untraced, "IFace::op" or plain, or expectEveryEntryMet
    // fails. The order of the functions counts, because the lists are compared as vectors.
    std::map<std::string, std::vector<std::string>> writes = {};
    // Classes whose bodies several classes share, each body tracing under the
    // name of the class it runs for (one of `scopes`).
    std::vector<std::string> sharedBodies = {};
    // Held through a pointer for two reasons: copies of a Traces record into the same set, and the
    // sweep can insert although it gets the Traces as const. A Traces built anew, as by each call
    // of olderEventsTracing, starts with an empty set of its own.
    std::shared_ptr<std::set<std::string>> met = std::make_shared<std::set<std::string>>();
};

// Guards against stale entries: if an operation is renamed, its old entry would match nothing and
// pass unnoticed. Call it once the class's last interface has been swept, because before that the
// entries of the remaining interfaces would still count as unmet.
inline void expectEveryEntryMet(const Traces& traces)
{
    // A generic lambda, since the maps it checks have different value types. EXPECT_TRUE does not
    // stop the loop, so one run reports all stale entries.
    const auto check = [&](const auto& entries) {
        for (const auto& entry : entries)
            EXPECT_TRUE(traces.met->count(entry.first)) << entry.first << " names no operation the sweep met";
    };
    check(traces.tracedAs);
    check(traces.untraced);
    // These keys are not looked up in met. They have to be keys of untraced, which has just been
    // checked, so a stale one fails either here or there.
    for (const auto& entry : traces.writes)
        EXPECT_TRUE(traces.untraced.count(entry.first)) << entry.first << ": only an untraced operation has named lines";
}

// The registering operations trace through the observer list they reach.
inline std::string observerList(const char* callback, const char* operation)
{
    // The text has to match the trace lines character for character, with "struct ", no space
    // after the comma and a space before the star. For "IBaseEventsCallback" and "subscribe" it
    // gives "DMUtility::detail::ObservableBase<struct IBaseEventsCallback,struct
    // IBaseEventsCallback *>::subscribe", which callProblem splits at the last "::" into the class
    // and "subscribe".
    return std::string("DMUtility::detail::ObservableBase<struct ") + callback + ",struct " + callback + " *>::" +
           operation;
}

// A decoder's registering operations of its lists ("DeviceEvents" for
// regCbDeviceEvents, with its callback's name): each list traces their pair.
inline void registrationsTraced(Traces& tracing, std::initializer_list<std::pair<const char*, const char*>> lists)
{
    // For {"BaseEvents", "IBaseEventsCallback"} this makes the keys regCbBaseEvents and
    // unregCbBaseEvents. An entry that already exists under such a key is replaced. The keys are
    // plain, so they apply to whichever face has the operation.
    for (const auto& [events, callback] : lists) {
        tracing.tracedAs[std::string("regCb") + events] = observerList(callback, "subscribe");
        tracing.tracedAs[std::string("unregCb") + events] = observerList(callback, "cancel_subscription");
    }
}

// The older decoder, and the family decoders built on it.
inline Traces olderEventsTracing()
{
    // Returned by value, so the sweep of a class built on this decoder can add scopes or entries
    // to its own result without touching another's.
    Traces tracing{"DeviceManager", {"KRVDeviceCore::BaseDeviceEvents"}};
    // The nine lists make 18 entries, and expectEveryEntryMet wants each of them met. A class
    // whose sweep leaves out one of these event interfaces has to erase its two entries first.
    registrationsTraced(tracing, {
        {"DeviceEvents", "IDeviceEventsCallback"},         {"DeviceEventsExt", "IDeviceEventsExtCallback"},
        {"BaseEvents", "IBaseEventsCallback"},             {"MobilePresenceEvents", "IMobilePresenceEventsCallback"},
        {"MOCEvents", "IMOCEventsCallback"},               {"MOCEventsExt", "IMOCEventsExtCallback"},
        {"HIDPipeEvents", "IHIDPipeEventsCallback"},       {"AudioSenseEvents", "IAudioSenseEventsCallback"},
        {"DFUEvents", "IDFUEventsCallback"},
    });
    // Release writes no line of its own; the destructor it runs traces.
    tracing.tracedAs["Release"] = "KRVDeviceCore::BaseDeviceEvents::~BaseDeviceEvents";
    // With no entry in writes, the call must leave no log line at all on the calling thread.
    tracing.untraced = {
        {"getInterfaceQuery", "hands out the embedded query object, without a trace"},
    };
    return tracing;
}

// The lines of one call.
using LinesOfCall = std::function<CapturedLines(const LogCapture&)>;

// The default choice of lines. It works by thread, so it must run on the thread that made the
// call, as it does in sweepTable.
inline CapturedLines linesOfThisThread(const LogCapture& log)
{
    return log.componentLinesOfThisThread();
}

// What is wrong with the lines one call of `name` wrote, for a class that
// traces as `traces` says; `implementer` is the function the slot runs
// (sweep::functionInSlot), `entry` finds an operation's entry in a list.
// Empty when nothing is.
template <class Entry>
std::string callProblem(const CapturedLines& lines, const Traces& traces, const std::string& name,
                        const std::string& implementer, const Entry& entry)
{
    // Untraced operations are settled completely in this branch; neither tracedAs nor the function
    // in the slot is looked at for them.
    if (entry(traces.untraced, name)) {
        // The functions whose lines the call wrote outside any trace pair (the
        // operations it ran, and lines of its own), in the order they first
        // came: none, or those its class's list names.
        std::vector<std::string> functions;
        // How many trace pairs are open. Only lines written at depth 0 count, so what a traced
        // function calls is left to that function. For A::f entry, B::g entry, B::g exit, A::f
        // exit and then a line of C::h, the depth runs 1, 2, 1, 0 and the result is A::f, C::h.
        int depth = 0;
        for (const auto& line : lines) {
            // Lines read as "function - message". Without the separator, find gives npos, so the
            // whole text counts as the function and the message is empty; such a line still shows
            // up as something written.
            const size_t dash = line.text.find(" - ");
            const std::string function = line.text.substr(0, dash);
            const std::string message = dash == std::string::npos ? std::string() : line.text.substr(dash + 3);
            // Only the beginning is compared, so an exit line may carry more text after the word,
            // whereas an entry line below must be exactly "entry". The level is checked too, so
            // that an ordinary message that starts with "exit" does not close a pair.
            const bool exit = line.level == log4cplus::TRACE_LOG_LEVEL && message.rfind("exit", 0) == 0;
            if (exit) {
                --depth;
                continue;
            }
            // This has to come before the depth is raised: the entry line of an outermost function
            // is itself at depth 0 and is what puts that function in the list. A function that
            // comes again is not added twice.
            if (depth == 0 && std::find(functions.begin(), functions.end(), function) == functions.end())
                functions.push_back(function);
            if (line.level == log4cplus::TRACE_LOG_LEVEL && message == "entry")
                ++depth;
        }
        // Null when the class names no lines for this operation; the comparison is then with an
        // empty list, so one written line is enough to fail.
        const std::vector<std::string>* named = entry(traces.writes, name);
        if (functions == (named ? *named : std::vector<std::string>{}))
            return {};
        std::string problem = "an untraced operation wrote lines of";
        for (const auto& function : functions)
            problem += " {" + function + "}";
        // When nothing was written, the branch above can only have been passed because writes
        // names functions, and the message says that these did not come.
        return problem + (functions.empty() ? " nothing, not its named operations" : "");
    }
    // An entry fixes the name that is expected, so the slot's own function is not compared in this
    // branch.
    if (const TracedAs* as = entry(traces.tracedAs, name)) {
        // The last "::" is the one wanted, as the class part contains others:
        // "KRVDeviceCore::BaseDeviceEvents::~BaseDeviceEvents" becomes the scope
        // "KRVDeviceCore::BaseDeviceEvents" and the operation "~BaseDeviceEvents".
        const size_t split = as->function.rfind("::");
        return sweep::tracePairProblem(lines, Tracing{as->logger.empty() ? traces.logger : as->logger,
                                                      {as->function.substr(0, split)}},
                                       as->function.substr(split + 2));
    }
    // The normal case, an operation that traces under its own name. With olderEventsTracing,
    // setInputReport is looked for under logger DeviceManager and scope
    // KRVDeviceCore::BaseDeviceEvents.
    std::string problem = sweep::tracePairProblem(lines, Tracing{traces.logger, traces.scopes}, name);
    // A match with one alternative clears the problem. If none matches, the message of the first
    // tracing is kept and reported.
    for (const auto& tracing : traces.also)
        if (sweep::tracePairProblem(lines, tracing, name).empty())
            problem.clear();
    if (!problem.empty())
        return problem;
    // Without a name for the slot's function, the comparison below could not tell an override from
    // the base's operation, so this is reported instead of passed.
    if (implementer.empty())
        return "the slot runs a function no symbol names";
    // The class part of the name, as "KRVDeviceCore::BaseDeviceEvents" for its setInputReport;
    // sharedBodies holds names in this form.
    const std::string implementerClass = implementer.substr(0, implementer.rfind("::"));
    // A shared body writes the name of the class it runs for, which differs from the class that
    // defines it, so the exact comparison would fail for it. The scopes check above has already
    // limited the name to the listed classes.
    const bool shared = std::find(traces.sharedBodies.begin(), traces.sharedBodies.end(), implementerClass) !=
                        traces.sharedBodies.end();
    // The scopes alone would accept the base's pair for an override; comparing the whole first
    // line closes that gap. If the slot runs D::hold but the first line is "B::hold - entry", both
    // names are reported. front() may be used because a tracing has accepted the lines by now.
    if (lines.front().text != implementer + " - entry" && !shared)
        return "traced as {" + lines.front().text + "}, but the slot runs " + implementer;
    return {};
}

// An entry of one of a class's lists, by "IFace::op" or by the operation's
// name, marked as met.
inline auto entryFinder(const char* face, const Traces& traces)
{
    // Keeps the Traces by reference, so the returned finder must not outlive it. The lambda is
    // generic because the lists map to TracedAs, strings and vectors; for the same reason
    // callProblem takes it as a template parameter.
    return [face, &traces](const auto& entries, const std::string& key) {
        // The entry for this face wins over the plain one. For face "IPeripheralDevice" and key
        // "isPeripheralDevice", "IPeripheralDevice::isPeripheralDevice" is tried first. The prefix
        // is the text that the sweep passes as face, so the entry has to spell it the same way.
        auto at = entries.find(std::string(face) + "::" + key);
        if (at == entries.end())
            at = entries.find(key);
        // Records the spelling that was found, which is how a key of the form "IFace::op" comes to
        // count as met.
        if (at != entries.end())
            traces.met->insert(at->first);
        // Points into the class's own map, and null means no entry; callers test for null before
        // they use it.
        return at == entries.end() ? nullptr : &at->second;
    };
}

// The one body: the object seen through one interface, every row of the
// interface's table called and its trace pair checked against the class's list.
template <class I>
void sweepTable(const char* face, I& object, const Table<I>& table, const Traces& traces, LogCapture& log,
                const LinesOfCall& linesOfCall = linesOfThisThread)
{
    // Adds the interface, and below the operation, to each failure message, since the same checks
    // run for all rows.
    SCOPED_TRACE(face);
    // The result is a text, so a failure shows what unsweptSlots reports. EXPECT lets the listed
    // rows be swept even when the table has a gap.
    EXPECT_EQ(sweep::unsweptSlots(table.operations, table.untraced), "");
    const auto entry = entryFinder(face, traces);
    for (const auto& op : table.operations) {
        SCOPED_TRACE(op.name);
        // Marks the plain name without waiting for a lookup. Otherwise a plain entry would seem
        // stale when an "IFace::op" entry was found in its place, or when callProblem had returned
        // before it came to that list.
        traces.met->insert(op.name);
        // Read before the call: Release ends the object.
        const std::string implementer = sweep::functionInSlot(object, op.slot);
        // Drops the lines of the previous row and of what came before the sweep, so that the first
        // captured line is the first of this call.
        log.clear();
        // New for each row, so that nothing an operation writes into its arguments reaches the
        // next one.
        Arguments arguments;
        op.call(object, arguments);
        // Taken right after the call, and nothing here waits for other threads. A sweep whose
        // operations log elsewhere passes its own linesOfCall, which has to see to it that those
        // lines have arrived.
        const CapturedLines lines = linesOfCall(log);
        // An empty text means no problem. As the check is not fatal, the remaining rows are still
        // called after a failure, and the object is not touched again for this row, which matters
        // after Release.
        EXPECT_EQ(callProblem(lines, traces, op.name, implementer, entry), "");
    }
}

} // namespace krvtest::slots
