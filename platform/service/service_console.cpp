/*
 * Turns a service program's command line, install and uninstall into event log entries and short
 * console lines. Install and uninstall take the same path: check that the settings can be read,
 * find the running program's own path, hand both name and path to installUnit or uninstallUnit,
 * then translate the UnitResult and its cause text into events, a message and a bool. No state is
 * kept here; the fixed texts, verbs and unit settings come from the caller's ServiceConsole.
 */
#include "platform/service/service_console.h"

#include "platform/registry/registry.h"
#include "platform/service/service_control.h"
#include "platform/sysinfo/host_paths.h"
#include "platform/text/control_escape.h"

#include <cstdio>
#include <iostream>

namespace platform::service {

using eventlog::EventType;

std::optional<std::string> unusableSettings()
{
    // The unit and run folders are settings too: read them before judging.
    folders();
    // The order matters: the list is taken only after folders() has opened its key, so a bad file
    // behind that key is in it too.
    const auto files = registry::unusableFiles();
    if (files.empty())
        return std::nullopt;
    // One cause is enough for the one line the caller prints; further bad files show up once this
    // one is repaired.
    return files.front();
}

void tellConsole(const ServiceConsole& console, const std::string& line)
{
    // Causes carry settings, paths and device text: shown as the log shows them.
    std::cerr << console.program << ": " << text::escapeControls(line) << std::endl;
}

void tellRefusedSetting(const ServiceConsole& console, const std::string& keyPath, const std::string& name,
                        const std::string& storedText, const std::string& why, const std::string& fallback)
{
    // Text of 80 bytes is shown whole; 81 bytes become the first 77 plus "...", again 80. The cut
    // comes before tellConsole escapes control characters, so the printed form can be longer.
    const std::string shown = storedText.size() > 80 ? storedText.substr(0, 77) + "..." : storedText;
    tellConsole(console, name + "=" + shown + " in " + keyPath + " not used: " + why + "; " + fallback + " is used");
}

CommandLine readCommandLine(const ServiceConsole& console, const std::vector<std::string>& args, std::ostream& out)
{
    // Kind starts as Service, so an empty command line needs no further work.
    CommandLine read;
    if (args.empty())
        return read;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << "Usage: " << console.usage << "\n" << console.help;
        read.kind = CommandLine::Kind::Answered;
        return read;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out << console.program << " " << console.version << "\n";
        read.kind = CommandLine::Kind::Answered;
        return read;
    }
    if (args.size() == 1) {
        // The match is exact, case included, and an unmatched word falls through to the refusal
        // below.
        for (const std::string& verb : console.verbs)
            if (args[0] == verb) {
                read.kind = CommandLine::Kind::Verb;
                read.verb = verb;
                return read;
            }
    }
    read.kind = CommandLine::Kind::Refused;
    // At least one argument is left here, so a size other than 1 means two or more: "--help
    // --version" is refused as too many, not answered.
    const std::string cause =
        args.size() == 1 ? "unknown argument \"" + text::escapeControls(args[0]) + "\"" : std::string("too many arguments");
    read.refusal = cause + "; usage: " + console.usage;
    return read;
}

