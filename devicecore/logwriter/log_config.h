#pragma once

// log.config as the library applies it: log4cplus substitutes ${VAR} in every
// value first, and only then is each value that names a file turned into a
// file inside the log folder (".File" and ".FilenamePattern" keep their
// sub-folders, ".LockFile" only its last part), so that no substitution can
// point a file elsewhere; a rolled-name pattern that could still lead out of
// the folder (see log_config.cpp) is dropped.

#include <log4cplus/configurator.h>

#include <set>
#include <string>

namespace krv::logging {

class ConfinedConfigurator : public log4cplus::PropertyConfigurator {
public:
    // `appName`, when set, names the ROLLING appender's file.
    ConfinedConfigurator(const log4cplus::helpers::Properties& properties, log4cplus::Hierarchy& hierarchy,
                         const std::string& logDir, const char* appName);

    // The ".File" values as the file held them (before substitution): the
    // names of the component loggers.
    const std::set<std::string>& componentNames() const { return componentNames_; }

private:
    std::set<std::string> componentNames_;
};

} // namespace krv::logging
