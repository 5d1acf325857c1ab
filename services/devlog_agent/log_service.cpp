/*
 * Turns a command line into one action: an answer on the console, a single verb, or a run as a
 * service. In the service run, serviceMain registers the control handler, collects once on its own
 * thread and arms a timer whose callback collects again and arms the next one. Controls arrive
 * through handlerEx; a stop sets stopping_, which the collecting code sees through
 * settings_.stopRequested. timerMutex_ guards the current timer, the retired ones and the flag
 * that forbids new ones, and it is never held while a collection runs or a thread is joined at
 * shutdown.
 */
#include "services/devlog_agent/log_service.h"

#include "platform/registry/registry.h"
#include "platform/service/service_console.h"
#include "platform/sysinfo/host_paths.h"

#ifndef KRV_VERSION
// A build that doesn't define the version reports "0".
#define KRV_VERSION "0"
#endif

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

namespace devlog {
namespace svc = platform::service;
using platform::eventlog::EventType;

namespace {
// The verbs listed here must match the branches in LogService::main: a verb added only here would
// pass its tests for the others and run as dev-version.
const svc::ServiceConsole kConsole{
    "devlog_agent",
    kLogServiceName,
    "devlog_agent [install | uninstall | collect-log | dev-version | --help | --version]",
    "Without an argument it runs as the systemd service TovaVexaWindowsLogService.\n"
    "  install      enable the packaged systemd unit (writes one only where none is packaged)\n"
    "  uninstall    disable it, or remove the unit it wrote (refused while the service runs)\n"
    "  collect-log  store the VEXA device's log as a zip in the log folder\n"
    "  dev-version  print the VEXA device's software version and store it\n"
    "  --help, -h   show this text\n"
    "  --version    show the version\n",
    KRV_VERSION,
    {"install", "uninstall", "collect-log", "dev-version"},
    // The log service writes nothing in /usr, /boot or /etc, keeps nothing in
    // a home, makes no set-user-id file and no file for others, runs no
    // program, and of root's powers needs only those over files and over
    // other users' processes (naming a device's holder reads their /proc).
    {"man:devlog_agent(8) file:/usr/share/doc/korvane-device-layer/services.md",
     std::string(svc::kServiceSandbox) +
         "ProtectSystem=full\n"
         "ProtectHome=yes\n"
         "PrivateMounts=yes\n"
         "RestrictSUIDSGID=yes\n"
         "UMask=0077\n"
         "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER CAP_KILL CAP_SYS_PTRACE\n"}};
} // namespace

const svc::ServiceConsole& logServiceConsole() { return kConsole; }

Settings loadSettings()
{
    Settings s;
    // A key that can't be opened leaves every default in place without a message.
    if (auto key = platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey)) {
        // A value of the wrong kind is named in one line and the default used.
        const auto refused = [&](const char* name, const std::string& why, const std::string& fallback) {
            svc::tellRefusedSetting(kConsole, kLogSettingsKey, name, key->valueText(name).value_or(""), why, fallback);
        };
        // valueText tells a missing value from an unusable one: a missing LogFolder silently keeps
        // the default, while one that is empty or of another kind is reported along with the
        // default used.
        if (key->valueText("LogFolder")) {
            if (auto folder = key->getString("LogFolder"); folder && !folder->empty())
                s.logFolder = *folder;
            else
                refused("LogFolder", "not a folder's path", s.logFolder.string());
        }
        if (key->valueText("ResponseLimitSeconds")) {
            // Zero is refused like a value of the wrong kind. The limit is still the default when
            // the refusal is reported, so the message names the number of seconds that will apply.
            if (auto seconds = key->getDword("ResponseLimitSeconds"); seconds && *seconds > 0)
                s.responseLimit = std::chrono::seconds(*seconds);
            else
                refused("ResponseLimitSeconds", "not a whole number of seconds from 1 to 4294967295",
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.responseLimit).count()));
        }
    }
    // Set outside the block above, so that versions are stored in the registry even when there is
    // no settings key.
    s.storeVersion = storeVersionInRegistry;
    return s;
}

std::string versionFile()
{
    std::string key = kVersionKey;
    // Each part of the key is a folder below the hive's, so the result ends in
    // SOFTWARE/Microsoft/SkypeRoomSystem/Oem-Versions/values.json.
    std::replace(key.begin(), key.end(), '\\', '/');
    return platform::registry::hiveFolder(platform::registry::Hive::Machine) + "/" + key + "/values.json";
}

bool storeVersionInRegistry(const std::string& version)
{
    auto key = platform::registry::Key::open(platform::registry::Hive::Machine, kVersionKey, true);
    return key && key->setString(kVersionValue, version);
}