bool installService(const ServiceConsole& console, eventlog::EventSource& events, bool quietWhenInstalled,
                    Enablement enablement)
{
    // folders() keeps its built-in paths where a setting is missing, so going on past an
    // unreadable hive could write the unit into the wrong folder.
    if (const auto unusable = unusableSettings()) {
        events.report(EventType::Error, "create service failed.");
        tellConsole(console, "install failed: " + *unusable + "; nothing written");
        return false;
    }
    const auto program = sysinfo::programFile();
    if (!program) {
        events.report(EventType::Error, "get module file name failed.");
        tellConsole(console, "install failed: the program's own path cannot be read from /proc/self/exe");
        return false;
    }
    std::string why;
    // `why` is not only for failures: it also carries the cause for LeftToAdministrator and may
    // describe the unit for AlreadyInstalled.
    const UnitResult result = installUnit(console.serviceName, *program, &why, console.unit, enablement);
    switch (result) {
    // Counts as success, unlike in uninstallService: the service already has a unit, and the
    // administrator's choice stands.
    case UnitResult::LeftToAdministrator:
        events.report(EventType::Warning, why);
        tellConsole(console, why);
        return true;
    case UnitResult::Ok:
        events.report(EventType::Success, "create service success.");
        return true;
    case UnitResult::AlreadyInstalled:
        // This very unit is there already: the install is done.
        events.report(EventType::Success, "create service success.");
        // Quiet drops only the console line; the success event is reported either way. For a
        // packaged unit `why` tells whether it is enabled or was left disabled, and the fallback
        // text covers an empty `why`.
        if (!quietWhenInstalled)
            std::cout << console.program << ": " << console.serviceName << " already installed ("
                      << text::escapeControls(why.empty() ? folders().unitFolder + "/" + console.serviceName +
                                                                ".service holds this unit"
                                                          : why)
                      << ")" << std::endl;
        return true;
    // installUnit gives this when the unit folder does not exist; a folder refused for another
    // reason ends in the default branch.
    case UnitResult::ManagerUnavailable:
        events.report(EventType::Error, "open service control manager failed.");
        tellConsole(console, "install failed: " + (why.empty() ? "no unit folder" : why) + "; nothing written");
        return false;
    // Takes Failed. The specific cause goes to the log first, as its own event, followed by the
    // fixed text.
    default:
        if (!why.empty())
            events.report(EventType::Error, "unit not written: " + why);
        events.report(EventType::Error, "create service failed.");
        tellConsole(console,
                    "install failed: " + (why.empty() ? "the unit cannot be written" : why) + "; nothing written");
        return false;
    }
}

bool uninstallService(const ServiceConsole& console, eventlog::EventSource& events)
{
    if (const auto unusable = unusableSettings()) {
        events.report(EventType::Error, "service delete failed.");
        tellConsole(console, "uninstall failed: " + *unusable + "; nothing removed");
        return false;
    }
    // Without its own path the verb cannot tell its unit from an edited one.
    const auto program = sysinfo::programFile();
    if (!program) {
        events.report(EventType::Error, "service delete failed.");
        tellConsole(console, "uninstall failed: the program's own path cannot be read from /proc/self/exe");
        return false;
    }
    std::string why;
    // The path and unit settings let uninstallUnit rebuild the text install writes. Beside a
    // packaged unit only an exact match is removed, so a change to console.unit makes a copy
    // written with the old settings count as the administrator's.
    const UnitResult result = uninstallUnit(console.serviceName, &why, *program, console.unit);
    if (result == UnitResult::LeftToAdministrator) {
        events.report(EventType::Warning, why);
        events.report(EventType::Error, "service delete failed.");
        tellConsole(console, "uninstall failed: " + why);
        return false;
    }
    // `why` can be set even on Ok: an untrusted run folder is noted there and the removal goes on
    // without reading a pid file. The console gets it here only on Ok, since the failure branches
    // below print their own line.
    if (!why.empty()) {
        events.report(EventType::Warning, why);
        if (result == UnitResult::Ok)
            tellConsole(console, why);
    }
    switch (result) {
    case UnitResult::ManagerUnavailable:
        events.report(EventType::Error, "open service control manager failed.");
        tellConsole(console, "uninstall failed: " + (why.empty() ? "no unit folder" : why));
        return false;
    case UnitResult::ServiceMissing:
        events.report(EventType::Error, "Open vexa windows update service failed.");
        tellConsole(console, "uninstall failed: the service is not installed");
        return false;
    // Nothing has been removed at this point, because the pid file is checked before the first
    // unlink. A service deleting itself after it reported Stopped does not count as running.
    case UnitResult::NotStopped:
        events.report(EventType::Error, "service not stopped, can not delete this service.");
        tellConsole(console, "uninstall failed: the service is running (its pid file names a live process)");
        return false;
    // No call on this path stops a process; Ok means the pid file check raised no objection and
    // the unit or its enable link was taken out.
    case UnitResult::Ok:
        events.report(EventType::Warning, "service stopped.");
        events.report(EventType::Success, "service delete success.");
        return true;
    default:
        events.report(EventType::Warning, "service stopped.");
        events.report(EventType::Error, "service delete failed.");
        tellConsole(console, "uninstall failed: " + (why.empty() ? "the unit cannot be removed" : why));
        return false;
    }
}

} // namespace platform::service
