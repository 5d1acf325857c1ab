#pragma once

// What the three upgrade steps share: the event sources of the update
// service, the package listing with its checks and choice, and the runner
// that reports a child's start and output.

#include "platform/eventlog/event_log.h"
#include "services/updateservice/child_process.h"
#include "services/updateservice/update_settings.h"

#include <chrono>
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
// killed. What a stop of the service interrupted is noted (a child not
// started, the wait before its output is read cut short, a child still
// running at the stop).
ChildOutput doCmd(EventSource& source, const std::string& startEvent, const ChildRun& run, ChildPipe pipe);

// One of the steps' pauses on the service's clock (the 5 s after a detach):
// true when it passed whole; when a stop cut it short, false, and an event
// names the wait ("... after <after> ..."); false at once, with no event,
// when the stop came before.
bool pauseUnlessStopped(EventSource& source, std::chrono::milliseconds duration, const std::string& after);

// True, with an event naming what is `left` undone, once the service is asked
// to stop: the worker starts no further step.
bool leftForStop(EventSource& source, const std::string& left);

} // namespace updateservice
