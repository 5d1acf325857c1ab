// The IAdvanceSettingsExt operations the older devices do not offer: each
// answers 5, with no trace line.

#include "devicecore/commands/base_host_command.h"

namespace KRVDeviceCore {

namespace {
// The stubs below return this directly, with no trace scope and no exception barrier around them:
// nothing in them can throw, and an entry line would break the rule that they stay silent.
constexpr DMResult kNotSupported = DM_RESULT_NOT_SUPPORTED;
} // namespace

// --- IAdvanceSettingsExt: the twenty slots after setMuteReminderInterval share one shape ---
DMResult BaseHostCommand::getMuteToneType(uint32_t*) { return kNotSupported; }
// A setter drops its value: the parameter is unnamed, nothing is cached and no report goes to the
// device.
DMResult BaseHostCommand::setMuteToneType(uint32_t) { return kNotSupported; }
// A getter leaves the caller's variable as it was and accepts a null pointer, since the pointer is
// not looked at. Callers must check the result before reading the variable: one preset to 7 still
// holds 7.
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