// Despite its name, a timer fires at most once; the repetition comes from the callback, which arms
// a new timer.
RepeatTimer::RepeatTimer(std::chrono::milliseconds period, std::shared_ptr<Waits> waits,
                         std::function<void()> callback)
{
    // The thread touches nothing of the timer itself, which its callback may destroy.
    thread_ = std::thread([flags = flags_, period, waits = std::move(waits), callback = std::move(callback)] {
        // A stop of the service cuts the wait and counts as a cancel.
        bool stopped = false;
        // The last step may be shorter than a second: 2500 ms sleeps 1000, 1000 and 500 ms, after
        // which left is -500, hence the test for more than zero. Stepping lets a cancel take
        // effect after at most about one second instead of the whole period.
        for (auto left = period; left.count() > 0 && !flags->cancelled && !stopped;
             left -= std::chrono::milliseconds(1000))
            stopped = !waits->sleepFor(std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(1000)));
        flags->done = true;
        if (!flags->cancelled && !stopped)
            callback();
        // Set after the callback, so that a callback that looks through the retired timers doesn't
        // take its own for one that can be joined.
        flags->finished = true;
    });
}

RepeatTimer::~RepeatTimer()
{
    cancel();
    join();
    // Destroying a std::thread that is still joinable terminates the program, and join() leaves it
    // joinable when called on the timer's own thread.
    if (thread_.joinable())
        thread_.detach(); // only when destroyed on its own thread, after its callback
}

