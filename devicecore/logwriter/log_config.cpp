#include "devicecore/logwriter/log_config.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/logwriter/run_start_appender.h"
#include "devicecore/runtime/text_convert.h"

namespace krv::logging {

namespace {

bool isFileProperty(const std::string& name) { return name.find(".File") != std::string::npos; }

// The part of a property name after its last dot ("appender.A.LockFile" →
// "LockFile").
std::string lastPart(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool isLockFileProperty(const std::string& name) { return lastPart(name) == "LockFile"; }

// "appender.NAME" (with or without the "log4cplus." prefix): the class of an
// appender.
bool isAppenderClassProperty(std::string name)
{
    if (name.rfind("log4cplus.", 0) == 0)
        name.erase(0, 10);
    return name.rfind("appender.", 0) == 0 && name.find('.', 9) == std::string::npos;
}

// The last part of a path, separators of either kind; "" for "." or "..".
std::string lastPathPart(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    const std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
    return part == "." || part == ".." ? std::string() : part;
}

// Whether a time-based appender's name pattern could make a ".." of its
// own: log4cplus copies the dots and separators of a "%d{...}" part as they
// stand (its letters become digits or names), so "%d{.}%d{.}" or "x%d{/..}"
// would climb out of the folder. A part of the name that touches a "%d{...}"
// counts as filled in (the folder confinement sees it joined to the brace);
// parts that are ".." as written are dropped with the rest of the value's.
bool namePatternMayClimb(const std::string& value)
{
    std::string part;
    bool filledIn = false;
    const auto endPart = [&](bool inDate) {
        const bool climbs = filledIn && part == "..";
        part.clear();
        filledIn = inDate;
        return climbs;
    };
    for (size_t i = 0; i < value.size();) {
        const bool date = value.compare(i, 3, "%d{") == 0;
        const auto close = date ? value.find('}', i) : i;
        if (close == std::string::npos)
            return true;
        const std::string piece = date ? value.substr(i + 3, close - i - 3) : value.substr(i, 1);
        i = close + 1;
        filledIn = filledIn || date;
        for (char c : piece) {
            if ((c == '/' || c == '\\') && endPart(date))
                return true;
            if (c != '/' && c != '\\')
                part += c == '.' || !date ? c : 'x';
        }
    }
    return endPart(false);
}

// A rolled file's name is made from a pattern when the file rolls over: a
// daily-rolling appender adds its date pattern to its file's name (so a
// separator there would start a path of its own), and a time-based appender
// fills in the "%d{...}" parts of its name pattern (kept in the log folder
// like ".File", but a part that comes out as ".." would climb out of it).
// Such a pattern is not used.
bool patternMayLeave(const std::string& name, const std::string& value)
{
    const std::string part = lastPart(name);
    if (part == "DatePattern")
        return value.find_first_of("/\\") != std::string::npos;
    return part == "FilenamePattern" && namePatternMayClimb(value);
}

} // namespace

ConfinedConfigurator::ConfinedConfigurator(const log4cplus::helpers::Properties& original,
                                           log4cplus::Hierarchy& hierarchy, const std::string& logDir,
                                           const char* appName)
    : log4cplus::PropertyConfigurator(original, hierarchy)
{
    for (const auto& name : original.propertyNames())
        if (isFileProperty(name))
            componentNames_.insert(original.getProperty(name));
    // The base class has substituted the variables by now; what it holds is
    // what the appenders would open.
    for (const auto& name : properties.propertyNames()) {
        const std::string value = properties.getProperty(name);
        if (patternMayLeave(name, value) || (isLockFileProperty(name) && lastPathPart(value).empty()))
            properties.removeProperty(name);
        else if (isAppenderClassProperty(name))
            properties.setProperty(name, ownerOnlyAppenderClass(value));
        else if (isFileProperty(name))
            properties.setProperty(name, krv::wideToUtf8(LogWriter_makeLogFilePath(logDir.c_str(), value.c_str())));
        else if (isLockFileProperty(name))
            // Directly in the log folder: log4cplus opens the lock file before
            // it makes any folder.
            properties.setProperty(name, krv::wideToUtf8(LogWriter_makeLogFilePath(
                                             logDir.c_str(), lastPathPart(value).c_str())));
    }
    // log4cplus keeps the properties without their "log4cplus." prefix.
    bool prefixed = false;
    for (const auto& name : properties.propertyNames())
        prefixed = prefixed || name.rfind("log4cplus.", 0) == 0;
    if (appName)
        properties.setProperty(std::string(prefixed ? "log4cplus." : "") + "appender.ROLLING.File",
                               krv::wideToUtf8(LogWriter_makeLogFilePath(logDir.c_str(), appName)));
}

} // namespace krv::logging
