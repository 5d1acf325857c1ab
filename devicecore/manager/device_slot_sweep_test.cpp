// Every slot of every interface the newer host command, its Wirepath engine,
// the event objects, the listeners and the device objects implement: each
// interface has one table that names every slot of its virtual table, applied
// to every implementation of it on a simulated device; each call must write
// its trace pair, "<Class>::<op> - entry" first and "<Class>::<op> - exit "
// last, at TRACE under "DeviceManager" ("<>" for the device notification).
// The tables of the interfaces the family commands and decoders share are in
// devicecore/interface_slot_tables.h; those of this library's own interfaces
// are here. An operation that traces nothing by design is listed with the
// reason: in its interface's table where no implementation traces it (query
// objects), else in its implementation's list, which also names the
// operations that trace under the name of the operation they call.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/base_host_command2.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/base_device_events2_test_rig.h"
#include "devicecore/events/base_device_listener.h"
#include "devicecore/events/base_device_listener2.h"
#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/events/dialed_key_registry.h"
#include "devicecore/events/listener_test_rig.h"
#include "devicecore/interface_slot_tables.h"
#include "devicecore/hid/capabilities.h"
#include "devicecore/hid/device_notification.h"
#include "devicecore/hid/report_reader.h"
#include "devicecore/manager/device_group.h"
#include "devicecore/manager/device_manager_internal.h"
#include "devicecore/manager/factory_sweep_lists.h"
#include "devicecore/manager/filtered_device_lists.h"
#include "devicecore/manager/manager_test_support.h"
#include "devicecore/wirepath/wp_engine_test_rig.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idisplay_device_listener.h"
#include "krvdevicecore/iquillon_listener.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "krvdevicecore/isettings_ext.h"
#include "krvdevicecore/iwp_commands.h"
#include "krvdevicecore/iwp_settings.h"
#include "testsupport/log_capture.h"
#include "sim/headset/older_headset.h"
#include "testsupport/run_program.h"
#include "testsupport/slot_sweep.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace krvtest::sweep;
using namespace krvtest::slots;

// What a getter handed out goes back at once.
template <class T>
void releaseHanded(T* handed)
{
    // The callers in the tables below start from a null pointer, so a look-up that finds nothing
    // leaves null here and there is nothing to give back. When a device or a group did come out,
    // Release drops the reference that came with it; without that call the object would outlive
    // the sweep.
    if (handed)
        handed->Release();
}

// clang-format off
Table<IHostCommandInternal2> table(Face<IHostCommandInternal2>)
{
    // A table holds two lists: first the operations a call of which is expected to trace, then the
    // ones that trace nothing in whatever object implements the interface. Here the second is
    // empty. The eight names are in neither the renaming nor the untraced list of the newer
    // command, so cacheDialedKey, for example, has to write
    // "KRVDeviceCore::BaseHostCommand2::cacheDialedKey - entry" first and the same name with "-
    // exit " last. A virtual function added to the interface needs a row here.
    return {{
                operation<IHostCommandInternal2>("cacheDialedKey", &IHostCommandInternal2::cacheDialedKey),
                operation<IHostCommandInternal2>("getMobileCallState", &IHostCommandInternal2::getMobileCallState),
                operation<IHostCommandInternal2>("getVoicePromptLanguage", &IHostCommandInternal2::getVoicePromptLanguage),
                operation<IHostCommandInternal2>("setVoicePromptLanguage", &IHostCommandInternal2::setVoicePromptLanguage),
                operation<IHostCommandInternal2>("getVoicePromptVersion", &IHostCommandInternal2::getVoicePromptVersion),
                operation<IHostCommandInternal2>("setVoicePromptVersion", &IHostCommandInternal2::setVoicePromptVersion),
                operation<IHostCommandInternal2>("getDeviceType", &IHostCommandInternal2::getDeviceType),
                operation<IHostCommandInternal2>("setDeviceType", &IHostCommandInternal2::setDeviceType),
            },
            {
            }};
}

// The rows of this interface end up under two classes. The newer command answers getModelID itself
// and traces as KRVDeviceCore::BaseHostCommand2::getModelID, while getSetID is renamed in
// newerCommandTracing and is expected as KRVDeviceCore::WPDeviceSettings::getSetIDX. The table
// knows nothing of this: it gives the plain operation name, and the Traces object passed with it
// turns that into the expected one.
Table<IDeviceExtendedInfo> table(Face<IDeviceExtendedInfo>)
{
    return {{
                operation<IDeviceExtendedInfo>("getProductSerialNumber", &IDeviceExtendedInfo::getProductSerialNumber),
                operation<IDeviceExtendedInfo>("setProductSerialNumber", &IDeviceExtendedInfo::setProductSerialNumber),
                operation<IDeviceExtendedInfo>("getProductBuildCode", &IDeviceExtendedInfo::getProductBuildCode),
                operation<IDeviceExtendedInfo>("setProductBuildCode", &IDeviceExtendedInfo::setProductBuildCode),
                operation<IDeviceExtendedInfo>("getModelID", &IDeviceExtendedInfo::getModelID),
                operation<IDeviceExtendedInfo>("setSetID", &IDeviceExtendedInfo::setSetID),
                operation<IDeviceExtendedInfo>("getSetID", &IDeviceExtendedInfo::getSetID),
                operation<IDeviceExtendedInfo>("setSetIDWriteMode", &IDeviceExtendedInfo::setSetIDWriteMode),
                operation<IDeviceExtendedInfo>("getSetIDWriteMode", &IDeviceExtendedInfo::getSetIDWriteMode),
                operation<IDeviceExtendedInfo>("setBootloaderVersion", &IDeviceExtendedInfo::setBootloaderVersion),
                operation<IDeviceExtendedInfo>("getBootloaderVersion", &IDeviceExtendedInfo::getBootloaderVersion),
                operation<IDeviceExtendedInfo>("getLanguageVersion", &IDeviceExtendedInfo::getLanguageVersion),
                operation<IDeviceExtendedInfo>("getComponentVersion", &IDeviceExtendedInfo::getComponentVersion),
            },
            {
            }};
}

// The engine has a slot of the same name in IWPCommands. The two are separate slots of separate
// interfaces, so each table names it, and each sweep checks it against the class of its own
// Traces: BaseHostCommand2 here, WPDeviceSettings there.
Table<KRVDeviceCore::IDSPTuningCommand> table(Face<KRVDeviceCore::IDSPTuningCommand>)
{
    return {{
                operation<KRVDeviceCore::IDSPTuningCommand>("setDspTuningCommand", &KRVDeviceCore::IDSPTuningCommand::setDspTuningCommand),
            },
            {
            }};
}

// One slot whose trace does not carry its own name: the newer command's list expects
// sendQuillonData to write the pair of KRVDeviceCore::BaseHostCommand2::setData, the operation it
// runs.
Table<IQuillonCommand> table(Face<IQuillonCommand>)
{
    return {{
                operation<IQuillonCommand>("sendQuillonData", &IQuillonCommand::sendQuillonData),
            },
            {
            }};
}

// The engine's main interface. Many settings occur in two forms, with and without a final X, and
// both have rows. The X row needs no entry in engineTracing, because its own name is what gets
// traced; the plain row is renamed to it there. So setANCTimeout and setANCTimeoutX are both
// expected to write KRVDeviceCore::WPDeviceSettings::setANCTimeoutX.
Table<IWPSettings> table(Face<IWPSettings>)
{
    // Release comes with a function of its own, which makes the call through the IWPSetup base and
    // so settles by which base the slot is reached. It can stand first because, by engineTracing,
    // the engine's Release frees nothing; in the tables of objects that Release does end, it has
    // to stand last. setWPData has two overloads, and the cast picks one for each row: the bare
    // address of an overloaded member does not say which is meant.
    return {{
                operation<IWPSettings>("Release", &IDisposable::Release, [](IWPSettings& x) { static_cast<IWPSetup&>(x).Release(); }),
                operation<IWPSettings>("InitDevice", &IWPSettings::InitDevice),
                operation<IWPSettings>("waitRequestIdle", &IWPSettings::waitRequestIdle),
                operation<IWPSettings>("WPEnable", &IWPSettings::WPEnable),
                operation<IWPSettings>("FileTransferResponse", &IWPSettings::FileTransferResponse),
                operation<IWPSettings>("FileTransferNoResponse", &IWPSettings::FileTransferNoResponse),
                operation<IWPSettings>("TuningRequest", &IWPSettings::TuningRequest),
                operation<IWPSettings>("getConnectionStatusData", &IWPSettings::getConnectionStatusData),
                operation<IWPSettings>("setWPData", static_cast<DMResult (IWPSettings::*)(int32_t, const uint8_t*, uint32_t)>(&IWPSettings::setWPData)),
                operation<IWPSettings>("setWPData", static_cast<DMResult (IWPSettings::*)(int32_t, std::vector<uint8_t>)>(&IWPSettings::setWPData)),
                operation<IWPSettings>("getMuteTone", &IWPSettings::getMuteTone),
                operation<IWPSettings>("setMuteTone", &IWPSettings::setMuteTone),
                operation<IWPSettings>("getActiveCallAudioOnDoffX", &IWPSettings::getActiveCallAudioOnDoffX),
                operation<IWPSettings>("setActiveCallAudioOnDoffX", &IWPSettings::setActiveCallAudioOnDoffX),
                operation<IWPSettings>("getSidetoneVolumeX", &IWPSettings::getSidetoneVolumeX),
                operation<IWPSettings>("setSidetoneVolumeX", &IWPSettings::setSidetoneVolumeX),
                operation<IWPSettings>("getNotificationTonesModeX", &IWPSettings::getNotificationTonesModeX),
                operation<IWPSettings>("setNotificationTonesModeX", &IWPSettings::setNotificationTonesModeX),
                operation<IWPSettings>("getBatteryInfo", static_cast<DMResult (IWPSettings::*)(uint32_t*, uint32_t*, uint32_t*, uint32_t*)>(&IWPSettings::getBatteryInfo)),
                operation<IWPSettings>("getConnectionTechnologies", &IWPSettings::getConnectionTechnologies),
                operation<IWPSettings>("getAudioBandwidth", &IWPSettings::getAudioBandwidth),
                operation<IWPSettings>("setAudioBandwidth", &IWPSettings::setAudioBandwidth),
                operation<IWPSettings>("getFirmwareVersion", &IWPSettings::getFirmwareVersion),
                operation<IWPSettings>("setSetID", &IWPSettings::setSetID),
                operation<IWPSettings>("getSetID", &IWPSettings::getSetID),
                operation<IWPSettings>("setSetIDWriteMode", &IWPSettings::setSetIDWriteMode),
                operation<IWPSettings>("getSetIDWriteMode", &IWPSettings::getSetIDWriteMode),
                operation<IWPSettings>("setBootloaderVersion", &IWPSettings::setBootloaderVersion),
                operation<IWPSettings>("getBootloaderVersion", &IWPSettings::getBootloaderVersion),
                operation<IWPSettings>("getLanguageVersion", &IWPSettings::getLanguageVersion),
                operation<IWPSettings>("getComponentVersion", &IWPSettings::getComponentVersion),
                operation<IWPSettings>("setVibrateOnRing", &IWPSettings::setVibrateOnRing),
                operation<IWPSettings>("getVibrateOnRing", &IWPSettings::getVibrateOnRing),
                operation<IWPSettings>("setVibrateOnCharge", &IWPSettings::setVibrateOnCharge),
                operation<IWPSettings>("getVibrateOnCharge", &IWPSettings::getVibrateOnCharge),
                operation<IWPSettings>("setANCTimeout", &IWPSettings::setANCTimeout),
                operation<IWPSettings>("getANCTimeout", &IWPSettings::getANCTimeout),
                operation<IWPSettings>("setHeadsetProductIdX", &IWPSettings::setHeadsetProductIdX),
                operation<IWPSettings>("getHeadsetProductIdX", &IWPSettings::getHeadsetProductIdX),
                operation<IWPSettings>("setHeadsetGorselSerialNumberX", &IWPSettings::setHeadsetGorselSerialNumberX),
                operation<IWPSettings>("getHeadsetGorselSerialNumberX", &IWPSettings::getHeadsetGorselSerialNumberX),
                operation<IWPSettings>("setHeadsetVellumSerialNumberX", &IWPSettings::setHeadsetVellumSerialNumberX),
                operation<IWPSettings>("getHeadsetVellumSerialNumberX", &IWPSettings::getHeadsetVellumSerialNumberX),
                operation<IWPSettings>("setHeadsetVellumBuildCodeX", &IWPSettings::setHeadsetVellumBuildCodeX),
                operation<IWPSettings>("getHeadsetVellumBuildCodeX", &IWPSettings::getHeadsetVellumBuildCodeX),
                operation<IWPSettings>("setSetIDX", &IWPSettings::setSetIDX),
                operation<IWPSettings>("getSetIDX", &IWPSettings::getSetIDX),
                operation<IWPSettings>("setSetIDWriteModeX", &IWPSettings::setSetIDWriteModeX),
                operation<IWPSettings>("getSetIDWriteModeX", &IWPSettings::getSetIDWriteModeX),
                operation<IWPSettings>("setBootloaderVersionX", &IWPSettings::setBootloaderVersionX),
                operation<IWPSettings>("getBootloaderVersionX", &IWPSettings::getBootloaderVersionX),
                operation<IWPSettings>("getLanguageVersionX", &IWPSettings::getLanguageVersionX),
                operation<IWPSettings>("getComponentVersionX", &IWPSettings::getComponentVersionX),
                operation<IWPSettings>("setFixedPartLinkQualityEnableX", &IWPSettings::setFixedPartLinkQualityEnableX),
                operation<IWPSettings>("getFixedPartLinkQualityEnableX", &IWPSettings::getFixedPartLinkQualityEnableX),
                operation<IWPSettings>("setPortablePartLinkQualityEnableX", &IWPSettings::setPortablePartLinkQualityEnableX),
                operation<IWPSettings>("getPortablePartLinkQualityEnableX", &IWPSettings::getPortablePartLinkQualityEnableX),
                operation<IWPSettings>("setFixedPartLinkQualityPeriodX", &IWPSettings::setFixedPartLinkQualityPeriodX),
                operation<IWPSettings>("getFixedPartLinkQualityPeriodX", &IWPSettings::getFixedPartLinkQualityPeriodX),
                operation<IWPSettings>("setPortablePartLinkQualityPeriodX", &IWPSettings::setPortablePartLinkQualityPeriodX),
                operation<IWPSettings>("getPortablePartLinkQualityPeriodX", &IWPSettings::getPortablePartLinkQualityPeriodX),
                operation<IWPSettings>("setVibrateOnRingX", &IWPSettings::setVibrateOnRingX),
                operation<IWPSettings>("getVibrateOnRingX", &IWPSettings::getVibrateOnRingX),
                operation<IWPSettings>("setVibrateOnChargeX", &IWPSettings::setVibrateOnChargeX),
                operation<IWPSettings>("getVibrateOnChargeX", &IWPSettings::getVibrateOnChargeX),
                operation<IWPSettings>("setANCTimeoutX", &IWPSettings::setANCTimeoutX),
                operation<IWPSettings>("getANCTimeoutX", &IWPSettings::getANCTimeoutX),
                operation<IWPSettings>("getAnswerIgnoreVoiceCommandX", &IWPSettings::getAnswerIgnoreVoiceCommandX),
                operation<IWPSettings>("setAnswerIgnoreVoiceCommandX", &IWPSettings::setAnswerIgnoreVoiceCommandX),
            },
            {
            }};
}

// These look-ups keep traced rows here although the engine traces none of them: the exception is
// stated in engineTracing, which lists Release and the six look-ups with their reasons. Another
// class that implements the interface would be held to the trace pair until its own list says
// otherwise.
Table<IWPMetadata> table(Face<IWPMetadata>)
{
    return {{
                operation<IWPMetadata>("Release", &IDisposable::Release),
                operation<IWPMetadata>("isCommandSupported", &IWPMetadata::isCommandSupported),
                operation<IWPMetadata>("isSettingSupported", &IWPMetadata::isSettingSupported),
                operation<IWPMetadata>("isEventSupported", &IWPMetadata::isEventSupported),
                operation<IWPMetadata>("isKnownSetting", &IWPMetadata::isKnownSetting),
                operation<IWPMetadata>("isKnownCommand", &IWPMetadata::isKnownCommand),
                operation<IWPMetadata>("isKnownEvent", &IWPMetadata::isKnownEvent),
            },
            {
            }};
}

// In the engine these slots are the exchange itself. engineTracing lists them as untraced, and
// responseIsReceived there has an extra entry, because it does write one line under its own name
// although not an entry and exit pair.
Table<IWPRequest> table(Face<IWPRequest>)
{
    return {{
                operation<IWPRequest>("Release", &IDisposable::Release),
                operation<IWPRequest>("Request", &IWPRequest::Request),
                operation<IWPRequest>("responseIsReceived", &IWPRequest::responseIsReceived),
            },
            {
            }};
}

