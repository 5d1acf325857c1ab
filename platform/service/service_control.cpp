#include "platform/service/service_control.h"

#include "platform/env/environment.h"
#include "platform/hid/hid_backend.h"
#include "platform/notify/device_monitor.h"
#include "platform/process/process_list.h"
#include "platform/registry/registry.h"
#include "platform/safefs/safe_files.h"
#include "platform/sysinfo/host_paths.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace platform::service {
namespace {

namespace fs = std::filesystem;

struct Control {
    uint32_t code = 0;
    uint32_t eventType = 0;
    DeviceBroadcast broadcast;
};

// The one service of the process.
struct Dispatcher {
    std::mutex mutex;
    bool running = false;
    HandlerEx handler;
    State state = State::Stopped;
    std::deque<Control> controls;
    std::unique_ptr<notify::DeviceMonitor> monitor;
    std::thread monitorThread;
    hid::Guid filterClass;
};

// Runs in installUnit between its look for a unit in place and its write.
std::function<void()>& beforeUnitPlacedHook()
{
    static std::function<void()> hook;
    return hook;
}

Dispatcher& dispatcher()
{
    static Dispatcher instance;
    return instance;
}

// What every wait of the service watches for a stop: a signalfd of the stop
// signals (readable while one waits for the dispatcher) and an eventfd the
// dispatcher makes readable once it took one. Made at the first dispatcher's
// start and kept for the life of the process, since the service's threads
// may still wait after the dispatcher returned.
struct StopEvent {
    int signals = -1;
    int taken = -1;
    std::atomic<bool> armed{false};
};

StopEvent& stopEvent()
{
    static StopEvent instance;
    return instance;
}

// Called by the dispatcher with the stop signals blocked: a new service run
// has no stop requested yet.
void armStopEvent(const sigset_t& stopSignals)
{
    auto& e = stopEvent();
    if (e.signals < 0)
        e.signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (e.taken < 0)
        e.taken = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    uint64_t count = 0;
    if (e.taken >= 0)
        while (::read(e.taken, &count, sizeof count) < 0 && errno == EINTR) {
        }
    e.armed = e.signals >= 0 && e.taken >= 0;
}

void stopTaken()
{
    const uint64_t one = 1;
    if (const int fd = stopEvent().taken; fd >= 0)
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

// Polls the stop event for up to `timeoutMs` (0: a look): 1 when a stop is
// requested, 0 when none came, -1 at once when the event is not armed or
// cannot be polled.
int pollStop(int timeoutMs)
{
    auto& e = stopEvent();
    if (!e.armed)
        return -1;
    pollfd fds[2] = {{e.signals, POLLIN, 0}, {e.taken, POLLIN, 0}};
    int ready;
    while ((ready = ::poll(fds, 2, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

void post(Control control)
{
    auto& d = dispatcher();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.controls.push_back(std::move(control));
}

// Delivers the queued controls; true once the service reported Stopped.
bool deliverControls()
{
    auto& d = dispatcher();
    for (;;) {
        Control control;
        HandlerEx handler;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.controls.empty())
                return d.state == State::Stopped;
            control = std::move(d.controls.front());
            d.controls.pop_front();
            handler = d.handler;
        }
        if (handler)
            handler(control.code, control.eventType,
                    control.code == kControlDeviceEvent ? static_cast<const void*>(&control.broadcast) : nullptr);
    }
}

std::string pidName(const std::string& serviceName) { return serviceName + ".pid"; }

// The run folder, when no one but root (or this user) can change it: only
// then is a pid file in it the service's own.
safefs::Fd openRunFolder(std::string* why)
{
    const std::string runFolder = folders().runFolder;
    std::string reason;
    safefs::Fd folder = safefs::openTrustedFolder(runFolder, &reason);
    // A run folder not made yet holds no pid file: nothing to say.
    if (!folder && errno != ENOENT && why)
        *why = "pid file not read, run folder not trusted: " + reason;
    return folder;
}

// The run folder made when it is missing, by descriptor in a trusted parent.
safefs::Fd makeRunFolder()
{
    std::string runFolder = folders().runFolder;
    if (safefs::Fd folder = safefs::openTrustedFolder(runFolder))
        return folder;
    if (errno != ENOENT)
        return {};
    while (runFolder.size() > 1 && runFolder.back() == '/')
        runFolder.pop_back();
    std::string name;
    safefs::Fd parent = safefs::openTrustedParent(runFolder, &name);
    if (!parent || (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST))
        return {};
    return safefs::openTrustedFolder(runFolder);
}

// Whether the pid file in `runFolder` names a live process; a link, a FIFO
// or anything but a regular file names none.
bool processAlive(int runFolder, const std::string& name)
{
    safefs::Fd file = safefs::openRegularFileAt(runFolder, name);
    if (!file)
        return false;
    // The service writes a few characters: a file that fills the buffer
    // names no process.
    char text[64];
    const ssize_t n = ::read(file.get(), text, sizeof text);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof text))
        return false;
    const auto pid = pidOfPidFile(std::string_view(text, static_cast<size_t>(n)));
    if (!pid)
        return false;
    // The service deleting itself after its own stop.
    if (*pid == ::getpid() && currentState() == State::Stopped)
        return false;
    return ::kill(*pid, 0) == 0 || errno == EPERM;
}

// A value for ExecStart: quoted, with '\', '"' escaped and '%' doubled.
std::string quoteForUnit(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

bool holdsControlCharacter(const std::string& value)
{
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Writes `name` in the folder `dirFd` whole or not at all: a new file under
// a random name, then renamed over `name` (a link there is replaced, never
// followed). `why` names the file in the folder `shownFolder`.
// Writes `text` to `name` in `dirFd` through a temporary file renamed into
// place; with `noReplace` an entry already there (EEXIST) is left as it is.
bool writeAtomicallyAt(int dirFd, const std::string& name, const std::string& text, std::string* why,
                       const std::string& shownFolder = {}, bool noReplace = false)
{
    std::string temporary;
    safefs::Fd file = safefs::createUniqueFileAt(dirFd, "." + name + "." + safefs::randomName(12), ".tmp", 0644,
                                                 &temporary);
    const auto fail = [&](const std::string& step) {
        if (why)
            *why = step + " " + (shownFolder.empty() ? name : shownFolder + "/" + name) + ": " + std::strerror(errno);
        if (!temporary.empty())
            ::unlinkat(dirFd, temporary.c_str(), 0);
        return false;
    };
    if (!file)
        return fail("cannot create a temporary file for");
    if (!safefs::writeAll(file.get(), text) || ::fsync(file.get()) != 0)
        return fail("cannot write");
    file.reset();
    int placed = noReplace ? ::renameat2(dirFd, temporary.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE)
                           : ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str());
    if (placed != 0 && noReplace && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without that rename: a new link replaces nothing either.
        placed = ::linkat(dirFd, temporary.c_str(), dirFd, name.c_str(), 0);
        if (placed == 0)
            ::unlinkat(dirFd, temporary.c_str(), 0);
    }
    if (placed != 0)
        return fail("cannot rename to");
    return true;
}

// The text of the regular file `name` in `dirFd`, when it is no longer than
// `limit`; a link or anything but a regular file has none.
std::optional<std::string> readRegularFileAt(int dirFd, const std::string& name, size_t limit)
{
    safefs::Fd file = safefs::openRegularFileAt(dirFd, name);
    if (!file)
        return std::nullopt;
    std::string held;
    char buffer[4096];
    for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || held.size() + static_cast<size_t>(n) > limit)
            return std::nullopt;
        held.append(buffer, static_cast<size_t>(n));
    }
    return held;
}

// Whether the regular file `name` in `dirFd` holds exactly `text`.
bool unitHolds(int dirFd, const std::string& name, const std::string& text)
{
    const auto held = readRegularFileAt(dirFd, name, text.size());
    return held && *held == text;
}

const std::string kWantsName = "multi-user.target.wants";

// A unit the package placed: where it is and what it says.
struct PackagedUnit {
    std::string path;
    std::string text;
};

// The packaged unit `unit`, from the first packaged folder that holds it.
// Nothing, with `refusal` empty, where none does; a folder that is there but
// not trusted, or an entry that is no readable regular file, is no answer:
// `refusal` says why.
std::optional<PackagedUnit> findPackagedUnit(const Folders& where, const std::string& unit, std::string& refusal)
{
    for (const std::string& dir : where.packagedUnitFolders) {
        std::string reason;
        safefs::Fd folder = safefs::openTrustedFolder(dir, &reason);
        if (!folder) {
            if (errno == ENOENT)
                continue;
            refusal = "packaged unit folder not trusted: " + reason;
            return std::nullopt;
        }
        struct stat info {};
        if (::fstatat(folder.get(), unit.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            refusal = "cannot look at " + dir + "/" + unit + ": " + std::strerror(errno);
            return std::nullopt;
        }
        auto text = readRegularFileAt(folder.get(), unit, 64 * 1024);
        if (!text) {
            refusal = "packaged unit " + dir + "/" + unit + " is not a regular file that can be read";
            return std::nullopt;
        }
        return PackagedUnit{dir + "/" + unit, std::move(*text)};
    }
    return std::nullopt;
}

// Whether a unit's text starts exactly `programPath`.
bool unitStarts(const std::string& text, const std::string& programPath)
{
    const std::string line = "ExecStart=" + quoteForUnit(programPath);
    std::istringstream lines(text);
    for (std::string held; std::getline(lines, held);)
        if (held == line)
            return true;
    return false;
}

// What the administrator's entry `unit` in the unit folder is, for `why`.
std::string administratorsUnit(int folder, const std::string& unitFolder, const std::string& unit)
{
    char target[64] = {};
    const ssize_t n = ::readlinkat(folder, unit.c_str(), target, sizeof target - 1);
    const std::string what = n > 0 && std::string(target, static_cast<size_t>(n)) == "/dev/null"
                                 ? " masks the service"
                                 : " is a unit the administrator placed or edited";
    return unitFolder + "/" + unit + what + "; left as it is";
}

// The enable link's target, when `unit` in the wants folder is a link.
std::optional<std::string> enableLink(int folder, const std::string& unit)
{
    safefs::Fd wants = safefs::openFolderAt(folder, kWantsName);
    if (!wants)
        return std::nullopt;
    char target[4096];
    const ssize_t n = ::readlinkat(wants.get(), unit.c_str(), target, sizeof target);
    if (n < 0 || n == static_cast<ssize_t>(sizeof target))
        return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
}

// Links `target` into the wants folder of the unit folder as `unit`.
bool linkIntoWants(int folder, const std::string& unitFolder, const std::string& unit, const std::string& target,
                   std::string* why)
{
    const std::string wantsFolder = unitFolder + "/" + kWantsName;
    if (::mkdirat(folder, kWantsName.c_str(), 0755) != 0 && errno != EEXIST) {
        if (why)
            *why = "cannot make " + wantsFolder + ": " + std::strerror(errno);
        return false;
    }
    safefs::Fd wants = safefs::openTrustedFolder(wantsFolder, why);
    if (!wants)
        return false;
    if ((::unlinkat(wants.get(), unit.c_str(), 0) != 0 && errno != ENOENT) ||
        ::symlinkat(target.c_str(), wants.get(), unit.c_str()) != 0) {
        if (why)
            *why = "cannot link the unit in " + wantsFolder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// install with a packaged unit: enable it, and take out the unit of this
// install's own text that an earlier release wrote into the unit folder.
UnitResult enablePackagedUnit(int folder, const Folders& where, const std::string& unit,
                              const PackagedUnit& packaged, const std::string& ownText, Enablement enablement,
                              std::string* why)
{
    struct stat info {};
    if (::fstatat(folder, unit.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!unitHolds(folder, unit, ownText)) {
            if (why)
                *why = administratorsUnit(folder, where.unitFolder, unit);
            return UnitResult::LeftToAdministrator;
        }
        if (::unlinkat(folder, unit.c_str(), 0) != 0) {
            if (why)
                *why = "cannot remove " + where.unitFolder + "/" + unit + ": " + std::strerror(errno);
            return UnitResult::Failed;
        }
    }
    const auto link = enableLink(folder, unit);
    if (link && *link == packaged.path) {
        if (why)
            *why = packaged.path + " is enabled";
        return UnitResult::AlreadyInstalled;
    }
    // Disabled stays disabled when asked to keep it; an enable link that
    // led to the removed copy is pointed at the packaged unit.
    if (!link && enablement == Enablement::Keep) {
        if (why)
            *why = packaged.path + " is left disabled";
        return UnitResult::AlreadyInstalled;
    }
    return linkIntoWants(folder, where.unitFolder, unit, packaged.path, why) ? UnitResult::Ok : UnitResult::Failed;
}

// Every file this process runs code from (the program and each shared
// library, by the path the kernel mapped, links resolved), checked as a
// program: the unit starts the same program, which loads them again, as root
// at every boot (after an upgrade, the files now at those paths).
bool mappedCodeSafeToRun(std::string* why)
{
    std::ifstream maps("/proc/self/maps", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    const std::vector<std::string> files = mappedCodeFiles(text);
    for (const std::string& path : files) {
        std::string reason;
        if (!safefs::programSafeToRun(sysinfo::pathNowAt(path), &reason)) {
            if (why)
                *why = "library refused: " + reason;
            return false;
        }
    }
    if (files.empty()) {
        if (why)
            *why = "the libraries of this process cannot be listed from /proc/self/maps";
        return false;
    }
    return true;
}

std::mutex& startMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<testhooks::ProcessStart>& startOverride()
{
    static std::optional<testhooks::ProcessStart> start;
    return start;
}

testhooks::ProcessStart processStart()
{
    {
        std::lock_guard<std::mutex> lock(startMutex());
        if (startOverride())
            return *startOverride();
    }
    // systemd's own test of a machine it runs (sd_booted).
    struct stat info {};
    testhooks::ProcessStart start{::getppid(), ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode),
                                  {}};
    std::ifstream groups("/proc/self/cgroup");
    start.controlGroups.assign(std::istreambuf_iterator<char>(groups), std::istreambuf_iterator<char>());
    return start;
}

// Started by systemd: an invocation id, a parent that is PID 1, a machine
// that systemd runs, and the unit's control group. The id alone proves
// nothing: any shell can carry it, and setsid -f gives a console's program
// PID 1 as parent; only systemd moves a process into the unit's group.
bool startedBySystemd(const std::string& serviceName)
{
    const auto invocation = platform::env::text("INVOCATION_ID");
    if (!invocation || invocation->empty())
        return false;
    const auto start = processStart();
    return start.parent == 1 && start.systemdRunsTheMachine && inUnitGroup(start.controlGroups, serviceName);
}

} // namespace

std::optional<pid_t> pidOfPidFile(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const auto value = platform::process::pidOfEntry(text);
    if (!value || *value == 0 || *value > static_cast<uint32_t>(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(*value);
}

std::vector<std::string> mappedCodeFiles(std::string_view maps)
{
    std::vector<std::string> files;
    std::set<std::string> seen;
    std::istringstream lines{std::string(maps)};
    for (std::string line; std::getline(lines, line);) {
        // address perms offset device inode path
        std::istringstream fields(line);
        std::string address, perms, offset, device, inode;
        fields >> address >> perms >> offset >> device >> inode;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (perms.size() < 3 || perms[2] != 'x' || path.empty() || path[0] != '/' || !seen.insert(path).second)
            continue;
        files.push_back(path);
    }
    return files;
}

bool inUnitGroup(std::string_view controlGroups, const std::string& serviceName)
{
    if (serviceName.find('/') != std::string::npos)
        return false;
    const std::string unit = "/" + serviceName + ".service";
    std::istringstream lines{std::string(controlGroups)};
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool systemdLine = (line.compare(0, first, "0") == 0 && controllers.empty()) ||
                                 controllers == "name=systemd";
        if (systemdLine && line.size() - second - 1 >= unit.size() &&
            line.compare(line.size() - unit.size(), unit.size(), unit) == 0)
            return true;
    }
    return false;
}

Arrival classifyArrival(const std::wstring& name)
{
    if (name.find(L"PID_9160") != std::wstring::npos || name.find(L"PID_927B") != std::wstring::npos)
        return Arrival::Vexa;
    return name.find(L"PID_4319") != std::wstring::npos ? Arrival::WalrinHeadset : Arrival::Other;
}

std::wstring broadcastName(const std::wstring& monitorPath)
{
    std::wstring name = monitorPath.substr(0, kMaxInterfaceName);
    for (auto& c : name)
        c = static_cast<wchar_t>(std::towupper(c));
    return name;
}

Folders folders()
{
    Folders result{"/etc/systemd/system", "/run/korvane", {"/lib/systemd/system", "/usr/lib/systemd/system"}};
    if (auto key = registry::Key::open(registry::Hive::Machine, "SYSTEM\\ServiceControl")) {
        if (auto unit = key->getString("UnitFolder"); unit && !unit->empty())
            result.unitFolder = *unit;
        if (auto run = key->getString("RunFolder"); run && !run->empty())
            result.runFolder = *run;
        if (auto packaged = key->getString("PackagedUnitFolder"); packaged && !packaged->empty())
            result.packagedUnitFolders = {*packaged};
    }
    return result;
}

uint32_t startServiceCtrlDispatcher(const std::string& serviceName, const std::function<void()>& serviceMain)
{
    if (!startedBySystemd(serviceName))
        return kErrorFailedServiceControllerConnect;
    auto& d = dispatcher();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.running = true;
        d.state = State::Stopped;
    }
    // Stop signals wait for sigtimedwait below; threads the service starts
    // inherit the mask.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    armStopEvent(stopSignals);
    const safefs::Fd run = makeRunFolder();
    if (run)
        writeAtomicallyAt(run.get(), pidName(serviceName), std::to_string(::getpid()) + "\n", nullptr);

    serviceMain();
    const timespec pause{0, 100 * 1000 * 1000};
    while (!deliverControls()) {
        if (sigtimedwait(&stopSignals, nullptr, &pause) > 0) {
            stopTaken();
            post({kControlStop, 0, {}});
        }
    }
    if (run)
        ::unlinkat(run.get(), pidName(serviceName).c_str(), 0);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.running = false;
    d.handler = nullptr;
    return 0;
}

bool stopRequested() { return pollStop(0) == 1; }

bool sleepUnlessStopped(std::chrono::nanoseconds duration)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    for (;;) {
        const auto left = deadline - Clock::now();
        const auto ms = left.count() <= 0 ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int stop = pollStop(static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (stop == 1)
            return false;
        if (stop < 0) {
            // Outside a dispatcher: a plain sleep.
            std::this_thread::sleep_until(deadline);
            return true;
        }
        if (Clock::now() >= deadline)
            return true;
    }
}

bool registerServiceCtrlHandler(const std::string&, HandlerEx handler)
{
    auto& d = dispatcher();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.running)
        return false;
    d.handler = std::move(handler);
    return true;
}

void setServiceStatus(State state, uint32_t)
{
    auto& d = dispatcher();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.state = state;
}

State currentState()
{
    auto& d = dispatcher();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.state;
}

uint32_t registerDeviceNotification(const hid::Guid& filterClass)
{
    uint32_t error = 0;
    auto monitor = hid::activeBackend()->openMonitor(hid::kUsbDeviceInterfaceClass, error);
    if (!monitor)
        return error ? error : 1;
    if (const uint32_t subscribed = monitor->subscribe(); subscribed != 0)
        return subscribed;
    auto& d = dispatcher();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.filterClass = filterClass;
    d.monitor = std::move(monitor);
    d.monitorThread = std::thread([source = d.monitor.get(), filterClass] {
        notify::nameCurrentThread("svc-notify");
        notify::DeviceEvent event;
        while (source->next(event)) {
            if (event.kind != notify::DeviceEvent::Kind::Arrival && event.kind != notify::DeviceEvent::Kind::Removal)
                continue;
            const uint32_t type =
                event.kind == notify::DeviceEvent::Kind::Arrival ? kDeviceArrival : kDeviceRemoveComplete;
            post({kControlDeviceEvent, type, {filterClass, broadcastName(event.path)}});
        }
    });
    return 0;
}

void unregisterDeviceNotification()
{
    auto& d = dispatcher();
    std::unique_ptr<notify::DeviceMonitor> monitor;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        monitor = std::move(d.monitor);
        thread = std::move(d.monitorThread);
    }
    if (monitor)
        monitor->close();
    if (thread.joinable())
        thread.join();
}

std::string unitText(const std::string& serviceName, const std::string& programPath, const UnitSettings& settings)
{
    const std::string documentation =
        settings.documentation.empty() ? std::string() : "Documentation=" + settings.documentation + "\n";
    return "[Unit]\n"
           "Description=" + serviceName + "\n" +
           documentation +
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + quoteForUnit(programPath) + "\n" +
           settings.sandbox +
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

UnitResult installUnit(const std::string& serviceName, const std::string& programPath, std::string* why,
                       const UnitSettings& settings, Enablement enablement)
{
    if (holdsControlCharacter(serviceName) || holdsControlCharacter(programPath) ||
        serviceName.find('/') != std::string::npos) {
        if (why)
            *why = "the service name or program path holds a control character or a separator";
        return UnitResult::Failed;
    }
    std::string reason;
    if (!safefs::programSafeToRun(programPath, &reason)) {
        if (why)
            *why = "program refused: " + reason;
        return UnitResult::Failed;
    }
    if (!mappedCodeSafeToRun(why))
        return UnitResult::Failed;
    const Folders where = folders();
    safefs::Fd folder = safefs::openTrustedFolder(where.unitFolder, why);
    if (!folder)
        return errno == ENOENT ? UnitResult::ManagerUnavailable : UnitResult::Failed;
    const std::string unit = serviceName + ".service";
    const std::string text = unitText(serviceName, programPath, settings);
    std::string refusal;
    if (const auto packaged = findPackagedUnit(where, unit, refusal)) {
        if (!unitStarts(packaged->text, programPath)) {
            if (why)
                *why = packaged->path + " does not start " + programPath;
            return UnitResult::Failed;
        }
        return enablePackagedUnit(folder.get(), where, unit, *packaged, text, enablement, why);
    }
    if (!refusal.empty()) {
        if (why)
            *why = refusal;
        return UnitResult::Failed;
    }
    // A unit in place is this install when it holds this very text (enabled
    // again if it was disabled); any other (edited, another program's, a
    // link) is named and left alone.
    const auto inPlace = [&](bool placedMeanwhile) {
        if (!unitHolds(folder.get(), unit, text)) {
            if (why)
                *why = where.unitFolder + "/" + unit + " exists and differs from the unit for " + programPath;
            return UnitResult::Failed;
        }
        // A unit another install placed meanwhile is that install's to enable.
        if (placedMeanwhile || enableLink(folder.get(), unit) || enablement == Enablement::Keep)
            return UnitResult::AlreadyInstalled;
        return linkIntoWants(folder.get(), where.unitFolder, unit, "../" + unit, why) ? UnitResult::Ok
                                                                                    : UnitResult::Failed;
    };
    struct stat info {};
    if (::fstatat(folder.get(), unit.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return inPlace(false);
    if (const auto& hook = beforeUnitPlacedHook())
        hook();
    // Never over a unit that another install placed meanwhile: of two at
    // once, one writes and the other finds its unit.
    if (!writeAtomicallyAt(folder.get(), unit, text, why, where.unitFolder, true))
        return errno == EEXIST ? inPlace(true) : UnitResult::Failed;
    // An install fails whole: without its link the unit is taken back out.
    if (!linkIntoWants(folder.get(), where.unitFolder, unit, "../" + unit, why)) {
        ::unlinkat(folder.get(), unit.c_str(), 0);
        return UnitResult::Failed;
    }
    return UnitResult::Ok;
}

namespace testhooks {
void setBeforeUnitPlaced(std::function<void()> hook)
{
    beforeUnitPlacedHook() = std::move(hook);
}

void setProcessStart(std::optional<ProcessStart> start)
{
    std::lock_guard<std::mutex> lock(startMutex());
    startOverride() = start;
}
} // namespace testhooks

UnitResult uninstallUnit(const std::string& serviceName, std::string* why, const std::string& programPath,
                         const UnitSettings& settings)
{
    const Folders where = folders();
    if (holdsControlCharacter(serviceName) || serviceName.find('/') != std::string::npos)
        return UnitResult::Failed;
    safefs::Fd folder = safefs::openTrustedFolder(where.unitFolder, why);
    if (!folder)
        return errno == ENOENT ? UnitResult::ManagerUnavailable : UnitResult::Failed;
    const std::string unit = serviceName + ".service";
    std::string refusal;
    const bool packaged = findPackagedUnit(where, unit, refusal).has_value();
    if (!refusal.empty()) {
        if (why)
            *why = refusal;
        return UnitResult::Failed;
    }
    struct stat info {};
    const bool inPlace = ::fstatat(folder.get(), unit.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    // Beside a packaged unit, a copy is this install's only when it holds
    // exactly the text install writes (an earlier release's); without one,
    // what is there is the unit install wrote, unless it is a link (a mask).
    const bool own = !S_ISLNK(info.st_mode) &&
                     (!packaged || (!programPath.empty() &&
                                    unitHolds(folder.get(), unit, unitText(serviceName, programPath, settings))));
    if (inPlace && !own) {
        if (why)
            *why = administratorsUnit(folder.get(), where.unitFolder, unit);
        return UnitResult::LeftToAdministrator;
    }
    if (!inPlace && !(packaged && enableLink(folder.get(), unit)))
        return UnitResult::ServiceMissing;
    // A service writes its pid file only into a trusted run folder: in any
    // other there is none of its own to read.
    if (safefs::Fd run = openRunFolder(why); run && processAlive(run.get(), pidName(serviceName)))
        return UnitResult::NotStopped;
    if (safefs::Fd wants = safefs::openFolderAt(folder.get(), kWantsName))
        ::unlinkat(wants.get(), unit.c_str(), 0);
    if (inPlace && ::unlinkat(folder.get(), unit.c_str(), 0) != 0) {
        if (why)
            *why = "cannot remove " + where.unitFolder + "/" + unit + ": " + std::strerror(errno);
        return UnitResult::Failed;
    }
    return UnitResult::Ok;
}

} // namespace platform::service
