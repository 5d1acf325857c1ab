#include "services/updateservice/update_settings.h"

#include "platform/registry/registry.h"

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
    auto read = [&](const char* name, std::string& field) {
        if (!key)
            return;
        if (auto value = key->getString(name); value && !value->empty())
            field = *value;
    };
    read("ServicesFolder", s.servicesFolder);
    s.servicesFolder = asFolder(s.servicesFolder);
    s.logSrvcFolder = s.servicesFolder + "LogSrvc/";
    s.walrinFolder = s.servicesFolder + "Walrin/";
    read("LogSrvcFolder", s.logSrvcFolder);
    read("WalrinFolder", s.walrinFolder);
    s.logSrvcFolder = asFolder(s.logSrvcFolder);
    s.walrinFolder = asFolder(s.walrinFolder);
    s.flashTool = s.walrinFolder + "FlashTool";
    read("InstallLog", s.installLog);
    read("FlashTool", s.flashTool);
    read("DfuUtil", s.dfuUtil);
    read("Dpkg", s.dpkg);
    read("DevlogAgent", s.devlogAgent);
    if (key)
        if (auto seconds = key->getDword("ChildTimeoutSeconds"); seconds && *seconds > 0)
            s.childTimeout = std::chrono::seconds(*seconds);
    return s;
}

} // namespace updateservice
