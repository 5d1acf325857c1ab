#include "platform/eventlog/event_log.h"

#include "platform/env/environment.h"
#include "platform/safefs/safe_files.h"
#include "platform/text/control_escape.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The time of a record: UTC, to the millisecond.
std::string recordTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0)
        text[0] = '\0';
    const std::string fraction = std::to_string(1000 + millis);  // "1ddd": three digits after the "1"
    return text + ("." + fraction.substr(1)) + "Z";
}

// Appends to the file it was opened on; each record is one write.
class FileSink : public Sink {
public:
    explicit FileSink(safefs::Fd file) : file_(std::move(file)) {}
    void write(const std::string& source, EventType type, uint32_t id, const std::string& message) override
    {
        const std::string line = recordTime() + '\t' + source + '\t' + typeName(type) + '\t' + std::to_string(id) +
                                 '\t' + message + '\n';
        std::lock_guard<std::mutex> lock(mutex_);
        safefs::writeAll(file_.get(), line);
    }

private:
    std::mutex mutex_;
    safefs::Fd file_;
};

// An event file of a privileged process is a file of its own kind in the
// one folder for logs: never the hive's values, a pid file or a unit that the
// product's folders also hold, which a line appended would spoil. A path
// outside the product's folders is refused as such by the walk's rule.
bool inLogFolder(const std::string& path, std::string* why)
{
    if (!env::insideProductFolders(path) || env::insideFolder(path, env::kProductLogFolder))
        return true;
    *why = "an event file lies in the product's log folder " + std::string(env::kProductLogFolder);
    return false;
}

// The same for the file's name, looked at once the folder passed: an entry
// that is there and no regular file is left to the opener's own refusal.
bool namedAsEventFile(int folder, const std::string& name, std::string* why)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISREG(info.st_mode) : errno != ENOENT)
        return true;
    if (isEventFileName(name))
        return true;
    *why = "\"" + name + "\" is not the name of an event file (one ending in events.txt or events.log)";
    return false;
}

// The event file: an absolute path, the file a regular one, never reached
// through a link and never waited for. A privileged process takes it only in
// a folder its walk passes (with `productOnly`, as for the environment's
// file, inside the product's own folders) and through the descriptor that
// walk opened, so it never creates it anywhere else; any other process takes
// the folder its user named.
safefs::Fd openEventFile(const std::string& path, std::string* why, bool productOnly)
{
    if (path.empty() || path[0] != '/') {
        *why = "not an absolute path of a file";
        return {};
    }
    const auto place = env::openValue("KRV_EVENTLOG_FILE", path, env::PathKind::File, why, productOnly);
    if (!place)
        return {};
    if (place->name.empty() || place->name == "." || place->name == "..") {
        *why = "not an absolute path of a file";
        return {};
    }
    if (!place->open()) {
        *why = "cannot open the folder of " + path;
        return {};
    }
    if (productOnly && place->walked && !namedAsEventFile(place->at(), place->entry(), why))
        return {};
    return safefs::openAppendFileAt(place->at(), place->entry(), 0644, why);
}

std::shared_ptr<Sink> fileSink(const std::string& path, std::string* why, bool productOnly)
{
    std::string reason;
    safefs::Fd file;
    if (!productOnly || !env::privileged() || inLogFolder(path, &reason))
        file = openEventFile(path, &reason, productOnly);
    if (!file) {
        if (why)
            *why = reason;
        return nullptr;
    }
    return std::make_shared<FileSink>(std::move(file));
}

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
        const auto file = env::text("KRV_EVENTLOG_FILE");
        const bool named = file && !file->empty();
        std::string why;
        if (named)
            sink = fileSink(*file, &why, true);
        if (named && !sink)
            std::fprintf(stderr, "event log: KRV_EVENTLOG_FILE=%s not used: %s; events go to syslog\n",
                         text::escapeControls(*file).c_str(), text::escapeControls(why).c_str());
        if (!sink)
            sink = makeSyslogSink();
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

bool isEventFileName(const std::string& name)
{
    const auto endsWith = [&](const std::string& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith("events.txt") || endsWith("events.log");
}

std::shared_ptr<Sink> makeFileSink(const std::string& path, std::string* why)
{
    return fileSink(path, why, false);
}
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
    std::lock_guard<std::mutex> lock(mutex_);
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