// The counterpart of the request interface. Both of its rows are excused by name in engineTracing,
// in the same entries that serve other faces of the engine: Release is one entry for the
// IWPSettings, IWPMetadata, IWPRequest and IWPResponse tables together.
Table<IWPResponse> table(Face<IWPResponse>)
{
    return {{
                operation<IWPResponse>("Release", &IDisposable::Release),
                operation<IWPResponse>("Response", &IWPResponse::Response),
            },
            {
            }};
}

Table<IDeviceCookie> table(Face<IDeviceCookie>)
{
    // CookieReserved stands in the second list, with its reason, so no implementation has to
    // excuse it again. The row still names the slot, which keeps the table complete: a slot left
    // out would be one that nobody checks.
    return {{
                operation<IDeviceCookie>("Add", &IDeviceCookie::Add),
                operation<IDeviceCookie>("Remove", &IDeviceCookie::Remove),
            },
            {
             untraced<IDeviceCookie>("CookieReserved", &IDeviceCookie::CookieReserved, "a reserved slot: answers 5 at once"),
            }};
}

// The engine's commands, again with plain and X forms side by side. Some plain forms have their X
// form in another interface: setFixedPartLinkQualityEnable is here, setFixedPartLinkQualityEnableX
// in IWPSettings. That does not matter to the sweep, since the renaming in engineTracing goes by
// operation name and holds for every face swept with it.
Table<IWPCommands> table(Face<IWPCommands>)
{
    // Two rows may expect the same trace. getGorselSerialNumber and getHeadsetGorselSerialNumber
    // are both renamed to getHeadsetGorselSerialNumberX, and FileTransferQuery shares
    // FileTransferResponseX with FileTransferResponse of IWPSettings. A row without an entry, such
    // as getConnectionStatus, is expected under its own name; getConnectionStatusData of
    // IWPSettings is in turn renamed to that one.
    return {{
                operation<IWPCommands>("getPartitionInfoX", &IWPCommands::getPartitionInfoX),
                operation<IWPCommands>("removePartitionX", &IWPCommands::removePartitionX),
                operation<IWPCommands>("setTargetPartitionX", &IWPCommands::setTargetPartitionX),
                operation<IWPCommands>("setDevicePowerStateX", &IWPCommands::setDevicePowerStateX),
                operation<IWPCommands>("getDevicePowerStateX", &IWPCommands::getDevicePowerStateX),
                operation<IWPCommands>("getOTADFUReadyX", &IWPCommands::getOTADFUReadyX),
                operation<IWPCommands>("getTargetPartitionX", &IWPCommands::getTargetPartitionX),
                operation<IWPCommands>("mountPartitionX", &IWPCommands::mountPartitionX),
                operation<IWPCommands>("setLanguageX", &IWPCommands::setLanguageX),
                operation<IWPCommands>("getLanguageX", &IWPCommands::getLanguageX),
                operation<IWPCommands>("getAnswerIgnoreVoiceCommand", &IWPCommands::getAnswerIgnoreVoiceCommand),
                operation<IWPCommands>("setAnswerIgnoreVoiceCommand", &IWPCommands::setAnswerIgnoreVoiceCommand),
                operation<IWPCommands>("getCallerNameAnnouncementX", &IWPCommands::getCallerNameAnnouncementX),
                operation<IWPCommands>("setCallerNameAnnouncementX", &IWPCommands::setCallerNameAnnouncementX),
                operation<IWPCommands>("getMuteOffVoicePromptX", &IWPCommands::getMuteOffVoicePromptX),
                operation<IWPCommands>("setMuteOffVoicePromptX", &IWPCommands::setMuteOffVoicePromptX),
                operation<IWPCommands>("getMutePromptIntervalX", &IWPCommands::getMutePromptIntervalX),
                operation<IWPCommands>("setMutePromptIntervalX", &IWPCommands::setMutePromptIntervalX),
                operation<IWPCommands>("getCallButtonLock", &IWPCommands::getCallButtonLock),
                operation<IWPCommands>("setCallButtonLock", &IWPCommands::setCallButtonLock),
                operation<IWPCommands>("getSupportedLanguagesX", &IWPCommands::getSupportedLanguagesX),
                operation<IWPCommands>("getCallStatus", &IWPCommands::getCallStatus),
                operation<IWPCommands>("setSignalStrengthEventsX", &IWPCommands::setSignalStrengthEventsX),
                operation<IWPCommands>("getCurrentSignalStrengthEventsX", &IWPCommands::getCurrentSignalStrengthEventsX),
                operation<IWPCommands>("setPairingMode", &IWPCommands::setPairingMode),
                operation<IWPCommands>("getPairingMode", &IWPCommands::getPairingMode),
                operation<IWPCommands>("clearTombstone", &IWPCommands::clearTombstone),
                operation<IWPCommands>("callAnswer", &IWPCommands::callAnswer),
                operation<IWPCommands>("callEnd", &IWPCommands::callEnd),
                operation<IWPCommands>("setTestInterface", &IWPCommands::setTestInterface),
                operation<IWPCommands>("setIndirectEventSimulation", &IWPCommands::setIndirectEventSimulation),
                operation<IWPCommands>("getUSBPID", &IWPCommands::getUSBPID),
                operation<IWPCommands>("getGorselGUID", &IWPCommands::getGorselGUID),
                operation<IWPCommands>("setGorselGUID", &IWPCommands::setGorselGUID),
                operation<IWPCommands>("getGorselSerialNumber", &IWPCommands::getGorselSerialNumber),
                operation<IWPCommands>("setGorselSerialNumber", &IWPCommands::setGorselSerialNumber),
                operation<IWPCommands>("getSetting0A36", &IWPCommands::getSetting0A36),
                operation<IWPCommands>("getTombstone", &IWPCommands::getTombstone),
                operation<IWPCommands>("getConnectionStatus", &IWPCommands::getConnectionStatus),
                operation<IWPCommands>("getSignalStrengthConfiguration", &IWPCommands::getSignalStrengthConfiguration),
                operation<IWPCommands>("getAudioStatus", &IWPCommands::getAudioStatus),
                operation<IWPCommands>("getLedStatus", &IWPCommands::getLedStatus),
                operation<IWPCommands>("getSCOToneX", &IWPCommands::getSCOToneX),
                operation<IWPCommands>("setSCOToneX", &IWPCommands::setSCOToneX),
                operation<IWPCommands>("setFindHeadsetLEDAlert", &IWPCommands::setFindHeadsetLEDAlert),
                operation<IWPCommands>("getFindHeadsetLEDAlert", &IWPCommands::getFindHeadsetLEDAlert),
                operation<IWPCommands>("setAudioTransmitGainX", &IWPCommands::setAudioTransmitGainX),
                operation<IWPCommands>("setSpeakerVolume", &IWPCommands::setSpeakerVolume),
                operation<IWPCommands>("isVOIPSupported", &IWPCommands::isVOIPSupported),
                operation<IWPCommands>("isPSTNSupported", &IWPCommands::isPSTNSupported),
                operation<IWPCommands>("isMobileSupported", &IWPCommands::isMobileSupported),
                operation<IWPCommands>("getWearingSensorEnabledX", &IWPCommands::getWearingSensorEnabledX),
                operation<IWPCommands>("setWearingSensorEnabledX", &IWPCommands::setWearingSensorEnabledX),
                operation<IWPCommands>("setVRCallRejectAnswer", &IWPCommands::setVRCallRejectAnswer),
                operation<IWPCommands>("getVRCallRejectAnswer", &IWPCommands::getVRCallRejectAnswer),
                operation<IWPCommands>("getFirstDateUsed", &IWPCommands::getFirstDateUsed),
                operation<IWPCommands>("setFirstDateUsed", &IWPCommands::setFirstDateUsed),
                operation<IWPCommands>("getLastDateUsed", &IWPCommands::getLastDateUsed),
                operation<IWPCommands>("setLastDateUsed", &IWPCommands::setLastDateUsed),
                operation<IWPCommands>("getLastDateConnected", &IWPCommands::getLastDateConnected),
                operation<IWPCommands>("setLastDateConnected", &IWPCommands::setLastDateConnected),
                operation<IWPCommands>("getUserDefinedStorage", &IWPCommands::getUserDefinedStorage),
                operation<IWPCommands>("setUserDefinedStorage", &IWPCommands::setUserDefinedStorage),
                operation<IWPCommands>("getAALAcousticIncidentReportingEnableX", &IWPCommands::getAALAcousticIncidentReportingEnableX),
                operation<IWPCommands>("setAALAcousticIncidentReportingEnableX", &IWPCommands::setAALAcousticIncidentReportingEnableX),
                operation<IWPCommands>("getAALAcousticIncidentReportingThresholdsX", &IWPCommands::getAALAcousticIncidentReportingThresholdsX),
                operation<IWPCommands>("setAALAcousticIncidentReportingThresholdsX", &IWPCommands::setAALAcousticIncidentReportingThresholdsX),
                operation<IWPCommands>("getAALTWAReportingEnableX", &IWPCommands::getAALTWAReportingEnableX),
                operation<IWPCommands>("setAALTWAReportingEnableX", &IWPCommands::setAALTWAReportingEnableX),
                operation<IWPCommands>("getAALTWAReportingTimePeriodX", &IWPCommands::getAALTWAReportingTimePeriodX),
                operation<IWPCommands>("setAALTWAReportingTimePeriodX", &IWPCommands::setAALTWAReportingTimePeriodX),
                operation<IWPCommands>("getConversationDynamicsReportingEnableX", &IWPCommands::getConversationDynamicsReportingEnableX),
                operation<IWPCommands>("setConversationDynamicsReportingEnableX", &IWPCommands::setConversationDynamicsReportingEnableX),
                operation<IWPCommands>("getConversationDynamicsReportingTimePeriodX", &IWPCommands::getConversationDynamicsReportingTimePeriodX),
                operation<IWPCommands>("setConversationDynamicsReportingTimePeriodX", &IWPCommands::setConversationDynamicsReportingTimePeriodX),
                operation<IWPCommands>("getFeatureLockMaskX", &IWPCommands::getFeatureLockMaskX),
                operation<IWPCommands>("setFeatureLockX", &IWPCommands::setFeatureLockX),
                operation<IWPCommands>("getFeatureLockX", &IWPCommands::getFeatureLockX),
                operation<IWPCommands>("getVellumSerialNumberX", &IWPCommands::getVellumSerialNumberX),
                operation<IWPCommands>("setVellumSerialNumber", &IWPCommands::setVellumSerialNumber),
                operation<IWPCommands>("getVellumBuildCodeX", &IWPCommands::getVellumBuildCodeX),
                operation<IWPCommands>("setVellumBuildCode", &IWPCommands::setVellumBuildCode),
                operation<IWPCommands>("getHeadsetConnectedState", &IWPCommands::getHeadsetConnectedState),
                operation<IWPCommands>("getHTopSelector", &IWPCommands::getHTopSelector),
                operation<IWPCommands>("setHTopSelector", &IWPCommands::setHTopSelector),
                operation<IWPCommands>("setAutoMuteCallX", &IWPCommands::setAutoMuteCallX),
                operation<IWPCommands>("getAutoMuteCallX", &IWPCommands::getAutoMuteCallX),
                operation<IWPCommands>("setMuteAlertX", &IWPCommands::setMuteAlertX),
                operation<IWPCommands>("getMuteAlertX", &IWPCommands::getMuteAlertX),
                operation<IWPCommands>("getVoiceSilenceDetectionMode", &IWPCommands::getVoiceSilenceDetectionMode),
                operation<IWPCommands>("setDspTuningCommand", &IWPCommands::setDspTuningCommand),
                operation<IWPCommands>("setVolumeToneX", &IWPCommands::setVolumeToneX),
                operation<IWPCommands>("getVolumeToneX", &IWPCommands::getVolumeToneX),
                operation<IWPCommands>("getMuteToneType", &IWPCommands::getMuteToneType),
                operation<IWPCommands>("setMuteToneType", &IWPCommands::setMuteToneType),
                operation<IWPCommands>("setFileTransferMessageType", &IWPCommands::setFileTransferMessageType),
                operation<IWPCommands>("getFileTransferMessageType", &IWPCommands::getFileTransferMessageType),
                operation<IWPCommands>("OpenFileForReadX", &IWPCommands::OpenFileForReadX),
                operation<IWPCommands>("OpenFileForWriteX", &IWPCommands::OpenFileForWriteX),
                operation<IWPCommands>("CloseFileX", &IWPCommands::CloseFileX),
                operation<IWPCommands>("CloseFileWithCRCX", &IWPCommands::CloseFileWithCRCX),
                operation<IWPCommands>("FileOperationStubA", &IWPCommands::FileOperationStubA),
                operation<IWPCommands>("FileOperationStubB", &IWPCommands::FileOperationStubB),
                operation<IWPCommands>("ReadNextBlockX", &IWPCommands::ReadNextBlockX),
                operation<IWPCommands>("WriteNextBlockX", &IWPCommands::WriteNextBlockX),
                operation<IWPCommands>("FileTransferQuery", &IWPCommands::FileTransferQuery),
                operation<IWPCommands>("ResetFileSystemX", &IWPCommands::ResetFileSystemX),
                operation<IWPCommands>("WriteNextBlockNoAckX", &IWPCommands::WriteNextBlockNoAckX),
                operation<IWPCommands>("FileOperationStubC", &IWPCommands::FileOperationStubC),
                operation<IWPCommands>("getStackVersionX", &IWPCommands::getStackVersionX),
                operation<IWPCommands>("setSingleRemoteLockX", &IWPCommands::setSingleRemoteLockX),
                operation<IWPCommands>("setHeadsetProductId", &IWPCommands::setHeadsetProductId),
                operation<IWPCommands>("getHeadsetProductId", &IWPCommands::getHeadsetProductId),
                operation<IWPCommands>("setHeadsetGorselSerialNumber", &IWPCommands::setHeadsetGorselSerialNumber),
                operation<IWPCommands>("getHeadsetGorselSerialNumber", &IWPCommands::getHeadsetGorselSerialNumber),
                operation<IWPCommands>("setHeadsetVellumSerialNumber", &IWPCommands::setHeadsetVellumSerialNumber),
                operation<IWPCommands>("getHeadsetVellumSerialNumber", &IWPCommands::getHeadsetVellumSerialNumber),
                operation<IWPCommands>("setHeadsetVellumBuildCode", &IWPCommands::setHeadsetVellumBuildCode),
                operation<IWPCommands>("getHeadsetVellumBuildCode", &IWPCommands::getHeadsetVellumBuildCode),
                operation<IWPCommands>("setFixedPartLinkQualityEnable", &IWPCommands::setFixedPartLinkQualityEnable),
                operation<IWPCommands>("getFixedPartLinkQualityEnable", &IWPCommands::getFixedPartLinkQualityEnable),
                operation<IWPCommands>("setPortablePartLinkQualityEnable", &IWPCommands::setPortablePartLinkQualityEnable),
                operation<IWPCommands>("getPortablePartLinkQualityEnable", &IWPCommands::getPortablePartLinkQualityEnable),
                operation<IWPCommands>("setFixedPartLinkQualityPeriod", &IWPCommands::setFixedPartLinkQualityPeriod),
                operation<IWPCommands>("getFixedPartLinkQualityPeriod", &IWPCommands::getFixedPartLinkQualityPeriod),
                operation<IWPCommands>("setPortablePartLinkQualityPeriod", &IWPCommands::setPortablePartLinkQualityPeriod),
                operation<IWPCommands>("getPortablePartLinkQualityPeriod", &IWPCommands::getPortablePartLinkQualityPeriod),
            },
            {
            }};
}

// The logger name stands both in the Traces lists and in the ComponentLoggers of the tests. The
// two have to agree, or a sweep would look for its lines under a logger the test did not name. The
// device notification is the exception and uses "<>" in both places.
constexpr const char* kLogger = "DeviceManager";

// The functions whose lines each of `ops` writes, untraced in its class: the
// operations it runs, or a line of its own (under its own name).
void writesThrough(Traces& tracing, std::initializer_list<const char*> ops, const std::vector<std::string>& functions)
{
    // The assignment replaces what an operation had before and does not add to it. An operation
    // that writes the lines of two functions therefore needs both in one call. Several operations
    // may share a call, and then each gets the whole list of functions.
    for (const char* op : ops)
        tracing.writes[op] = functions;
}

