/*
 * Appends a run's raw bytes to a queue's end and refills a run from its front.
 */
#include "devicecore/wirepath/wp_byte_run.h"

#include <algorithm>

namespace KRVDeviceCore {

int WPByteRun::serialize(WPByteQueue& out) const
{
    out.insert(out.end(), bytes.begin(), bytes.end());
    return 0;
}

int WPByteRun::deserialize(WPByteQueue& in)
{
    // Checked first, so a short queue leaves both queue and run unchanged.
    if (in.size() < bytes.size())
        return 1;
    std::copy_n(in.begin(), bytes.size(), bytes.begin());
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    return 0;
}

} // namespace KRVDeviceCore
