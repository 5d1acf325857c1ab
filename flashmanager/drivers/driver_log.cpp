#include "flashmanager/drivers/driver_log.h"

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

} // namespace flashmanager::drivers
