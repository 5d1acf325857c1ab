// The operations of the newer command that it does not carry (yet): each
// answers 5 (not supported), false, 0 or nothing, without a trace line and
// without touching the device. The reserved slots of the interfaces stay so.

#include "devicecore/commands/base_host_command2.h"

namespace KRVDeviceCore {

namespace {
constexpr DMResult kNotSupported = DM_RESULT_NOT_SUPPORTED;
} // namespace

// --- own operations, in their fixed order ---
DMResult BaseHostCommand2::writeRawData(const uint8_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::readRawData(uint8_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::writeRawHidPipeData(const uint8_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::readInputCT(std::vector<uint8_t>&) { return kNotSupported; }
DMResult BaseHostCommand2::setSerialNumber(int32_t, const uint8_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::setPassword(const uint8_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::setFeatureLock(const uint16_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn27(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn28(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn29(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn30(void*) { return kNotSupported; }

// --- IDeviceSettings ---
DMResult BaseHostCommand2::getAntiStartleEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setAntiStartleEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getAudioLimit(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setAudioLimit(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getG616Enabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setG616Enabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getOTAEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setOTAEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getDocksenseEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setDocksenseEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getData(int32_t) { return kNotSupported; }
DMResult BaseHostCommand2::isPasswordProtected(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::getDECTMode(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::getTWAPeriod(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setTWAPeriod(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getBTInterfaceEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setBTInterfaceEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getBTAutoConnectEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setBTAutoConnectEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::restoreDefaultSettings() { return kNotSupported; }
DMResult BaseHostCommand2::getACLPollingEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setACLPollingEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getBTVoiceCommandEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setBTVoiceCommandEnabled(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVolumeControlOrientation(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setVolumeControlOrientation(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getA2DPEnabled(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setA2DPEnabled(bool) { return kNotSupported; }

// --- IDisplayDeviceCommand ---
DMResult BaseHostCommand2::setHIDPipeMode(int32_t) { return kNotSupported; }
DMResult BaseHostCommand2::setEnableHIDPipeAck(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getEnableHIDPipeAck(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setEnableDisplay(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getEnableDisplay(bool*) { return kNotSupported; }

// --- IDeviceSettingsExt ---
DMResult BaseHostCommand2::reserved0(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved1(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved2(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved3(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved4(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved5(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved6(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved7(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved10(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved11(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved19(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved20(void*) { return kNotSupported; }
DMResult BaseHostCommand2::getSCOTone(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setSCOTone(bool) { return kNotSupported; }
DMResult BaseHostCommand2::reserved30(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved31(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved32(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved33(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved36(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved37(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved38(void*, void*) { return kNotSupported; }
DMResult BaseHostCommand2::reserved39(void*, void*) { return kNotSupported; }

// --- IATDCommand ---
DMResult BaseHostCommand2::AnswerMobileCall() { return kNotSupported; }
DMResult BaseHostCommand2::EndMobileCall() { return kNotSupported; }
DMResult BaseHostCommand2::Redial() { return kNotSupported; }
DMResult BaseHostCommand2::MakeMobileCall(const wchar_t*, uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::GetMobileCallStatus() { return kNotSupported; }
const wchar_t* BaseHostCommand2::getCallerId() { return L""; }
DMResult BaseHostCommand2::reservedMobileCall(void*) { return kNotSupported; }

// --- IQuillonCommand ---
DMResult BaseHostCommand2::sendQuillonData(const uint8_t*, uint32_t) { return kNotSupported; }

// --- IAdvanceSettingsExt ---
DMResult BaseHostCommand2::getMuteReminder(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setMuteReminder(bool) { return kNotSupported; }
DMResult BaseHostCommand2::getVoiceMuteReminder(bool*) { return kNotSupported; }
DMResult BaseHostCommand2::setVoiceMuteReminder(bool) { return kNotSupported; }
DMResult BaseHostCommand2::reserved21(void*) { return kNotSupported; }

} // namespace KRVDeviceCore
