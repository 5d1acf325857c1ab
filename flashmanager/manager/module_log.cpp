/*
 * Passes messages to one process-wide callback held in an atomic pointer, so it can be replaced
 * while other threads log. LogInfoStream and TraceScope both end in moduleLog, which escapes
 * control characters before the call. The pointer starts at a function that does nothing and null
 * is refused, so it is called unchecked.
 */
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/callback_list.h"

#include "platform/text/control_escape.h"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <cstdio>
#include <exception>

namespace flashmanager {
namespace {

void logNothing(int, const char*, const char*, const char*) {}

std::atomic<LogWriterProxy> moduleCallback{&logNothing};

} // namespace

void setModuleLogCallback(LogWriterProxy callback)
{
    if (callback)
        moduleCallback.store(callback);
}

void moduleLog(int level, const char* message, const char* function, const char* logger)
{
    // Messages carry outside text (entry names, device strings) and a host's
    // callback may write them as they are: escaped here, one message is one line.
    if (message && platform::text::hasControls(message)) {
        // The escaped text lives only until the callback returns; a callback that keeps the
        // message must copy it.
        const std::string escaped = platform::text::escapeControls(message);
        moduleCallback.load()(level, escaped.c_str(), function, logger);
        return;
    }
    moduleCallback.load()(level, message, function, logger);
}

void LogInfoStream(const std::ostringstream& text, const char* function, const char* logger)
{
    const std::string message = text.str();
    moduleLog(kLogDebug, message.c_str(), function, logger);
}

// The count of exceptions in flight is taken at entry, so a scope opened during unwinding does not
// blame the older exception: 1 at entry and 1 at exit is a plain exit.
TraceScope::TraceScope(const char* function, const char* logger)
    : function_(function), logger_(logger), exceptions_(std::uncaught_exceptions())
{
    moduleLog(kLogTrace, "entry", function_, logger_);
}

TraceScope::~TraceScope()
{
    char text[512];
    std::snprintf(text, sizeof text, "exit %s", std::uncaught_exceptions() > exceptions_ ? "on exception" : "");
    moduleLog(kLogTrace, text, function_, logger_);
}

} // namespace flashmanager

namespace flashmanager {

std::string ModuleLogListTrace::interfaceName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && name ? std::string(name.get()) : std::string(type.name());
    const std::string ours = "flashmanager::";
    if (text.compare(0, ours.size(), ours) == 0)
        text.erase(0, ours.size());
    return text;
}

} // namespace flashmanager
