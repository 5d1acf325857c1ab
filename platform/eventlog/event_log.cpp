#include "platform/eventlog/event_log.h"

#include "platform/text/control_escape.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

namespace platform::eventlog {
namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Sink>& currentSink()
{
    static std::shared_ptr<Sink> sink;
    return sink;
}

class FileSink : public Sink {
public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    void write(const std::string& source, EventType type, uint32_t id, const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << source << '\t' << typeName(type) << '\t' << id << '\t' << message << '\n';
    }

private:
    std::mutex mutex_;
    std::string path_;
};

class SyslogSink : public Sink {
public:
    void write(const std::string& source, EventType type, uint32_t id, const std::string& message) override
    {
        // openlog keeps the ident pointer: one lasting copy per source name.
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string& ident = *idents_.emplace(source).first;
        ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
        ::syslog(priority(type), "%u %s", static_cast<unsigned>(id), message.c_str());
    }

private:
    static int priority(EventType type)
    {
        switch (type) {
        case EventType::Error: return LOG_ERR;
        case EventType::Warning: return LOG_WARNING;
        case EventType::Success: return LOG_NOTICE;
        case EventType::Information: return LOG_INFO;
        }
        return LOG_INFO;
    }
    std::mutex mutex_;
    std::set<std::string> idents_;
};

std::shared_ptr<Sink> activeSink()
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    auto& sink = currentSink();
    if (!sink) {
        const char* file = std::getenv("KRV_EVENTLOG_FILE");
        sink = file && *file ? makeFileSink(file) : makeSyslogSink();
    }
    return sink;
}

} // namespace

const char* typeName(EventType type)
{
    switch (type) {
    case EventType::Success: return "success";
    case EventType::Error: return "error";
    case EventType::Warning: return "warning";
    case EventType::Information: return "information";
    }
    return "information";
}

std::shared_ptr<Sink> makeFileSink(const std::string& path) { return std::make_shared<FileSink>(path); }
std::shared_ptr<Sink> makeSyslogSink() { return std::make_shared<SyslogSink>(); }

std::string cutMessage(const std::string& text)
{
    if (text.size() <= kMaxMessage)
        return text;
    size_t end = kMaxMessage;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

uint32_t EventSource::report(EventType type, const std::string& message)
{
    const uint32_t id = next_++;
    // A message carries outside text (package names, a child's output): its
    // control characters are escaped after the cut, so that an event is one
    // line of the file and its fields stay apart.
    activeSink()->write(name_, type, id, platform::text::escapeControls(cutMessage(message)));
    return id;
}

uint32_t EventSource::reportf(EventType type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return report(type, text);
}

namespace testhooks {
void setSink(std::shared_ptr<Sink> sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    currentSink() = std::move(sink);
}
} // namespace testhooks

} // namespace platform::eventlog