// The newer command: operations it forwards to its Wirepath engine write the
// engine's trace pair, none of their own.
Traces newerCommandTracing()
{
    // The second member names the class whose prefix is expected when an operation has no entry
    // below. The map tracedAs replaces that whole name, class included. So getModelID, without an
    // entry, is expected as KRVDeviceCore::BaseHostCommand2::getModelID, and getLanguage as
    // KRVDeviceCore::WPDeviceSettings::getLanguageX. Not every entry follows the X pattern:
    // setAutoReject keeps its name in the engine, init becomes InitDevice, and sendQuillonData
    // stays in the command's own class under setData.
    Traces tracing{kLogger, {"KRVDeviceCore::BaseHostCommand2"}};
    tracing.tracedAs = {
        {"AnswerMobileCall", "KRVDeviceCore::WPDeviceSettings::callAnswerX"},
        {"EndMobileCall", "KRVDeviceCore::WPDeviceSettings::callEndX"},
        {"MakeMobileCall", "KRVDeviceCore::WPDeviceSettings::MakeCallX"},
        {"Redial", "KRVDeviceCore::WPDeviceSettings::RedialX"},
        {"getANCTimeout", "KRVDeviceCore::WPDeviceSettings::getANCTimeoutX"},
        {"getActiveCallAudioOnDoff", "KRVDeviceCore::WPDeviceSettings::getActiveCallAudioOnDoffX"},
        {"getAnswerOnDon", "KRVDeviceCore::WPDeviceSettings::getAnswerOnDonX"},
        {"getAutoMuteCall", "KRVDeviceCore::WPDeviceSettings::getAutoMuteCallX"},
        {"getAutoPause", "KRVDeviceCore::WPDeviceSettings::getAutoPauseX"},
        {"getAutoTransfer", "KRVDeviceCore::WPDeviceSettings::getAutoTransferX"},
        {"getBootloaderVersion", "KRVDeviceCore::WPDeviceSettings::getBootloaderVersionX"},
        {"getCallerNameAnnouncement", "KRVDeviceCore::WPDeviceSettings::getCallerNameAnnouncementX"},
        {"getComponentVersion", "KRVDeviceCore::WPDeviceSettings::getComponentVersionX"},
        {"getExtendedRangeModeEnabled", "KRVDeviceCore::WPDeviceSettings::getExtendedRangeModeEnabledX"},
        {"getLanguage", "KRVDeviceCore::WPDeviceSettings::getLanguageX"},
        {"getLanguageVersion", "KRVDeviceCore::WPDeviceSettings::getLanguageVersionX"},
        {"getLockHookswitch", "KRVDeviceCore::WPDeviceSettings::getLockHookswitchX"},
        {"getMuteOffVoicePrompt", "KRVDeviceCore::WPDeviceSettings::getMuteOffVoicePromptX"},
        {"getMutePromptInterval", "KRVDeviceCore::WPDeviceSettings::getMutePromptIntervalX"},
        {"getSetID", "KRVDeviceCore::WPDeviceSettings::getSetIDX"},
        {"getSetIDWriteMode", "KRVDeviceCore::WPDeviceSettings::getSetIDWriteModeX"},
        {"getSidetoneVolume", "KRVDeviceCore::WPDeviceSettings::getSidetoneVolumeX"},
        {"getSupportedLanguages", "KRVDeviceCore::WPDeviceSettings::getSupportedLanguagesX"},
        {"getVibrateOnCharge", "KRVDeviceCore::WPDeviceSettings::getVibrateOnChargeX"},
        {"getVibrateOnRing", "KRVDeviceCore::WPDeviceSettings::getVibrateOnRingX"},
        {"getVoicePrompt", "KRVDeviceCore::WPDeviceSettings::getVoicePromptX"},
        {"getWearingSensorEnabled", "KRVDeviceCore::WPDeviceSettings::getWearingSensorEnabledX"},
        {"setAutoReject", "KRVDeviceCore::WPDeviceSettings::setAutoReject"},
        {"getHeadsetConnectedState", "KRVDeviceCore::WPDeviceSettings::getHeadsetConnectedState"},
        {"getHTopSelector", "KRVDeviceCore::WPDeviceSettings::getHTopSelector"},
        {"setHTopSelector", "KRVDeviceCore::WPDeviceSettings::setHTopSelector"},
        {"getMuteToneType", "KRVDeviceCore::WPDeviceSettings::getMuteToneType"},
        {"setMuteToneType", "KRVDeviceCore::WPDeviceSettings::setMuteToneType"},
        {"init", "KRVDeviceCore::WPDeviceSettings::InitDevice"},
        {"setANCTimeout", "KRVDeviceCore::WPDeviceSettings::setANCTimeoutX"},
        {"setActiveCallAudioOnDoff", "KRVDeviceCore::WPDeviceSettings::setActiveCallAudioOnDoffX"},
        {"setAnswerOnDon", "KRVDeviceCore::WPDeviceSettings::setAnswerOnDonX"},
        {"setAutoMuteCall", "KRVDeviceCore::WPDeviceSettings::setAutoMuteCallX"},
        {"setAutoPause", "KRVDeviceCore::WPDeviceSettings::setAutoPauseX"},
        {"setAutoTransfer", "KRVDeviceCore::WPDeviceSettings::setAutoTransferX"},
        {"setBootloaderVersion", "KRVDeviceCore::WPDeviceSettings::setBootloaderVersionX"},
        {"setCallerNameAnnouncement", "KRVDeviceCore::WPDeviceSettings::setCallerNameAnnouncementX"},
        {"setExtendedRangeModeEnabled", "KRVDeviceCore::WPDeviceSettings::setExtendedRangeModeEnabledX"},
        {"setLanguage", "KRVDeviceCore::WPDeviceSettings::setLanguageX"},
        {"setLockHookswitch", "KRVDeviceCore::WPDeviceSettings::setLockHookswitchX"},
        {"setMuteOffVoicePrompt", "KRVDeviceCore::WPDeviceSettings::setMuteOffVoicePromptX"},
        {"setMutePromptInterval", "KRVDeviceCore::WPDeviceSettings::setMutePromptIntervalX"},
        {"setSetID", "KRVDeviceCore::WPDeviceSettings::setSetIDX"},
        {"setSetIDWriteMode", "KRVDeviceCore::WPDeviceSettings::setSetIDWriteModeX"},
        {"setSidetoneVolume", "KRVDeviceCore::WPDeviceSettings::setSidetoneVolumeX"},
        {"setVibrateOnCharge", "KRVDeviceCore::WPDeviceSettings::setVibrateOnChargeX"},
        {"setVibrateOnRing", "KRVDeviceCore::WPDeviceSettings::setVibrateOnRingX"},
        {"setVoicePrompt", "KRVDeviceCore::WPDeviceSettings::setVoicePromptX"},
        {"setWearingSensorEnabled", "KRVDeviceCore::WPDeviceSettings::setWearingSensorEnabledX"},
        {"sendQuillonData", "KRVDeviceCore::BaseHostCommand2::setData"},
    };
    // The maps go by bare operation name, so an entry holds for each interface of the command that
    // has an operation of that name. A getter and its setter can differ: getAutoReject is listed
    // here, while setAutoReject is among the renamed ones above. This assignment replaces the
    // whole map, so the loop that adds the reserved slots has to come after it; placed before, its
    // entries would be lost.
    tracing.untraced = {
        {"registerCommand", "registration: its inner steps trace, it has no frame of its own"},
        {"isPasswordProtected", "answers 1 at once, without a frame"},
        {"setHeadsetMute", "no frame of its own: the steps it calls trace"},
        {"getHeadsetProductName", "no frame of its own: the steps it calls trace"},
        {"getSerialNumber", "no frame of its own: the steps it calls trace"},
        {"getProximity", "a fixed answer, without a frame"},
        {"enableProximity", "a fixed answer, without a frame"},
        {"getHeadsetState", "a fixed answer, without a frame"},
        {"HeadsetPairing", "a fixed answer, without a frame"},
        {"getDialToneActive", "forwarded to the engine, whose not-supported stub writes no line"},
        {"getAutoDisconnect", "forwarded to the engine, whose not-supported stub writes no line"},
        {"setAutoDisconnect", "forwarded to the engine, whose not-supported stub writes no line"},
        {"getAutoReject", "forwarded to the engine, whose not-supported stub writes no line"},
        {"setEnableHIDPipeAck", "a display switch: runs in the barrier without trace lines"},
        {"getEnableHIDPipeAck", "a display switch: runs in the barrier without trace lines"},
        {"setEnableDisplay", "a display switch: runs in the barrier without trace lines"},
        {"getEnableDisplay", "a display switch: runs in the barrier without trace lines"},
        {"getMOCMute", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCRing", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCSpeaker", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCOnLine", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCHookDropped", "a call-control flag or fixed answer that logs no entry and exit"},
        {"setMOCHookDropped", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCHookPending", "a call-control flag or fixed answer that logs no entry and exit"},
        {"setMOCHookPending", "a call-control flag or fixed answer that logs no entry and exit"},
        {"SendDTMFKey", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCState3F", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCHold", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCStateF6", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCStateF2", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getMOCStateF5", "a call-control flag or fixed answer that logs no entry and exit"},
        {"getSCOTone", "not supported: 5 at once, without a trace line"},
        {"setSCOTone", "not supported: 5 at once, without a trace line"},
        {"getMuteReminder", "not supported: 5 at once, without a trace line"},
        {"setMuteReminder", "not supported: 5 at once, without a trace line"},
        {"getVoiceMuteReminder", "not supported: 5 at once, without a trace line"},
        {"setVoiceMuteReminder", "not supported: 5 at once, without a trace line"},
        {"GetMobileCallStatus", "a mobile-call answer of the command itself, without a frame"},
        {"getCallerId", "a mobile-call answer of the command itself, without a frame"},
        {"reservedMobileCall", "the reserved mobile-call slot: 5 at once, without a trace"},
        {"Release", "ends the command at once, without a frame"},
    };
    // The reserved slots of the two settings extensions (reserved20 is one of each).
    for (const char* op : {"reserved0", "reserved1", "reserved2", "reserved3", "reserved4", "reserved5", "reserved6",
                           "reserved7", "reserved10", "reserved11", "reserved19", "reserved20", "reserved21",
                           "reserved30", "reserved31", "reserved32", "reserved33", "reserved36", "reserved37",
                           "reserved38", "reserved39"})
        tracing.untraced[op] = "a reserved slot: answers 5 at once";
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"setHeadsetMute", "SendDTMFKey"}, {"KRVDeviceCore::BaseHostCommand2::setOutputValue"});
    // Of the display switches, the two that read are listed as writing the lines of
    // getFeatureUsage; setEnableHIDPipeAck and setEnableDisplay are not. The call-control getters
    // split in the same way: getMOCMute or getMOCHold are here, while getMOCHookPending,
    // getMOCStateF6 and others of that kind have no entry.
    writesThrough(tracing, {"getEnableHIDPipeAck", "getEnableDisplay", "getMOCMute", "getMOCRing", "getMOCSpeaker", "getMOCOnLine", "getMOCState3F", "getMOCHold"}, {"KRVDeviceCore::BaseHostCommand2::getFeatureUsage"});
    // The engine belongs to its host command, so releasing the command destroys the engine too,
    // and the lines that appear are those of the engine's destructor. The command itself writes no
    // frame for Release, which is why the operation is in the untraced list and in this one.
    writesThrough(tracing, {"Release"}, {"KRVDeviceCore::WPDeviceSettings::~WPDeviceSettings"});
    return tracing;
}

