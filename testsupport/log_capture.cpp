#include "testsupport/log_capture.h"

#include "devicecore/logwriter/log_state.h"
#include "krvdevicecore/logging.h"

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <shared_mutex>
#include <utility>

namespace krvtest {

class LogCapture::Appender : public log4cplus::Appender {
public:
    ~Appender() override { destructorImpl(); }
    void close() override {}

    std::vector<CapturedRecord> snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({event.getLogLevel(), event.getLoggerName(), event.getMessage(), event.getThread()});
    }

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

LogCapture::LogCapture(bool configureLogging)
{
    auto& state = krv::logging::logState();
    if (configureLogging && state.notConfigured.load() != 0) {
        // A log folder that cannot be created (not even by root) selects the
        // console configuration and leaves the file system alone.
        InitLogger("/dev/null/log.config", "/dev/null/logs", "", nullptr);
        ownsLogging_ = true;
        // Tests read records from the capture, not from the console.
        log4cplus::Logger::getRoot().removeAllAppenders();
    }
    appender_ = log4cplus::SharedAppenderPtr(new Appender());
    log4cplus::Logger::getRoot().addAppender(appender_);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    std::shared_lock<std::shared_mutex> lock(state.namesLock);
    log4cplus::Logger::getInstance(state.mainLoggerName).setLogLevel(log4cplus::TRACE_LOG_LEVEL);
}

LogCapture::~LogCapture()
{
    log4cplus::Logger::getRoot().removeAppender(appender_);
    if (ownsLogging_)
        StopLogger();
}

std::vector<CapturedRecord> LogCapture::records() const
{
    return static_cast<Appender*>(appender_.get())->snapshot();
}

std::vector<CapturedRecord> LogCapture::componentRecords(std::string_view text) const
{
    std::string main;
    {
        auto& state = krv::logging::logState();
        std::shared_lock<std::shared_mutex> lock(state.namesLock);
        main = state.mainLoggerName;
    }
    std::vector<CapturedRecord> out;
    for (auto& r : records())
        if (r.logger != main && r.text == text)
            out.push_back(std::move(r));
    return out;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> out;
    for (auto& r : records())
        out.push_back(r.text);
    return out;
}

bool LogCapture::contains(std::string_view needle) const { return count(needle) > 0; }

size_t LogCapture::count(std::string_view needle) const
{
    size_t n = 0;
    for (auto& r : records())
        n += r.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

void LogCapture::clear() { static_cast<Appender*>(appender_.get())->reset(); }

ComponentLoggers::ComponentLoggers(std::vector<std::string> names)
{
    auto& state = krv::logging::logState();
    std::unique_lock<std::shared_mutex> lock(state.namesLock);
    for (auto& name : names)
        if (state.componentLoggerNames.insert(name).second)
            added_.push_back(std::move(name));
    ++state.namesVersion;
}

ComponentLoggers::~ComponentLoggers()
{
    auto& state = krv::logging::logState();
    std::unique_lock<std::shared_mutex> lock(state.namesLock);
    for (const auto& name : added_)
        state.componentLoggerNames.erase(name);
    ++state.namesVersion;
}

void resetLogging()
{
    auto& state = krv::logging::logState();
    while (true) {
        {
            std::lock_guard<std::mutex> lock(state.frontLock);
            if (state.referenceCount == 0)
                break;
        }
        StopLogger();
    }
    std::unique_lock<std::shared_mutex> lock(state.namesLock);
    state.mainLoggerName = krv::constants::kMainLoggerName;
    state.componentLoggerNames.clear();
    ++state.namesVersion;
}

} // namespace krvtest
