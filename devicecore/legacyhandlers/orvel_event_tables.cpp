/*
 * Maps each vendor usage to the action, number and callbacks the decoder runs for it, with one
 * constant table for usages that appear and one for those that vanish. Both lookups share a linear
 * search but differ on a miss: a press falls back to a generic button row, a release yields null.
 * The tables are not mirror images, so a new usage needs a decision for each. Nothing here changes
 * at run time, and returned rows stay valid for the whole program.
 */
#include "devicecore/legacyhandlers/orvel_event_tables.h"

#include <cstddef>

namespace KRVDeviceCore::orveltables {
namespace {

// No two ranges overlap, so the order of rows does not affect the result. The first row covers
// eight usages: its number 1 plus the offset gives base event 1 for 0x60 and 8 for 0x67. Rows with
// Act::None only send their button record, as 0xB7 does with id 7, first to talk, then to button.
const UsageRow kPressed[] = {
    {0x60, 0x67, " Base key", Act::BaseEvent, 1, kNone, kNone},
    {0x80, 0x80, " Battery Level", Act::Battery, 0, kNone, kNone},
    {0x81, 0x81, " Headsets In Conference", Act::Conference, 0, kNone, kNone},
    {0x82, 0x82, " Headset Range", Act::Range, 0, kNone, kNone},
    {0x89, 0x89, " Device State", Act::DeviceState, 0, kNone, kNone},
    {0x8A, 0x8A, " MOC state changed", Act::MocState, 0, kNone, kNone},
    {0x8B, 0x8B, " MOC hook changed", Act::MocHook, 0, kNone, kNone},
    {0x90, 0x90, " Call Mute", Act::CallMute, 0, kNone, kNone},
    {0x9C, 0x9C, " Mute changed", Act::Mute, 0, kNone, kNone},
    {0xA1, 0xA1, " RFLink", Act::LinkUp, 0, kNone, kNone},
    {0xB1, 0xB1, " Volume up", Act::VolumeUp, 1, kButton, kNone},
    {0xB2, 0xB2, " Volume down", Act::VolumeDown, 2, kButton, kNone},
    {0xB3, 0xB3, " Volume up held", Act::None, 3, kButton, kFlash},
    {0xB4, 0xB4, " Volume down held", Act::None, 4, kButton, kFlash},
    {0xB6, 0xB6, " Mute held", Act::None, 6, kButton, kSmart},
    {0xB7, 0xB7, " Talk", Act::None, 7, kTalk, kButton},
    {0xD0, 0xD0, " Headset Dock State", Act::HeadsetState, 4, kNone, kNone},
    {0xD1, 0xD1, " Pstn Incoming Call", Act::BaseEvent, 9, kNone, kNone},
    {0xD3, 0xD3, " Line 0 Link State", Act::BaseEvent, 11, kNone, kNone},
    {0xD4, 0xD4, " Line 1 Link State", Act::BaseEvent, 12, kNone, kNone},
    {0xD5, 0xD5, " RF Link Type", Act::BaseEvent, 16, kNone, kNone},
    {0xD6, 0xD6, " DECT Mode", Act::Dect, 0, kNone, kNone},
    {0xF8, 0xF8, " Windows Speaker", Act::WindowsSpeaker, 0, kNone, kNone},
    {0xF9, 0xF9, " Windows Microphone", Act::WindowsMicOn, 0, kNone, kNone},
};

// Kept outside the table, so its 0..0 range is not searched. Usage 0x70, for example, is reported
// as button 0.
const UsageRow kUnknownPressed = {0, 0, " Unknown usage", Act::None, 0, kButton, kNone};

// Usages left out here, such as 0xB1 to 0xB7, are silent on release. Rows that signal a state
// change carry another number than when pressed: 0xD3 sends 11 when it appears and 13 when it
// vanishes, then unmutes the microphone.
const UsageRow kReleased[] = {
    {0x80, 0x80, " Battery Level", Act::Battery, 0, kNone, kNone},
    {0x81, 0x81, " Headsets In Conference", Act::Conference, 0, kNone, kNone},
    {0x82, 0x82, " Headset Range", Act::Range, 0, kNone, kNone},
    {0x8A, 0x8A, " MOC State Changed", Act::MocState, 0, kNone, kNone},
    // The hook's release reports a state change, not a hook change.
    {0x8B, 0x8B, " MOC Hook Changed", Act::MocState, 0, kNone, kNone},
    {0x90, 0x90, " Call Mute", Act::CallMute, 0, kNone, kNone},
    {0x9C, 0x9C, " Mute changed", Act::Mute, 0, kNone, kNone},
    {0xA1, 0xA1, " RF Link", Act::LinkDown, 0, kNone, kNone},
    {0xD0, 0xD0, " Headset Dock State", Act::HeadsetState, 3, kNone, kNone},
    {0xD1, 0xD1, " Pstn Incoming Call", Act::BaseEvent, 10, kNone, kNone},
    {0xD3, 0xD3, " Line 0 Link State", Act::BaseEventUnmute, 13, kNone, kNone},
    {0xD4, 0xD4, " Line 1 Link State", Act::BaseEventUnmute, 14, kNone, kNone},
    {0xD5, 0xD5, " RF Link Type", Act::BaseEvent, 17, kNone, kNone},
    {0xF9, 0xF9, " Windows Microphone", Act::WindowsMicOff, 0, kNone, kNone},
};

template <std::size_t N>
const UsageRow* find(const UsageRow (&table)[N], uint16_t usage)
{
    for (const UsageRow& row : table)
        if (usage >= row.first && usage <= row.last)
            return &row;
    return nullptr;
}

} // namespace

const UsageRow& pressedRow(uint16_t usage)
{
    const UsageRow* row = find(kPressed, usage);
    return row ? *row : kUnknownPressed;
}

// Null means the release has no effect, so callers must test the result before using it.
const UsageRow* releasedRow(uint16_t usage)
{
    return find(kReleased, usage);
}

} // namespace KRVDeviceCore::orveltables
