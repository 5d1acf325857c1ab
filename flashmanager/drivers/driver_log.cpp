/*
 * Sends the drivers' information and error lines to the module log under one logger name, and
 * judges from a device's answer after a restart whether the update holds.
 */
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
    // Named so that the text outlives the call, which gets only a pointer into it.
    const std::string message = text.str();
    moduleLog(kDriverLogError, message.c_str(), function, kDriverLogger);
}

bool deviceRunsArchiveVersion(const VersionReadBack& read, const char* function)
{
    // A version that was named counts even if departed is also set.
    if (!read.named && read.departed) {
        logDriverInfo("The device left before its version was read.", function);
        return false;
    }
    std::string why = read.unconfirmed;
    if (!read.named) {
        logDriverInfo("The device did not name its version.", function);
        if (why.empty())
            why = "the device names no version";
    } else {
        logDriverInfo("Device version after the restart: " + platform::text::escapeControls(*read.named), function);
        // For a named version, a definite comparison wins over any reason in unconfirmed.
        if (read.archives)
            return *read.archives;
        if (why.empty())
            why = "no rule compares the version it names with the archive's";
    }
    logDriverInfo("The version after the restart could not be confirmed: " + platform::text::escapeControls(why) + ".",
                  function);
    // Means not disproved rather than matched: named "1.2" with archives empty ends here.
    return true;
}

} // namespace flashmanager::drivers
