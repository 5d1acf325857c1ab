#include "flashmanager/drivers/driver_log.h"

#include "platform/text/control_escape.h"

namespace flashmanager::drivers {

void logDriverInfo(const std::string& text, const char* function)
{
    moduleLog(kLogDebug, text.c_str(), function, kDriverLogger);
}

void logDriverInfo(const std::ostringstream& text, const char* function)
{
    LogInfoStream(text, function, kDriverLogger);
}

void LogErrorStream(const std::ostringstream& text, const char* function)
{
    const std::string message = text.str();
    moduleLog(kDriverLogError, message.c_str(), function, kDriverLogger);
}

bool deviceRunsArchiveVersion(const VersionReadBack& read, const char* function)
{
    if (!read.named) {
        logDriverInfo(read.departed ? "The device left before its version was read."
                                    : "The device did not name its version.",
                      function);
        return false;
    }
    logDriverInfo("Device version after the restart: " + platform::text::escapeControls(*read.named), function);
    return read.archives;
}

} // namespace flashmanager::drivers
