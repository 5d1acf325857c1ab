/*
 * Writes the log lines for the barrier templates in the header, one function for each kind of
 * catch handler.
 */
#include "devicecore/runtime/exception_barriers.h"

#include "devicecore/logwriter/log_writer.h"

// Under the Itanium C++ ABI this out-of-line definition makes this file the home of the class's
// vtable.
DevMgrExc::~DevMgrExc() = default;

namespace krv::barrier {

void logDevMgrExc(const char* barrier, const DevMgrExc& e, const char* logger)
{
    LogWriter_printf(5, barrier, logger, "DM exception %d: %s", e.code, e.what());
}

void logStdException(const char* barrier, const std::exception& e, const char* logger)
{
    LogWriter_printf(5, barrier, logger, "std:: exception: %s", e.what());
}

void logUnknownException(const char* barrier, const char* logger)
{
    LogWriter_debug("... exception", barrier, logger);
}

} // namespace krv::barrier
