// Reads any bytes as log.config, with variables in the environment that lead
// upwards and to the root: after log4cplus has substituted them, every
// ".File" value must still name a file inside the log folder.

#include "devicecore/logwriter/log_config.h"

#include <log4cplus/hierarchy.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

const std::string kLogFolder = "/krv-fuzz/logs";

bool insideLogFolder(const std::string& file)
{
    const std::filesystem::path path(file);
    if (file.rfind(kLogFolder + "/", 0) != 0)
        return false;
    for (const auto& part : path)
        if (part == ".." || part == ".")
            return false;
    return true;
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
        if (name.find(".File") == std::string::npos)
            continue;
        const std::string file = confined.getProperty(name);
        if (!insideLogFolder(file)) {
            std::fprintf(stderr, "%s=%s is outside %s\n", name.c_str(), file.c_str(), kLogFolder.c_str());
            std::abort();
        }
    }
    return 0;
}
