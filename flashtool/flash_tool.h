#pragma once

// FlashTool, the console updater: parses KEY=VALUE arguments, lists the
// attached devices, loads libFlashManager.so from beside the program, starts
// the update and prints every callback until it has completed or failed.
// Standard output carries only these texts (the service that starts
// FlashTool reads them from a pipe), outside text in them escaped; causes go
// to standard error, one line each; logging goes to a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace flashtool {

// The texts of the StartDFU results; null for 9 (started) and for codes
// outside 0..18.
const char* startResultText(int code);

// The value of a numeric argument (RETRIES, LANGUAGE) as a stream extraction
// reads an unsigned number: white space and a sign first, then the decimal
// digits up to the first other character. Nothing when no digit comes, or
// the value is negative or larger than `largest`.
std::optional<uint64_t> readNumber(std::string_view text, uint64_t largest);

// Key -> value of every argument holding "="; a later key replaces an
// earlier one. Each stored argument is echoed as "KEY = VALUE" (endl), its
// control characters escaped.
std::map<std::string, std::string> parseArguments(const std::vector<std::string>& arguments, std::ostream& out);

// The words "true" and "false" as the stream extraction reads them (white
// space first; the bytes after the word are not read).
std::optional<bool> readBoolean(const std::string& text);

// One line on `err` for each unknown key and each value that does not parse
// or fit (the key, the value and what it may be, control characters
// escaped). False when a number is refused: the run then ends with the usage
// line.
bool checkArguments(const std::map<std::string, std::string>& arguments, std::ostream& err);

// Everything a run takes from its process, so that tests run it in process.
struct RunContext {
    std::vector<std::string> arguments; // after the program name
    std::ostream& out;                   // standard output (narrow, UTF-8)
    std::istream& in;                    // answers to the replug prompt
    std::ostream& err;                   // standard error: one line per cause
    // The 5 s before ContinueDFU.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Holds "FlashTool.log4cxx" and "Components/FlashManager/libFlashManager.so".
    std::filesystem::path programFolder;
    // The log folder; unset: the local application-data folder +
    // "/Korvane/Logs" (none, and no log, when there is none).
    std::optional<std::filesystem::path> logFolder;
    // Runs after the update manager has gone, just before the run gives back
    // its hold on the device manager (tests deliver an arrival there).
    std::function<void()> beforeDeviceManagerRelease = nullptr;
    // The program's own run: from its first step SIGINT, SIGTERM and SIGHUP
    // end the run before the update starts and cancel the update while it
    // runs (a second one ends the process at once), SIGPIPE is ignored, and
    // the replug prompt reads its answer from `inputFd`, so that a stop ends
    // that wait too.
    bool stopOnSignals = false;
    int inputFd = -1;
};

// The exit statuses of a run.
enum ExitStatus : int {
    kExitDone = 0,     // the update completed, the device was up to date, or none was asked
    kExitNotDone = 1,  // an asked update failed or could not start
    kExitUsage = 2,    // an argument without "=" (other than --help, -h, --version) and no ARCHIVE
};

// One whole run; its exit status (ExitStatus, or 128 + the number of the
// signal that stopped the update). The device manager is held for the run
// and given back at its end, so no thread of it outlives the run.
int run(const RunContext& context);

// The log4cplus properties FlashTool writes into the log folder when no
// "FlashTool.log4cxx" stands beside it.
const char* defaultLogConfiguration();

} // namespace flashtool
