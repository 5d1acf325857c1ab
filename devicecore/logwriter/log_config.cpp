#include "devicecore/logwriter/log_config.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"

namespace krv::logging {

namespace {
bool isFileProperty(const std::string& name) { return name.find(".File") != std::string::npos; }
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
        if (isFileProperty(name))
            properties.setProperty(name, krv::wideToUtf8(LogWriter_makeLogFilePath(
                                             logDir.c_str(), properties.getProperty(name).c_str())));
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