void RepeatTimer::join()
{
    // A thread that joins itself would deadlock or throw, so the call does nothing there. It also
    // does nothing once the thread has been joined, so it can be repeated.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

LogService::LogService(HidApi& hid, Settings settings, std::ostream& out)
    : hid_(hid), settings_(std::move(settings)), out_(out)
{
    if (!settings_.waits)
        settings_.waits = realWaits();
    // A stop ends the wait for a device's answer: the stop control, or a
    // stop signal that arrives while the first collection runs, before the
    // dispatcher delivers controls.
    settings_.stopRequested = [this, given = std::move(settings_.stopRequested)] {
        // The caller's own check is kept as the last of three sources and may be empty. The lambda
        // refers to this object, so no copy of the settings may be used after the service is
        // destroyed.
        return stopping_.load() || svc::stopRequested() || (given && given());
    };
}

LogService::~LogService()
{
    // The timer callbacks use this object's members, so their threads must end before any member
    // is destroyed.
    stopTimers();
    // The exchange lets only one of onStop and this destructor unregister, whichever comes first.
    if (notificationRegistered_.exchange(false))
        svc::unregisterDeviceNotification();
}

int LogService::main(const std::vector<std::string>& args)
{
    const auto asked = svc::readCommandLine(kConsole, args, out_);
    using Kind = svc::CommandLine::Kind;
    if (asked.kind == Kind::Answered)
        return 0;
    if (asked.kind == Kind::Refused) {
        events_.report(EventType::Error, "service start with bad parameters.");
        svc::tellConsole(kConsole, asked.refusal);
        return -1;
    }
    if (asked.kind == Kind::Service) {
        events_.report(EventType::Warning, "run vexa windows log service normally.");
        // A nonzero result is treated as a service that never started, and 0 as a run that has
        // ended.
        const uint32_t error = svc::startServiceCtrlDispatcher(kLogServiceName, [this] { serviceMain(); });
        if (error != 0) {
            // Not started by systemd: nothing ran, which is no success.
            events_.reportf(EventType::Error, "start service control dispatcher failed, GetLastErrorCode: %u", error);
            svc::tellConsole(kConsole, "not started by systemd (error " + std::to_string(error) +
                                           "); nothing collected (\"collect-log\" collects once)");
            return -1;
        }
        events_.report(EventType::Success, "run service success");
        return 0;
    }
    if (asked.verb == "install") {
        events_.report(EventType::Warning, "service start install.");
        const bool ok = installService();
        events_.report(ok ? EventType::Success : EventType::Error,
                       ok ? "service install success." : "service install failed.");
        return ok ? 0 : -1;
    }
    if (asked.verb == "uninstall") {
        const bool ok = uninstallService();
        events_.report(ok ? EventType::Success : EventType::Error,
                       ok ? "service uninstall success." : "service uninstall failed.");
        return ok ? 0 : -1;
    }
    // Checked only after install and uninstall have returned, so those two work even when the
    // settings can't be read.
    if (asked.verb == "collect-log" || asked.verb == "dev-version") {
        // Both store what they read: not with settings the hive could not give.
        if (const auto unusable = svc::unusableSettings()) {
            svc::tellConsole(kConsole, asked.verb + " failed: " + *unusable + "; nothing stored");
            return -1;
        }
    }
    if (asked.verb == "collect-log") {
        Agent agent(hid_, settings_, out_);
        // The status is returned unchanged; the messages below only explain it. A missing device
        // is tested first, so that it isn't reported as a failure to store.
        const int status = runCollectLog(agent);
        if (agent.noDevice())
            svc::tellConsole(kConsole, "collect-log failed: " + std::string(kNoDeviceFound));
        else if (!agent.storeFailure().empty())
            svc::tellConsole(kConsole, "collect-log failed: no log stored in " + settings_.logFolder.string() + ": " +
                                           agent.storeFailure());
        return status;
    }
    // The one verb left: dev-version.
    Agent agent(hid_, settings_, out_);
    const int status = runDevVersion(agent, out_);
    // At most one reason is printed, from the earliest cause to the latest: no device, a failed
    // request, then a version that was read but not stored.
    if (agent.noDevice())
        svc::tellConsole(kConsole, "dev-version failed: " + std::string(kNoDeviceFound));
    else if (!agent.failure().empty())
        svc::tellConsole(kConsole, "dev-version failed: " + agent.failure());
    else if (const auto& version = agent.unstoredVersion())
        svc::tellConsole(kConsole, "dev-version failed: the version \"" + *version + "\" was not stored as the value \"" +
                                       kVersionValue + "\" in " + versionFile());
    return status;
}

bool LogService::installService() { return svc::installService(kConsole, events_); }

bool LogService::uninstallService() { return svc::uninstallService(kConsole, events_); }

// The first collection runs on the calling thread, so this returns only after it has ended and the
// timer is armed; later ones run on timer threads. A failed initialization leaves the timer
// unarmed.
void LogService::serviceMain()
{
    events_.report(EventType::Information, "enter service main function.");
    const bool ok = initializeService();
    events_.report(ok ? EventType::Success : EventType::Error,
                   ok ? "initialize service success." : "initialize service failed.");
    if (ok)
        collectLogPeriodic();
}

bool LogService::initializeService()
{
    events_.report(EventType::Information, "enter initialize service function.");
    svc::setServiceStatus(svc::State::Stopped);
    if (!svc::registerServiceCtrlHandler(kLogServiceName, [this](uint32_t control, uint32_t type, const void* data) {
            return handlerEx(control, type, data);
        })) {
        events_.report(EventType::Error, "register service control handler failed.");
        return false;
    }
    events_.report(EventType::Information, "register service control handler success.");
    events_.report(EventType::Information, "enter registerStart function.");
    svc::setServiceStatus(svc::State::StartPending);
    // Only stop and shutdown are declared as accepted; handlerEx merely logs a pause or continue
    // and leaves the state as it is.
    svc::setServiceStatus(svc::State::Running, svc::kAcceptStop | svc::kAcceptShutdown);
    if (svc::registerDeviceNotification(kVexaInterfaceClass) != 0) {
        events_.report(EventType::Error, "register device notification failed.");
        return false;
    }
    // Set only after the registration succeeded, so that the stop and the destructor don't
    // unregister something that was never registered.
    notificationRegistered_ = true;
    events_.report(EventType::Success, "register device notification success.");
    return true;
}

// Returns 0 for every control, including codes it doesn't know, which it ignores without logging.
uint32_t LogService::handlerEx(uint32_t control, uint32_t eventType, const void* eventData)
{
    switch (control) {
    case svc::kControlStop:
    case svc::kControlShutdown:
        events_.report(EventType::Information, control == svc::kControlStop ? "control code: SERVICE_CONTROL_STOP."
                                                                            : "control code: SERVICE_CONTROL_SHUTDOWN.");
        onStop();
        events_.report(EventType::Information, "service control stop success.");
        break;
    case svc::kControlPause:
        events_.report(EventType::Information, "control code: SERVICE_CONTROL_PAUSE.");
        break;
    case svc::kControlContinue:
        events_.report(EventType::Information, "control code: SERVICE_CONTROL_CONTINUE.");
        break;
    case svc::kControlInterrogate:
        events_.report(EventType::Information, "control code: SERVICE_CONTROL_INTERROGATE.");
        break;
    case svc::kControlDeviceEvent:
        events_.report(EventType::Information, "control code: SERVICE_CONTROL_DEVICEEVENT.");
        events_.reportf(EventType::Information, "dwEventType: %u", eventType);
        // An arrival without data can't be examined, so it is logged in the last branch as another
        // event.
        if (eventType == svc::kDeviceArrival && eventData)
            onDeviceArrival(*static_cast<const svc::DeviceBroadcast*>(eventData));
        else if (eventType == svc::kDeviceRemoveComplete)
            events_.report(EventType::Information, "device remove");
        else
            events_.report(EventType::Information, "device event others");
        break;
    default:
        break;
    }
    return 0;
}

void LogService::onDeviceArrival(const svc::DeviceBroadcast& broadcast)
{
    events_.report(EventType::Information, "device event: device arrival, waiting for 5 seconds...");
    // The wait holds up the control handler's thread. When it is cut short the arrival is still
    // logged and classified. An arrival starts no collection; the device's log is read in the next
    // timer round.
    if (!settings_.waits->sleepFor(kArrivalWait))
        events_.report(EventType::Warning, "the service is stopping: the wait of 5 s after the arrival was cut short");
    const auto& g = broadcast.interfaceClass;
    // The first two bytes of data4 form the fourth group and the other six the last.
    // kVexaInterfaceClass prints as {AD87D424-938D-4A61-B06B-2371363EFC31}.
    events_.reportf(EventType::Information,
                    "Guid = {%08X-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}",
                    static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                    g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    // The name is cut before it is classified, so the decision rests on the same text that
    // lastInterfaceName() returns.
    lastInterfaceName_ = broadcast.name.substr(0, svc::kMaxInterfaceName);
    // A Walrin headset gets the same message as any other foreign device, but as information
    // instead of an error.
    const svc::Arrival kind = svc::classifyArrival(lastInterfaceName_);
    if (kind == svc::Arrival::Vexa)
        events_.report(EventType::Warning, "arrival device is Tova Vexa.");
    else
        events_.report(kind == svc::Arrival::WalrinHeadset ? EventType::Information : EventType::Error,
                       "arrival device is not Tova Vexa.");
}

void LogService::onStop()
{
    // Set before anything else, so that a running collection can begin to end while the rest of
    // the stop goes on. No timer thread is joined here; stopTimers does that, and the control
    // handler needn't wait for a collection.
    stopping_ = true;
    events_.report(EventType::Information, "enter onStop function.");
    svc::setServiceStatus(svc::State::StopPending);
    if (notificationRegistered_.exchange(false)) {
        events_.report(EventType::Information, "unregister device notification.");
        svc::unregisterDeviceNotification();
    }
    svc::setServiceStatus(svc::State::Stopped);
}

void LogService::collectLogPeriodic()
{
    {
        // The collection runs before the mutex is taken, so stopTimers can set its flag and take
        // over the timers while a long collection is still going on.
        Agent agent(hid_, settings_, out_);
        collectAndPrune(agent);
    }
    std::lock_guard<std::mutex> lock(timerMutex_);
    // Stopped or asked to stop: no next collection.
    if (timersStopped_ || settings_.stopRequested())
        return;
    // Timers whose thread has ended are freed; the one running this call
    // goes on the retired list.
    std::erase_if(retired_, [](const std::unique_ptr<RepeatTimer>& t) {
        // The timer running this call isn't finished yet and stays. For example, A's callback
        // retires A and arms B; B's callback then finds A finished, joins and frees it, retires B
        // and arms C.
        if (!t->finished())
            return false;
        t->join();
        return true;
    });
    if (timer_) {
        timer_->cancel();
        // On a timer thread this is the timer whose callback is running. Destroying it here would
        // detach its thread, and stopTimers could no longer wait for it.
        retired_.push_back(std::move(timer_));
    }
    // The period starts when the collection has ended: if one takes 10 seconds, the next begins
    // about 130 seconds after it began.
    timer_ = std::make_unique<RepeatTimer>(kCollectPeriod, settings_.waits, [this] { collectLogPeriodic(); });
}

void LogService::stopTimers()
{
    // The timers are moved out under the lock and joined after its release, because a callback may
    // be waiting for timerMutex_ in collectLogPeriodic; joining with the mutex held would
    // deadlock.
    std::vector<std::unique_ptr<RepeatTimer>> timers;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        // A callback that takes the lock after this arms nothing, and a timer armed before it is
        // among those moved out below, so none is missed.
        timersStopped_ = true;
        if (timer_)
            timers.push_back(std::move(timer_));
        for (auto& t : retired_)
            timers.push_back(std::move(t));
        retired_.clear();
    }
    for (auto& t : timers) {
        // A cancel ends a wait but not a callback already running; the join then lasts until that
        // collection returns.
        t->cancel();
        t->join();
    }
}

} // namespace devlog
