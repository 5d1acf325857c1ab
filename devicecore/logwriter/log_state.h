#pragma once

// Program-wide state shared by the logging exports and the record writer.

#include "devicecore/runtime/constants.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

namespace krv::logging {

struct LogState {
    // 1 while logging is not configured (every record is dropped), 0 once configured.
    std::atomic<uint8_t> notConfigured{1};

    // Serialises the start, stop and level exports so that hosts calling them
    // from several threads keep the reference count and the configuration whole.
    std::mutex frontLock;
    uint32_t referenceCount = 0; // guarded by frontLock

    // Guards the names below and the scrub texts; records only read them.
    std::shared_mutex namesLock;
    std::string mainLoggerName = krv::constants::kMainLoggerName;
    // Logger names taken from the ".File" properties of log.config; only ever added to.
    std::set<std::string> componentLoggerNames;
    // Bumped (with namesLock held) whenever the names above change, so that
    // the record writer knows its loggers are out of date.
    std::atomic<uint32_t> namesVersion{0};

    // Held shared while a record is written and exclusively while logging
    // stops: a record that got past the configured check on another thread
    // is written before the appenders go, never into a hierarchy without any
    // (where log4cplus would complain on standard error).
    std::shared_mutex recordsLock;
    // Tests only: called by a record writer once it has passed that check.
    std::atomic<void (*)()> recordPauseForTests{nullptr};
};

LogState& logState();

// The user id (lower case) and the computer name, read once at load.
std::string scrubUserId();
std::string scrubComputerName();

// Replaces the user id by "<username>", then the computer name by "<hostname>".
std::string scrub(std::string text);
std::wstring scrub(std::wstring text);

// Test hook: replaces the scrub texts; an empty optional restores the one read at load.
void overrideScrubTextsForTests(std::optional<std::string> userId, std::optional<std::string> computerName);

} // namespace krv::logging