// The Wirepath engine: a slot that calls its X operation (the same setting
// with a device context) traces under the X operation's name.
Traces engineTracing()
{
    // The class given here is also the one the command's list points to when it forwards. A
    // forwarded operation thus has the same expected name whether it is called on the command or
    // on the engine: getSetID is KRVDeviceCore::WPDeviceSettings::getSetIDX in both lists.
    Traces tracing{kLogger, {"KRVDeviceCore::WPDeviceSettings"}};
    // Most entries here only add the X, but not all can be derived that way, so the full names are
    // spelled out. setGorselSerialNumber goes to setHeadsetGorselSerialNumberX,
    // getConnectionStatusData to getConnectionStatus without an X, and setData leaves the engine's
    // class and is expected from KRVDeviceCore::BaseHostCommand2, the command that owns the
    // engine. An operation that changes which X form it calls needs its entry changed with it.
    tracing.tracedAs = {
        {"FileTransferNoResponse", "KRVDeviceCore::WPDeviceSettings::FileTransferNoResponseX"},
        {"FileTransferQuery", "KRVDeviceCore::WPDeviceSettings::FileTransferResponseX"},
        {"FileTransferResponse", "KRVDeviceCore::WPDeviceSettings::FileTransferResponseX"},
        {"callAnswer", "KRVDeviceCore::WPDeviceSettings::callAnswerX"},
        {"callEnd", "KRVDeviceCore::WPDeviceSettings::callEndX"},
        {"getA2DPEnabled", "KRVDeviceCore::WPDeviceSettings::getA2DPEnabledX"},
        {"getANCTimeout", "KRVDeviceCore::WPDeviceSettings::getANCTimeoutX"},
        {"getActiveCallRing", "KRVDeviceCore::WPDeviceSettings::getActiveCallRingX"},
        {"getAnswerIgnoreVoiceCommand", "KRVDeviceCore::WPDeviceSettings::getAnswerIgnoreVoiceCommandX"},
        {"getAnswerOnDon", "KRVDeviceCore::WPDeviceSettings::getAnswerOnDonX"},
        {"getAudioLimit", "KRVDeviceCore::WPDeviceSettings::getAudioLimitX"},
        {"getAutoPause", "KRVDeviceCore::WPDeviceSettings::getAutoPauseX"},
        {"getAutoTransfer", "KRVDeviceCore::WPDeviceSettings::getAutoTransferX"},
        {"getBatteryInfo", "KRVDeviceCore::WPDeviceSettings::getBatteryInfoX"},
        {"getBatteryLevel", "KRVDeviceCore::WPDeviceSettings::getBatteryLevelX"},
        {"getBootloaderVersion", "KRVDeviceCore::WPDeviceSettings::getBootloaderVersionX"},
        {"getComponentVersion", "KRVDeviceCore::WPDeviceSettings::getComponentVersionX"},
        {"getConnectionStatusData", "KRVDeviceCore::WPDeviceSettings::getConnectionStatus"},
        {"getDialTone", "KRVDeviceCore::WPDeviceSettings::getDialToneX"},
        {"getFirmwareVersion", "KRVDeviceCore::WPDeviceSettings::getFirmwareVersionX"},
        {"getFixedPartLinkQualityEnable", "KRVDeviceCore::WPDeviceSettings::getFixedPartLinkQualityEnableX"},
        {"getFixedPartLinkQualityPeriod", "KRVDeviceCore::WPDeviceSettings::getFixedPartLinkQualityPeriodX"},
        {"getG616Enabled", "KRVDeviceCore::WPDeviceSettings::getG616EnabledX"},
        {"getGorselGUID", "KRVDeviceCore::WPDeviceSettings::getGorselGUIDX"},
        {"getGorselSerialNumber", "KRVDeviceCore::WPDeviceSettings::getHeadsetGorselSerialNumberX"},
        {"getHeadsetGorselSerialNumber", "KRVDeviceCore::WPDeviceSettings::getHeadsetGorselSerialNumberX"},
        {"getHeadsetProductId", "KRVDeviceCore::WPDeviceSettings::getHeadsetProductIdX"},
        {"getHeadsetState", "KRVDeviceCore::WPDeviceSettings::getHeadsetStateX"},
        {"getHeadsetVellumBuildCode", "KRVDeviceCore::WPDeviceSettings::getHeadsetVellumBuildCodeX"},
        {"getHeadsetVellumSerialNumber", "KRVDeviceCore::WPDeviceSettings::getHeadsetVellumSerialNumberX"},
        {"getLanguageVersion", "KRVDeviceCore::WPDeviceSettings::getLanguageVersionX"},
        {"getLockHookswitch", "KRVDeviceCore::WPDeviceSettings::getLockHookswitchX"},
        {"getMobileBandwidth", "KRVDeviceCore::WPDeviceSettings::getMobileBandwidthX"},
        {"getMobileRing", "KRVDeviceCore::WPDeviceSettings::getMobileRingX"},
        {"getMobileRingVolume", "KRVDeviceCore::WPDeviceSettings::getMobileRingVolumeX"},
        {"getMuteTone", "KRVDeviceCore::WPDeviceSettings::getMuteToneX"},
        {"getPSTNBandwidth", "KRVDeviceCore::WPDeviceSettings::getPSTNBandwidthX"},
        {"getPSTNRing", "KRVDeviceCore::WPDeviceSettings::getPSTNRingX"},
        {"getPSTNRingVolume", "KRVDeviceCore::WPDeviceSettings::getPSTNRingVolumeX"},
        {"getPortablePartLinkQualityEnable", "KRVDeviceCore::WPDeviceSettings::getPortablePartLinkQualityEnableX"},
        {"getPortablePartLinkQualityPeriod", "KRVDeviceCore::WPDeviceSettings::getPortablePartLinkQualityPeriodX"},
        {"getSetID", "KRVDeviceCore::WPDeviceSettings::getSetIDX"},
        {"getSetIDWriteMode", "KRVDeviceCore::WPDeviceSettings::getSetIDWriteModeX"},
        {"getTWAPeriod", "KRVDeviceCore::WPDeviceSettings::getTWAPeriodX"},
        {"getUSBPID", "KRVDeviceCore::WPDeviceSettings::getUSBPIDX"},
        {"getVOIPBandwidth", "KRVDeviceCore::WPDeviceSettings::getVOIPBandwidthX"},
        {"getVOIPRing", "KRVDeviceCore::WPDeviceSettings::getVOIPRingX"},
        {"getVOIPRingVolume", "KRVDeviceCore::WPDeviceSettings::getVOIPRingVolumeX"},
        {"getVibrateOnCharge", "KRVDeviceCore::WPDeviceSettings::getVibrateOnChargeX"},
        {"getVibrateOnRing", "KRVDeviceCore::WPDeviceSettings::getVibrateOnRingX"},
        {"getVoicePrompt", "KRVDeviceCore::WPDeviceSettings::getVoicePromptX"},
        {"restoreDefaultSettings", "KRVDeviceCore::WPDeviceSettings::restoreDefaultSettingsX"},
        {"setA2DPEnabled", "KRVDeviceCore::WPDeviceSettings::setA2DPEnabledX"},
        {"setANCTimeout", "KRVDeviceCore::WPDeviceSettings::setANCTimeoutX"},
        {"setActiveCallRing", "KRVDeviceCore::WPDeviceSettings::setActiveCallRingX"},
        {"setAnswerIgnoreVoiceCommand", "KRVDeviceCore::WPDeviceSettings::setAnswerIgnoreVoiceCommandX"},
        {"setAnswerOnDon", "KRVDeviceCore::WPDeviceSettings::setAnswerOnDonX"},
        {"setAudioLimit", "KRVDeviceCore::WPDeviceSettings::setAudioLimitX"},
        {"setAutoPause", "KRVDeviceCore::WPDeviceSettings::setAutoPauseX"},
        {"setAutoTransfer", "KRVDeviceCore::WPDeviceSettings::setAutoTransferX"},
        {"setBootloaderVersion", "KRVDeviceCore::WPDeviceSettings::setBootloaderVersionX"},
        {"setDialTone", "KRVDeviceCore::WPDeviceSettings::setDialToneX"},
        {"setFixedPartLinkQualityEnable", "KRVDeviceCore::WPDeviceSettings::setFixedPartLinkQualityEnableX"},
        {"setFixedPartLinkQualityPeriod", "KRVDeviceCore::WPDeviceSettings::setFixedPartLinkQualityPeriodX"},
        {"setG616Enabled", "KRVDeviceCore::WPDeviceSettings::setG616EnabledX"},
        {"setGorselSerialNumber", "KRVDeviceCore::WPDeviceSettings::setHeadsetGorselSerialNumberX"},
        {"setHeadsetGorselSerialNumber", "KRVDeviceCore::WPDeviceSettings::setHeadsetGorselSerialNumberX"},
        {"setHeadsetProductId", "KRVDeviceCore::WPDeviceSettings::setHeadsetProductIdX"},
        {"setHeadsetVellumBuildCode", "KRVDeviceCore::WPDeviceSettings::setHeadsetVellumBuildCodeX"},
        {"setHeadsetVellumSerialNumber", "KRVDeviceCore::WPDeviceSettings::setHeadsetVellumSerialNumberX"},
        {"setLockHookswitch", "KRVDeviceCore::WPDeviceSettings::setLockHookswitchX"},
        {"setMobileBandwidth", "KRVDeviceCore::WPDeviceSettings::setMobileBandwidthX"},
        {"setMobileRing", "KRVDeviceCore::WPDeviceSettings::setMobileRingX"},
        {"setMobileRingVolume", "KRVDeviceCore::WPDeviceSettings::setMobileRingVolumeX"},
        {"setMuteTone", "KRVDeviceCore::WPDeviceSettings::setMuteToneX"},
        {"setPSTNBandwidth", "KRVDeviceCore::WPDeviceSettings::setPSTNBandwidthX"},
        {"setPSTNRing", "KRVDeviceCore::WPDeviceSettings::setPSTNRingX"},
        {"setPSTNRingVolume", "KRVDeviceCore::WPDeviceSettings::setPSTNRingVolumeX"},
        {"setPortablePartLinkQualityEnable", "KRVDeviceCore::WPDeviceSettings::setPortablePartLinkQualityEnableX"},
        {"setPortablePartLinkQualityPeriod", "KRVDeviceCore::WPDeviceSettings::setPortablePartLinkQualityPeriodX"},
        {"setSetID", "KRVDeviceCore::WPDeviceSettings::setSetIDX"},
        {"setSetIDWriteMode", "KRVDeviceCore::WPDeviceSettings::setSetIDWriteModeX"},
        {"setTWAPeriod", "KRVDeviceCore::WPDeviceSettings::setTWAPeriodX"},
        {"setVOIPBandwidth", "KRVDeviceCore::WPDeviceSettings::setVOIPBandwidthX"},
        {"setVOIPRing", "KRVDeviceCore::WPDeviceSettings::setVOIPRingX"},
        {"setVOIPRingVolume", "KRVDeviceCore::WPDeviceSettings::setVOIPRingVolumeX"},
        {"setVibrateOnCharge", "KRVDeviceCore::WPDeviceSettings::setVibrateOnChargeX"},
        {"setVibrateOnRing", "KRVDeviceCore::WPDeviceSettings::setVibrateOnRingX"},
        {"setVoicePrompt", "KRVDeviceCore::WPDeviceSettings::setVoicePromptX"},
        {"setData", "KRVDeviceCore::BaseHostCommand2::setData"},
    };
    // Three sorts of reason meet here: operations that work but do not trace, stubs that refuse at
    // once, and host-command slots for which the engine has a fixed answer. The last sort has to
    // be listed because the engine implements the shared interfaces in full, and their tables
    // expect a trace from each row that is not excused. An operation that gains a trace pair has
    // to leave this list.
    tracing.untraced = {
        {"Release", "frees nothing (the engine belongs to its host command): not traced"},
        {"waitRequestIdle", "not traced"},
        {"TuningRequest", "the tuning exchange: not traced"},
        {"Request", "the exchange itself: not traced"},
        {"Response", "the exchange itself: not traced"},
        {"responseIsReceived", "writes one trace line (the waiting exchanges are woken), not a pair"},
        {"isCommandSupported", "a metadata look-up: not traced"},
        {"isSettingSupported", "a metadata look-up: not traced"},
        {"isEventSupported", "a metadata look-up: not traced"},
        {"isKnownSetting", "a metadata look-up: not traced"},
        {"isKnownCommand", "a metadata look-up: not traced"},
        {"isKnownEvent", "a metadata look-up: not traced"},
        {"getData", "not supported: 5 at once, without a trace"},
        {"getDialToneActive", "the not-supported stub: writes no line"},
        {"getAutoDisconnect", "the not-supported stub: writes no line"},
        {"setAutoDisconnect", "the not-supported stub: writes no line"},
        {"getAutoReject", "the not-supported stub: writes no line"},
        {"getHeadsetsInConference", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"setHeadsetMute", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"getHeadsetType", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"sendVersionRequest", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"setActiveLink", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"isLineActive", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"isLineConnected", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"hold", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"getHoldState", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"getAudioLinkState", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"isHeadsetDocked", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"getAudioLocation", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"sendSerialNumberReq", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"getSerialNumber", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"isConstant", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"getProximity", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"enableProximity", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"HeadsetPairing", "a host-command slot Wirepath does not serve: a fixed answer, without a trace"},
        {"getHeadsetProductName", "guarded, without a trace"},
        {"getSetting0A36", "the 0x0A36 text read writes no trace lines of its own"},
    };
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"responseIsReceived"}, {"KRVDeviceCore::WPDeviceSettings::responseIsReceived"});
    // The caller receives the finished list by value and keeps it for the whole test, so that
    // every face of the engine is checked against the same object and the closing check can look
    // at it as a whole.
    return tracing;
}

// Both rows bring their own call, since a registration needs a real callback object and
// subscriber() provides it. The row that registers stands before the one that removes, so the
// removal is called after something was registered.
Table<IAudioIntelligenceEvents> table(Face<IAudioIntelligenceEvents>)
{
    return {{
                operation<IAudioIntelligenceEvents>("regCbAudioIntelligenceEvents", &IAudioIntelligenceEvents::regCbAudioIntelligenceEvents, [](auto& x) { x.regCbAudioIntelligenceEvents(&subscriber()); }),
                operation<IAudioIntelligenceEvents>("unregCbAudioIntelligenceEvents", &IAudioIntelligenceEvents::unregCbAudioIntelligenceEvents, [](auto& x) { x.unregCbAudioIntelligenceEvents(&subscriber()); }),
            },
            {
            }};
}

// The same pattern as the other event registrations: an explicit call with subscriber(), first to
// add and then to remove. Of the two decoders, the newer one is swept through this interface.
Table<ILinkQualityEvents> table(Face<ILinkQualityEvents>)
{
    return {{
                operation<ILinkQualityEvents>("regCbLinkQualityEvents", &ILinkQualityEvents::regCbLinkQualityEvents, [](auto& x) { x.regCbLinkQualityEvents(&subscriber()); }),
                operation<ILinkQualityEvents>("unregCbLinkQualityEvents", &ILinkQualityEvents::unregCbLinkQualityEvents, [](auto& x) { x.unregCbLinkQualityEvents(&subscriber()); }),
            },
            {
            }};
}

// Swept on the newer decoder. These are registrations with the decoder itself; the listener has
// its own pair for Quillon callbacks in IQuillonListener, with other operation names and another
// observer list behind it.
Table<IQuillonEvents> table(Face<IQuillonEvents>)
{
    return {{
                operation<IQuillonEvents>("regCbQuillonEvents", &IQuillonEvents::regCbQuillonEvents, [](auto& x) { x.regCbQuillonEvents(&subscriber()); }),
                operation<IQuillonEvents>("unregCbQuillonEvents", &IQuillonEvents::unregCbQuillonEvents, [](auto& x) { x.unregCbQuillonEvents(&subscriber()); }),
            },
            {
            }};
}

// All overloads share the name query and differ in nothing but the type of the out pointer, so the
// cast in each row is what tells the slots apart. The first list is empty: a query object is
// therefore swept with queryTracing, which has no class and no entries, and the reasons are given
// here once.
Table<IDeviceEventsQuery> table(Face<IDeviceEventsQuery>)
{
    // Each answers a cast of the object it belongs to: no trace.
    return {{},
            {
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(ILinkQualityEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(ILinkQualityEventsCallback**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IAudioIntelligenceEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IAudioIntelligenceEventsCallback**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IAudioSenseEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IAudioSenseEventsCallback**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IMOCEventsExt**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IMOCEventsExtCallback**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IMOCEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IMOCEventsCallback**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IMobilePresenceEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IHIDPipeEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IBaseEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IDeviceEventsExt**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
             untraced<IDeviceEventsQuery>("query", static_cast<bool (IDeviceEventsQuery::*)(IDeviceEvents**)>(&IDeviceEventsQuery::query), "a cast, without a trace"),
            }};
}

// The side of the decoder's events that a listener receives. The older and the newer listener have
// no exception for onBaseEventReceived and must trace it under their own class, for instance as
// KRVDeviceCore::BaseDeviceListener::onBaseEventReceived. The display listener's list excuses it.
Table<IBaseEventsCallback> table(Face<IBaseEventsCallback>)
{
    return {{
                operation<IBaseEventsCallback>("onBaseEventReceived", &IBaseEventsCallback::onBaseEventReceived),
            },
            {
            }};
}

// The row is called directly on a listener, without a decoder in between, so it checks the
// receiving end alone. For the display listener the call traces no pair but is expected to reach
// the callback list, whose stable_fire lines its list names.
Table<IMobilePresenceEventsCallback> table(Face<IMobilePresenceEventsCallback>)
{
    return {{
                operation<IMobilePresenceEventsCallback>("onPresenceChanged", &IMobilePresenceEventsCallback::onPresenceChanged),
            },
            {
            }};
}

// Swept on the display listener and the family listeners built on it, through
// sweepDisplayListener; sweepListener leaves it out because the other listeners are not swept
// through this face.
Table<IHIDPipeEventsCallback> table(Face<IHIDPipeEventsCallback>)
{
    return {{
                operation<IHIDPipeEventsCallback>("onHIDPipeDataReceived", &IHIDPipeEventsCallback::onHIDPipeDataReceived),
            },
            {
            }};
}

// The newer listener traces none of the three, each for a reason in newerListenerTracing: two
// write a line of their own under the name of the operation, and the reserved one writes nothing.
// The spelling of the operations is part of the expected names and has to match the code that
// logs, so it must not be corrected here alone.
Table<IAudioIntelligenceEventsCallback> table(Face<IAudioIntelligenceEventsCallback>)
{
    return {{
                operation<IAudioIntelligenceEventsCallback>("onAALAcousticIncidentReportRecieved", &IAudioIntelligenceEventsCallback::onAALAcousticIncidentReportRecieved),
                operation<IAudioIntelligenceEventsCallback>("onAALTWAReportRecieved", &IAudioIntelligenceEventsCallback::onAALTWAReportRecieved),
                operation<IAudioIntelligenceEventsCallback>("onAALReservedReportRecieved", &IAudioIntelligenceEventsCallback::onAALReservedReportRecieved),
            },
            {
            }};
}

// The newer listener has no exception for this operation, so the pair is expected as
// KRVDeviceCore::BaseDeviceListener2::onQuillonReceived.
Table<IQuillonEventsCallback> table(Face<IQuillonEventsCallback>)
{
    return {{
                operation<IQuillonEventsCallback>("onQuillonReceived", &IQuillonEventsCallback::onQuillonReceived),
            },
            {
            }};
}

// The listener's counterpart of the decoder's query table, built the same way: one name, overloads
// told apart by the cast, and the reasons kept in the table. sweepListener applies it to the query
// object a listener hands out, not to the listener.
Table<IDeviceListenerQuery> table(Face<IDeviceListenerQuery>)
{
    // Each answers a cast of the object it belongs to: no trace.
    return {{},
            {
             untraced<IDeviceListenerQuery>("query", static_cast<bool (IDeviceListenerQuery::*)(IBrannockListener**)>(&IDeviceListenerQuery::query), "a cast, without a trace"),
             untraced<IDeviceListenerQuery>("query", static_cast<bool (IDeviceListenerQuery::*)(IDisplayDeviceListener**)>(&IDeviceListenerQuery::query), "a cast, without a trace"),
             untraced<IDeviceListenerQuery>("query", static_cast<bool (IDeviceListenerQuery::*)(IDeviceListener**)>(&IDeviceListenerQuery::query), "a cast, without a trace"),
            }};
}

// In the display listener the rows fall into two groups. The ones that set something end in the
// HID-pipe encoder and are expected under its names; GetDisplayValue and GetDisplayText return
// what is held and are listed as untraced. The table treats them alike, as displayListenerTracing
// makes the difference.
Table<IDisplayDeviceListener> table(Face<IDisplayDeviceListener>)
{
    return {{
                operation<IDisplayDeviceListener>("SetLocale", &IDisplayDeviceListener::SetLocale),
                operation<IDisplayDeviceListener>("SetPresence", &IDisplayDeviceListener::SetPresence),
                operation<IDisplayDeviceListener>("SetDefaultSoftphone", &IDisplayDeviceListener::SetDefaultSoftphone),
                operation<IDisplayDeviceListener>("SetDateTime", &IDisplayDeviceListener::SetDateTime),
                operation<IDisplayDeviceListener>("SetDateTimeFormat", &IDisplayDeviceListener::SetDateTimeFormat),
                operation<IDisplayDeviceListener>("SetSoftphoneName", &IDisplayDeviceListener::SetSoftphoneName),
                operation<IDisplayDeviceListener>("SetMultiCallState", &IDisplayDeviceListener::SetMultiCallState),
                operation<IDisplayDeviceListener>("GetDisplayValue", &IDisplayDeviceListener::GetDisplayValue),
                operation<IDisplayDeviceListener>("GetDisplayText", &IDisplayDeviceListener::GetDisplayText),
            },
            {
            }};
}

// Both calls pass through the newer listener to the application's callbacks. The listener adds no
// trace pair, but the callback list writes its stable_fire lines, which newerListenerTracing names
// for both rows.
Table<IBrannockListener> table(Face<IBrannockListener>)
{
    return {{
                operation<IBrannockListener>("onBrannockMuteChanged", &IBrannockListener::onBrannockMuteChanged),
                operation<IBrannockListener>("onBrannockStateChanged", &IBrannockListener::onBrannockStateChanged),
            },
            {
            }};
}

// The slots have the same names as the registrations in IDeviceListener but reach a different
// callback list. Since a Traces object holds one expected name for each operation, this table
// cannot be swept with the listener's normal list; NewerDeviceListener makes a changed copy for
// it.
Table<IQuillonListener> table(Face<IQuillonListener>)
{
    return {{
                operation<IQuillonListener>("registerCallback", &IQuillonListener::registerCallback, [](auto& x) { x.registerCallback(&subscriber()); }),
                operation<IQuillonListener>("unregisterCallback", &IQuillonListener::unregisterCallback, [](auto& x) { x.unregisterCallback(&subscriber()); }),
            },
            {
            }};
}

// The display listener receives dialed keys through this slot and passes them to its callbacks.
// Its list excuses the pair and names the stable_fire lines of the callback list instead.
Table<IDialedKeyReceiver> table(Face<IDialedKeyReceiver>)
{
    return {{
                operation<IDialedKeyReceiver>("onDialedKeyReceived", &IDialedKeyReceiver::onDialedKeyReceived),
            },
            {
            }};
}


Traces newerEventsTracing()
{
    Traces tracing{kLogger, {"KRVDeviceCore::BaseDeviceEvents2"}};
    // The two exceptions differ. getInterfaceQuery gives null, which is also why the newer
    // decoder's test has no sweep of a query object. setInputReport has no pair but does write
    // under its own name, so it appears again below with the function it writes. Release has no
    // entry here, so the decoder's release is expected as the pair
    // KRVDeviceCore::BaseDeviceEvents2::Release.
    tracing.untraced = {
        {"getInterfaceQuery", "the newer decoder has no query object: null, without a trace"},
        {"setInputReport", "runs on the reader thread for every report: no trace of its own"},
    };
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"setInputReport"}, {"KRVDeviceCore::BaseDeviceEvents2::setInputReport"});
    return tracing;
}

