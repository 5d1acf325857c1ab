#pragma once

#include "krvdevicecore/export.h"

extern "C" {

// The log entry point handed to other modules: level 1 fatal ... 7 trace,
// message, function name, logger name.
typedef void (*LogWriterProxy)(int level, const char* message, const char* function, const char* logger);

KRV_API int InitNexoRuntime();
KRV_API void ShutDownNexoRuntime();
KRV_API void InitLogger(const char* configFile, const char* logDir, const char* appName, const char* loggerName);
KRV_API int SetLogLevel(int level);
KRV_API int SetLogLevelByName(const char* name);
KRV_API void StopLogger();
KRV_API LogWriterProxy getLogWriterProxy();

} // extern "C"
