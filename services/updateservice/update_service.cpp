/*
 * Runs the update service: device arrivals reach the control handler, are queued, and one worker
 * thread takes them in order, starting the log-service, headset and VEXA device updates in turn.
 * main() chooses between running as a service, installing and uninstalling. mutex_ guards queue_,
 * quit_ and stopped_, which the worker's wait depends on. onStop() reports the stop and sets a
 * flag, while stopWorker() ends and joins the thread, so a service run calls it before installing
 * the unit again. A device handled to the end retires the service: it stops itself and removes its
 * unit, which main() then registers again.
 */
#include "services/updateservice/update_service.h"

#include "platform/service/service_console.h"
#include "platform/sysinfo/host_paths.h"
#include "platform/text/text_convert.h"
#include "services/updateservice/log_srvc_upgrade.h"
#include "services/updateservice/vexa_upgrade.h"
#include "services/updateservice/walrin_upgrade.h"

#ifndef KRV_VERSION
#define KRV_VERSION "0"
#endif

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace updateservice {
namespace svc = platform::service;

namespace {
// Shared by the command line, the console messages and the unit's install and removal. A verb
// added to the list also needs its own branch in main(), or it ends in the "bad parameters" one.
const svc::ServiceConsole kConsole{
    "TovaVexaWindowsUpdateService",
    kServiceName,
    "TovaVexaWindowsUpdateService [install | uninstall | --help | --version]",
    "Without an argument it runs as the systemd service TovaVexaWindowsUpdateService.\n"
    "  install      enable the packaged systemd unit (writes one only where none is packaged)\n"
    "  uninstall    disable it, or remove the unit it wrote (refused while the service runs)\n"
    "  --help, -h   show this text\n"
    "  --version    show the version\n",
    KRV_VERSION,
    {"install", "uninstall"},
    // The users' homes hidden; root's home, where FlashTool keeps its logs
    // and recovery copies, bound back in (when there is one).
    {"man:TovaVexaWindowsUpdateService(8) file:/usr/share/doc/korvane-device-layer/services.md",
     std::string(svc::kServiceSandbox) +
         "ProtectHome=tmpfs\n"
         "BindPaths=-/root\n"}};
} // namespace

const svc::ServiceConsole& serviceConsole() { return kConsole; }

UpdateService::UpdateService(UpdateSettings settings) : settings_(std::move(settings)) {}

UpdateService::~UpdateService()
{
    // The worker uses this object's members, so it has to be joined before they are destroyed;
    // destroying a std::thread that is still joinable would also terminate the process.
    stopWorker();
    if (notificationRegistered_.exchange(false))
        svc::unregisterDeviceNotification();
}

// Returns 0 when the command line was answered or the requested work succeeded, and -1 otherwise.
// A service run takes its result from the re-install at its end, not from how the updates went.
int UpdateService::main(const std::vector<std::string>& args)
{
    const auto asked = svc::readCommandLine(kConsole, args, std::cout);
    using Kind = svc::CommandLine::Kind;
    if (asked.kind == Kind::Answered)
        return 0;
    auto& ev = events_.service;
    if (asked.kind == Kind::Service) {
        ev.report(EventType::Warning, "run vexa windows update normally.");
        const uint32_t error = svc::startServiceCtrlDispatcher(kServiceName, [this] { serviceMain(); });
        if (error != 0) {
            // Not started by systemd: a console run installs nothing unless
            // asked with "install".
            ev.reportf(EventType::Error, "start service control dispatcher failed, GetLastErrorCode: %u", error);
            svc::tellConsole(kConsole, "not started by systemd (error " + std::to_string(error) +
                        "); nothing installed (\"install\" installs the service)");
            return -1;
        }
        ev.report(EventType::Success, "run service success");
        // The worker ends first: its waits end at once on the stop, and one
        // that retired the service deletes the unit after reporting the
        // stop; the re-install comes after that, not before.
        stopWorker();
        // With the worker joined, retiring_ can no longer change under the choice below: Enable
        // after a retirement, Keep after an ordinary stop.
        ev.report(EventType::Warning, "auto-install service on boot.");
        // Its own unit still in place after an ordinary stop is the install
        // this step wants, not a failure. It registers again only what it
        // unregistered itself: a packaged unit the administrator disabled
        // stays disabled.
        const bool ok = svc::installService(kConsole, events_.service, true,
                                            retiring_ ? svc::Enablement::Enable : svc::Enablement::Keep);
        ev.report(ok ? EventType::Success : EventType::Error, ok ? "service install success." : "service install failed.");
        return ok ? 0 : -1;
    } else if (asked.verb == "install") {
        ev.report(EventType::Warning, "service start install.");
    } else if (asked.verb == "uninstall") {
        const bool ok = uninstallService();
        ev.report(ok ? EventType::Success : EventType::Error, ok ? "service uninstall success." : "service uninstall failed.");
        return ok ? 0 : -1;
    } else {
        ev.report(EventType::Error, "service start with bad parameters.");
        svc::tellConsole(kConsole, asked.refusal);
        return -1;
    }
    // Only "install" gets this far; the other branches have returned.
    const bool ok = installService();
    ev.report(ok ? EventType::Success : EventType::Error, ok ? "service install success." : "service install failed.");
    return ok ? 0 : -1;
}

bool UpdateService::installService() { return svc::installService(kConsole, events_.service); }

bool UpdateService::uninstallService() { return svc::uninstallService(kConsole, events_.service); }

// Returns once start-up is done, not when the service ends: from then on the work is in
// handlerEx() and the worker thread.
void UpdateService::serviceMain()
{
    events_.service.report(EventType::Information, "enter service main function.");
    const bool ok = initializeService();
    events_.service.report(ok ? EventType::Success : EventType::Error,
                           ok ? "initialize service success." : "initialize service failed.");
}

// The order matters: the control handler is in place before Running is reported, so a stop can be
// received from then on. Notifications come before the worker, and an arrival in between just
// waits in queue_, because the worker checks the queue before it sleeps.
bool UpdateService::initializeService()
{
    auto& ev = events_.service;
    ev.report(EventType::Information, "enter initialize service function.");
    svc::setServiceStatus(svc::State::Stopped);
    if (!svc::registerServiceCtrlHandler(kServiceName, [this](uint32_t control, uint32_t type, const void* data) {
            return handlerEx(control, type, data);
        })) {
        ev.report(EventType::Error, "register service control handler failed.");
        return false;
    }
    ev.report(EventType::Information, "register service control handler success.");
    ev.report(EventType::Information, "enter registerStart function.");
    svc::setServiceStatus(svc::State::StartPending);
    svc::setServiceStatus(svc::State::Running, svc::kAcceptStop | svc::kAcceptPreshutdown);
    if (svc::registerDeviceNotification(kVexaInterfaceClass) != 0) {
        ev.report(EventType::Error, "register device notification failed.");
        return false;
    }
    notificationRegistered_ = true;
    ev.report(EventType::Success, "register device notification success - create update thread to check bootup update");
    startWorker();
    return true;
}

// Answers 0 for every control, unknown ones included. The device branch only queues and the stop
// branch only flags, so no update runs inside the handler.
uint32_t UpdateService::handlerEx(uint32_t control, uint32_t eventType, const void* eventData)
{
    auto& ev = events_.service;
    switch (control) {
    case svc::kControlStop:
        ev.report(EventType::Information, "control code: SERVICE_CONTROL_STOP.");
        onStop();
        ev.report(EventType::Information, "service control stop success.");
        break;
    case svc::kControlPreshutdown:
        ev.report(EventType::Information, "control code: SERVICE_CONTROL_PRSHUTDOWN - do nothing");
        break;
    case svc::kControlPause:
        ev.report(EventType::Information, "control code: SERVICE_CONTROL_PAUSE.");
        break;
    case svc::kControlContinue:
        ev.report(EventType::Information, "control code: SERVICE_CONTROL_CONTINUE.");
        break;
    case svc::kControlInterrogate:
        ev.report(EventType::Information, "control code: SERVICE_CONTROL_INTERROGATE.");
        break;
    case svc::kControlDeviceEvent:
        ev.report(EventType::Information, "control code: SERVICE_CONTROL_DEVICEEVENT.");
        ev.reportf(EventType::Information, "dwEventType: %u", eventType);
        // The payload is read as a DeviceBroadcast for an arrival only. An arrival without data
        // matches neither named case and is logged under "others".
        if (eventType == svc::kDeviceArrival && eventData)
            onDeviceArrival(*static_cast<const svc::DeviceBroadcast*>(eventData));
        else if (eventType == svc::kDeviceRemoveComplete)
            ev.report(EventType::Information, "device remove");
        else
            ev.report(EventType::Information, "device event others");
        break;
    default:
        break;
    }
    return 0;
}

void UpdateService::onDeviceArrival(const svc::DeviceBroadcast& broadcast)
{
    auto& ev = events_.service;
    ev.report(EventType::Information, "device event: device arrival");
    const auto& g = broadcast.interfaceClass;
    // Prints the usual GUID layout: data1 is padded to eight digits, so 0x1A2B gives 00001A2B, and
    // data4 is split into two bytes, a dash and the other six.
    ev.reportf(EventType::Information, "Guid = {%08X-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}",
               static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
               g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    lastInterfaceName_ = broadcast.name.substr(0, svc::kMaxInterfaceName);
    // The kind is judged from the shortened name, so text past kMaxInterfaceName has no say.
    // Whatever is not a Vexa is dropped here; a headset differs only in being logged as
    // information instead of an error.
    if (const svc::Arrival kind = svc::classifyArrival(lastInterfaceName_); kind != svc::Arrival::Vexa) {
        ev.report(kind == svc::Arrival::WalrinHeadset ? EventType::Information : EventType::Error,
                  "arrival device is not Tova Vexa.");
        return;
    }
    ev.report(EventType::Warning, "arrival device is Tova Vexa.");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::make_shared<UpdateParameter>(UpdateParameter{g, lastInterfaceName_}));
    }
    // One wake-up is enough, since startWorker() keeps a single worker.
    queued_.notify_one();
}

