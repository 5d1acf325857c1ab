// The operations of the older command that this class does not offer yet:
// each answers 5 (false for the state queries).

#include "devicecore/commands/base_host_command.h"

namespace KRVDeviceCore {

namespace {
constexpr DMResult kNotSupported = DM_RESULT_NOT_SUPPORTED;
} // namespace

DMResult BaseHostCommand::setSerialNumber(int32_t, const uint8_t*, int32_t) { return kNotSupported; }

// --- IHostCommandExt ---
DMResult BaseHostCommand::getBatteryLevel(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::getHeadsetsInConference(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setHeadsetMute(bool) { return kNotSupported; }
DMResult BaseHostCommand::getHeadsetType(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::sendVersionRequest() { return kNotSupported; }
DMResult BaseHostCommand::setActiveLink(uint32_t, bool) { return kNotSupported; }
DMResult BaseHostCommand::isLineActive(uint32_t, bool*) { return kNotSupported; }
DMResult BaseHostCommand::isLineConnected(uint32_t, bool*) { return kNotSupported; }
DMResult BaseHostCommand::hold(uint32_t, bool) { return kNotSupported; }
DMResult BaseHostCommand::getHoldState(uint32_t, bool*) { return kNotSupported; }
DMResult BaseHostCommand::getAudioLinkState(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::isHeadsetDocked(bool*) { return kNotSupported; }
DMResult BaseHostCommand::getHeadsetProductName(wchar_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getAudioLocation(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::getBatteryInfo(uint32_t*, uint32_t*, uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::sendSerialNumberReq(int32_t) { return kNotSupported; }
DMResult BaseHostCommand::getSerialNumber(uint32_t, uint8_t*, uint32_t*) { return kNotSupported; }
bool BaseHostCommand::isConstant(uint16_t) { return false; }
DMResult BaseHostCommand::getProximity() { return kNotSupported; }
DMResult BaseHostCommand::enableProximity(bool) { return kNotSupported; }
DMResult BaseHostCommand::getHeadsetState(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::HeadsetPairing(bool) { return kNotSupported; }
// --- IDeviceSettings ---
DMResult BaseHostCommand::getAntiStartleEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setAntiStartleEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::getAudioLimit(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setAudioLimit(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getG616Enabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setG616Enabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::getOTAEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setOTAEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::getDocksenseEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setDocksenseEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::getPowerMode(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setPowerMode(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getData(int32_t) { return kNotSupported; }
DMResult BaseHostCommand::setData(int32_t, const uint8_t*, int32_t) { return kNotSupported; }
DMResult BaseHostCommand::isPasswordProtected(bool*) { return kNotSupported; }
DMResult BaseHostCommand::getDECTMode(bool*) { return kNotSupported; }
DMResult BaseHostCommand::getTWAPeriod(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setTWAPeriod(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getPhoneLine(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setPhoneLine(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getBTInterfaceEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setBTInterfaceEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::getBTAutoConnectEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setBTAutoConnectEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::restoreDefaultSettings() { return kNotSupported; }
DMResult BaseHostCommand::getACLPollingEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setACLPollingEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::getBTVoiceCommandEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setBTVoiceCommandEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand::getVolumeControlOrientation(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setVolumeControlOrientation(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getA2DPEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setA2DPEnabled(bool) { return kNotSupported; }
// --- IAdvanceSettings ---
DMResult BaseHostCommand::getDialTone(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setDialTone(bool) { return kNotSupported; }
DMResult BaseHostCommand::getAudioSensing(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setAudioSensing(bool) { return kNotSupported; }
DMResult BaseHostCommand::getDialToneActive(bool*) { return kNotSupported; }
DMResult BaseHostCommand::getAnswerOnDon(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setAnswerOnDon(bool) { return kNotSupported; }
DMResult BaseHostCommand::getAutoTransfer(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setAutoTransfer(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getAutoDisconnect(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setAutoDisconnect(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getAutoReject(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setAutoReject(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getLockHookswitch(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setLockHookswitch(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getAutoPause(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setAutoPause(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getVoicePrompt(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setVoicePrompt(uint32_t) { return kNotSupported; }
// --- IMOCCommand ---
DMResult BaseHostCommand::Hook(bool) { return kNotSupported; }
DMResult BaseHostCommand::Flash() { return kNotSupported; }
DMResult BaseHostCommand::SetHeadsetMute(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCHook() { return false; }
DMResult BaseHostCommand::setMOCHook(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCMute() { return false; }
DMResult BaseHostCommand::setMOCMute(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCRing() { return false; }
DMResult BaseHostCommand::setMOCRing(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCSpeaker() { return false; }
DMResult BaseHostCommand::setMOCSpeaker(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCOnLine() { return false; }
DMResult BaseHostCommand::setMOCOnLine(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCHookDropped() { return false; }
DMResult BaseHostCommand::setMOCHookDropped(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCHookPending() { return false; }
DMResult BaseHostCommand::setMOCHookPending(bool) { return kNotSupported; }
DMResult BaseHostCommand::ForceHook(bool) { return kNotSupported; }
DMResult BaseHostCommand::SendDTMFKey(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::Reject() { return kNotSupported; }
DMResult BaseHostCommand::CallRedial() { return kNotSupported; }
// --- IMOCCommandExt ---
bool BaseHostCommand::getMOCState3F() { return false; }
bool BaseHostCommand::getMOCHold() { return false; }
DMResult BaseHostCommand::setMOCHold(bool) { return kNotSupported; }
bool BaseHostCommand::getMOCStateF6() { return false; }
bool BaseHostCommand::getMOCStateF2() { return false; }
bool BaseHostCommand::getMOCStateF5() { return false; }
// --- IAdvanceSettingsExt ---
DMResult BaseHostCommand::getMuteTone(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setMuteTone(int32_t) { return kNotSupported; }
DMResult BaseHostCommand::getVolumeTone(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setVolumeTone(int32_t) { return kNotSupported; }
DMResult BaseHostCommand::getMuteReminder(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setMuteReminder(bool) { return kNotSupported; }
DMResult BaseHostCommand::getVoiceMuteReminder(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setVoiceMuteReminder(bool) { return kNotSupported; }
DMResult BaseHostCommand::getMuteReminderInterval(uint16_t*) { return kNotSupported; }
DMResult BaseHostCommand::setMuteReminderInterval(uint16_t) { return kNotSupported; }
DMResult BaseHostCommand::getMuteToneType(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setMuteToneType(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getMultiBandExpander(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setMultiBandExpander(int32_t) { return kNotSupported; }
DMResult BaseHostCommand::getDECTDensity(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setDECTDensity(int32_t) { return kNotSupported; }
DMResult BaseHostCommand::getActiveCallAudioOnDoff(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setActiveCallAudioOnDoff(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::getSidetoneVolume(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand::setSidetoneVolume(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand::reserved20(void*) { return kNotSupported; }
DMResult BaseHostCommand::reserved21(void*) { return kNotSupported; }
DMResult BaseHostCommand::getNoiseBlock(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setNoiseBlock(bool) { return kNotSupported; }
DMResult BaseHostCommand::setVOIPRxToPSTNMix(bool) { return kNotSupported; }
DMResult BaseHostCommand::getVOIPRxToPSTNMix(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setVOIPSoftMute(bool) { return kNotSupported; }
DMResult BaseHostCommand::getVOIPSoftMute(bool*) { return kNotSupported; }
DMResult BaseHostCommand::setVOIPAudioToPSTNMix(bool) { return kNotSupported; }
DMResult BaseHostCommand::getVOIPAudioToPSTNMix(bool*) { return kNotSupported; }

} // namespace KRVDeviceCore
