#pragma once

// The subscriber list behind the manager's and the drivers' callback
// interfaces: the device manager's own list template, so the rules and the
// trace lines are one (a delivery works on a snapshot and calls subscribers
// with no lock held; a cancellation waits until no other thread is inside a
// call to that subscriber; a subscriber may cancel itself from inside its own
// callback). Its lines go through this library's module log callback instead
// of the device manager's writer, which this library cannot reach, under the
// list's own logger name "DeviceManager".

#include "devicecore/events/observable_base.h"
#include "flashmanager/manager/module_log.h"

#include <string>
#include <typeinfo>

namespace flashmanager {

struct ModuleLogListTrace {
    using Scope = TraceScope;
    // The interface's name without this library's namespace: "IDFUCallback".
    static std::string interfaceName(const std::type_info& type);
};

template <class ICallback>
using CallbackList = DMUtility::detail::ObservableBase<ICallback, ICallback*, ModuleLogListTrace>;

} // namespace flashmanager
