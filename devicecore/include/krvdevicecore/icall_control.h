/*
 * Splits call control into separate abstract interfaces, so a class can implement one without the
 * others. Switches are written through calls that answer a DMResult and read through getters that
 * return a plain bool. Callers in other libraries reach a method by its position in the virtual
 * table, so inserting or reordering one breaks every caller that is not rebuilt with it.
 */
#pragma once

// Call control of a host command: the office-communicator (MOC) states and
// switches, the softphone call flag and the calls of a paired mobile phone.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>

struct KRV_API IMOCCommand {
    virtual DMResult Hook(bool offHook) = 0;
    virtual DMResult Flash() = 0;
    virtual DMResult SetHeadsetMute(bool mute) = 0;
    // The bool getters have no room for an error code, so a false on its own does not prove that
    // the state was read.
    virtual bool getMOCHook() = 0;
    virtual DMResult setMOCHook(bool on) = 0;
    virtual bool getMOCMute() = 0;
    virtual DMResult setMOCMute(bool on) = 0;
    virtual bool getMOCRing() = 0;
    virtual DMResult setMOCRing(bool on) = 0;
    virtual bool getMOCSpeaker() = 0;
    virtual DMResult setMOCSpeaker(bool on) = 0;
    virtual bool getMOCOnLine() = 0;
    virtual DMResult setMOCOnLine(bool on) = 0;
    virtual bool getMOCHookDropped() = 0;
    virtual DMResult setMOCHookDropped(bool on) = 0;
    virtual bool getMOCHookPending() = 0;
    virtual DMResult setMOCHookPending(bool on) = 0;
    virtual DMResult ForceHook(bool offHook) = 0;
    virtual DMResult SendDTMFKey(uint32_t key) = 0;
    virtual DMResult Reject() = 0;
    virtual DMResult CallRedial() = 0;
    virtual ~IMOCCommand() = default;
};

// Only the hold state can be set here; the other states are read-only.
struct KRV_API IMOCCommandExt {
    virtual bool getMOCState3F() = 0;
    virtual bool getMOCHold() = 0;
    virtual DMResult setMOCHold(bool hold) = 0;
    virtual bool getMOCStateF6() = 0;
    virtual bool getMOCStateF2() = 0;
    virtual bool getMOCStateF5() = 0;
    virtual ~IMOCCommandExt() = default;
};

struct KRV_API IVOIPCall {
    virtual DMResult setVOIPCallActive(bool active) = 0;
    virtual ~IVOIPCall() = default;
};

struct KRV_API IATDCommand {
    virtual DMResult AnswerMobileCall() = 0;
    virtual DMResult EndMobileCall() = 0;
    virtual DMResult Redial() = 0;
    // number: zero-terminated; length: the characters to send.
    virtual DMResult MakeMobileCall(const wchar_t* number, uint32_t length) = 0;
    // There is no out parameter: whatever the caller learns has to fit in the DMResult.
    virtual DMResult GetMobileCallStatus() = 0;
    // Comes without a length or a matching free call, so the caller must not delete it.
    virtual const wchar_t* getCallerId() = 0;
    // Reserved slot; every implementation answers 5.
    virtual DMResult reservedMobileCall(void* argument) = 0;
    virtual ~IATDCommand() = default;
};
