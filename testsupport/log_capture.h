#pragma once

// Captures every record written to the main logger (and to component loggers)
// so that tests can assert the exact log lines. Constructing it configures
// logging with the console fallback at TRACE unless logging is already
// configured (console output removed, no folder created); destroying it
// detaches the appender and undoes its own configuration.

#include <log4cplus/appender.h>

#include <initializer_list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace krvtest {

struct CapturedRecord {
    int level;          // log4cplus level value (0 trace ... 50000 fatal)
    std::string logger; // the log4cplus logger that received it
    std::string text;   // "function - message" as written
    std::thread::id thread{}; // the thread that wrote it; not compared

    bool operator==(const CapturedRecord& other) const
    {
        return level == other.level && logger == other.logger && text == other.text;
    }
};

// "{logger, level, text}" in a failed comparison.
void PrintTo(const CapturedRecord& record, std::ostream* os);

using CapturedLines = std::vector<CapturedRecord>;

// The lines of one trace scope: "function - entry" at TRACE, the lines written
// inside it, then "function - exit ".
CapturedLines scopeLines(const std::string& logger, const std::string& function, CapturedLines inner = {});
// The same scope left by an exception: its exit line says so.
CapturedLines unwoundScopeLines(const std::string& logger, const std::string& function, CapturedLines inner = {});
// The parts one after the other.
CapturedLines joinLines(std::vector<CapturedLines> parts);
CapturedLines operator+(CapturedLines first, const CapturedLines& second);
CapturedLines operator+(CapturedLines first, const CapturedRecord& second);
// T, D, I, W, E or F: how a line's level reads in a table of text lines.
char levelLetter(int level);
// "<logger> <level letter> <function - message>": a record as one line of text.
std::string formatLine(const CapturedRecord& record);
// The text with the hexadecimal digits that follow each key replaced by "#":
// the values that vary from run to run (handles, tick counts).
std::string maskDigitsAfter(std::string text, std::initializer_list<std::string_view> keys);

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
    // Every record a component logger received, in order: the whole sequence
    // of lines written under the names a ComponentLoggers made visible.
    // Which of them: those of these loggers (all when empty), whose text starts
    // with one of these function names (all when empty), written by this
    // thread (any when unset): the lines of one class among others, or of one
    // operation while other threads of the library may be writing too.
    struct Only {
        std::vector<std::string> loggers;
        std::vector<std::string> functions;
        std::optional<std::thread::id> thread;
    };
    std::vector<CapturedRecord> componentLines(const Only& only = {}) const;
    // The component lines the calling thread wrote.
    std::vector<CapturedRecord> componentLinesOfThisThread() const;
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