Traces queryTracing()
{
    // No class and no entries are needed: the rows of both query tables are in the untraced part
    // and carry their own reasons. A traced row added to one of those tables would find no class
    // here to be expected under.
    return Traces{kLogger, {}};
}

// What every listener's callback registration writes.
void listCallbacksTraced(Traces& tracing)
{
    // A listener hands the registration on to its list of callbacks, and that list does the
    // tracing. observerList builds the expected name from the callback interface and the operation
    // of the list. The entries are written one by one, so a caller may add further ones to
    // tracedAs before or after; assigning a whole map afterwards would drop these two.
    tracing.tracedAs["registerCallback"] = observerList("IDeviceListenerCallback", "subscribe");
    tracing.tracedAs["unregisterCallback"] = observerList("IDeviceListenerCallback", "cancel_subscription");
}

Traces listenerTracing()
{
    // The base class is named even when a family listener derived from it is swept, because
    // inherited operations trace under the class that defines them. A family's test then changes
    // just the entries its overrides need, as VardelDeviceListener does for setMute.
    Traces tracing{kLogger, {"KRVDeviceCore::BaseDeviceListener"}};
    listCallbacksTraced(tracing);
    // Release ends the listener, and what traces is the destructor. sweepRelease therefore expects
    // "KRVDeviceCore::BaseDeviceListener::~BaseDeviceListener - entry" first and the matching exit
    // line last, and it runs on a listener made for that purpose.
    tracing.tracedAs["Release"] = "KRVDeviceCore::BaseDeviceListener::~BaseDeviceListener";
    return tracing;
}

Traces displayListenerTracing()
{
    // This class would be expected for operations without an entry. The loops below sort the
    // others by what happens behind the call: sent through the encoder, forwarded, answered at
    // once, run in the barrier, or received as an event. An operation that moves from one of these
    // to another has to move between the loops as well.
    Traces tracing{kLogger, {"KRVDeviceCore::BaseDisplayDeviceListener"}};
    // These two are shared with the plain listeners, since registration ends in the same kind of
    // callback list. The encoder names that follow have no namespace in front: SetLocale is
    // expected as HidPipeDataEncode::SetLocale, unlike the names that begin with KRVDeviceCore.
    listCallbacksTraced(tracing);
    // The display operations that send trace under the HID-pipe encoder's names.
    for (const char* op : {"SetLocale", "SetPresence", "SetDefaultSoftphone", "SetDateTime", "SetDateTimeFormat",
                           "SetSoftphoneName", "SetMultiCallState"})
        tracing.tracedAs[op] = std::string("HidPipeDataEncode::") + op;
    // Three of the four appear again below with the host command's function that writes their
    // lines. getMute has no such entry. The target may have another name than the operation: ring
    // writes the lines of setRing.
    for (const char* op : {"ring", "getAudioState", "setAudioState", "getMute"})
        tracing.untraced[op] = "forwarded unchanged to the host command: no trace of its own";
    // These answers do not involve the host command, so there is no second entry for them below.
    // That sets getAudioLinkState and getAudioLocation apart from operations such as
    // getAudioState, which look alike by name but are forwarded.
    for (const char* op : {"getDocksense", "setDocksense", "getAudioMixerState", "setAudioMixerState", "getDefaultLine",
                           "setDefaultLine", "getAudioLinkState", "getAudioLocation"})
        tracing.untraced[op] = "a fixed answer (5): no trace";
    // The listener adds nothing to the log for these, yet lines do appear, because the host
    // command traces its own operation. Each of the five is therefore listed again below with the
    // function of KRVDeviceCore::BaseHostCommand that is expected to write.
    for (const char* op : {"inCall", "setActiveLink", "isLineActive", "hold", "getHoldState"})
        tracing.untraced[op] = "runs in the barrier only; the host command's operation traces";
    // GetDisplayValue and GetDisplayText are rows of the display table like the Set operations,
    // but nothing is sent for them, so they belong here and not in the encoder loop above.
    // getInterfaceQuery is a row of a listener interface.
    for (const char* op : {"getInterfaceQuery", "GetDisplayValue", "GetDisplayText"})
        tracing.untraced[op] = "hands out what it holds: no trace";
    // The event faces are excused as a group, though they do not all behave alike. Those that go
    // on to the application's callbacks are named again below with stable_fire;
    // onTalkButtonPressed, onFlashButtonPressed, onSmartButtonPressed, onBatteryLevelChanged,
    // onBaseEventReceived and onHIDPipeDataReceived are not.
    for (const char* op : {"onTalkButtonPressed", "onButtonPressed", "onMuteStateChanged", "onAudioStateChanged",
                           "onFlashButtonPressed", "onSmartButtonPressed", "onBatteryLevelChanged",
                           "onHeadsetStateChanged", "onBaseEventReceived", "onPresenceChanged", "onHIDPipeDataReceived",
                           "onDialedKeyReceived"})
        tracing.untraced[op] = "an event face of the display listener: no trace";
    // This differs from the plain listener, whose Release is renamed to its destructor. Here there
    // is no pair to find, but the release still leaves lines of another function, given in the
    // last entry below.
    tracing.untraced["Release"] = "the display listener's destruction is not traced";
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"ring"}, {"KRVDeviceCore::BaseHostCommand::setRing"});
    // The lines come from the host command the listener's device holds. In the sweeps that is the
    // recording command of ListenerRig, which is why the expected class is the older
    // BaseHostCommand and not the newer one.
    writesThrough(tracing, {"getAudioState"}, {"KRVDeviceCore::BaseHostCommand::getAudioState"});
    writesThrough(tracing, {"setAudioState"}, {"KRVDeviceCore::BaseHostCommand::setAudioState"});
    // The one barrier operation whose target has a different name: inCall ends in
    // setVOIPCallActive. The four that follow keep their name from the listener to the command.
    writesThrough(tracing, {"inCall"}, {"KRVDeviceCore::BaseHostCommand::setVOIPCallActive"});
    writesThrough(tracing, {"setActiveLink"}, {"KRVDeviceCore::BaseHostCommand::setActiveLink"});
    writesThrough(tracing, {"isLineActive"}, {"KRVDeviceCore::BaseHostCommand::isLineActive"});
    writesThrough(tracing, {"hold"}, {"KRVDeviceCore::BaseHostCommand::hold"});
    writesThrough(tracing, {"getHoldState"}, {"KRVDeviceCore::BaseHostCommand::getHoldState"});
    // These events reach the application through the callback list, and stable_fire is the list's
    // own operation for that. The six share one call of writesThrough because they write the same
    // function's lines.
    writesThrough(tracing, {"onButtonPressed", "onMuteStateChanged", "onAudioStateChanged", "onHeadsetStateChanged", "onPresenceChanged", "onDialedKeyReceived"}, {observerList("IDeviceListenerCallback", "stable_fire")});
    // A display listener is also a receiver of dialed keys, and on its release it leaves that
    // list. The cancelled subscription is what shows in the log, although the release itself is
    // not traced.
    writesThrough(tracing, {"Release"}, {observerList("IDialedKeyReceiver", "cancel_subscription")});
    return tracing;
}

Traces newerListenerTracing()
{
    // The newer listener has a class name of its own, so operations it has in common with the
    // older one are expected under BaseDeviceListener2. The two lists are separate, and an
    // exception made for one does not carry over to the other.
    Traces tracing{kLogger, {"KRVDeviceCore::BaseDeviceListener2"}};
    listCallbacksTraced(tracing);
    // In addition to the two registrations shared by the listeners, this one has an operation that
    // removes all callbacks. It too is done, and traced, by the callback list.
    tracing.tracedAs["unregisterAllCallbacks"] = observerList("IDeviceListenerCallback", "cancel_all_subscriptions");
    tracing.tracedAs["Release"] = "KRVDeviceCore::BaseDeviceListener2::~BaseDeviceListener2";
    // This assignment fills untraced and leaves tracedAs alone, so the callback and Release
    // entries made above stay in force. The two Brannock events are excused from the pair, not
    // from writing: an entry below names the lines they cause.
    tracing.untraced = {
        {"setMute", "the paced mute has no entry and exit trace"},
        {"onAALAcousticIncidentReportRecieved", "one info line, no trace"},
        {"onAALTWAReportRecieved", "one info line, no trace"},
        {"onAALReservedReportRecieved", "no source and no trace"},
        {"onBrannockMuteChanged", "delivered to the application without a trace"},
        {"onBrannockStateChanged", "delivered to the application without a trace"},
    };
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"setMute"}, {"KRVDeviceCore::BaseDeviceListener2::setMute"});
    // The function named is the operation itself. Such an entry means that lines under this name
    // are expected from the call even though they do not form an entry and exit pair. The reserved
    // report, which has no source, gets no entry.
    writesThrough(tracing, {"onAALAcousticIncidentReportRecieved"}, {"KRVDeviceCore::BaseDeviceListener2::onAALAcousticIncidentReportRecieved"});
    writesThrough(tracing, {"onAALTWAReportRecieved"}, {"KRVDeviceCore::BaseDeviceListener2::onAALTWAReportRecieved"});
    // Both Brannock events are handed to the application through the same callback list as the
    // other events, so the lines they leave are those of its stable_fire.
    writesThrough(tracing, {"onBrannockMuteChanged", "onBrannockStateChanged"}, {observerList("IDeviceListenerCallback", "stable_fire")});
    return tracing;
}
// The order of the rows matters here, as several change the object. addRef adds a reference,
// dispose takes one away and the closing Release takes another, so the table as a whole uses up
// one reference more than it adds. Whoever sweeps a device has to add that one first, as the
// DeviceObjects test does.
Table<IDevice> table(Face<IDevice>)
{
    // attach comes before detach, so the device is attached when detach is called; the rows after
    // detach see a detached device. dispose is in the middle of the life of the object and must
    // not be the call that ends it, which is why addRef stands before it.
    return {{
                operation<IDevice>("addRef", &IDevice::addRef),
                operation<IDevice>("dispose", &IDevice::dispose),
                operation<IDevice>("getParent", &IDevice::getParent),
                operation<IDevice>("getProductID", &IDevice::getProductID),
                operation<IDevice>("getVendorID", &IDevice::getVendorID),
                operation<IDevice>("getVersionNumber", &IDevice::getVersionNumber),
                operation<IDevice>("getDevicePath", &IDevice::getDevicePath),
                operation<IDevice>("getDeviceID", &IDevice::getDeviceID),
                operation<IDevice>("getDeviceName", &IDevice::getDeviceName),
                operation<IDevice>("getProductName", &IDevice::getProductName),
                operation<IDevice>("getManufacturerName", &IDevice::getManufacturerName),
                operation<IDevice>("getSerialNumber", &IDevice::getSerialNumber),
                operation<IDevice>("isAttached", &IDevice::isAttached),
                operation<IDevice>("attach", &IDevice::attach),
                operation<IDevice>("detach", &IDevice::detach),
                operation<IDevice>("isSupported", &IDevice::isSupported),
                operation<IDevice>("getDeviceAttributes", &IDevice::getDeviceAttributes),
                operation<IDevice>("getHostCommand", &IDevice::getHostCommand),
                operation<IDevice>("getDeviceEvents", &IDevice::getDeviceEvents),
                operation<IDevice>("getDeviceListener", &IDevice::getDeviceListener),
                operation<IDevice>("reservedQuery", &IDevice::reservedQuery),
                operation<IDevice>("reservedRequest", &IDevice::reservedRequest),
                operation<IDevice>("registerCallback", &IDevice::registerCallback),
                operation<IDevice>("unregisterCallback", &IDevice::unregisterCallback),
                operation<IDevice>("getFeatureKinds", &IDevice::getFeatureKinds),
                operation<IDevice>("getWirepathAddress", &IDevice::getWirepathAddress),
                operation<IDevice>("getManager", &IDevice::getManager),
                // Last: it ends the object (or drops the reference the test added).
                operation<IDevice>("Release", &IDisposable::Release),
            },
            {
            }};
}

// The device is the receiver of reports read from the hardware. Its list has no exception for this
// operation, so the delivery must trace as KRVDeviceCore::Device::OnReportDataReceived.
Table<IReportReaderCallback> table(Face<IReportReaderCallback>)
{
    return {{
                operation<IReportReaderCallback>("OnReportDataReceived", &IReportReaderCallback::OnReportDataReceived),
            },
            {
            }};
}

Table<IDeviceAttributes> table(Face<IDeviceAttributes>)
{
    // GetDeviceUsage makes an object that the caller has to give back, so its row brings its own
    // call, which releases the result if there is one. The other rows leave the call to the sweep.
    // With the exceptions in attributesTracing, SetDelayTime and IsConstant are the two rows that
    // have to trace.
    return {{
                operation<IDeviceAttributes>("GetDeviceCaps", &IDeviceAttributes::GetDeviceCaps),
                operation<IDeviceAttributes>("getInputCaps", &IDeviceAttributes::getInputCaps),
                operation<IDeviceAttributes>("getOutputCaps", &IDeviceAttributes::getOutputCaps),
                operation<IDeviceAttributes>("getFeatureCaps", &IDeviceAttributes::getFeatureCaps),
                operation<IDeviceAttributes>("getDelayTime", &IDeviceAttributes::getDelayTime),
                operation<IDeviceAttributes>("SetDelayTime", &IDeviceAttributes::SetDelayTime),
                operation<IDeviceAttributes>("hasUsage", &IDeviceAttributes::hasUsage),
                operation<IDeviceAttributes>("hasOwnPageUsage", &IDeviceAttributes::hasOwnPageUsage),
                operation<IDeviceAttributes>("HasBtnUsage", &IDeviceAttributes::HasBtnUsage),
                operation<IDeviceAttributes>("HasFFA0BtnUsage", &IDeviceAttributes::HasFFA0BtnUsage),
                operation<IDeviceAttributes>("hasValueUsage", &IDeviceAttributes::hasValueUsage),
                operation<IDeviceAttributes>("hasFFA0ValueUsage", &IDeviceAttributes::hasFFA0ValueUsage),
                operation<IDeviceAttributes>("GetDeviceUsage", &IDeviceAttributes::GetDeviceUsage, [](IDeviceAttributes& a) { if (IDeviceUsage* made = a.GetDeviceUsage(0)) made->Release(); }),
                operation<IDeviceAttributes>("IsConstant", &IDeviceAttributes::IsConstant),
            },
            {
            }};
}

