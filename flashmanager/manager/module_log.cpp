#include "flashmanager/manager/module_log.h"

#include <atomic>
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
    moduleCallback.load()(level, message, function, logger);
}

void LogInfoStream(const std::ostringstream& text, const char* function, const char* logger)
{
    const std::string message = text.str();
    moduleLog(kLogDebug, message.c_str(), function, logger);
}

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
