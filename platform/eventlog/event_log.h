#pragma once

// Event-log sources in place of the system event log. Every source keeps its
// own running event number: each event takes the counter's value as its id
// and then increments it (not persisted). Records go to syslog with the
// source's name as the ident, the priority by the event's type and the text
// "<id> <message>". With KRV_EVENTLOG_FILE=<path> (or testhooks::setSink) the
// records are appended to a file instead, one line each:
// "<time>\t<source>\t<type>\t<id>\t<message>", the time in UTC as
// "2026-01-31T12:00:00.000Z". The file is opened once, for appending, never
// through a link and never opened unless it is a regular file (a FIFO or
// device is refused): for a privileged process its folder must be one that
// no one else can change and, for KRV_EVENTLOG_FILE, a file of its own kind:
// in the product's log folder (platform::env::kProductLogFolder), where alone
// it is made when missing, and named as an event file (isEventFileName), so
// never a hive, pid or unit file of the product's folders. Otherwise one line on standard error says why and the records go
// to syslog. Control characters in a message are escaped
// (platform/text/control_escape.h) for every sink.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::eventlog {

enum class EventType { Success, Error, Warning, Information };

// The type's name in file records: "success", "error", "warning", "information".
const char* typeName(EventType type);

// Messages are cut to this many bytes (the 256-character event buffer less its
// terminator), never inside a UTF-8 sequence.
inline constexpr size_t kMaxMessage = 255;

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const std::string& source, EventType type, uint32_t id, const std::string& message) = 0;
};

// Appends to a file (created when missing), opened as above (in any folder
// that passes the walk: the caller chose it); null, with `why`, when the file
// is refused.
std::shared_ptr<Sink> makeFileSink(const std::string& path, std::string* why = nullptr);
std::shared_ptr<Sink> makeSyslogSink();

// True for the name of an event file: one ending in "events.txt" or
// "events.log" ("events.txt", "update-events.log").
bool isEventFileName(const std::string& name);

class EventSource {
public:
    EventSource(std::string name, uint32_t firstId) : name_(std::move(name)), next_(firstId) {}

    // Writes one event; gives the id it took.
    uint32_t report(EventType type, const std::string& message);
    // printf-style formatting of the message.
    uint32_t reportf(EventType type, const char* format, ...) __attribute__((format(printf, 3, 4)));

    const std::string& name() const { return name_; }
    uint32_t nextId() const { return next_.load(); }

private:
    std::string name_;
    // The handler and the worker thread both write to a source: an event
    // takes its number and is written under one lock, so that the records
    // of a source follow each other in the order of their numbers.
    std::mutex mutex_;
    std::atomic<uint32_t> next_;
};

// `text` cut to at most kMaxMessage bytes at a character boundary.
std::string cutMessage(const std::string& text);

namespace testhooks {
// Replaces the sink of the process; null goes back to the choice by environment.
void setSink(std::shared_ptr<Sink> sink);
} // namespace testhooks

} // namespace platform::eventlog