// Called from the control handler and, on retirement, from the worker itself, so it must not join
// the thread. An update under way goes on until its next stop check.
void UpdateService::onStop()
{
    auto& ev = events_.service;
    ev.report(EventType::Information, "enter onStop function.");
    svc::setServiceStatus(svc::State::StopPending);
    // The exchange lets only one caller unregister, whether the handler, the worker or the
    // destructor gets here first.
    if (notificationRegistered_.exchange(false)) {
        ev.report(EventType::Information, "unregister device notification.");
        svc::unregisterDeviceNotification();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An idle worker is not woken by this flag; it sleeps on until stopWorker() sets quit_ and
        // notifies.
        stopped_ = true;
    }
    svc::setServiceStatus(svc::State::Stopped);
}

// May be called repeatedly: after the first join the thread is no longer joinable. The join lasts
// until the event in hand is finished or left at a stop check.
void UpdateService::stopWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the change cannot fall between the worker's check of quit_ and
        // its going to sleep, which would lose the wake-up and hang the join.
        quit_ = true;
    }
    queued_.notify_all();
    // A thread cannot join itself, so a call from the worker only sets the flag.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void UpdateService::startWorker()
{
    // A worker whose loop has returned still counts as joinable until joined, so no second one
    // starts beside or after it.
    if (!worker_.joinable())
        worker_ = std::thread([this] { workerLoop(); });
}

