/*
 * Declares two tables of device settings, read and written mostly through get and set pairs that
 * return a result code and pass values by pointer or by value. Callers obtain either interface
 * from the command's IHostCommandQuery, which stores null when the command does not implement it.
 * Both tables depend on their declaration order, so a method's place matters as much as its
 * signature.
 */
#pragma once

// Extended device and advanced settings of the host commands. Reserved slots
// hold fixed positions; every implementation answers 5 there.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>

// The number in a reserved name is its zero-based position: setLanguage and getLanguage fill 8 and
// 9, so reserved10 follows. Inserting, removing or moving a method shifts the later ones, and
// callers built against the old order would reach the wrong method.
struct KRV_API IDeviceSettingsExt {
    virtual DMResult reserved0(void* first, void* second) = 0;
    virtual DMResult reserved1(void* first, void* second) = 0;
    virtual DMResult reserved2(void* argument) = 0;
    virtual DMResult reserved3(void* argument) = 0;
    virtual DMResult reserved4(void* argument) = 0;
    virtual DMResult reserved5(void* argument) = 0;
    virtual DMResult reserved6(void* argument) = 0;
    virtual DMResult reserved7(void* argument) = 0;
    // The setter comes first in this pair, unlike the caller name pair below. The order differs
    // from pair to pair and must not be tidied.
    virtual DMResult setLanguage(uint16_t language) = 0;
    virtual DMResult getLanguage(uint16_t* language) = 0;
    virtual DMResult reserved10(void* argument) = 0;
    virtual DMResult reserved11(void* argument) = 0;
    virtual DMResult getCallerNameAnnouncement(bool* enabled) = 0;
    virtual DMResult setCallerNameAnnouncement(bool enabled) = 0;
    virtual DMResult getMuteOffVoicePrompt(bool* enabled) = 0;
    virtual DMResult setMuteOffVoicePrompt(bool enabled) = 0;
    virtual DMResult getMutePromptInterval(uint16_t* interval) = 0;
    virtual DMResult setMutePromptInterval(uint16_t interval) = 0;
    // count: the buffer's capacity on entry, the number of languages on return.
    virtual DMResult getSupportedLanguages(uint16_t* languages, uint32_t* count) = 0;
    virtual DMResult reserved19(void* argument) = 0;
    virtual DMResult reserved20(void* argument) = 0;
    virtual DMResult getSCOTone(bool* enabled) = 0;
    virtual DMResult setSCOTone(bool enabled) = 0;
    virtual DMResult getWearingSensorEnabled(bool* enabled) = 0;
    virtual DMResult setWearingSensorEnabled(bool enabled) = 0;
    // Has no setter, since it reports a state and not a preference.
    virtual DMResult getHeadsetConnectedState(bool* connected) = 0;
    virtual DMResult getHTopSelector(uint32_t* value) = 0;
    virtual DMResult setHTopSelector(uint32_t value) = 0;
    virtual DMResult setAutoMuteCall(bool enabled) = 0;
    virtual DMResult getAutoMuteCall(bool* enabled) = 0;
    virtual DMResult reserved30(void* argument) = 0;
    virtual DMResult reserved31(void* argument) = 0;
    virtual DMResult reserved32(void* argument) = 0;
    virtual DMResult reserved33(void* argument) = 0;
    virtual DMResult getExtendedRangeModeEnabled(bool* enabled) = 0;
    virtual DMResult setExtendedRangeModeEnabled(bool enabled) = 0;
    virtual DMResult reserved36(void* first, void* second) = 0;
    virtual DMResult reserved37(void* first, void* second) = 0;
    virtual DMResult reserved38(void* first, void* second) = 0;
    virtual DMResult reserved39(void* first, void* second) = 0;
    virtual DMResult setVibrateOnRing(bool enabled) = 0;
    virtual DMResult getVibrateOnRing(bool* enabled) = 0;
    virtual DMResult setVibrateOnCharge(bool enabled) = 0;
    virtual DMResult getVibrateOnCharge(bool* enabled) = 0;
    // Takes 8 bits although getANCTimeout reports 32. Keep the argument within 0 to 255, because
    // 300 would be narrowed to 44 before the call.
    virtual DMResult setANCTimeout(uint8_t timeout) = 0;
    virtual DMResult getANCTimeout(uint32_t* timeout) = 0;
    // A pointer obtained by query is the command itself seen as this type. Deleting through it
    // would destroy the whole command, which the caller does not own.
    virtual ~IDeviceSettingsExt() = default;
};

// Follows the same numbering: twenty methods fill positions 0 to 19, so the reserved pair is 20
// and 21. It is a query target separate from IAdvanceSettings, so having one does not prove that
// the command offers the other.
struct KRV_API IAdvanceSettingsExt {
    virtual DMResult getMuteTone(int32_t* value) = 0;
    virtual DMResult setMuteTone(int32_t value) = 0;
    virtual DMResult getVolumeTone(int32_t* value) = 0;
    virtual DMResult setVolumeTone(int32_t value) = 0;
    // Unsigned, unlike the tone settings above. The variable whose address is passed must match
    // exactly, because int32_t and uint32_t pointers do not convert to each other.
    virtual DMResult getMuteReminder(uint32_t* value) = 0;
    virtual DMResult setMuteReminder(uint32_t value) = 0;
    virtual DMResult getVoiceMuteReminder(uint32_t* value) = 0;
    virtual DMResult setVoiceMuteReminder(uint32_t value) = 0;
    virtual DMResult getMuteReminderInterval(uint16_t* interval) = 0;
    // The interval is limited to 65535; a larger argument wraps before the call, so 70000 would
    // arrive as 4464.
    virtual DMResult setMuteReminderInterval(uint16_t interval) = 0;
    virtual DMResult getMuteToneType(uint32_t* value) = 0;
    virtual DMResult setMuteToneType(uint32_t value) = 0;
    virtual DMResult getMultiBandExpander(int32_t* value) = 0;
    virtual DMResult setMultiBandExpander(int32_t value) = 0;
    virtual DMResult getDECTDensity(int32_t* value) = 0;
    virtual DMResult setDECTDensity(int32_t value) = 0;
    virtual DMResult getActiveCallAudioOnDoff(uint32_t* value) = 0;
    virtual DMResult setActiveCallAudioOnDoff(uint32_t value) = 0;
    virtual DMResult getSidetoneVolume(uint32_t* value) = 0;
    virtual DMResult setSidetoneVolume(uint32_t value) = 0;
    virtual DMResult reserved20(void* argument) = 0;
    virtual DMResult reserved21(void* argument) = 0;
    virtual DMResult getNoiseBlock(bool* enabled) = 0;
    virtual DMResult setNoiseBlock(bool enabled) = 0;
    // From here to the end each setter precedes its getter, the reverse of the pairs above.
    virtual DMResult setVOIPRxToPSTNMix(bool enabled) = 0;
    virtual DMResult getVOIPRxToPSTNMix(bool* enabled) = 0;
    virtual DMResult setVOIPSoftMute(bool enabled) = 0;
    virtual DMResult getVOIPSoftMute(bool* enabled) = 0;
    virtual DMResult setVOIPAudioToPSTNMix(bool enabled) = 0;
    virtual DMResult getVOIPAudioToPSTNMix(bool* enabled) = 0;
    virtual ~IAdvanceSettingsExt() = default;
};
