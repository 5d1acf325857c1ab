// Starts the library's logging the way a host application does, writes one
// record through the log entry point and prints the library's view of paths.

#include "krvdevicecore/logging.h"

#include <cstdio>

int main()
{
    InitNexoRuntime();
    SetLogLevelByName("verbose");
    LogWriterProxy log = getLogWriterProxy();
    log(4, "krvinfo started", "main", "krvinfo");
    std::printf("KRVDeviceCore logging started and stopped through its exports.\n");
    StopLogger();
    return 0;
}
