#pragma once

// devlog_agent as the service TovaVexaWindowsLogService: program entry and
// verbs, service main with the periodic log collection (at start, then every
// 120 seconds on a RepeatTimer), control handler and the arrival check. Its
// settings come from the machine hive's key "SOFTWARE\Tova\Vexa\LogService"
// ("LogFolder", "ResponseLimitSeconds"); the device's software version goes
// to "SOFTWARE\Microsoft\SkypeRoomSystem\Oem-Versions", value "TOVA VEXA".

#include "platform/eventlog/event_log.h"
#include "platform/service/service_console.h"
#include "platform/service/service_control.h"
#include "platform/text/escaping_stream.h"
#include "services/devlog_agent/devlog_agent.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devlog {

inline constexpr const char* kLogServiceName = "TovaVexaWindowsLogService";
inline constexpr const char* kLogSettingsKey = "SOFTWARE\\Tova\\Vexa\\LogService";
inline constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\SkypeRoomSystem\\Oem-Versions";
inline constexpr const char* kVersionValue = "TOVA VEXA";
inline constexpr std::chrono::milliseconds kCollectPeriod{120000};
inline constexpr std::chrono::milliseconds kArrivalWait{5000};
inline constexpr platform::hid::Guid kVexaInterfaceClass{
    0xAD87D424, 0x938D, 0x4A61, {0xB0, 0x6B, 0x23, 0x71, 0x36, 0x3E, 0xFC, 0x31}};

// What the program tells a console user (its name starts each line) and the
// verbs it takes.
const platform::service::ServiceConsole& logServiceConsole();

// Settings from the registry over the defaults; storeVersion writes "TOVA VEXA".
Settings loadSettings();
// Writes the version to the registry stand-in; false when the key cannot be
// made or written.
bool storeVersionInRegistry(const std::string& version);
// The file that holds the version's key in the machine hive.
std::string versionFile();

// A thread that waits its period in steps of one second, checking its cancel
// flag before each step; then sets its done flag and, unless cancelled (a
// stop of the service, which cuts the wait, counts as a cancel), calls the
// callback once. The callback may destroy its own timer: the thread keeps
// the flags it still writes, and the timer lets it end by itself.
class RepeatTimer {
public:
    RepeatTimer(std::chrono::milliseconds period, std::shared_ptr<Waits> waits, std::function<void()> callback);
    ~RepeatTimer();
    RepeatTimer(const RepeatTimer&) = delete;
    RepeatTimer& operator=(const RepeatTimer&) = delete;

    void cancel() { flags_->cancelled = true; }
    bool done() const { return flags_->done; }
    // True once the thread has nothing left to do (it may be joined at once).
    bool finished() const { return flags_->finished; }
    // Joins the thread unless called on it.
    void join();

private:
    struct Flags {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> done{false};
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>(); // shared with the thread
    std::thread thread_;
};

class LogService {
public:
    LogService(HidApi& hid, Settings settings, std::ostream& out);
    ~LogService();
    LogService(const LogService&) = delete;
    LogService& operator=(const LogService&) = delete;

    // The program entry: exit code 0 or -1 (the verbs' own codes for
    // "collect-log" and "dev-version").
    int main(const std::vector<std::string>& args);

    void serviceMain();
    bool initializeService();
    uint32_t handlerEx(uint32_t control, uint32_t eventType, const void* eventData);
    // Ends a collection that waits for the device's answer, then reports
    // the service stopped.
    void onStop();
    bool installService();
    bool uninstallService();

    // One collection and prune, then a new timer that repeats it.
    void collectLogPeriodic();
    // Cancels the timer and joins every timer thread; no timer is armed after.
    void stopTimers();

    platform::eventlog::EventSource& events() { return events_; }
    const std::wstring& lastInterfaceName() const { return lastInterfaceName_; }

private:
    void onDeviceArrival(const platform::service::DeviceBroadcast& broadcast);

    HidApi& hid_;
    Settings settings_;
    // What the verbs print of the device's answers reaches the console escaped.
    platform::text::EscapingStream out_;
    platform::eventlog::EventSource events_{kLogServiceName, 1};
    std::wstring lastInterfaceName_;
    std::atomic<bool> notificationRegistered_{false};
    // Set by the stop control: a collection waiting for the device ends, and
    // no timer is armed after it.
    std::atomic<bool> stopping_{false};
    std::mutex timerMutex_;
    bool timersStopped_ = false;
    std::unique_ptr<RepeatTimer> timer_;
    std::vector<std::unique_ptr<RepeatTimer>> retired_;
};

} // namespace devlog
