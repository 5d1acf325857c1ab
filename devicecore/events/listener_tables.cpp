/*
 * Holds the fixed translation from decoder codes to listener records, one row array per table,
 * wrapped as pointer-and-size maps for lookup. A headset state first goes through
 * headsetStateCode, which folds its kind and sub-kind into a single key; the other codes are
 * looked up as they are. A code that has no row finds nothing, so leaving a row out is how a
 * listener family ignores an event.
 */
#include "devicecore/events/listener_tables.h"

#include <iterator>

namespace KRVDeviceCore::listenertables {
namespace {

using S = ListenerSlot;

// std::size accepts only a real array, so passing a pointer fails to compile instead of giving a
// wrong row count.
#define KRV_MAP(rows) ListenerRecordMap{rows, std::size(rows)}

// Columns are decoder code, slot, record kind, record value. Codes 8 and 13 have no row; 13 is
// reached through its kSubKindBase keys instead.
constexpr ListenerRecordRow kOlderStates[] = {
    {1, S::HeadsetState, 2, 8},    {2, S::HeadsetState, 2, 9},    {3, S::HeadsetState, 2, 10},
    {4, S::HeadsetState, 2, 11},   {5, S::HeadsetState, 2, 12},   {6, S::HeadsetState, 2, 13},
    {7, S::HeadsetState, 2, 14},   {9, S::HeadsetState, 2, 18},   {10, S::HeadsetState, 2, 22},
    {11, S::HeadsetState, 2, 7},   {12, S::HeadsetState, 2, 15},
    {kSubKindBase + 0, S::HeadsetState, 2, 19}, {kSubKindBase + 1, S::HeadsetState, 2, 16},
    {kSubKindBase + 2, S::HeadsetState, 2, 17}, {kSubKindBase + 3, S::HeadsetState, 2, 21},
    {kSubKindBase + 4, S::HeadsetState, 2, 20},
};

// The older rows with the same values, plus codes 14, 15, 20 and 21. The two arrays share no
// macro, so a change to a common row must be made in both.
constexpr ListenerRecordRow kNewerStates[] = {
    {1, S::HeadsetState, 2, 8},    {2, S::HeadsetState, 2, 9},    {3, S::HeadsetState, 2, 10},
    {4, S::HeadsetState, 2, 11},   {5, S::HeadsetState, 2, 12},   {6, S::HeadsetState, 2, 13},
    {7, S::HeadsetState, 2, 14},   {9, S::HeadsetState, 2, 18},   {10, S::HeadsetState, 2, 22},
    {11, S::HeadsetState, 2, 7},   {12, S::HeadsetState, 2, 15},  {14, S::HeadsetState, 2, 29},
    {15, S::HeadsetState, 2, 30},  {20, S::HeadsetState, 2, 31},  {21, S::HeadsetState, 2, 32},
    {kSubKindBase + 0, S::HeadsetState, 2, 19}, {kSubKindBase + 1, S::HeadsetState, 2, 16},
    {kSubKindBase + 2, S::HeadsetState, 2, 17}, {kSubKindBase + 3, S::HeadsetState, 2, 21},
    {kSubKindBase + 4, S::HeadsetState, 2, 20},
};

// The base events both call-control listeners share.
#define KRV_BASE_EVENT_ROWS                                                                                         \
    {5, S::BaseEvent, 3, 2}, {6, S::BaseEvent, 3, 1}, {7, S::BaseEvent, 3, 10}, {8, S::BaseEvent, 3, 5},            \
        {9, S::BaseEvent, 3, 4}, {10, S::BaseEvent, 3, 11}, {20, S::BaseEvent, 3, 8}, {21, S::BaseEvent, 3, 12},    \
        {22, S::BaseEvent, 3, 13}, {23, S::BaseEvent, 3, 7}, {24, S::BaseEvent, 3, 3}, {25, S::BaseEvent, 3, 6},    \
        {26, S::BaseEvent, 3, 14}, {17, S::MobileState, 6, 4}, {18, S::MobileState, 6, 5},                          \
        {31, S::MobileState, 6, 6}

// The codes below do not overlap with the shared rows. Keep it so: the lookup stops at the first
// match, and a repeated code here would be hidden by the shared one.
constexpr ListenerRecordRow kOlderBase[] = {
    KRV_BASE_EVENT_ROWS,
    {11, S::BaseState, 4, 1},  {12, S::BaseState, 4, 2},  {13, S::BaseState, 4, 3},  {14, S::BaseState, 4, 4},
    {15, S::BaseState, 4, 8},  {16, S::BaseState, 4, 9},  {19, S::BaseState, 4, 10}, {27, S::BaseState, 4, 11},
    {30, S::BaseState, 4, 12}, {32, S::BaseState, 4, 16}, {33, S::BaseState, 4, 17},
};

constexpr ListenerRecordRow kNewerBase[] = {
    KRV_BASE_EVENT_ROWS,
    {11, S::BaseState, 1, 1},  {12, S::BaseState, 1, 2},  {13, S::BaseState, 1, 3},  {14, S::BaseState, 1, 4},
    {15, S::BaseState, 1, 8},  {16, S::BaseState, 1, 9},  {19, S::BaseState, 1, 10}, {27, S::BaseState, 1, 11},
    {30, S::BaseState, 1, 12}, {35, S::BaseState, 1, 18}, {36, S::BaseState, 1, 19},
};

// Has no BaseEvent rows, so codes such as 5 or 26, which the call-control tables map, find nothing
// here.
constexpr ListenerRecordRow kDisplayBase[] = {
    {11, S::BaseState, 4, 1},    {12, S::BaseState, 4, 2},    {30, S::BaseState, 4, 12},
    {17, S::MobileState, 6, 4},  {18, S::MobileState, 6, 5},
};

// Codes 2 and 3 both become mobile state 3, so a subscriber cannot tell them apart.
constexpr ListenerRecordRow kPresenceRows[] = {
    {0, S::MobileState, 6, 0}, {1, S::MobileState, 6, 1}, {2, S::MobileState, 6, 3},
    {3, S::MobileState, 6, 3}, {4, S::MobileState, 6, 7},
};

constexpr ListenerRecordRow kDisplayPresenceRows[] = {
    {0, S::MobileState, 6, 0}, {1, S::MobileState, 6, 1}, {2, S::MobileState, 6, 3}, {3, S::MobileState, 6, 3},
};

} // namespace

// Kind 13 with sub-kind 3 gives 1303, which both headset tables map to state 21; any other kind is
// returned unchanged and its sub-kind is ignored.
uint32_t headsetStateCode(uint32_t kind, uint32_t subKind)
{
    if (kind != 13)
        return kind;
    // A sub-kind above 4 gives 0, a code that neither headset table contains, so nothing is
    // delivered for it.
    return subKind <= 4 ? kSubKindBase + subKind : 0;
}

// These constants are visible to other sources only because the included header declares them
// extern; a namespace-scope const is otherwise local to its file. Each map points into an array
// above that lives as long as the program, and its initializer is constant, so it is ready before
// any dynamic initialization runs.
const ListenerRecordMap kOlderHeadsetStates = KRV_MAP(kOlderStates);
const ListenerRecordMap kOlderBaseEvents = KRV_MAP(kOlderBase);
const ListenerRecordMap kNewerHeadsetStates = KRV_MAP(kNewerStates);
const ListenerRecordMap kNewerBaseEvents = KRV_MAP(kNewerBase);
const ListenerRecordMap kDisplayBaseEvents = KRV_MAP(kDisplayBase);
const ListenerRecordMap kPresence = KRV_MAP(kPresenceRows);
const ListenerRecordMap kDisplayPresence = KRV_MAP(kDisplayPresenceRows);

} // namespace KRVDeviceCore::listenertables
