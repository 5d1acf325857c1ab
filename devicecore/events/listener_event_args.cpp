/*
 * Turns a decoder's event code into a record and hands it to the application callbacks. The path
 * runs from deliverMapped, which finds the code's row, to deliverListenerRecord, which picks the
 * builder and callback for the row's slot. Each builder starts from the same base record and fills
 * the field that belongs to its slot. Firing goes through stable_fire, so an exception from a
 * subscriber does not reach the caller.
 */
#include "devicecore/events/listener_event_args.h"

namespace KRVDeviceCore {
namespace {

DeviceListenerEventArgs make(uint32_t kind, const wchar_t* path, const wchar_t* id)
{
    DeviceListenerEventArgs args(path, id);
    args.kind = kind;
    return args;
}

} // namespace

DeviceListenerEventArgs makeListenerButtonEventArgs(uint32_t button, const wchar_t* path, const wchar_t* id)
{
    auto args = make(1, path, id);
    args.headsetButton = button;
    return args;
}

DeviceListenerEventArgs makeListenerStateEventArgs(uint32_t state, const wchar_t* path, const wchar_t* id)
{
    auto args = make(2, path, id);
    args.headsetState = state;
    return args;
}

DeviceListenerEventArgs makeListenerBaseEventArgs(uint32_t event, const wchar_t* path, const wchar_t* id)
{
    auto args = make(3, path, id);
    args.baseEvent = event;
    return args;
}

// The kind is a parameter because the base-state tables disagree on it: some rows use 4, others 1.
DeviceListenerEventArgs makeListenerEventArgs(uint32_t kind, uint32_t value, const wchar_t* path, const wchar_t* id)
{
    auto args = make(kind, path, id);
    args.baseState = value;
    return args;
}

DeviceListenerEventArgs makeListenerMobileStateEventArgs(int32_t state, const wchar_t* path, const wchar_t* id)
{
    auto args = make(6, path, id);
    args.mobileState = state;
    return args;
}

// A dialed key travels as an ordinary base event, kind 3 with event 14, and the key is added in
// its own field.
DeviceListenerEventArgs makeListenerDialedKeyEventArgs(uint32_t key, const wchar_t* path, const wchar_t* id)
{
    auto args = make(3, path, id);
    args.baseEvent = 14;
    args.dialedKey = key;
    return args;
}

// Linear scan in which the first match wins, so a second row with the same code would never be
// reached.
const ListenerRecordRow* ListenerRecordMap::find(uint32_t code) const
{
    for (size_t i = 0; i < size; ++i)
        if (rows[i].from == code)
            return &rows[i];
    return nullptr;
}

// Only the BaseState slot passes `kind` on; the other builders set their own, so changing the kind
// of such a row in a table has no effect. For example, the row {11, BaseState, 4, 1} fires
// onBaseStateEvent with kind 4 and baseState 1.
void deliverListenerRecord(ListenerCallbacks& callbacks, ListenerSlot slot, uint32_t kind, int32_t value,
                           const std::wstring& path, const std::wstring& id)
{
    const wchar_t* p = path.c_str();
    const wchar_t* i = id.c_str();
    const auto v = static_cast<uint32_t>(value);
    switch (slot) {
    case ListenerSlot::HeadsetButton:
        callbacks.stable_fire(&IDeviceListenerCallback::onHeadsetButtonEvent, makeListenerButtonEventArgs(v, p, i));
        break;
    case ListenerSlot::HeadsetState:
        callbacks.stable_fire(&IDeviceListenerCallback::onHeadsetStateEvent, makeListenerStateEventArgs(v, p, i));
        break;
    case ListenerSlot::BaseEvent:
        callbacks.stable_fire(&IDeviceListenerCallback::onBaseEvent, makeListenerBaseEventArgs(v, p, i));
        break;
    case ListenerSlot::BaseState:
        callbacks.stable_fire(&IDeviceListenerCallback::onBaseStateEvent, makeListenerEventArgs(kind, v, p, i));
        break;
    case ListenerSlot::MobileState:
        // Passes the signed value rather than `v`, so a negative state such as -1 arrives
        // unchanged.
        callbacks.stable_fire(&IDeviceListenerCallback::onMobileStateEvent,
                              makeListenerMobileStateEventArgs(value, p, i));
        break;
    }
}

void deliverMapped(ListenerCallbacks& callbacks, const ListenerRecordMap& map, uint32_t code,
                   const std::wstring& path, const std::wstring& id)
{
    if (const ListenerRecordRow* row = map.find(code))
        deliverListenerRecord(callbacks, row->slot, row->kind, row->value, path, id);
}

} // namespace KRVDeviceCore
