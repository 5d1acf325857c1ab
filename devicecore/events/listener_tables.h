#pragma once

// The listeners' event-to-record maps: which decoder code becomes which
// record. One table per event kind and listener family; listener_tables.cpp
// holds the rows.

#include "devicecore/events/listener_event_args.h"

namespace KRVDeviceCore::listenertables {

// HeadsetStateEventArgs kind 13 is split by subKind: the code looked up is
// kSubKindBase + subKind.
inline constexpr uint32_t kSubKindBase = 1300;
uint32_t headsetStateCode(uint32_t kind, uint32_t subKind);

// The older listener (BaseDeviceListener).
extern const ListenerRecordMap kOlderHeadsetStates;
extern const ListenerRecordMap kOlderBaseEvents;
// The newer listener (BaseDeviceListener2): more headset states, base states
// with kind 1, event types 35 and 36, none for 32 and 33.
extern const ListenerRecordMap kNewerHeadsetStates;
extern const ListenerRecordMap kNewerBaseEvents;
// The display listener's base events (dial pad handled apart).
extern const ListenerRecordMap kDisplayBaseEvents;
// Presence callState to mobileState; anything else gives -1 and is still fired.
extern const ListenerRecordMap kPresence;        // caller id (4) gives 7
extern const ListenerRecordMap kDisplayPresence; // caller id gives -1

} // namespace KRVDeviceCore::listenertables
