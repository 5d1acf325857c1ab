#pragma once

// The builders of the listeners' uniform record, and the one delivery body
// through which every listener hands a record to its application callbacks.

#include "devicecore/events/observable_base.h"
#include "krvdevicecore/idevice_listener.h"

#include <cstdint>
#include <string>

namespace KRVDeviceCore {

DeviceListenerEventArgs makeListenerButtonEventArgs(uint32_t button, const wchar_t* path, const wchar_t* id);
DeviceListenerEventArgs makeListenerStateEventArgs(uint32_t state, const wchar_t* path, const wchar_t* id);
DeviceListenerEventArgs makeListenerBaseEventArgs(uint32_t event, const wchar_t* path, const wchar_t* id);
// `value` goes to baseState.
DeviceListenerEventArgs makeListenerEventArgs(uint32_t kind, uint32_t value, const wchar_t* path, const wchar_t* id);
DeviceListenerEventArgs makeListenerMobileStateEventArgs(int32_t state, const wchar_t* path, const wchar_t* id);
DeviceListenerEventArgs makeListenerDialedKeyEventArgs(uint32_t key, const wchar_t* path, const wchar_t* id);

// The callback slot a record goes to.
enum class ListenerSlot : uint8_t { HeadsetButton, HeadsetState, BaseEvent, BaseState, MobileState };

// One row of an event-to-record map: the decoder's code `from` becomes a
// record of `kind` carrying `value` in the slot's field.
struct ListenerRecordRow {
    uint32_t from;
    ListenerSlot slot;
    uint32_t kind;
    int32_t value;
};

struct ListenerRecordMap {
    const ListenerRecordRow* rows;
    size_t size;
    const ListenerRecordRow* find(uint32_t code) const;
};

using ListenerCallbacks = DMUtility::detail::ObservableBase<IDeviceListenerCallback>;

// Builds the record of the row and fires it to the slot's operation.
void deliverListenerRecord(ListenerCallbacks& callbacks, ListenerSlot slot, uint32_t kind, int32_t value,
                           const std::wstring& path, const std::wstring& id);
// Looks the code up; a code without a row delivers nothing.
void deliverMapped(ListenerCallbacks& callbacks, const ListenerRecordMap& map, uint32_t code,
                   const std::wstring& path, const std::wstring& id);

} // namespace KRVDeviceCore