// Counts waiting arrivals only; the one being handled has already left the queue.
size_t UpdateService::queueSize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void UpdateService::workerLoop()
{
    events_.service.report(EventType::Warning, "VexaUpgradeProcess start event processing");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // quit_ is checked ahead of the queue, so a shutdown drops waiting arrivals. With two
            // queued and the first retiring the service, the second wakes this wait at once, but
            // stopped_ ends the loop before it is taken.
            queued_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // Once the service has stopped (it retires after a handled
            // device) the process is about to end: arrivals queued meanwhile
            // are left, not half-run while it exits.
            if (quit_ || stopped_)
                return;
        }
        processNextEvent();
    }
}

// False means only that the queue was empty; true says an event was taken, not that its updates
// succeeded.
bool UpdateService::processNextEvent()
{
    std::shared_ptr<UpdateParameter> event;
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty())
            return false;
        event = queue_.front();
        queue_.pop_front();
        // Counted after the removal: with three queued, the log says 2.
        waiting = queue_.size();
    }
    events_.service.reportf(EventType::Warning, "VexaUpgradeProcess processing event.... queue size %u",
                            static_cast<unsigned>(waiting));
    // Runs without the mutex, so arrivals can be queued and a stop flagged during a long update.
    handleEvent(*event);
    return true;
}

