#pragma once

// Program-wide state shared by the logging exports and the record writer.

#include <atomic>
#include <cstdint>
#include <set>
#include <shared_mutex>
#include <string>

namespace krv::logging {

struct LogState {
    // 1 while logging is not configured (every record is dropped), 0 once configured.
    std::atomic<uint8_t> notConfigured{1};
    uint32_t referenceCount = 0;

    // Guards the two names below; the writer only reads them.
    std::shared_mutex namesLock;
    std::string mainLoggerName = "Calder";
    // Logger names taken from the ".File" properties of log.config; only ever added to.
    std::set<std::string> componentLoggerNames;
};

LogState& logState();

// The user id (lower case) and the computer name, read once at load.
const std::string& scrubUserId();
const std::string& scrubComputerName();

// Scrubs narrow UTF-8 text; same rules as LogWriter_scrubMessage.
std::string scrub(std::string text);

} // namespace krv::logging
