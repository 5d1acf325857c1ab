/*
 * Reads the kernel's text under /proc/self and turns it into counts and sizes; a file that cannot
 * be opened leaves its fields at zero.
 */
#include "testsupport/process_use.h"

#include <cstdio>

namespace krvtest {

ProcessUse processUse()
{
    ProcessUse use;
    if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
        for (int c; (c = std::fgetc(maps)) != EOF;)
            use.mappings += c == '\n' ? 1 : 0;
        std::fclose(maps);
    }
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            // A sscanf stores its number only where the label before it matches, so the other
            // lines change nothing.
            std::sscanf(line, "VmSize: %zu kB", &use.addressSpaceKiB);
            std::sscanf(line, "VmRSS: %zu kB", &use.residentKiB);
            std::sscanf(line, "VmHWM: %zu kB", &use.peakResidentKiB);
            std::sscanf(line, "Threads: %zu", &use.threads);
        }
        std::fclose(status);
    }
    return use;
}

bool resetPeakResident()
{
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs)
        return false;
    const bool written = std::fputs("5", refs) >= 0;
    // The text is buffered, so the kernel's refusal may show only when fclose flushes it.
    return std::fclose(refs) == 0 && written;
}

} // namespace krvtest