// Many operations come in several overloads, and the cast in a row fixes the parameters and, for
// GetValue and GetValueArraySize, the return type as well. The overloads share one name in the log
// too, so an exception in usageTracing would cover all overloads of an operation at once.
Table<IDeviceUsage> table(Face<IDeviceUsage>)
{
    // Release ends the usage object, so a new row has to be put above it. The test hands this
    // table an object from GetDeviceUsage and does not release it itself; a second release would
    // act on an object that is gone.
    return {{
                operation<IDeviceUsage>("AddUsage", static_cast<void (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t)>(&IDeviceUsage::AddUsage)),
                operation<IDeviceUsage>("AddUsage", static_cast<void (IDeviceUsage::*)(uint16_t, uint16_t)>(&IDeviceUsage::AddUsage)),
                operation<IDeviceUsage>("AddUsage", static_cast<void (IDeviceUsage::*)(const UsageEntry&)>(&IDeviceUsage::AddUsage)),
                operation<IDeviceUsage>("FindUsage", &IDeviceUsage::FindUsage),
                operation<IDeviceUsage>("SetUsage", &IDeviceUsage::SetUsage),
                operation<IDeviceUsage>("SetOutputUsage", static_cast<DMResult (IDeviceUsage::*)(uint8_t, uint16_t, uint16_t, uint32_t)>(&IDeviceUsage::SetOutputUsage)),
                operation<IDeviceUsage>("SetOutputUsage", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t)>(&IDeviceUsage::SetOutputUsage)),
                operation<IDeviceUsage>("SetOutputUsage", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t)>(&IDeviceUsage::SetOutputUsage)),
                operation<IDeviceUsage>("SetOutputUsage", static_cast<DMResult (IDeviceUsage::*)(const UsageEntry&)>(&IDeviceUsage::SetOutputUsage)),
                operation<IDeviceUsage>("SetValue", static_cast<DMResult (IDeviceUsage::*)(const UsageEntry&)>(&IDeviceUsage::SetValue)),
                operation<IDeviceUsage>("SetValue", static_cast<DMResult (IDeviceUsage::*)(uint32_t)>(&IDeviceUsage::SetValue)),
                operation<IDeviceUsage>("SetOutputValue", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t)>(&IDeviceUsage::SetOutputValue)),
                operation<IDeviceUsage>("SetOutputValue", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t)>(&IDeviceUsage::SetOutputValue)),
                operation<IDeviceUsage>("SetOutputValue", static_cast<DMResult (IDeviceUsage::*)(const UsageEntry&)>(&IDeviceUsage::SetOutputValue)),
                operation<IDeviceUsage>("GetReportID", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint8_t*)>(&IDeviceUsage::GetReportID)),
                operation<IDeviceUsage>("GetReportID", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint8_t*)>(&IDeviceUsage::GetReportID)),
                operation<IDeviceUsage>("GetMaxUsageListLength", &IDeviceUsage::GetMaxUsageListLength),
                operation<IDeviceUsage>("GetUsages", static_cast<DMResult (IDeviceUsage::*)(uint16_t, USAGE*, uint32_t*, const uint8_t*, uint32_t)>(&IDeviceUsage::GetUsages)),
                operation<IDeviceUsage>("GetUsages", static_cast<DMResult (IDeviceUsage::*)(uint16_t, USAGE*, uint32_t*)>(&IDeviceUsage::GetUsages)),
                operation<IDeviceUsage>("GetUsage", &IDeviceUsage::GetUsage),
                operation<IDeviceUsage>("GetValue", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t*, const uint8_t*, uint32_t)>(&IDeviceUsage::GetValue)),
                operation<IDeviceUsage>("GetValue", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t*)>(&IDeviceUsage::GetValue)),
                operation<IDeviceUsage>("GetValue", static_cast<uint32_t (IDeviceUsage::*)()>(&IDeviceUsage::GetValue)),
                operation<IDeviceUsage>("GetValueArray", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint8_t*, uint16_t)>(&IDeviceUsage::GetValueArray)),
                operation<IDeviceUsage>("GetValueArray", static_cast<DMResult (IDeviceUsage::*)(uint8_t*, uint16_t)>(&IDeviceUsage::GetValueArray)),
                operation<IDeviceUsage>("GetValueArraySize", static_cast<uint32_t (IDeviceUsage::*)(uint16_t, uint16_t)>(&IDeviceUsage::GetValueArraySize)),
                operation<IDeviceUsage>("GetValueArraySize", static_cast<uint32_t (IDeviceUsage::*)()>(&IDeviceUsage::GetValueArraySize)),
                operation<IDeviceUsage>("GetData", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, const uint8_t*, uint32_t, uint32_t*)>(&IDeviceUsage::GetData)),
                operation<IDeviceUsage>("GetData", static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t*)>(&IDeviceUsage::GetData)),
                operation<IDeviceUsage>("GetMakeList", &IDeviceUsage::GetMakeList),
                operation<IDeviceUsage>("GetBreakList", &IDeviceUsage::GetBreakList),
                operation<IDeviceUsage>("GetMakeBreakList", &IDeviceUsage::GetMakeBreakList),
                operation<IDeviceUsage>("WriteReport", static_cast<DMResult (IDeviceUsage::*)(const uint8_t*, uint32_t)>(&IDeviceUsage::WriteReport)),
                operation<IDeviceUsage>("WriteReport", static_cast<DMResult (IDeviceUsage::*)()>(&IDeviceUsage::WriteReport)),
                operation<IDeviceUsage>("WriteRawOutput", &IDeviceUsage::WriteRawOutput),
                operation<IDeviceUsage>("WriteOutputControlTransfer", &IDeviceUsage::WriteOutputControlTransfer),
                operation<IDeviceUsage>("WriteReportWithDelay", &IDeviceUsage::WriteReportWithDelay),
                operation<IDeviceUsage>("GetReport", &IDeviceUsage::GetReport),
                operation<IDeviceUsage>("ReadFeature", static_cast<DMResult (IDeviceUsage::*)()>(&IDeviceUsage::ReadFeature)),
                operation<IDeviceUsage>("ReadFeature", static_cast<DMResult (IDeviceUsage::*)(uint8_t*, uint32_t)>(&IDeviceUsage::ReadFeature)),
                operation<IDeviceUsage>("ReadInput", static_cast<DMResult (IDeviceUsage::*)()>(&IDeviceUsage::ReadInput)),
                operation<IDeviceUsage>("ReadInput", static_cast<DMResult (IDeviceUsage::*)(uint8_t*, uint32_t)>(&IDeviceUsage::ReadInput)),
                // Last: it ends the object (or drops the reference the test added).
                operation<IDeviceUsage>("Release", &IDisposable::Release),
            },
            {
            }};
}

// None of these rows traces in the one class swept here; capabilitiesTracing excuses them by name.
// The closing Release also takes the place of a delete: the test passes in an object made with new
// and keeps no pointer to it.
Table<ICapabilities> table(Face<ICapabilities>)
{
    return {{
                operation<ICapabilities>("AddButtonCaps", &ICapabilities::AddButtonCaps),
                operation<ICapabilities>("AddValueCaps", &ICapabilities::AddValueCaps),
                operation<ICapabilities>("FindButtonCaps", &ICapabilities::FindButtonCaps),
                operation<ICapabilities>("FindValueCaps", &ICapabilities::FindValueCaps),
                operation<ICapabilities>("GetButtonCaps", &ICapabilities::GetButtonCaps),
                operation<ICapabilities>("GetValueCaps", &ICapabilities::GetValueCaps),
                operation<ICapabilities>("GetButtonCapsCount", &ICapabilities::GetButtonCapsCount),
                operation<ICapabilities>("GetValueCapsCount", &ICapabilities::GetValueCapsCount),
                // Last: it ends the object (or drops the reference the test added).
                operation<ICapabilities>("Release", &IDisposable::Release),
            },
            {
            }};
}

// The rows that hand out a device or a group bring their own call, because the result has to be
// given back through releaseHanded. The others, among them the registrations, leave the call and
// its arguments to the sweep. Release has to stay last, as the test uses the manager for every row
// before it.
Table<IDeviceManager> table(Face<IDeviceManager>)
{
    // The u on the zeros matters: a plain 0 could become an unsigned number or a null wchar_t
    // pointer equally well, so getDevice(0, &d) would be ambiguous between the first two
    // overloads, while 0u matches the number exactly. In the longest overload the third zero is
    // cast to unsigned short, the type its parameter has. The out pointers start as null, so a
    // getter that fails leaves nothing to release.
    return {{
                operation<IDeviceManager>("getDevice", static_cast<DMResult (IDeviceManager::*)(const wchar_t*, IDevice**)>(&IDeviceManager::getDevice), [](IDeviceManager& m) { IDevice* d = nullptr; m.getDevice(L"", &d); releaseHanded(d); }),
                operation<IDeviceManager>("getDevice", static_cast<DMResult (IDeviceManager::*)(unsigned int, IDevice**)>(&IDeviceManager::getDevice), [](IDeviceManager& m) { IDevice* d = nullptr; m.getDevice(0u, &d); releaseHanded(d); }),
                operation<IDeviceManager>("getDevice", static_cast<DMResult (IDeviceManager::*)(unsigned int, unsigned int, unsigned short, IDevice**)>(&IDeviceManager::getDevice), [](IDeviceManager& m) { IDevice* d = nullptr; m.getDevice(0u, 0u, static_cast<unsigned short>(0), &d); releaseHanded(d); }),
                operation<IDeviceManager>("getDevice", static_cast<DMResult (IDeviceManager::*)(unsigned int, unsigned int, IDevice**)>(&IDeviceManager::getDevice), [](IDeviceManager& m) { IDevice* d = nullptr; m.getDevice(0u, 0u, &d); releaseHanded(d); }),
                operation<IDeviceManager>("getRawDevice", &IDeviceManager::getRawDevice, [](IDeviceManager& m) { IDevice* d = nullptr; m.getRawDevice(L"", &d); releaseHanded(d); }),
                operation<IDeviceManager>("getDevices", static_cast<DMResult (IDeviceManager::*)(unsigned int, unsigned int, IDeviceGroup**)>(&IDeviceManager::getDevices), [](IDeviceManager& m) { IDeviceGroup* g = nullptr; m.getDevices(0u, 0u, &g); releaseHanded(g); }),
                operation<IDeviceManager>("getDevices", static_cast<DMResult (IDeviceManager::*)(unsigned int, IDeviceGroup**)>(&IDeviceManager::getDevices), [](IDeviceManager& m) { IDeviceGroup* g = nullptr; m.getDevices(0u, &g); releaseHanded(g); }),
                operation<IDeviceManager>("getDevices", static_cast<DMResult (IDeviceManager::*)(IDeviceGroup**)>(&IDeviceManager::getDevices), [](IDeviceManager& m) { IDeviceGroup* g = nullptr; m.getDevices(&g); releaseHanded(g); }),
                operation<IDeviceManager>("setOption", &IDeviceManager::setOption),
                operation<IDeviceManager>("getOption", &IDeviceManager::getOption),
                operation<IDeviceManager>("registerCallback", static_cast<DMResult (IDeviceManager::*)(IGenericDeviceCallback*)>(&IDeviceManager::registerCallback)),
                operation<IDeviceManager>("registerCallback", static_cast<DMResult (IDeviceManager::*)(IDeviceManagerCallback*)>(&IDeviceManager::registerCallback)),
                operation<IDeviceManager>("unregisterCallback", static_cast<DMResult (IDeviceManager::*)(IGenericDeviceCallback*)>(&IDeviceManager::unregisterCallback)),
                operation<IDeviceManager>("unregisterCallback", static_cast<DMResult (IDeviceManager::*)(IDeviceManagerCallback*)>(&IDeviceManager::unregisterCallback)),
                operation<IDeviceManager>("setDeviceFilterEnabled", &IDeviceManager::setDeviceFilterEnabled),
                operation<IDeviceManager>("getDeviceFilterEnabled", &IDeviceManager::getDeviceFilterEnabled),
                operation<IDeviceManager>("setCallControl", &IDeviceManager::setCallControl),
                // Last: it ends the object (or drops the reference the test added).
                operation<IDeviceManager>("Release", &IDisposable::Release),
            },
            {
            }};
}

// Of these operations dropDevice is the one that managerTracing excuses. The rest must trace under
// KRVDeviceCore::DeviceManager, the notifications included, even when no device is in the table
// and no callback is registered.
Table<IDeviceManagerInternal> table(Face<IDeviceManagerInternal>)
{
    // HandleWPDeviceNotification is given its arguments here, a null pointer and an empty string
    // among them. The test runs it on an empty device table with no callbacks, so the call can be
    // checked for its trace without anyone being told of a device.
    return {{
                operation<IDeviceManagerInternal>("getNonOperDeviceInfo", &IDeviceManagerInternal::getNonOperDeviceInfo),
                operation<IDeviceManagerInternal>("issueAPB", &IDeviceManagerInternal::issueAPB),
                operation<IDeviceManagerInternal>("cancelAPB", &IDeviceManagerInternal::cancelAPB),
                operation<IDeviceManagerInternal>("dropDevice", &IDeviceManagerInternal::dropDevice),
                operation<IDeviceManagerInternal>("notifyDeviceAdded", &IDeviceManagerInternal::notifyDeviceAdded),
                operation<IDeviceManagerInternal>("notifyDeviceRemoved", &IDeviceManagerInternal::notifyDeviceRemoved),
                operation<IDeviceManagerInternal>("HandleWPDeviceNotification", &IDeviceManagerInternal::HandleWPDeviceNotification, [](IDeviceManagerInternal& m) { m.HandleWPDeviceNotification(1, nullptr, L""); }),
            },
            {
            }};
}

// The table is kept apart from the public manager interface, but both are swept on the same
// manager object with the same list. A group is handed out by either overload and goes back at
// once, the same as with getDevices.
Table<KRVDeviceCore::IFilteredDeviceLists> table(Face<KRVDeviceCore::IFilteredDeviceLists>)
{
    return {{
                operation<KRVDeviceCore::IFilteredDeviceLists>("getDevicesFiltered", static_cast<DMResult (KRVDeviceCore::IFilteredDeviceLists::*)(bool, IDeviceGroup**)>(&KRVDeviceCore::IFilteredDeviceLists::getDevicesFiltered), [](KRVDeviceCore::IFilteredDeviceLists& m) { IDeviceGroup* g = nullptr; m.getDevicesFiltered(false, &g); releaseHanded(g); }),
                operation<KRVDeviceCore::IFilteredDeviceLists>("getDevicesFiltered", static_cast<DMResult (KRVDeviceCore::IFilteredDeviceLists::*)(unsigned int, unsigned int, bool, IDeviceGroup**)>(&KRVDeviceCore::IFilteredDeviceLists::getDevicesFiltered), [](KRVDeviceCore::IFilteredDeviceLists& m) { IDeviceGroup* g = nullptr; m.getDevicesFiltered(0u, 0u, false, &g); releaseHanded(g); }),
            },
            {
            }};
}

Table<IDeviceGroup> table(Face<IDeviceGroup>)
{
    // The device that next hands out is released in the row itself. That release is logged by the
    // device, not by the group, and so groupTracing names KRVDeviceCore::Device::Release among the
    // lines next writes. A null from next, as at the end of the list, is simply skipped.
    return {{
                operation<IDeviceGroup>("next", &IDeviceGroup::next, [](IDeviceGroup& g) { if (IDevice* handed = g.next()) handed->Release(); }),
                operation<IDeviceGroup>("count", &IDeviceGroup::count),
                // Last: it ends the object (or drops the reference the test added).
                operation<IDeviceGroup>("Release", &IDisposable::Release),
            },
            {
            }};
}

// There is no Release row, so the object can live on the stack of its test. Register stands before
// Unregister, so that the second is called after the first. All four rows must trace, as
// notificationTracing holds no exception.
Table<KRVHID::IDeviceNotification> table(Face<KRVHID::IDeviceNotification>)
{
    return {{
                operation<KRVHID::IDeviceNotification>("Init", &KRVHID::IDeviceNotification::Init),
                operation<KRVHID::IDeviceNotification>("HasArrived", &KRVHID::IDeviceNotification::HasArrived),
                operation<KRVHID::IDeviceNotification>("Register", &KRVHID::IDeviceNotification::Register),
                operation<KRVHID::IDeviceNotification>("Unregister", &KRVHID::IDeviceNotification::Unregister),
            },
            {
            }};
}



Traces deviceTracing()
{
    // The newer headset's device is the one swept with this list. That shows in the entry for
    // getFeatureKinds below: the device asks its host command, and the lines expected are those of
    // isSupported in BaseHostCommand2, not in the older command.
    Traces tracing{kLogger, {"KRVDeviceCore::Device"}};
    // Two rows of the device table share one expected name. dispose drops a reference by way of
    // Release, so both it and the closing Release row must write the pair of
    // KRVDeviceCore::Device::Release.
    tracing.tracedAs["dispose"] = "KRVDeviceCore::Device::Release";
    // Only the life cycle (addRef, Release, attach, detach), isSupported and
    // the report delivery trace; the getters and the registrations do not.
    for (const char* op : {"getParent", "getProductID", "getVendorID", "getVersionNumber", "getDevicePath",
                           "getDeviceID", "getDeviceName", "getProductName", "getManufacturerName", "getSerialNumber",
                           "isAttached", "getDeviceAttributes", "getHostCommand", "getDeviceEvents",
                           "getDeviceListener", "reservedQuery", "reservedRequest", "registerCallback",
                           "unregisterCallback", "getFeatureKinds", "getWirepathAddress", "getManager"})
        tracing.untraced[op] = "a device getter or registration: not traced";
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"getFeatureKinds"}, {"KRVDeviceCore::BaseHostCommand2::isSupported"});
    return tracing;
}

Traces attributesTracing()
{
    Traces tracing{kLogger, {"KRVDeviceCore::DeviceAttributes"}};
    // SetDelayTime is missing from this list on purpose of the check: it changes something and
    // must trace, while getDelayTime merely reads. IsConstant is the other row not excused. A new
    // getter that reads the stored capabilities without a trace has to be added here.
    for (const char* op : {"GetDeviceCaps", "getInputCaps", "getOutputCaps", "getFeatureCaps", "getDelayTime",
                           "hasUsage", "hasOwnPageUsage", "HasBtnUsage", "HasFFA0BtnUsage", "hasValueUsage",
                           "hasFFA0ValueUsage", "GetDeviceUsage"})
        tracing.untraced[op] = "a look-up in the capabilities read at start: not traced";
    return tracing;
}

Traces usageTracing()
{
    Traces tracing{kLogger, {"KRVDeviceCore::DeviceUsage"}};
    // An operation not named in these loops must write its own pair under DeviceUsage, and for an
    // overloaded name that holds for each overload. Both GetReportID overloads are covered by the
    // single entry here.
    for (const char* op : {"GetReportID", "GetMaxUsageListLength"})
        tracing.untraced[op] = "a look-up in the report descriptor: not traced";
    // The raw writes bypass the pair but not the log. The entry at the end gives
    // KRVDeviceCore::toDMResult as the function whose line appears. WriteReport and
    // WriteReportWithDelay are not excused and have to trace.
    for (const char* op : {"WriteRawOutput", "WriteOutputControlTransfer"})
        tracing.untraced[op] = "a raw write: only the write's own log line";
    // Unlike a device, whose Release traces, a usage object goes without a line. The same
    // operation name therefore needs a different treatment in each class, which is one reason why
    // the objects of the DeviceObjects test do not share a Traces list.
    tracing.untraced["Release"] = "destroys the object: not traced";
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"WriteRawOutput", "WriteOutputControlTransfer"}, {"KRVDeviceCore::toDMResult"});
    return tracing;
}

