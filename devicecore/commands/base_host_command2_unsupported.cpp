// The operations of the newer command that it does not carry (yet): each
// answers 5 (not supported), false, 0 or nothing, without a trace line and
// without touching the device. The reserved slots of the interfaces stay so.

#include "devicecore/commands/base_host_command2.h"

namespace KRVDeviceCore {

namespace {
// Gives a group of BaseHostCommand2 methods one constant result. No body reads its argument or any
// member, so null pointers are accepted, the calls need no order or lock, and out-values keep what
// the caller put there. A caller has to look at the result before using an out-value.
constexpr DMResult kNotSupported = DM_RESULT_NOT_SUPPORTED;
} // namespace

// --- own operations, in their fixed order ---
DMResult BaseHostCommand2::reservedOwn27(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn28(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn29(void*) { return kNotSupported; }
DMResult BaseHostCommand2::reservedOwn30(void*) { return kNotSupported; }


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
// One definition serves each base that declares this signature as virtual. The test reaches it
// through IAdvanceSettingsExt although it is listed under IDeviceSettingsExt, so a change here
// affects both.
DMResult BaseHostCommand2::reserved20(void*) { return kNotSupported; }
// The flag is not written: a caller that passes in true still holds true afterwards.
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
DMResult BaseHostCommand2::reservedMobileCall(void*) { return kNotSupported; }

// --- IAdvanceSettingsExt ---
DMResult BaseHostCommand2::getMuteReminder(uint32_t*) { return kNotSupported; }
// The value is dropped and not stored, so a later getMuteReminder cannot return it.
DMResult BaseHostCommand2::setMuteReminder(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::getVoiceMuteReminder(uint32_t*) { return kNotSupported; }
DMResult BaseHostCommand2::setVoiceMuteReminder(uint32_t) { return kNotSupported; }
DMResult BaseHostCommand2::reserved21(void*) { return kNotSupported; }

} // namespace KRVDeviceCore
