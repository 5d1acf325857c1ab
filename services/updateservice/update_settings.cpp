/*
 * Lays registry values over the defaults in the settings struct. Paths build on one another, so
 * each base folder is read and given its slash before anything is appended to it. A path set
 * explicitly replaces the derived one.
 */
#include "services/updateservice/update_settings.h"

#include "platform/registry/registry.h"
#include "platform/service/service_console.h"
#include "services/updateservice/update_service.h"

namespace updateservice {
namespace {

std::string asFolder(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

UpdateSettings loadSettings()
{
    UpdateSettings s;
    auto key = platform::registry::Key::open(platform::registry::Hive::Machine, kSettingsKey);
    // Dereferences key unchecked, so call it only once key is known to be open.
    const auto refused = [&](const char* name, const char* why, const std::string& fallback) {
        platform::service::tellRefusedSetting(serviceConsole(), kSettingsKey, name,
                                              key->valueText(name).value_or(""), why, fallback);
    };
    auto read = [&](const char* name, std::string& field) {
        // An absent key or value keeps the field silently; only a value that exists but is
        // unusable gets reported.
        if (!key || !key->valueText(name))
            return;
        if (auto value = key->getString(name); value && !value->empty())
            field = *value;
        else
            refused(name, "not a path", field);
    };
    read("ServicesFolder", s.servicesFolder);
    // With ServicesFolder "/srv" this gives "/srv/", hence "/srv/Walrin/" and
    // "/srv/Walrin/FlashTool" below.
    s.servicesFolder = asFolder(s.servicesFolder);
    s.logSrvcFolder = s.servicesFolder + "LogSrvc/";
    s.walrinFolder = s.servicesFolder + "Walrin/";
    read("LogSrvcFolder", s.logSrvcFolder);
    read("WalrinFolder", s.walrinFolder);
    s.logSrvcFolder = asFolder(s.logSrvcFolder);
    s.walrinFolder = asFolder(s.walrinFolder);
    // Must follow the WalrinFolder override and precede the FlashTool read, which it would
    // otherwise overwrite.
    s.flashTool = s.walrinFolder + "FlashTool";
    read("InstallLog", s.installLog);
    read("FlashTool", s.flashTool);
    read("DfuUtil", s.dfuUtil);
    read("Dpkg", s.dpkg);
    read("DevlogAgent", s.devlogAgent);
    if (key && key->valueText("ChildTimeoutSeconds")) {
        // Zero is refused like a wrong type, leaving 1800 seconds.
        if (auto seconds = key->getDword("ChildTimeoutSeconds"); seconds && *seconds > 0)
            s.childTimeout = std::chrono::seconds(*seconds);
        else
            refused("ChildTimeoutSeconds", "not a whole number of seconds from 1 to 4294967295",
                    std::to_string(s.childTimeout.count()));
    }
    return s;
}

} // namespace updateservice