Traces capabilitiesTracing()
{
    Traces tracing{kLogger, {"KRVDeviceCore::Capabilities"}};
    // The list repeats the whole table of ICapabilities, so nothing is expected to trace. The
    // class above still has to be named: an operation added to the interface would be expected
    // under it until it is excused here.
    for (const char* op : {"AddButtonCaps", "AddValueCaps", "FindButtonCaps", "FindValueCaps", "GetButtonCaps",
                           "GetValueCaps", "GetButtonCapsCount", "GetValueCapsCount", "Release"})
        tracing.untraced[op] = "a capability list writes no log line";
    return tracing;
}

Traces groupTracing()
{
    Traces tracing{kLogger, {"KRVDeviceCore::DeviceGroup"}};
    // The three operations are the whole interface. That next still has an entry below is due to
    // its row in the table, which releases the device it was handed; the group writes nothing
    // itself.
    for (const char* op : {"next", "count", "Release"})
        tracing.untraced[op] = "a device list writes no log line";
    // What the untraced operations write: the operations they run, or lines of their own.
    writesThrough(tracing, {"next"}, {"KRVDeviceCore::Device::Release"});
    return tracing;
}

Traces managerTracing()
{
    Traces tracing{kLogger, {"KRVDeviceCore::DeviceManager"}};
    // The exception is made here and not in the interface's table, since it belongs to this
    // implementation. With it, dropDevice is the one operation of the manager's three interfaces
    // that needs no pair.
    tracing.untraced["dropDevice"] = "drops a device from the table (a try of the devices lock): traces nothing";
    return tracing;
}

Traces notificationTracing()
{
    // The logger is "<>" and the class lives in the KRVHID namespace, so neither matches the other
    // lists. With no exceptions, the four rows are expected under their plain names, for example
    // KRVHID::DeviceNotification::Init.
    return Traces{"<>", {"KRVHID::DeviceNotification"}};
}

// clang-format on

// What the running test swept, recorded in its report as the property
// "swept" (the classes, as their objects' types name them, joined by ", "):
// the factory's list below is checked against it.
void recordSwept(const std::type_info& type)
{
    // The map is static because a test calls this once for each face it sweeps, and the property
    // has to hold the classes of all those calls. The key is the test, so that tests run in one
    // program do not mix their classes.
    static std::map<std::string, std::set<std::string>> swept;
    // Outside a running test there is no test to attach a property to and the pointer is null; the
    // call then does nothing.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return;
    // The key has the form suite, dot, test name, as in DeviceSlotSweep.NewerHostCommand. That is
    // the form the filter of GoogleTest takes and the one sweptByTest builds from the report, so
    // the three have to stay alike.
    std::set<std::string>& classes = swept[std::string(test->test_suite_name()) + "." + test->name()];
    classes.insert(className(type));
    std::string joined;
    for (const auto& name : classes)
        joined += (joined.empty() ? "" : ", ") + name;
    // Recording a property again under the same key replaces its value, so the whole list is
    // written each time. After a first class the property is "A"; after a second it is "A, B". A
    // class swept through ten interfaces appears once, because the set drops repeats, and the
    // names come in sorted order.
    testing::Test::RecordProperty("swept", joined);
}

// The implementation seen through one interface, the interface's table
// applied to it.
template <class I, class C>
void sweepFace(const char* face, C& implementation, const Traces& traces, krvtest::LogCapture& log)
{
    // The reference is to a class with virtual functions, so typeid gives the type of the actual
    // object and not the declared type. The engine, held as an IWPSettings reference, is thus
    // recorded as its real class, and a family listener under its own name and not its base's.
    // Recording comes first: the table may end the object.
    recordSwept(typeid(implementation));
    // The empty Face<I> value carries no data; its type selects the overload of table. The
    // overloads in this unnamed namespace must be declared above this template, since look-up
    // through the argument does not reach them. The cast gives the part of the object that belongs
    // to I, with that interface's own virtual table; that is what makes each face a separate check
    // of the same object.
    sweepTable<I>(face, static_cast<I&>(implementation), table(Face<I>{}), traces, log);
}

// A fresh object for its Release, which ends it.
template <class C>
void sweepRelease(C* fresh, const Traces& tracing, krvtest::LogCapture& log)
{
    // The release gets an object of its own because the implementation under test is still needed,
    // by its rig or by its owner. Ownership passes in with the pointer: the Release row ends the
    // object, so the caller must not use or free it afterwards. Callers pass the result of new, or
    // of make, directly and keep no copy.
    sweepFace<IDisposable>("IDisposable", *fresh, tracing, log);
}

// The newer command on an attached simulated newer headset; the Wirepath
// engine's waits run on the bus's clock.
struct NewerCommandRig {
    NewerCommandRig()
    {
        // The clock is set before the headset is attached, so that a wait begun while attaching
        // already follows the simulated bus. Set afterwards, it would reach just the waits that
        // come later.
        rig.command->setWirepathWaitClock(krvtest::busSettledClock(rig.bus.bus()));
        rig.attach();
    }
    // The rig holds the bus, the device and the command that the tests borrow as r.rig.bus,
    // r.rig.device and r.rig.command. Those are for use while this object lives; a test that ends
    // one of them would leave the rig with something already gone.
    krvtest::hostcommand::HeadsetRig rig;
};

// One object is swept through each of its interfaces in turn, with a single list of exceptions.
// The interfaces are faces of the same command, so what one call changes is still changed for the
// next, and the simulated headset stays attached throughout.
TEST(DeviceSlotSweep, NewerHostCommand)
{
#if !(defined(__x86_64__) || defined(__i386__))
    // In the Itanium layout on x86, a pointer to a virtual member function holds the slot's byte
    // offset plus one: slot 3 of a table with 8-byte entries is 3 * 8 + 1 = 25. ARM targets keep
    // the virtual mark elsewhere, so the same arithmetic would give wrong slots there. The test
    // then reports itself as skipped instead of failing.
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    // The capture and the loggers are declared before the rig. Locals are destroyed in reverse
    // order, so the rig is taken down while both still exist, and the lines it writes on the way
    // have somewhere to go.
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    NewerCommandRig r;
    KRVDeviceCore::BaseHostCommand2& command = *r.rig.command;
    // The list is kept in a variable instead of being built anew for each face, because the check
    // at the end of the test has to look at the same object that was handed to the sweeps.
    const Traces tracing = newerCommandTracing();
    // The template argument chooses the table and the cast, and the string is the name of the face
    // passed to the sweep. The two are given separately, so a copied line needs both changed. An
    // interface the command gains needs a line in this block as well as a table.
    sweepFace<IHostCommand>("IHostCommand", command, tracing, log);
    sweepFace<IDeviceSettings>("IDeviceSettings", command, tracing, log);
    sweepFace<IHostCommandExt>("IHostCommandExt", command, tracing, log);
    sweepFace<IAdvanceSettings>("IAdvanceSettings", command, tracing, log);
    sweepFace<IHostCommandInit>("IHostCommandInit", command, tracing, log);
    sweepFace<IDisplayDeviceCommand>("IDisplayDeviceCommand", command, tracing, log);
    sweepFace<IHostCommandInternal>("IHostCommandInternal", command, tracing, log);
    // The table for this face is in this program and not in the shared header. The order of the
    // faces is free up to the release, as none of the tables used on the command is meant to end
    // it.
    sweepFace<IHostCommandInternal2>("IHostCommandInternal2", command, tracing, log);
    sweepFace<IVOIPCall>("IVOIPCall", command, tracing, log);
    sweepFace<IMOCCommand>("IMOCCommand", command, tracing, log);
    sweepFace<IMOCCommandExt>("IMOCCommandExt", command, tracing, log);
    sweepFace<IPeripheralDevice>("IPeripheralDevice", command, tracing, log);
    sweepFace<IDeviceSettingsExt>("IDeviceSettingsExt", command, tracing, log);
    // The face where both kinds of expectation meet: its product and model operations trace as the
    // command's own, its set ID, bootloader, language and component version ones as the engine's X
    // operations.
    sweepFace<IDeviceExtendedInfo>("IDeviceExtendedInfo", command, tracing, log);
    // The interface is qualified in the template argument because it lives in the library's
    // namespace, unlike those of the public headers. The face name leaves the namespace out.
    sweepFace<KRVDeviceCore::IDSPTuningCommand>("IDSPTuningCommand", command, tracing, log);
    sweepFace<IATDCommand>("IATDCommand", command, tracing, log);
    sweepFace<IQuillonCommand>("IQuillonCommand", command, tracing, log);
    sweepFace<IAdvanceSettingsExt>("IAdvanceSettingsExt", command, tracing, log);
    // A second command on the same device is made for this. Releasing the rig's own command would
    // destroy the engine and the object the rig still holds. The new one takes its engine with it
    // when it goes, which gives the destructor lines that newerCommandTracing names for Release.
    sweepRelease(new KRVDeviceCore::BaseHostCommand2(r.rig.device, nullptr), tracing, log);
    // This comes after the last sweep because the entries are met by different faces, and the one
    // for Release is not reached until sweepRelease. Asked earlier, entries for faces still to
    // come would count as not met.
    expectEveryEntryMet(tracing);
#endif
}

// The engine is swept as the command holds it, not built by itself, so its requests go to the
// attached simulated headset. Its shared interfaces use the same tables as the command's; the
// different expectations come from engineTracing alone.
TEST(DeviceSlotSweep, WirepathEngine)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    NewerCommandRig r;
    // The reference has the interface's type, and the casts in the sweeps go from there to the
    // other faces. The engine stays the property of the command, so the test must not end it, and
    // the rig has to outlive this reference.
    IWPSettings& engine = r.rig.command->wirepathInterface();
    const Traces tracing = engineTracing();
    // The first row here is Release. That is possible because the engine's Release frees nothing,
    // so the remaining rows and the faces below still have a live object.
    sweepFace<IWPSettings>("IWPSettings", engine, tracing, log);
    sweepFace<IWPMetadata>("IWPMetadata", engine, tracing, log);
    sweepFace<IWPRequest>("IWPRequest", engine, tracing, log);
    sweepFace<IWPResponse>("IWPResponse", engine, tracing, log);
    sweepFace<IDeviceSettings>("IDeviceSettings", engine, tracing, log);
    sweepFace<IAdvanceSettings>("IAdvanceSettings", engine, tracing, log);
    sweepFace<IHostCommandExt>("IHostCommandExt", engine, tracing, log);
    sweepFace<IDeviceCookie>("IDeviceCookie", engine, tracing, log);
    sweepFace<IWPCommands>("IWPCommands", engine, tracing, log);
    // There is no sweepRelease in this test: Release was covered by the tables themselves, and a
    // separate engine without its command is not made. The end of the engine is seen in
    // NewerHostCommand, where releasing a command writes the engine's destructor lines.
    expectEveryEntryMet(tracing);
#endif
}

// The newer decoder is swept through its event interfaces. Compared with OlderDeviceEvents below,
// it adds audio intelligence, link quality and Quillon events and has no firmware-update face, and
// there is no query object to sweep, since its getInterfaceQuery gives null.
TEST(DeviceSlotSweep, NewerDeviceEvents)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    krvtest::events2::NewerRig rig;
    KRVDeviceCore::BaseDeviceEvents2& events = *rig.events;
    const Traces tracing = newerEventsTracing();
    sweepFace<IDeviceEvents>("IDeviceEvents", events, tracing, log);
    sweepFace<IDeviceEventsExt>("IDeviceEventsExt", events, tracing, log);
    sweepFace<IBaseEvents>("IBaseEvents", events, tracing, log);
    sweepFace<IMobilePresenceEvents>("IMobilePresenceEvents", events, tracing, log);
    sweepFace<IMOCEvents>("IMOCEvents", events, tracing, log);
    sweepFace<IHIDPipeEvents>("IHIDPipeEvents", events, tracing, log);
    sweepFace<IAudioSenseEvents>("IAudioSenseEvents", events, tracing, log);
    // This face, link quality and Quillon are the ones here whose tables are in this program; the
    // others come from the shared header. Their rows register and remove subscriber(), so the
    // decoder is left without that subscriber when the test goes on.
    sweepFace<IAudioIntelligenceEvents>("IAudioIntelligenceEvents", events, tracing, log);
    sweepFace<IMOCEventsExt>("IMOCEventsExt", events, tracing, log);
    sweepFace<ILinkQualityEvents>("ILinkQualityEvents", events, tracing, log);
    sweepFace<IQuillonEvents>("IQuillonEvents", events, tracing, log);
    // The fresh decoder is built on the device of the rig, next to the one the rig already has
    // there. The device is just borrowed: it is still in use by the rig after the new decoder has
    // been released.
    sweepRelease(new KRVDeviceCore::BaseDeviceEvents2(rig.device), tracing, log);
    expectEveryEntryMet(tracing);
#endif
}

// The older decoder on a simulated older headset.
struct OlderEventsRig {
    // The device is put together by hand, from the inside out: first a simulated headset on the
    // bus, then the opened device, its attributes, its host command and last the decoder. The
    // command and the decoder take the device as an argument, so they cannot come earlier.
    OlderEventsRig()
    {
        model = bus->plug(sim::headset::olderHeadsetConfig("older", 0xAD99));
        headset = std::make_shared<sim::headset::OlderHeadset>(*model, sim::headset::OlderHeadsetOptions{});
        // The headset is set as responder before the device is opened, so that a request sent
        // during the steps that follow already finds something to answer it. The rig keeps its own
        // shared pointer to the headset as well.
        model->setResponder(headset);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        // The deleter makes the shared pointer call the object's release instead of delete, as the
        // object is held through a disposable interface. A plain shared pointer would end it in a
        // different way from the rest of the library.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(new KRVDeviceCore::BaseHostCommand(device),
                                                                       IDisposableDeleter()));
        // The raw pointer is for the test, which needs the concrete class to reach every face.
        // Ownership goes to the device in the next statement, so events must not be released by
        // the rig or by the test.
        events = new KRVDeviceCore::BaseDeviceEvents(device);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
    }
    ~OlderEventsRig()
    {
        // The body of a destructor runs before the members are destroyed, so the bus, the model
        // and the headset still exist while the device detaches and is released. Release follows
        // detach: after it the pointer, and with it the decoder and the command the device owns,
        // may be gone.
        device->detach();
        device->Release();
    }
    // Declared first and therefore destroyed last, after the headset and the model that were
    // plugged into it.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::OlderHeadset> headset;
    // A counted pointer held by hand: the rig's one reference is given up in the destructor. Both
    // pointers start as null so that they have a defined value until the constructor's body fills
    // them.
    KRVDeviceCore::Device* device = nullptr;
    KRVDeviceCore::BaseDeviceEvents* events = nullptr;
};

TEST(DeviceSlotSweep, OlderDeviceEvents)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    OlderEventsRig rig;
    KRVDeviceCore::BaseDeviceEvents& events = *rig.events;
    // The list comes from the shared header and is not built here, since the family decoders use
    // it too. Changing it would change what their sweeps expect as well.
    const Traces tracing = olderEventsTracing();
    sweepFace<IDeviceEvents>("IDeviceEvents", events, tracing, log);
    sweepFace<IDeviceEventsExt>("IDeviceEventsExt", events, tracing, log);
    sweepFace<IBaseEvents>("IBaseEvents", events, tracing, log);
    sweepFace<IMobilePresenceEvents>("IMobilePresenceEvents", events, tracing, log);
    sweepFace<IMOCEvents>("IMOCEvents", events, tracing, log);
    sweepFace<IMOCEventsExt>("IMOCEventsExt", events, tracing, log);
    sweepFace<IHIDPipeEvents>("IHIDPipeEvents", events, tracing, log);
    sweepFace<IAudioSenseEvents>("IAudioSenseEvents", events, tracing, log);
    // The older decoder's own addition; the newer one is not swept through this face.
    sweepFace<KRVDeviceCore::IDFUEvents>("IDFUEvents", events, tracing, log);
    // The query object is a different object from the decoder, with a class of its own, so it is
    // swept with the empty list. The decoder's exceptions would not fit it, and its rows bring
    // their reasons from the table. The pointer is used unchecked because the older decoder is
    // expected to have a query object.
    sweepFace<IDeviceEventsQuery>("IDeviceEventsQuery", *events.getInterfaceQuery(), queryTracing(), log);
    sweepRelease(new KRVDeviceCore::BaseDeviceEvents(rig.device), tracing, log);
    expectEveryEntryMet(tracing);
#endif
}

// A listener on a device of fakes (the older command with the listeners'
// operations recorded), its mute pacing in the test's hands.
template <class L>
struct ListenerRig {
    // Device and command point to each other. The members are built in the order they are
    // declared, so the device can take the attributes and the command can take the device, but the
    // way back from device to command has to wait for the body.
    ListenerRig() : device(&attributes, L"device-1"), command(&device)
    {
        // These capabilities are set before make is called, so a listener that reads them while it
        // is built finds them in place. Building a listener in the constructor of the rig would be
        // too early.
        attributes.caps.usagePage = 0xFFA0;
        attributes.olderButtons.insert({0xB5, 2});
        device.command = &command;
    }
    // The caller owns the result. The sweeps use it twice: once for the listener that goes through
    // all faces, held by a pointer that releases it, and once for the extra one that sweepRelease
    // ends. Both sit on the same device and the same pacing.
    L* make() { return new L(&device, pacing.seam()); }
    // The order of these four members is the order of their construction, and the constructor
    // depends on it: device takes the address of attributes, command that of device. A listener
    // refers to device and pacing, so it has to be gone before the rig is.
    krvtest::hostcommand::FakeAttributes attributes;
    krvtest::listeners::ListenerDevice device;
    krvtest::listeners::RecordingCommand command;
    krvtest::listeners::Pacing pacing;
};

