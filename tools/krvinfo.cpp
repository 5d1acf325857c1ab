// Starts the library's logging the way a host application does, writes records
// through the log entry point it hands out, and stops logging again.

#include "krvdevicecore/logging.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main()
{
    InitNexoRuntime();
    SetLogLevelByName("verbose");
    LogWriterProxy log = getLogWriterProxy();

    // The library replaces the account name in every record.
    const passwd* user = ::getpwuid(::geteuid());
    const std::string account = user && user->pw_name ? user->pw_name : "unknown";
    log(4, ("krvinfo started by " + account).c_str(), "main", "krvinfo");
    log(5, "a debug record through the same entry point", "main", "krvinfo");
    log(9, "level 9 is not a level: this record is dropped", "main", "krvinfo");

    std::printf("KRVDeviceCore logging started and stopped through its exports.\n"
                "Without /var/lib/Korvane/Calder/Config/log.config the records above go to the console.\n");
    StopLogger();
    return 0;
}
