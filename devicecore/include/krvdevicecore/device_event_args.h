#pragma once

// The records that the event decoders hand to their subscribers. A record is
// valid only during the call; subscribers copy what they keep. Text fields are
// zero-terminated; byte fields hold bytes as the device sent them.

#include <cstdint>
#include <cwchar>
#include <vector>

// Mobile call states.
enum : uint32_t {
    MOBILE_CALL_STATE_IDLE = 0,
    MOBILE_CALL_STATE_INCOMING = 1,
    MOBILE_CALL_STATE_OUTGOING = 2,
    MOBILE_CALL_STATE_ONCALL = 3,
    MOBILE_CALL_STATE_CALLER_ID = 4,
};

// MOC state bits.
enum : uint32_t {
    MOC_STATE_MUTE = 0x01,
    MOC_STATE_HOOK = 0x02,
    MOC_STATE_RING = 0x04,
    MOC_STATE_SPEAKER = 0x08,
    MOC_STATE_ONLINE = 0x10,
    MOC_STATE_HOLD = 0x20,
};

enum : uint32_t {
    HEADSET_STATE_IN_CONFERENCE = 5,
    BASE_EVENT_TYPE_SERIAL_NUMBER = 30,
};

struct ButtonEventArgs {
    uint32_t buttonId = 0;
    uint32_t pressState = 0; // button 8: 1 the audio link came up, 2 it went down
    bool onOff = false;      // button 5: true muted
};

struct HeadsetStateEventArgs {
    uint32_t value = 0;
    char name[64] = {};
    uint32_t kind = 0;
    uint32_t subKind = 0;
    uint32_t extra1 = 0;
    uint32_t extra2 = 0;
    uint32_t extra3 = 0;
    uint8_t serialNumber[16] = {};
    wchar_t text[1024] = {};

    // Keeps the first 1023 characters and the terminator.
    void setText(const wchar_t* source)
    {
        size_t n = source ? std::wcslen(source) : 0;
        if (n > 1023)
            n = 1023;
        std::wmemcpy(text, source ? source : L"", n);
        text[n] = L'\0';
    }
};

struct BaseEventArgs {
    uint32_t size = 0;      // valid bytes of data (never read more than 64)
    uint8_t data[64] = {};
    uint8_t password[30] = {};
    uint8_t serialNumber[16] = {};
    uint32_t eventType = 0;
    uint32_t featureBits[32] = {};
};

struct MobilePresenceEventArgs {
    char callerId[64] = {};
    uint32_t callState = 0;
};

struct MOCEventArgs {
    bool on = false;
    uint32_t states = 0;
};

struct AudioSenseEventArgs {
    bool on = false;
    uint32_t kind = 0; // 1 Windows speaker, 2 Windows microphone
};

struct HidPipeEventArgs {
    uint32_t size = 0;
    uint8_t data[64] = {};
    uint32_t kind = 0; // 1 HID pipe data from the device
};

struct DFUEventArgs {
    std::vector<uint8_t> data;
    uint32_t kind = 0;
};

// One complete Quillon message as received.
struct QuillonEventArgs {
    uint8_t data[4096] = {};
    uint16_t length = 0;
};

struct AALAcousticIncidentReport {
    uint16_t activeLimiters = 0;
    uint32_t incidentDuration = 0;
    float preLimiterSplEstimate = 0;
    float gainReduction = 0;
};

struct AALTWAReport {
    float preLimiterLongTermSplEstimate = 0;
    float longTermAverageSplEstimate = 0;
};

// One call of a completed HID-pipe message. Names hold at most 127 UTF-16
// code units of the device's text, as wide characters, zero-terminated.
struct CallInfo {
    uint8_t callId[16] = {};
    uint32_t callValue = 0;
    uint32_t callState = 0;
    uint32_t callExtra = 0;
    wchar_t callerName[128] = {};
    wchar_t friendlyName[128] = {};
};

// A completed HID-pipe message: kind 1 multi-call state, 2 caller name,
// 3 friendly name; the first `count` calls (at most 4) are meaningful.
struct CallInfoEventArgs {
    uint32_t kind = 0;
    uint32_t count = 0;
    CallInfo calls[4];
};