// The parameter is not used: whichever Vexa arrived, the same three updates run in the same order,
// with stop checks between them.
void UpdateService::handleEvent(const UpdateParameter&)
{
    auto& ev = events_.service;
    LogSrvcUpgradeProcess logSrvc(events_, settings_);
    // Once a stop is asked, no further step starts; a package whose install
    // a stop may have cut stays for the next start.
    if (logSrvc.initUpgradeInfo(settings_.logSrvcFolder)) {
        logSrvc.doUpgrade();
        if (leftForStop(ev, "the log-service package's removal and this arrival's other updates are"))
            return;
        logSrvc.cleanInstaller();
    } else {
        // Not fatal: the headset and VEXA device updates still follow.
        events_.logSrvc.reportf(EventType::Information, "initUpgradeInfo Failed %s!", settings_.logSrvcFolder.c_str());
    }

    if (leftForStop(ev, "the headset's and the VEXA device's updates of this arrival are"))
        return;
    WalrinUpgradeProcess walrin(events_, settings_);
    walrin.initWalrin();
    if (leftForStop(ev, "the headset's and the VEXA device's updates of this arrival are"))
        return;
    // No result is looked at, so the VEXA device's turn comes however the headset's update went.
    walrin.doUpgrade();

    if (leftForStop(ev, "the VEXA device's update of this arrival is"))
        return;
    VexaUpgradeProcess vexa(events_, settings_);
    // Any answer but 2 ends this arrival without retiring; the service stays up and tries again at
    // the next one.
    if (vexa.initDfuDevList() != 2) {
        ev.report(EventType::Warning, "VexaUpgradeProcess.initDfuDevList failed!");
        return;
    }
    if (leftForStop(ev, "the VEXA device's update of this arrival is"))
        return;
    // Of the results, 5 ends the arrival as failed and 3 ends it without retiring. Everything else
    // retires the service, including 7 when no stop was asked: it passes the check below, is
    // neither 5 nor 3, and counts as handled.
    const int result = vexa.doUpgrade();
    // No device found, when a stop kept the second listing from running, is
    // no finding: the service does not retire on it.
    if (result == 7 && leftForStop(ev, "the VEXA device's second listing is"))
        return;
    if (result == 5) {
        ev.report(EventType::Warning, "VexaUpgradeProcess.doUpgrade failed!");
        return;
    }
    if (result != 3) {
        ev.report(EventType::Warning, "arrival device handled completely.");
        // The mode decides only whether the version is written; a device in mode 1, say, skips
        // that and the service still retires.
        if (vexa.mode() == 0)
            vexa.writeVersion();
        else
            ev.reportf(EventType::Warning, "skip writint version to Win Regisry while device mode is %d ", vexa.mode());
        retiring_ = true;
        // Has to precede the removal, which is refused while the service runs. Reporting the stop
        // may let main() move on, but its stopWorker() waits for this thread, so the unit is gone
        // before it is installed again.
        onStop();
        uninstallService();
    }
    ev.report(EventType::Warning, "VexaUpgradeProcess.initDfuDevList processing event.... done");
}

} // namespace updateservice
