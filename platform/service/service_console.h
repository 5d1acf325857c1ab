#pragma once

// What both service programs tell a console user: --help, --version, one line
// on standard error for a command line they do not take, and install and
// uninstall of their unit with the events and the one line of each failure.

#include "platform/eventlog/event_log.h"
#include "platform/service/service_control.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace platform::service {

// The sandbox both services run in under systemd (systemd.exec(5)). Each
// still opens /dev/hidraw* (the update service's children /dev/bus/usb too),
// sees the machine's devices come and go through udev's netlink messages,
// names the processes that hold a device by reading /proc, writes the product's
// folders and the log folder of its settings, and runs as root; the update
// service also installs packages with dpkg, writes its unit into the unit
// folder when it is stopped, and runs FlashTool, whose logs and recovery
// copies live in root's home. What would take one of these away is left out:
// PrivateDevices, DevicePolicy, ProtectClock (a device list that shuts out
// hidraw), PrivateNetwork (no udev messages in a network namespace of one's
// own), PrivateUsers, ProtectProc (other processes' /proc entries), and for
// the update service ProtectSystem, RestrictSUIDSGID and a narrowed
// CapabilityBoundingSet (its ProtectHome keeps root's home in).
inline constexpr const char* kServiceSandbox =
    "NoNewPrivileges=yes\n"
    "PrivateTmp=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectHostname=yes\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictAddressFamilies=AF_UNIX AF_NETLINK\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallErrorNumber=EPERM\n"
    "IPAddressDeny=any\n";

struct ServiceConsole {
    const char* program;     // the name every line starts with
    const char* serviceName; // the unit's service name
    const char* usage;       // the one usage line
    const char* help;        // the lines that follow the usage line for --help
    const char* version;
    std::vector<std::string> verbs;  // the words it takes as its one argument
    UnitSettings unit;               // what its unit holds beside the program
};

// One line on standard error: "<program>: <line>", the line's control
// characters escaped.
void tellConsole(const ServiceConsole& console, const std::string& line);

// The one line for a hive value of the wrong kind, whose default is used:
// "<name>=<the value as stored, cut to 80 bytes> in <key> not used: <why>;
// <fallback> is used".
void tellRefusedSetting(const ServiceConsole& console, const std::string& keyPath, const std::string& name,
                        const std::string& storedText, const std::string& why, const std::string& fallback);

// What a service program's command line asks for.
struct CommandLine {
    enum class Kind {
        Service,   // no argument: run as the service
        Verb,      // one of the console's verbs, in `verb`
        Answered,  // "--help", "-h" or "--version", answered on `out`: exit code 0
        Refused,   // anything else: `refusal` is the one line to tell the console
    };
    Kind kind = Kind::Service;
    std::string verb;
    std::string refusal;  // control characters of the argument shown as \xNN
};
CommandLine readCommandLine(const ServiceConsole& console, const std::vector<std::string>& args, std::ostream& out);

// The first hive file of the program's settings (the service control key
// included) that could not be read or parsed: a command that writes refuses
// to go on while one is in the way.
std::optional<std::string> unusableSettings();

// Enables the packaged unit of the running program, or where the package
// placed none writes and enables a unit of its own; true on success. A unit
// already enabled counts as installed: the console is told "already
// installed" (unless `quietWhenInstalled`: the service putting itself back
// after a stop, which passes Enablement::Keep unless it unregistered itself).
// A different unit of its own kind there fails the install, its line saying
// that the unit differs; the administrator's unit or mask beside a packaged
// unit is left, with a warning event and a line that say so, and counts as
// done (the administrator's unit decides).
bool installService(const ServiceConsole& console, eventlog::EventSource& events, bool quietWhenInstalled = false,
                    Enablement enablement = Enablement::Enable);
// Disables the packaged unit, or removes the unit of its own (refused while
// the service runs); true on success. The administrator's unit or mask is
// left, with a warning event and a line that say so: false.
bool uninstallService(const ServiceConsole& console, eventlog::EventSource& events);

} // namespace platform::service