// The faces every listener has.
template <class L>
void sweepListener(L& listener, const Traces& tracing, krvtest::LogCapture& log)
{
    // A face belongs here if each of the older, the display and the newer listener is swept
    // through it. Faces that some lack are swept by their own callers after this call. The release
    // is left out as well, since it needs a listener of its own.
    sweepFace<IDeviceListener>("IDeviceListener", listener, tracing, log);
    sweepFace<IDeviceEventsCallback>("IDeviceEventsCallback", listener, tracing, log);
    sweepFace<IDeviceEventsExtCallback>("IDeviceEventsExtCallback", listener, tracing, log);
    sweepFace<IBaseEventsCallback>("IBaseEventsCallback", listener, tracing, log);
    sweepFace<IMobilePresenceEventsCallback>("IMobilePresenceEventsCallback", listener, tracing, log);
    // The listener hands out its query object, which is swept in its place with the empty list.
    // The result is used without a check, so a listener without a query object cannot go through
    // this function as it is.
    sweepFace<IDeviceListenerQuery>("IDeviceListenerQuery", *listener.getInterfaceQuery(), queryTracing(), log);
}

// The older listener's sweep, for it and the family listener built on it.
template <class L>
void sweepOlderListener(const Traces& tracing)
{
    // The list of expectations is a parameter because a family may differ from its base in single
    // operations, while the steps are the same. The class is a template argument, and the object's
    // own type is what gets recorded as swept.
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    ListenerRig<L> rig;
    // The listener is declared after the rig and so is released before it, while the device, the
    // command and the pacing it uses still exist. The deleter calls Release, the way a listener is
    // ended elsewhere in the library.
    std::unique_ptr<L, IDisposableDeleter> listener(rig.make());
    sweepListener(*listener, tracing, log);
    sweepRelease(rig.make(), tracing, log);
    expectEveryEntryMet(tracing);
}

// The display listener's sweep, for it and the family listeners built on it.
template <class L>
void sweepDisplayListener(const Traces& tracing)
{
    // The same course as for the older listener with three faces more. Keeping it in one function
    // means that a face added for the display listener is checked for the family listeners built
    // on it at the same time.
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    ListenerRig<L> rig;
    std::unique_ptr<L, IDisposableDeleter> listener(rig.make());
    // The common faces come first. Their event rows are excused in the display listener's list, so
    // the same calls that must trace on a plain listener are checked here against other
    // expectations.
    sweepListener(*listener, tracing, log);
    sweepFace<IDisplayDeviceListener>("IDisplayDeviceListener", *listener, tracing, log);
    sweepFace<IHIDPipeEventsCallback>("IHIDPipeEventsCallback", *listener, tracing, log);
    // This face goes with the last entry of displayListenerTracing: the listener receives keys
    // here, and the sweepRelease below is where its cancelled subscription as a receiver becomes
    // visible.
    sweepFace<IDialedKeyReceiver>("IDialedKeyReceiver", *listener, tracing, log);
    sweepRelease(rig.make(), tracing, log);
    expectEveryEntryMet(tracing);
}

TEST(DeviceSlotSweep, DeviceListener)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    // The base listener is swept with the unchanged list. What a family listener changes is stated
    // in that family's test, so this one shows the starting point.
    sweepOlderListener<KRVDeviceCore::BaseDeviceListener>(listenerTracing());
#endif
}

TEST(DeviceSlotSweep, VardelDeviceListener)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    Traces tracing = listenerTracing();
    // Setting one entry is enough, because the family overrides one operation in a way that shows
    // in the log. The inherited ones still trace under KRVDeviceCore::BaseDeviceListener, the
    // class left in the list. Without this entry the sweep would wait for a setMute pair that the
    // refusal does not write.
    tracing.untraced["setMute"] = "the family's override refuses at once (5), without a trace";
    sweepOlderListener<KRVDeviceCore::VardelDeviceListener>(tracing);
#endif
}

TEST(DeviceSlotSweep, DisplayDeviceListener)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    // The display listener gets a separate function and not sweepOlderListener, both for its
    // additional faces and because nearly everything the plain listener traces is traced elsewhere
    // or not at all here.
    sweepDisplayListener<KRVDeviceCore::BaseDisplayDeviceListener>(displayListenerTracing());
#endif
}

TEST(DeviceSlotSweep, TamberDeviceListener)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    // The family is swept with the display listener's list as it stands, so its listener is
    // expected to log exactly like the base. An override that traces differently would need a
    // changed copy, in the way VardelDeviceListener does it.
    sweepDisplayListener<KRVDeviceCore::TamberDeviceListener>(displayListenerTracing());
#endif
}

// Its presence override sends through the display listener's, which traces
// under the encoder's name as the display listener's list says.
TEST(DeviceSlotSweep, OlindDeviceListener)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    sweepDisplayListener<KRVDeviceCore::OlindDeviceListener>(displayListenerTracing());
#endif
}

// Written out and not put in a template, since no other class shares this set of faces. It takes
// the rig and the common faces from the older listeners and adds the audio, Brannock and Quillon
// ones.
TEST(DeviceSlotSweep, NewerDeviceListener)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    ListenerRig<KRVDeviceCore::BaseDeviceListener2> rig;
    // The type is spelled out because the test needs the concrete class: the additional faces
    // below are reached by a cast from it, and typeid then records this class for the check of the
    // factory's list.
    std::unique_ptr<KRVDeviceCore::BaseDeviceListener2, IDisposableDeleter> listener(rig.make());
    const Traces tracing = newerListenerTracing();
    sweepListener(*listener, tracing, log);
    sweepFace<IAudioIntelligenceEventsCallback>("IAudioIntelligenceEventsCallback", *listener, tracing, log);
    sweepFace<IBrannockListener>("IBrannockListener", *listener, tracing, log);
    sweepFace<IQuillonEventsCallback>("IQuillonEventsCallback", *listener, tracing, log);
    // Its registration slots share their names with the listener's; they
    // reach the Quillon relay's own list.
    Traces quillon = tracing;
    // Taking a copy leaves the original list as it was for the IDeviceListener face, where
    // registerCallback is expected from the list of IDeviceListenerCallback. Changing the original
    // before or after would make one of the two faces fail, since both look up the same operation
    // name.
    quillon.tracedAs["registerCallback"] = observerList("IQuillonListenerCallback", "subscribe");
    quillon.tracedAs["unregisterCallback"] = observerList("IQuillonListenerCallback", "cancel_subscription");
    sweepFace<IQuillonListener>("IQuillonListener", *listener, quillon, log);
    // The release goes back to the original list, which renames it to the destructor of
    // BaseDeviceListener2. The closing check is made on that list too, not on the Quillon copy,
    // which served a single face.
    sweepRelease(rig.make(), tracing, log);
    expectEveryEntryMet(tracing);
#endif
}

// The device object of an attached simulated newer headset, its attributes,
// a usage object and a capability list of its own.
TEST(DeviceSlotSweep, DeviceObjects)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    // One rig serves four kinds of object here, so the order of the sweeps matters more than in
    // the tests above: the objects that depend on the device come before the device's own table,
    // which detaches it.
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({kLogger});
    NewerCommandRig r;
    KRVDeviceCore::Device& device = *r.rig.device;
    IDeviceAttributes* attributes = nullptr;
    // An assertion and not an expectation: the pointer is dereferenced further down, so the test
    // has to stop if the device gives out no attributes.
    ASSERT_EQ(device.getDeviceAttributes(&attributes), DM_RESULT_SUCCESS);
    // Each class has its own list because the same names mean different things. Release traces for
    // the device but not for a usage object, a capability list or a group, and one list can say
    // just one thing about an operation.
    const Traces attributesTraces = attributesTracing();
    const Traces usageTraces = usageTracing();
    const Traces capabilitiesTraces = capabilitiesTracing();
    const Traces deviceTraces = deviceTracing();
    const Traces groupTraces = groupTracing();
    sweepFace<IDeviceAttributes>("IDeviceAttributes", *attributes, attributesTraces, log);
    // The usage object is made for this line and ended by the last row of its table, so no pointer
    // to it is kept. The argument differs from the 0 that the attributes' own row passes; that row
    // makes another object and gives it back itself.
    sweepFace<IDeviceUsage>("IDeviceUsage", *attributes->GetDeviceUsage(1), usageTraces, log);
    // The object is made with new and not freed here, because the Release row at the end of the
    // table does that. On the stack, it would be ended twice.
    sweepFace<ICapabilities>("ICapabilities", *new KRVDeviceCore::Capabilities, capabilitiesTraces, log);
    sweepFace<IReportReaderCallback>("IReportReaderCallback", device, deviceTraces, log);
    // The reference its rows end with: dispose and Release drop one each, addRef adds one.
    device.addRef();
    // With n references before the addRef above, there are n + 1 at the start of the table. Its
    // addRef row makes n + 2, dispose brings that back to n + 1 and the last Release to n. The
    // rig's own reference is thus still there afterwards, and the device can be used for the group
    // below.
    sweepFace<IDevice>("IDevice", device, deviceTraces, log);
    IDevice* listed = r.rig.device;
    // This reference is meant for the group. The row for next releases the device it is handed,
    // and without an additional reference the count would fall below what the rig relies on.
    listed->addRef();
    sweepFace<IDeviceGroup>("IDeviceGroup", *new KRVDeviceCore::DeviceGroup({listed}), groupTraces, log);
    // The lists are checked together at the end. That is possible because each was met by one kind
    // of object, and the loop goes over pointers so that the very lists used above are looked at
    // and not copies.
    for (const Traces* traces : {&attributesTraces, &usageTraces, &capabilitiesTraces, &deviceTraces, &groupTraces})
        expectEveryEntryMet(*traces);
#endif
}

// The device manager on a simulated bus with an empty device table and no
// callbacks (a neutral arrival reaches nobody); its Release comes last.
class DeviceManagerSlotSweep : public krvtest::manager::ManagerTest {};

// Three interfaces of one manager are swept with one list. The fixture supplies the log, the
// manager pointer and impl(), so there is no capture to declare here, and the bus it sets up stays
// in place until the test has ended.
TEST_F(DeviceManagerSlotSweep, DeviceManager)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    krvtest::ComponentLoggers loggers({kLogger});
    // The test stops if no manager is handed out, since the sweeps below work on that object
    // through impl().
    ASSERT_EQ(0, getDeviceManager(&manager));
    const Traces traces = managerTracing();
    sweepFace<IDeviceManagerInternal>("IDeviceManagerInternal", impl(), traces, log);
    sweepFace<KRVDeviceCore::IFilteredDeviceLists>("IFilteredDeviceLists", impl(), traces, log);
    // This face has to be the last of the three: its table ends with Release, and after that row
    // impl() no longer refers to a live manager. A further face would have to go above this line.
    sweepFace<IDeviceManager>("IDeviceManager", impl(), traces, log);
    manager = nullptr; // released by the sweep's last row
    // The lists are separate from the manager, so this check can still be made although the
    // manager has been released by now.
    expectEveryEntryMet(traces);
#endif
}

// The tests a report of this program names, each with the classes its
// property "swept" lists.
std::map<std::string, std::set<std::string>> sweptByTest(const std::filesystem::path& report)
{
    // An empty map is the answer to every kind of failure to read the report. The caller then
    // finds none of its tests in it and fails with the name of the first one missing, so the
    // failure does not pass unnoticed.
    std::map<std::string, std::set<std::string>> swept;
    std::ifstream in(report, std::ios::binary);
    // The last argument turns off exceptions. A missing, empty or damaged file gives a discarded
    // value, which the next line tests for before anything is read from it.
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.contains("testsuites"))
        return swept;
    // The report has two levels: an array of suites, and in each an array of its tests under the
    // key "testsuite". A property recorded by a test appears as a member of that test's object, so
    // it can be read by its name like the built-in ones.
    for (const auto& suite : json.at("testsuites"))
        for (const auto& test : suite.value("testsuite", nlohmann::json::array())) {
            // The entry is made even if the test recorded nothing. The caller can therefore tell a
            // test that is not in the report from one that ran and swept no such class, and has a
            // message for each.
            std::set<std::string>& classes = swept[suite.value("name", "") + "." + test.value("name", "")];
            const std::string list = test.value("swept", "");
            for (size_t start = 0; start < list.size();) {
                // For "A, BC" the first separator is at 1, so "A" is taken and start moves to 3.
                // From there nothing is found; std::min turns that into the length 5, "BC" is
                // taken, and start becomes 7, which ends the loop. The 2 is the length of the
                // separator. A name that contained a comma and a space would be split, so class
                // names must not.
                const size_t end = std::min(list.find(", ", start), list.size());
                classes.insert(list.substr(start, end - start));
                start = end + 2;
            }
        }
    return swept;
}

// The family sweep leaves these classes of the handler factory to this
// program: each names a test of it that sweeps an object of that very class.
// What a test sweeps is recorded where it runs: the named tests run here
// again, in a program of their own, and their report is read back.
TEST(DeviceSlotSweep, TheFactorysClassesLeftToItHaveTheirTests)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    // The exclusion text of a listed class is both a reason for the reader and data for this test:
    // what follows the prefix has to be the full name of a test.
    const std::string prefix = "swept by ";
    // rfind with position 0 can match at the very start and nowhere else. From "swept by
    // DeviceSlotSweep.NewerHostCommand" the 9 characters of the prefix are cut and the test's name
    // remains. A text without the prefix gives an empty string, which is no test in the report, so
    // the assertion below fails and shows the text.
    const auto testOf = [&](const Listed& excluded) {
        return excluded.exclusion.rfind(prefix, 0) == 0 ? excluded.exclusion.substr(prefix.size()) : std::string();
    };
    std::string filter;
    // GoogleTest takes a colon between patterns as "or", so the program runs each named test.
    // Several classes may name the same test; it then stands in the filter more than once but
    // still runs once. The filter also keeps this test, unless it were named, from starting itself
    // again in the new program.
    for (const auto& excluded : krvtest::factory::sweptWithTheDeviceObjects())
        filter += (filter.empty() ? "" : ":") + testOf(excluded);
    // The folder exists for as long as this variable does, so the report has to be read before the
    // end of the test, as it is below.
    krvtest::TempDir folder;
    const std::filesystem::path report = folder / "swept.json";
    std::string output;
    // The program by its own path: the sweeps read its symbols by that name.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // An expectation, so the test goes on after a failed run. The report is still read then, and
    // the loop adds which classes were not covered, next to the output of the program shown here.
    EXPECT_EQ(0, krvtest::runProgram({program, "--gtest_filter=" + filter,
                                      "--gtest_output=json:" + report.string()},
                                     &output))
        << "the named sweeps failed:\n" << output;
    const auto swept = sweptByTest(report);
    // The same list is gone through a second time, now to compare. The first pass was needed to
    // know what to run, and there is no result for a class until the whole run is over.
    for (const auto& excluded : krvtest::factory::sweptWithTheDeviceObjects()) {
        // The name from the exclusion text is compared with the key that sweptByTest built, letter
        // for letter. A renamed test is therefore noticed here until the factory's list is brought
        // up to date.
        const auto found = swept.find(testOf(excluded));
        // This has to be an assertion, as the next line reads through the iterator. It ends the
        // test at the first class without a test, so classes after it in the list are not reported
        // in that run.
        ASSERT_NE(found, swept.end()) << excluded.name << ": " << excluded.exclusion << " is no test of this program";
        // What counts is the type of the object that was swept, as recorded in the other program.
        // A test that sweeps just a base class does not cover a class derived from it, even if the
        // derived one adds nothing.
        EXPECT_TRUE(found->second.count(excluded.type))
            << excluded.name << ": " << excluded.exclusion << " sweeps no " << excluded.type;
    }
#endif
}

TEST(DeviceSlotSweep, DeviceNotification)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    // The simulated bus is set up before the notification is made and, being declared first, is
    // taken down after it is gone. The notification thus meets the simulated bus for its whole
    // life.
    platform::hid::testhooks::ScopedSimBus bus;
    krvtest::LogCapture log;
    // The name has to be the one notificationTracing gives. With kLogger here, as in the other
    // tests, the sweep would look under a logger that this test did not name.
    krvtest::ComponentLoggers loggers({"<>"});
    KRVHID::DeviceNotification notification(L"HIDWindow", platform::hid::kHidInterfaceClass);
    // The notification is a local object and has no Release row to end it. Its list is built in
    // place because nothing needs it afterwards: it has no exceptions or renamed operations, so
    // there are no entries for a closing check.
    sweepFace<KRVHID::IDeviceNotification>("IDeviceNotification", notification, notificationTracing(), log);
#endif
}

} // namespace
