/*
 * Holds log output in memory so tests can assert on it. An appender attached to the log4cplus root
 * logger stores every event it receives in a vector guarded by a mutex, and the query methods
 * filter a copy of that vector, so other threads may go on logging meanwhile. The free functions
 * build the expected sequences in the same record type, ready to compare with what was captured.
 * Which names count as component loggers is process-wide state in logState(): it is read under a
 * shared namesLock and changed under an exclusive one, with namesVersion raised at each change.
 */
#include "testsupport/log_capture.h"

#include "devicecore/logwriter/log_state.h"
#include "krvdevicecore/logging.h"

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <iterator>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace krvtest {

class LogCapture::Appender : public log4cplus::Appender {
public:
    // log4cplus needs this call in the most derived destructor: it closes the appender through the
    // virtual close(), which the base destructor could no longer dispatch to.
    ~Appender() override { destructorImpl(); }
    void close() override {}

    // Returns a copy, so the caller walks and moves from its own records without holding the lock.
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
    // Runs on the thread that logs, so get_id() names the writer; filtering by thread in
    // componentLines() rests on that.
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(
            {event.getLogLevel(), event.getLoggerName(), event.getMessage(), std::this_thread::get_id()});
    }

private:
    mutable std::mutex mutex_;
    // In the order in which the writers got the mutex; grows until reset().
    std::vector<CapturedRecord> records_;
};

LogCapture::LogCapture(bool configureLogging)
{
    auto& state = krv::logging::logState();
    // When logging is already configured, the capture only adds its appender beside those present,
    // and ownsLogging_ stays false.
    if (configureLogging && state.notConfigured.load() != 0) {
        // A log folder that cannot be created (not even by root) selects the
        // console configuration and leaves the file system alone.
        InitLogger("/dev/null/log.config", "/dev/null/logs", "", nullptr);
        // Makes the destructor call StopLogger() once, as the counterpart of this InitLogger().
        ownsLogging_ = true;
        // Tests read records from the capture, not from the console.
        log4cplus::Logger::getRoot().removeAllAppenders();
    }
    appender_ = log4cplus::SharedAppenderPtr(new Appender());
    log4cplus::Logger::getRoot().addAppender(appender_);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    // mainLoggerName can be rewritten by resetLogging(), so it is read under the lock. The main
    // logger gets TRACE itself because a level set on a logger overrides the one it would inherit
    // from the root.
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
    // The cast holds because the constructor is the only place that sets appender_, and it puts an
    // Appender there.
    return static_cast<Appender*>(appender_.get())->snapshot();
}

namespace {

// Hands back a copy, so the lock is released before the caller starts comparing.
std::string mainLoggerName()
{
    auto& state = krv::logging::logState();
    std::shared_lock<std::shared_mutex> lock(state.namesLock);
    return state.mainLoggerName;
}

} // namespace

void PrintTo(const CapturedRecord& record, std::ostream* os)
{
    *os << "{\"" << record.logger << "\", " << record.level << ", \"" << record.text << "\"}";
}

// With function "f" and one inner line x the result is "f - entry", x, "f - exit ". The space at
// the end belongs to the text, as records are compared exactly.
CapturedLines scopeLines(const std::string& logger, const std::string& function, CapturedLines inner)
{
    CapturedLines lines{{log4cplus::TRACE_LOG_LEVEL, logger, function + " - entry"}};
    lines.insert(lines.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
    lines.push_back({log4cplus::TRACE_LOG_LEVEL, logger, function + " - exit "});
    return lines;
}

CapturedLines unwoundScopeLines(const std::string& logger, const std::string& function, CapturedLines inner)
{
    // scopeLines() yields at least the entry and exit lines, so back() is valid even when inner is
    // empty.
    CapturedLines lines = scopeLines(logger, function, std::move(inner));
    lines.back().text = function + " - exit on exception";
    return lines;
}

CapturedLines joinLines(std::vector<CapturedLines> parts)
{
    CapturedLines all;
    for (auto& part : parts)
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return all;
}

// Takes the left side by value, so in a + b + c the lines gathered so far are carried along and
// not copied again at each step.
CapturedLines operator+(CapturedLines first, const CapturedLines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

CapturedLines operator+(CapturedLines first, const CapturedRecord& second)
{
    first.push_back(second);
    return first;
}

// Matches exact level values only: one that lies between two named levels reads as F, just as
// fatal does.
char levelLetter(int level)
{
    switch (level) {
    case log4cplus::TRACE_LOG_LEVEL: return 'T';
    case log4cplus::DEBUG_LOG_LEVEL: return 'D';
    case log4cplus::INFO_LOG_LEVEL: return 'I';
    case log4cplus::WARN_LOG_LEVEL: return 'W';
    case log4cplus::ERROR_LOG_LEVEL: return 'E';
    default: return 'F';
    }
}

std::string formatLine(const CapturedRecord& record)
{
    return record.logger + " " + levelLetter(record.level) + " " + record.text;
}

// Masks only the first place where each key occurs, and only lowercase digits. With key "h=0x",
// "h=0x1f3a, n" becomes "h=0x#, n"; with key "h=" the run would stop at the x and give "h=#x1f3a,
// n".
std::string maskDigitsAfter(std::string text, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        const auto at = text.find(key);
        if (at == std::string::npos)
            continue;
        const auto from = at + key.size();
        const auto to = text.find_first_not_of("0123456789abcdef", from);
        // When the digits run to the end of the text, everything after the key is replaced. When
        // none follow, the length is 0 and "#" is inserted.
        text.replace(from, (to == std::string::npos ? text.size() : to) - from, "#");
    }
    return text;
}

std::vector<CapturedRecord> LogCapture::componentRecords(std::string_view text) const
{
    std::vector<CapturedRecord> out;
    for (auto& r : componentLines())
        if (r.text == text)
            out.push_back(std::move(r));
    return out;
}

std::vector<CapturedRecord> LogCapture::componentLinesOfThisThread() const
{
    return componentLines({.thread = std::this_thread::get_id()});
}

// A record must pass all the filters together. Function names match as prefixes, so "Open" also
// lets through "OpenFile - entry"; add " - " to the name to exclude that.
std::vector<CapturedRecord> LogCapture::componentLines(const Only& only) const
{
    const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
    };
    const auto fromFunction = [&](const std::string& text) {
        return only.functions.empty() || std::any_of(only.functions.begin(), only.functions.end(),
                                                     [&](const std::string& f) { return text.rfind(f, 0) == 0; });
    };
    const std::string main = mainLoggerName();
    std::vector<CapturedRecord> out;
    for (auto& r : records())
        if (r.logger != main && listed(only.loggers, r.logger) && fromFunction(r.text) &&
            (!only.thread || r.thread == *only.thread))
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

// Counts records, not occurrences: a text holding the needle twice adds 1.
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
    // insert() reports true only for a name the set did not hold, so added_ lists just what the
    // destructor has to erase. A name given twice is noted once.
    for (auto& name : names)
        if (state.componentLoggerNames.insert(name).second)
            added_.push_back(std::move(name));
    // Raised before the lock is released, so whoever takes namesLock sees the changed names and
    // their new number together.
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

// Calls StopLogger() once for each reference still counted: with a count of 2 it stops twice and
// leaves at the third check. The loop relies on each call lowering the count.
void resetLogging()
{
    auto& state = krv::logging::logState();
    while (true) {
        {
            // Held for the check alone; the inner block ends before StopLogger() runs, so the call
            // is made without frontLock.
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
