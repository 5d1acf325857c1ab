#include "devicecore/runtime/exception_barriers.h"

#include "devicecore/logwriter/log_writer.h"

DevMgrExc::~DevMgrExc() = default;

namespace krv::barrier {

void logDevMgrExc(const char* barrier, const DevMgrExc& e)
{
    LogWriter_printf(5, barrier, kLoggerDeviceManager, "DM exception %d: %s", e.code, e.what());
}

void logStdException(const char* barrier, const std::exception& e)
{
    LogWriter_printf(5, barrier, kLoggerDeviceManager, "std:: exception: %s", e.what());
}

void logUnknownException(const char* barrier)
{
    LogWriter_debug("... exception", barrier, kLoggerDeviceManager);
}

} // namespace krv::barrier
