#pragma once

// Folders and programs of the update service, read from the machine hive's
// key "SOFTWARE\Tova\Vexa\UpdateService" (values of the same names as the
// fields below, first letter upper case); defaults under /opt/tova/. Folders
// end with '/'; programs are absolute paths.

#include <chrono>
#include <string>

namespace updateservice {

struct UpdateSettings {
    std::string servicesFolder = "/opt/tova/Vexa/Services/";
    std::string logSrvcFolder;      // servicesFolder + "LogSrvc/"
    std::string walrinFolder;       // servicesFolder + "Walrin/"
    std::string installLog = "/opt/tova/Vexa/LoggingSvcInstallLog.txt";
    std::string flashTool;          // walrinFolder + "FlashTool"
    std::string dfuUtil = "/usr/bin/dfu-util";
    std::string dpkg = "/usr/bin/dpkg";
    std::string devlogAgent = "/opt/tova/VexaLogService/devlog_agent";
    // A child that has not closed its output by then is killed
    // ("ChildTimeoutSeconds", default 30 minutes).
    std::chrono::seconds childTimeout{1800};
};

inline constexpr const char* kSettingsKey = "SOFTWARE\\Tova\\Vexa\\UpdateService";

// A value of the wrong kind (not a non-empty string, not a whole number of
// seconds from 1) is named in one line on standard error and the default used.
UpdateSettings loadSettings();

} // namespace updateservice
