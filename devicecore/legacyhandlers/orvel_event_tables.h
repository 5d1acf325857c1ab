#pragma once

// The Orvel decoder's pressed and released usage tables: what each vendor
// usage (page 0xFFA0) that appears in, or vanishes from, an input report does.
// One body (OrvelEvent::runRow) walks every row.

#include <cstdint>

namespace KRVDeviceCore::orveltables {

// The side effect or record of a row, run before its button callbacks.
enum class Act : uint8_t {
    None,
    BaseEvent,         // base event `number` (plus the usage's offset in a range)
    BaseEventUnmute,   // base event `number`, then the Windows microphone is unmuted
    Battery,           // onBatteryLevelChanged with the command's level
    Conference,        // headset state 5: headsets in conference, the device ID
    Range,             // headset state 2: the product id as one character
    HeadsetState,      // headset state `number`, value 0, no text
    DeviceState,       // the device-state report
    MocState,          // first MOC operation with {true, MOC states}
    MocHook,           // second MOC operation with {true, MOC states}
    CallMute,          // onCallMuteChanged with the call-mute state
    Mute,              // MuteChanged
    LinkUp,            // RFLinkChanged(true)
    LinkDown,          // RFLinkChanged(false)
    VolumeUp,          // the mixer one step up
    VolumeDown,        // the mixer one step down
    Dect,              // base event 20 (DECT mode on) or 21 (off)
    WindowsSpeaker,    // third MOC operation {speaker, 0x40}, audio sense {speaker, 1}
    WindowsMicOn,      // third MOC operation {true, 0x80}, audio sense {true, 2}
    WindowsMicOff,     // third MOC operation {false, 0x80}, audio sense {false, 2}
};

// The IDeviceEventsCallback operations a row's button record goes to.
enum Callback : uint8_t { kNone, kTalk, kButton, kFlash, kSmart };

struct UsageRow {
    uint16_t first;    // the usages first..last share the row
    uint16_t last;
    const char* text;  // the debug line written when the row runs
    Act act;
    uint32_t number;   // base event, headset-state kind or button id
    uint8_t callback1; // button record {number, 0, false} to these, in order
    uint8_t callback2;
};

// The row of the usage; a pressed usage without a row of its own gets the
// unknown-button row, a released one none (null).
const UsageRow& pressedRow(uint16_t usage);
const UsageRow* releasedRow(uint16_t usage);

} // namespace KRVDeviceCore::orveltables
