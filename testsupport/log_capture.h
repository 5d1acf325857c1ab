#pragma once

// Captures every record written to the main logger (and to component loggers)
// so that tests can assert the exact log lines. Constructing it configures
// logging with the console fallback at TRACE unless logging is already
// configured (console output removed, no folder created); destroying it
// detaches the appender and undoes its own configuration.

#include <log4cplus/appender.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace krvtest {

struct CapturedRecord {
    int level;          // log4cplus level value (0 trace ... 50000 fatal)
    std::string logger; // the log4cplus logger that received it
    std::string text;   // "function - message" as written
    std::string thread; // log4cplus's name of the thread that wrote it
};

class LogCapture {
public:
    explicit LogCapture(bool configureLogging = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const;
    // The records of exactly this text that a component logger received (see
    // ComponentLoggers), not the main logger: how a test reads the logger
    // name a line went to.
    std::vector<CapturedRecord> componentRecords(std::string_view text) const;
    std::vector<std::string> texts() const;
    // True when a record's text contains the needle.
    bool contains(std::string_view needle) const;
    size_t count(std::string_view needle) const;
    void clear();

private:
    class Appender;
    log4cplus::SharedAppenderPtr appender_;
    bool ownsLogging_ = false;
};

// While it lives, records written under these logger names reach loggers of
// those names too (as the names that log.config gives do), so a test can read
// the logger name a line was written under. Names it did not add stay.
class ComponentLoggers {
public:
    explicit ComponentLoggers(std::vector<std::string> names);
    ~ComponentLoggers();
    ComponentLoggers(const ComponentLoggers&) = delete;
    ComponentLoggers& operator=(const ComponentLoggers&) = delete;

private:
    std::vector<std::string> added_;
};

// Brings logging back to its state at load: not configured, reference count
// 0, main logger "Calder", no component logger names. For fixtures, so that
// tests do not depend on the order they run in.
void resetLogging();

} // namespace krvtest
