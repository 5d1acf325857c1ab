#pragma once

// Service control in place of the system's service manager. A service runs in
// the foreground under systemd: the dispatcher refuses to start when systemd
// did not start the process, with the error number the system gives a
// console program (1063). Started by systemd means: INVOCATION_ID set, the
// parent is PID 1, systemd runs the machine (/run/systemd/system is a
// folder), and the process sits in its unit's control group (the systemd
// line of /proc/self/cgroup ends in "/<service>.service"). A console can set
// the environment and, with setsid -f, get PID 1 as its parent, but only the
// service manager puts a process into the unit's group. SIGTERM and SIGINT arrive at the
// control handler as the stop control; device-interface arrivals and
// removals (from platform::notify) as device events, all on the dispatcher's
// thread. Where the package placed the service's unit (the packaged unit
// folder), that unit is the one: install and uninstall enable and disable it
// (its link in multi-user.target.wants of the unit folder) and write no unit
// of their own. Only where no packaged unit exists (an install from the
// build tree) do they write and remove the unit file "<service>.service" in
// the unit folder beside its enable link. A running service keeps
// "<service>.pid" in the run folder.

#include "platform/hid/guid.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::service {

inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;

enum class State : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// Control codes and device event types, with the system's numbers.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kControlDeviceEvent = 11;
inline constexpr uint32_t kControlPreshutdown = 15;
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;

// Accepted-control flags.
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptShutdown = 0x4;
inline constexpr uint32_t kAcceptPreshutdown = 0x100;

// The event data of a device event.
struct DeviceBroadcast {
    hid::Guid interfaceClass;
    // Upper case, Windows-shaped ("\\?\USB#VID_095D&PID_9160#..."), at most
    // kMaxInterfaceName characters.
    std::wstring name;
};
inline constexpr size_t kMaxInterfaceName = 259;

// The interface name a broadcast carries for a lower-case path of a monitor.
std::wstring broadcastName(const std::wstring& monitorPath);

// What an arriving interface is to the VEXA services, by its broadcast name:
// the room device ("PID_9160" or "PID_927B"), the Walrin headset that the
// update service updates through FlashTool ("PID_4319": it leaves and arrives
// again at the end of each of its updates, which is no fault), or another.
enum class Arrival { Vexa, WalrinHeadset, Other };
Arrival classifyArrival(const std::wstring& name);

using HandlerEx = std::function<uint32_t(uint32_t control, uint32_t eventType, const void* eventData)>;

// Where unit files and pid files live: the machine hive's key
// "SYSTEM\ServiceControl", values "UnitFolder" (default /etc/systemd/system),
// "RunFolder" (default /run/korvane) and "PackagedUnitFolder" (the folder a
// package places units in; by default /lib/systemd/system, then
// /usr/lib/systemd/system, as Debian's helpers look). A missing run folder is
// made only in a trusted parent; the pid file is written and read only when
// the run folder is trusted.
struct Folders {
    std::string unitFolder;
    std::string runFolder;
    std::vector<std::string> packagedUnitFolders;
};
Folders folders();

// Runs `serviceMain` on this thread and then delivers controls to the
// registered handler until the service reports Stopped. 0, or
// kErrorFailedServiceControllerConnect outside systemd (or outside the unit
// "<serviceName>.service").
uint32_t startServiceCtrlDispatcher(const std::string& serviceName, const std::function<void()>& serviceMain);

// True once a stop signal (SIGTERM, SIGINT) came for the dispatcher: while it
// waits there (the dispatcher turns it into the stop control once the
// service main function has returned) and after the dispatcher took it,
// until a dispatcher starts again. A long step of the service main function,
// of a thread it started, or of the program after the dispatcher returned
// asks this to end early. False in a process whose dispatcher never started.
bool stopRequested();
// The one wait of the services: sleeps `duration`, or less when a stop is
// requested (stopRequested) before or while it waits; a stop wakes it at
// once, whichever thread waits. True when the whole duration passed, false
// when a stop cut it short. Outside a dispatcher it is a plain sleep.
bool sleepUnlessStopped(std::chrono::nanoseconds duration);

// The handler of the process's service; false when no dispatcher runs.
bool registerServiceCtrlHandler(const std::string& serviceName, HandlerEx handler);
void setServiceStatus(State state, uint32_t controlsAccepted = 0);
State currentState();

// Watches arrivals and removals of USB devices (the class the Part's filter
// names stands in the broadcasts); 0 or an error number.
uint32_t registerDeviceNotification(const hid::Guid& filterClass);
void unregisterDeviceNotification();

