#pragma once

// What the three upgrade steps share: the event sources of the update
// service, the package listing with its checks and choice, and the runner
// that reports a child's start and output.

#include "platform/eventlog/event_log.h"
#include "services/updateservice/child_process.h"
#include "services/updateservice/update_settings.h"

#include <string>
#include <vector>

namespace updateservice {

using platform::eventlog::EventSource;
using platform::eventlog::EventType;

// The sources of the update service, each with its own running number.
struct EventSources {
    EventSource service{"TovaVexaWindowsUpdateService", 1};
    EventSource logSrvc{"LogSrvcUpgradeProcess", 22};
    EventSource walrin{"WalrinUpgradeProcess", 22};
    EventSource vexa{"VexaUpgradeProcess", 21};
};

// The regular files (and links) of `folder` whose names end in `suffix`, in
// directory order. Each one that fails packageVerified is left out with the
// event "package not verified: <name>".
std::vector<std::string> listPackages(EventSource& source, const std::string& folder, const std::string& suffix);

// The greatest name by plain character order, names holding `special` only
// when no other is listed; "use file  %s " for the last listed name and
// "use file  %s" for the choice. No file is removed.
std::string choosePackage(EventSource& source, const std::vector<std::string>& names, const std::string& special);

// Starts the child, with its output in `pipe`, after the event `startEvent`;
// "CreateProcess Failed!" when it cannot start, and a note when it had to be
// killed.
ChildOutput doCmd(EventSource& source, const std::string& startEvent, const ChildRun& run, ChildPipe pipe);

} // namespace updateservice
