// The operations of the newer command that it does not carry (yet): each
// answers 5 (not supported), false, 0 or nothing, without a trace line and
// without touching the device. The reserved slots of the interfaces stay so.

#include "devicecore/commands/base_host_command2.h"

namespace KRVDeviceCore {

namespace {
constexpr DMResult kNotSupported = DM_RESULT_NOT_SUPPORTED;
} // namespace

// --- own operations, in their fixed order ---
DMResult BaseHostCommand2::reservedOwn27(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn28(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn29(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn30(void*) { return kNotSupported; }

// --- internal steps and device-class tests ---
DMResult BaseHostCommand2::getTuningFileVersion(std::wstring&) { return kNotSupported; }

// --- IAdvanceSettings ---
DMResult BaseHostCommand2::getDialTone(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setDialTone(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getAudioSensing(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setAudioSensing(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getDialToneActive(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::getAnswerOnDon(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setAnswerOnDon(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getAutoTransfer(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setAutoTransfer(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getAutoDisconnect(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setAutoDisconnect(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getAutoReject(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setAutoReject(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getLockHookswitch(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setLockHookswitch(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getAutoPause(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setAutoPause(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getVoicePrompt(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setVoicePrompt(uint32_t) { return kNotSupported; }

// --- IPeripheralDevice (isPeripheralDevice above) ---
DMResult BaseHostCommand2::getHostDeviceProductId(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::getHostDeviceVersion(uint32_t, uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setHostDeviceDFUMode() { return kNotSupported; }

// --- IDeviceSettingsExt ---
DMResult BaseHostCommand2::reserved0(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved1(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved2(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved3(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved4(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved5(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved6(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved7(void*) { return kNotSupported; }
DMResult BaseHostCommand2::setLanguage(uint16_t) { return kNotSupported; }
DMResult BaseHostCommand2::getLanguage(uint16_t*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved10(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved11(void*) { return kNotSupported; }
DMResult BaseHostCommand2::getCallerNameAnnouncement(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setCallerNameAnnouncement(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getMuteOffVoicePrompt(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setMuteOffVoicePrompt(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getMutePromptInterval(uint16_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setMutePromptInterval(uint16_t) { return kNotSupported; }
DMResult BaseHostCommand2::getSupportedLanguages(uint16_t*, uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved19(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved20(void*) { return kNotSupported; }
DMResult BaseHostCommand2::getSCOTone(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setSCOTone(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getWearingSensorEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setWearingSensorEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getHeadsetConnectedState(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::getHTopSelector(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setHTopSelector(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::setAutoMuteCall(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getAutoMuteCall(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved30(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved31(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved32(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved33(void*) { return kNotSupported; }
DMResult BaseHostCommand2::getExtendedRangeModeEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setExtendedRangeModeEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::reserved36(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved37(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved38(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved39(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::setVibrateOnRing(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVibrateOnRing(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setVibrateOnCharge(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVibrateOnCharge(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setANCTimeout(uint8_t) { return kNotSupported; }
DMResult BaseHostCommand2::getANCTimeout(uint32_t*) { return kNotSupported; }

// --- IDeviceExtendedInfo ---
DMResult BaseHostCommand2::getProductSerialNumber(uint32_t, uint8_t*, uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setProductSerialNumber(uint32_t, const uint8_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getProductBuildCode(uint32_t, uint8_t*, uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setProductBuildCode(uint32_t, const uint8_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getModelID(uint32_t, uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setSetID(int16_t, int16_t, int16_t, int16_t) { return kNotSupported; }
DMResult BaseHostCommand2::getSetID(uint16_t*, uint16_t*, uint16_t*, uint16_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setSetIDWriteMode(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getSetIDWriteMode(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setBootloaderVersion(int16_t, int16_t) { return kNotSupported; }
DMResult BaseHostCommand2::getBootloaderVersion(uint16_t*, uint16_t*) { return kNotSupported; }
DMResult BaseHostCommand2::getLanguageVersion(uint16_t*, uint16_t*) { return kNotSupported; }
DMResult BaseHostCommand2::getComponentVersion(uint8_t&, uint16_t*, uint16_t*) { return kNotSupported; }

// --- IDSPTuningCommand ---
DMResult BaseHostCommand2::setDspTuningCommand(const uint8_t*, uint32_t, uint8_t*, uint32_t*, uint32_t) { return kNotSupported; }

// --- IATDCommand ---
DMResult BaseHostCommand2::reservedMobileCall(void*) { return kNotSupported; }

// --- IAdvanceSettingsExt ---
DMResult BaseHostCommand2::getMuteTone(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setMuteTone(int32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getVolumeTone(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setVolumeTone(int32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getMuteReminder(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setMuteReminder(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVoiceMuteReminder(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setVoiceMuteReminder(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getMuteReminderInterval(uint16_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setMuteReminderInterval(uint16_t) { return kNotSupported; }
DMResult BaseHostCommand2::getMuteToneType(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setMuteToneType(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getMultiBandExpander(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setMultiBandExpander(int32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getDECTDensity(int32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setDECTDensity(int32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getActiveCallAudioOnDoff(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setActiveCallAudioOnDoff(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getSidetoneVolume(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setSidetoneVolume(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::reserved21(void*) { return kNotSupported; }
DMResult BaseHostCommand2::getNoiseBlock(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setNoiseBlock(bool) { return kNotSupported; }
DMResult BaseHostCommand2::setVOIPRxToPSTNMix(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVOIPRxToPSTNMix(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setVOIPSoftMute(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVOIPSoftMute(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setVOIPAudioToPSTNMix(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVOIPAudioToPSTNMix(bool*) { return kNotSupported; }

} // namespace KRVDeviceCore
