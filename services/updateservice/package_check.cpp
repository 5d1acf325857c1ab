/*
 * Delegates the package check to programSafeToRun, which also fills in the reason.
 */
#include "services/updateservice/package_check.h"

#include "platform/safefs/safe_files.h"

namespace updateservice {

bool packageVerified(const std::string& path, std::string* why)
{
    return platform::safefs::programSafeToRun(path, why);
}

} // namespace updateservice
