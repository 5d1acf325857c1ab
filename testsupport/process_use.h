#pragma once

// What this process holds, read from /proc/self: for tests and benchmarks
// that check a server gives back what its clients made it take.

#include <cstddef>

namespace krvtest {

struct ProcessUse {
    size_t threads = 0;
    size_t mappings = 0;
    size_t addressSpaceKiB = 0;
    size_t residentKiB = 0;
    size_t peakResidentKiB = 0; // since the process began or the last resetPeakResident
};

ProcessUse processUse();
// Starts the peak of resident memory afresh; false where the kernel does not let it.
bool resetPeakResident();

} // namespace krvtest
