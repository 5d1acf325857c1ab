// Reads any bytes as log.config, with variables in the environment that lead
// upwards and to the root: after log4cplus has substituted them and the
// library has confined the result, every name that log4cplus would open as a
// file must still lie inside the log folder.
//
// What log4cplus opens is found where log4cplus looks for it: the options of
// an appender, "appender.NAME.OPTION" with NAME free of dots. File and
// LockFile name files (a lock file left out is File's name with ".lock"
// added, inside whenever File is); a time-based appender's FilenamePattern is
// a name whose "%d{...}" parts are filled in with the date. Other properties
// whose names hold ".File" (the class of an appender named "File", an option
// of an appender "FileLog") are never opened, so they are not checked.

#include "devicecore/logwriter/log_config.h"

#include <log4cplus/hierarchy.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

const std::string kLogFolder = "/krv-fuzz/logs";

// No part of the path, split at either separator, may climb. A "." stands
// still: a date part that comes out as "." (…/logs/./b.log) names a file
// inside the folder all the same.
bool insideLogFolder(const std::string& file)
{
    if (file.rfind(kLogFolder + "/", 0) != 0)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = file.find_first_of("/\\", start);
        const std::string part = file.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The name a pattern gives on some day: each "%d{...}" becomes its contents
// with every letter standing for a digit, the only characters of a date that
// are not copied as written. An unclosed brace leaves the rest as it stands.
std::string filledIn(const std::string& pattern)
{
    std::string name;
    for (size_t i = 0; i < pattern.size();) {
        const size_t close = pattern.compare(i, 3, "%d{") == 0 ? pattern.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            name += pattern[i++];
            continue;
        }
        for (size_t k = i + 3; k < close; ++k)
            name += std::isalpha(static_cast<unsigned char>(pattern[k])) ? '0' : pattern[k];
        i = close + 1;
    }
    return name;
}

// The option of an appender's property name ("log4cplus." before it or
// not), "" when it is none.
std::string appenderOption(std::string name)
{
    if (name.rfind("log4cplus.", 0) == 0)
        name.erase(0, 10);
    const std::string prefix = "appender.";
    if (name.rfind(prefix, 0) != 0)
        return {};
    const size_t dot = name.find('.', prefix.size());
    if (dot == std::string::npos || dot == prefix.size())
        return {};
    const std::string option = name.substr(dot + 1);
    return option.find('.') == std::string::npos ? option : std::string();
}

[[noreturn]] void outside(const std::string& name, const std::string& file)
{
    std::fprintf(stderr, "%s=%s is outside %s\n", name.c_str(), file.c_str(), kLogFolder.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool environment = [] {
        log4cplus::initialize();
        ::setenv("UP", "..", 1);
        ::setenv("ROOT", "/", 1);
        ::setenv("BACK", "..\\..", 1);
        return true;
    }();
    (void)environment;

    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    log4cplus::helpers::Properties properties(text);
    log4cplus::Hierarchy hierarchy;
    krv::logging::ConfinedConfigurator configurator(properties, hierarchy, kLogFolder, "App");
    const auto& confined = configurator.getProperties();
    for (const auto& name : confined.propertyNames()) {
        const std::string option = appenderOption(name);
        const std::string value = confined.getProperty(name);
        if ((option == "File" || option == "LockFile") && !insideLogFolder(value))
            outside(name, value);
        if (option == "FilenamePattern" && !insideLogFolder(filledIn(value)))
            outside(name, filledIn(value));
    }
    return 0;
}
