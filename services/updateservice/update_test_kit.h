#pragma once

// Test rig of the update service: captured events, a virtual clock, a
// services folder with its subfolders, settings in a private machine hive,
// and fake programs (small shell scripts) that record their argument vector.

#include "platform/eventlog/event_log.h"
#include "platform/registry/registry.h"
#include "services/updateservice/service_time.h"
#include "services/updateservice/update_settings.h"
#include "testsupport/temp_dir.h"

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace updatetest {

struct Event {
    std::string source;
    platform::eventlog::EventType type;
    uint32_t id;
    std::string message;
};

class EventCapture : public platform::eventlog::Sink {
public:
    void write(const std::string& source, platform::eventlog::EventType type, uint32_t id,
               const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({source, type, id, message});
    }
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> messages(const std::string& source = {})
    {
        std::vector<std::string> texts;
        for (auto& e : events())
            if (source.empty() || e.source == source)
                texts.push_back(e.message);
        return texts;
    }
    // Each event as "T text", T its type's letter (S E W I), in order; of
    // one source, or of all.
    std::vector<std::string> typedLines(const std::string& source = {})
    {
        std::vector<std::string> lines;
        for (auto& e : events())
            if (source.empty() || e.source == source)
                lines.push_back(std::string(1, "SEWI"[static_cast<int>(e.type)]) + " " + e.message);
        return lines;
    }
    bool has(const std::string& message)
    {
        for (auto& e : events())
            if (e.message == message)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Sleeps pass at once; every reading of the clock moves it on by `step`. A
// stop comes when the test says: at once, or halfway through the first sleep
// of a given length (which then ends there).
class VirtualTime : public updateservice::ServiceTime {
public:
    explicit VirtualTime(std::chrono::milliseconds step = std::chrono::milliseconds(0)) : step_(step) {}
    Clock::time_point now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += step_;
        return now_;
    }
    bool sleepFor(std::chrono::milliseconds duration) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(duration.count());
        if (stopped_)
            return false;
        if (stopDuring_ && *stopDuring_ == duration) {
            now_ += duration / 2;
            stopped_ = true;
            if (atStop)
                atStop();
            return false;
        }
        now_ += duration;
        return true;
    }
    bool stopRequested() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    void stopDuring(std::chrono::milliseconds sleep)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopDuring_ = sleep;
    }
    // Runs in the sleep that the stop cuts, as the stop arrives.
    std::function<void()> atStop;
    std::vector<long long> sleeps()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }

private:
    std::mutex mutex_;
    Clock::time_point now_{};
    std::chrono::milliseconds step_;
    std::vector<long long> sleeps_;
    std::optional<std::chrono::milliseconds> stopDuring_;
    bool stopped_ = false;
};

// A shell script that records its arguments, one a line, in `record`, then
// prints `output` (printf format text) and runs `extra`.
inline void writeFakeProgram(const std::filesystem::path& program, const std::filesystem::path& record,
                             const std::string& output, const std::string& extra = {})
{
    krvtest::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> '" + record.string() +
                                    "'\necho '----' >> '" + record.string() + "'\nprintf '" + output + "'\n" + extra +
                                    "\n");
    ::chmod(program.c_str(), 0755);
}

// Folders under a temporary root: services/{LogSrvc,Walrin}/, a machine hive
// and fake programs in bin/.
class ServiceFolders {
public:
    ServiceFolders()
    {
        std::filesystem::create_directories(dir_ / "services/LogSrvc");
        std::filesystem::create_directories(dir_ / "services/Walrin");
        std::filesystem::create_directories(dir_ / "bin");
        ::chmod(dir_.path().c_str(), 0755);
        platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, (dir_ / "machine").string());
        settings.servicesFolder = (dir_ / "services").string() + "/";
        settings.logSrvcFolder = settings.servicesFolder + "LogSrvc/";
        settings.walrinFolder = settings.servicesFolder + "Walrin/";
        settings.installLog = (dir_ / "LoggingSvcInstallLog.txt").string();
        settings.flashTool = (dir_ / "bin/FlashTool").string();
        settings.dfuUtil = (dir_ / "bin/dfu-util").string();
        settings.dpkg = (dir_ / "bin/dpkg").string();
        settings.devlogAgent = (dir_ / "bin/devlog_agent").string();
        settings.childTimeout = std::chrono::seconds(5);
    }
    ~ServiceFolders() { platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, {}); }

    std::filesystem::path operator/(const std::string& relative) const { return dir_ / relative; }
    std::string record(const std::string& program) const { return krvtest::readFile(dir_ / ("bin/" + program + ".args")); }
    void fake(const std::string& program, const std::string& output, const std::string& extra = {}) const
    {
        writeFakeProgram(dir_ / ("bin/" + program), dir_ / ("bin/" + program + ".args"), output, extra);
    }
    void package(const std::string& relative, const std::string& bytes = "package") const
    {
        krvtest::writeFile(dir_ / ("services/" + relative), bytes);
    }

    updateservice::UpdateSettings settings;

private:
    krvtest::TempDir dir_;
};

} // namespace updatetest