// What a service's unit holds beside its name and program: the manual pages
// it points at ("Documentation=" value, empty for none) and the sandbox lines
// of its [Service] section, each ending in a newline.
struct UnitSettings {
    std::string documentation;
    std::string sandbox;
};

// Result of install and uninstall. LeftToAdministrator: the unit folder holds
// the administrator's own "<service>.service" (a mask, an edited or another
// unit), which decides; nothing was changed, and `why` says what was met.
enum class UnitResult { Ok, ManagerUnavailable, ServiceMissing, NotStopped, Failed, AlreadyInstalled,
                        LeftToAdministrator };

// How install treats a packaged unit that is not enabled: Enable it, or Keep
// it as it is (the stop of a service re-registers only what it unregistered
// itself, never what the administrator disabled).
enum class Enablement { Enable, Keep };

// Writes the unit file and its enable link, by descriptor in a unit folder
// that no one but root (or this user) can change: a new file under a random
// name, renamed into place. `programPath` is this process's own program: it
// and every library the process loaded must pass the program check
// (safefs::programSafeToRun), since the unit runs them as root at every boot.
// Failed, with nothing written, when the program or a library is refused, a
// different unit exists (`why` says it differs), the unit cannot be written, the folder is not trusted, or the name or
// program path holds a control character (a newline would add a line of its
// own to the unit); `why`, when given, says which. AlreadyInstalled, with
// nothing written, when the unit there is a regular file holding exactly the
// text this install would write (the same service and program), also when
// another install placed it while this one ran.
//
// With a packaged unit, install checks that it starts `programPath` (Failed
// otherwise) and links it into multi-user.target.wants: Ok, or
// AlreadyInstalled when it was enabled already; a unit of this install's own
// text left in the unit folder by an earlier release is taken out, and
// anything else of that name there is the administrator's
// (LeftToAdministrator).
UnitResult installUnit(const std::string& serviceName, const std::string& programPath, std::string* why = nullptr,
                       const UnitSettings& settings = {}, Enablement enablement = Enablement::Enable);
// Removes them; NotStopped while the pid file names a live process. The pid
// file is read only from a trusted run folder, by descriptor and never
// through a link; a run folder that is not trusted holds no pid file of the
// service's (it writes none there), and `why` then says that it was not read.
// With a packaged unit it removes the enable link (ServiceMissing when there
// is none). A unit in the unit folder is removed only when it is this
// install's own: no link, and beside a packaged unit a regular file holding
// exactly the text install writes for `programPath`. Anything else there (a
// mask, a unit the administrator placed beside the packaged one) is left:
// LeftToAdministrator.
UnitResult uninstallUnit(const std::string& serviceName, std::string* why = nullptr,
                         const std::string& programPath = {}, const UnitSettings& settings = {});

// The unit file's text.
std::string unitText(const std::string& serviceName, const std::string& programPath,
                     const UnitSettings& settings = {});

// The readers of the texts above, as the service control reads them from
// their files.
//
// The process id of a pid file's text: the decimal digits of a number from 1
// to the largest process id, alone or followed by one line end (the service
// writes "<pid>\n"); nothing for any other text (a sign, a blank, another
// character, a number out of range).
std::optional<pid_t> pidOfPidFile(std::string_view text);
// The files of /proc/<pid>/maps's text ("address perms offset device inode
// path" a line) that are mapped with execute permission: the path of each
// such line that is absolute, each path once, in the order of first mention.
std::vector<std::string> mappedCodeFiles(std::string_view maps);
// Whether /proc/<pid>/cgroup's text puts the process into the unit
// "<serviceName>.service": on a systemd line ("0::<path>" on the unified
// hierarchy, "N:name=systemd:<path>" on the legacy one) the path's text after
// its last '/' is that unit's name. A service name holding '/' has no unit.
bool inUnitGroup(std::string_view controlGroups, const std::string& serviceName);

namespace testhooks {
// What the dispatcher learns of how the process was started, in place of
// getppid(), the test of /run/systemd/system and the text of
// /proc/self/cgroup; nothing gives the real ones back. INVOCATION_ID is still
// read from the environment.
struct ProcessStart {
    pid_t parent = 0;
    bool systemdRunsTheMachine = false;
    std::string controlGroups;
};
void setProcessStart(std::optional<ProcessStart> start);
// Runs in installUnit after it found no unit in place and before it writes
// one (set before, and removed after, the installs that use it).
void setBeforeUnitPlaced(std::function<void()> hook);
} // namespace testhooks

} // namespace platform::service
